// tav-OS English overlay: the template speaks Italian; this turns the visible texts into
// English once for the whole body, then only for nodes added later (a text node whose
// value a script changes in place is left as that script wrote it).
(function () {
  document.documentElement.lang = 'en';
  // Longer phrases come before the shorter ones they contain: replacements run in order.
  var pairs = [
    ["Terminale DX Cluster", "Terminal DX Cluster"],
    ["Oppure hostname:porta", "Or hostname:port"],
    ["Comando DX Cluster", "DX Cluster command"],
    ["Connetti", "Connect"],
    ["Disconnetti", "Disconnect"],
    ["Evidenzia", "Highlight"],
    ["Bande:", "Bands:"],
    ["Tutte le bande", "All bands"],
    ["Tutti i modi", "All modes"],
    ["Digitali", "Digital"],
    ["Filtri disattivati", "Filters disabled"],
    ["Nominativi DX da evidenziare", "DX callsigns to highlight"],
    ["Programmi", "Programs"],
    ["Radar meteo", "Weather Radar"],
    ["Meteo", "Weather"],
    ["Attività", "Activities"],
    ["Opzioni", "Options"],
    ["Calendario DX", "DX Calendar"],
    ["CALENDARIO DX", "DX CALENDAR"],
    ["Aggiorna calendario", "Refresh calendar"],
    ["Visita il sito", "Visit the website"],
    ["Aggiorna elenco", "Refresh list"],
    ["Questo mese", "This month"],
    ["Mese successivo", "Next month"],
    ["Mese", "Month"],
    ["Modo", "Mode"],
    ["VHF e superiori", "VHF and above"],
    ["Calendario completo", "Full calendar"],
    ["Nominativo", "Callsign"],
    ["Ora UTC HHMM", "UTC time HHMM"],
    ["Banda", "Band"],
    ["Frequenza MHz", "Frequency MHz"],
    ["RST inviato", "RST sent"],
    ["RST ricevuto", "RST received"],
    ["Aggiungi QSO", "Add QSO"],
    ["Esporta ADIF", "Export ADIF"],
    ["Osservatorio meteo — Europa", "Weather Observatory — Europe"],
    ["Aggiornamento meteo automatico (minuti)", "Automatic weather update (minutes)"],
    ["Aggiornamento contest mondiali, europei e nordamericani...", "Updating worldwide, European and North American contests..."],
    ["Aggiorna", "Refresh"],
    ["Pioggia", "Rain"],
    ["Nuvole", "Clouds"],
    ["Scrivi una o più righe: ogni riga sarà salvata con la data odierna", "Write one or more lines: each line will be saved with today’s date"],
    ["Salva righe", "Save lines"],
    ["Cerca più parole (devono essere tutte presenti)", "Search multiple words (all must be present)"],
    ["Precedente", "Previous"],
    ["Successiva", "Next"],
    ["Nuova attività (una sola riga)", "New activity (one line only)"],
    ["Durata in minuti", "Duration in minutes"],
    ["Aggiungi attività", "Add activity"],
    ["Cerca più parole", "Search multiple words"],
    ["Tutte le attività", "All activities"],
    ["Solo oggi", "Today only"],
    ["Da oggi in avanti", "From today onward"],
    ["Precedenti a oggi", "Before today"],
    ["Diagramma di Gantt", "Gantt chart"],
    ["Tema chiaro/scuro", "Light/Dark theme"],
    ["Carattere", "Font"],
    ["Dimensione:", "Size:"],
    ["Salva intervallo", "Save interval"],
    ["Immagine di sfondo Desktop", "Desktop background image"],
    ["Ripristina sfondo", "Restore background"],
    ["Dati salvati nel profilo locale WebView2 di tav-OS.", "Data is saved in the local tav-OS WebView2 profile."],
    ["Configurazione CAT", "CAT Configuration"],
    ["Caricamento radio", "Loading radios"],
    ["Porta COM", "COM Port"],
    ["Parità", "Parity"],
    ["Salva impostazioni", "Save settings"],
    ["Disconnesso", "Disconnected"],
    ["Connesso:", "Connected:"],
    ["Nessuna porta seriale rilevata", "No serial ports detected"],
    ["Porta salvata — non collegata", "Saved port — not connected"],
    ["Segnali seriali", "Serial signals"],
    ["OFF consigliato per IC-7300", "OFF recommended for IC-7300"],
    ["La connessione verifica e riserva la porta seriale. I parametri restano modificabili e vengono riaperti come predefiniti al prossimo avvio.", "The connection validates and reserves the serial port. Settings remain editable and are restored as defaults at the next startup."],
    ["Radio selezionata", "Selected radio"],
    ["FREQUENZA CAT", "CAT FREQUENCY"],
    ["Connessione automatica non riuscita", "Automatic connection failed"],
    ["CAT non disponibile", "CAT unavailable"],
    ["Impostazioni CAT salvate", "CAT settings saved"],
    ["Connessione non riuscita", "Connection failed"],
    ["Frequenza spot fuori dal piano bande", "Spot frequency outside the band plan"],
    ["Radio sintonizzata", "Radio tuned"],
    ["Sintonia CAT non riuscita", "CAT tuning failed"],
    ["nel mese corrente", "in the current month"],
    ["nel mese successivo", "in the next month"],
    ["filtri:", "filters:"],
    ["CONCLUSO", "FINISHED"],
    ["Regolamento", "Rules"],
    ["Nessun contest corrisponde ai filtri selezionati.", "No contests match the selected filters."],
    ["Calendario non disponibile:", "Calendar unavailable:"],
    ["Italia", "Italy"],
    ["Spagna", "Spain"],
    ["Regno Unito", "United Kingdom"],
    ["Paesi Bassi", "Netherlands"],
    ["Francia", "France"],
    ["Grecia", "Greece"],
    ["Brasile", "Brazil"]
  ];
  var spotCount = /(\d+) di (\d+) spot/g;
  function swap(text) {
    for (var i = 0; i < pairs.length; i++) {
      if (text.indexOf(pairs[i][0]) !== -1) text = text.split(pairs[i][0]).join(pairs[i][1]);
    }
    return text.replace(spotCount, '$1 of $2 spots');
  }
  var attributes = ['placeholder', 'title', 'aria-label'];
  function translateText(node) {
    var parent = node.parentNode;
    if (parent && parent.nodeType === 1) {
      var tag = parent.nodeName.toUpperCase();
      if (tag === 'SCRIPT' || tag === 'STYLE') return;
    }
    var next = swap(node.nodeValue);
    if (next !== node.nodeValue) node.nodeValue = next;
  }
  function translateElement(el) {
    for (var i = 0; i < attributes.length; i++) {
      if (el.hasAttribute(attributes[i])) {
        var value = el.getAttribute(attributes[i]);
        var next = swap(value);
        if (next !== value) el.setAttribute(attributes[i], next);
      }
    }
  }
  function translate(node) {
    if (node.nodeType === 3) {
      translateText(node);
      return;
    }
    if (node.nodeType !== 1) return;
    translateElement(node);
    var walker = document.createTreeWalker(node, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.nodeType === 3) translateText(n);
      else translateElement(n);
    }
  }
  if (document.body) translate(document.body);
  new MutationObserver(function (records) {
    for (var i = 0; i < records.length; i++) {
      var added = records[i].addedNodes;
      for (var j = 0; j < added.length; j++) translate(added[j]);
    }
  }).observe(document, { childList: true, subtree: true });
})();
