// tav-OS contest label fix: the contest view rewrites its texts in place, which the
// English overlay does not see, so its two Italian labels are fixed here on every change.
(function () {
  var box = document.getElementById('contests');
  if (!box) return;
  var loading = 'Aggiornamento contest mondiali, europei e nordamericani...';
  function fix() {
    var walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      var next = n.nodeValue.split('Bande').join('Bands')
        .split(loading).join('Updating worldwide, European and North American contests...');
      if (next !== n.nodeValue) n.nodeValue = next;
    }
  }
  fix();
  new MutationObserver(fix).observe(box, { childList: true, subtree: true, characterData: true });
})();
