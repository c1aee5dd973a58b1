// World TV page: the local server checks which channel streams play; dead channels are
// hidden, and a rescan can be asked for.
if (!tavIsTop() || !tavOnSite(tavSites.tvPage)) return;
const promptKey = 'tav-os.tv-update-prompted.v1';
let channels = null; // [{id, url}] once the cards are found
let registration = null; // the registration request, once sent
let scanning = false;
let scanWanted = false;
let pollTimer = 0;
let gauge = null;
let button = null;

function cards() {
  return Array.from(document.querySelectorAll('.channel-card[id][data-url]'));
}

function applyStatus(status, onlyConfirmed) {
  for (const card of cards()) {
    const value = status[card.id];
    const hide = onlyConfirmed ? value !== true : value === false;
    card.classList.toggle('tav-tv-unavailable', hide);
  }
  document.dispatchEvent(new Event('tav-tv-channels-ready'));
}

async function post(query) {
  const reply = await fetch(tavLocal('/tv-channels' + query), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(channels),
  });
  if (!reply.ok) throw new Error('status ' + reply.status);
  return reply.json();
}

function register() {
  registration = post('').then((status) => {
    if (!scanning) applyStatus(status, false);
    return status;
  });
  registration.catch(() => { /* the page keeps every card */ });
  return registration;
}

function showGauge(text) {
  if (!gauge) {
    gauge = document.createElement('div');
    gauge.id = 'tav-tv-gauge';
    gauge.style.cssText = 'position:fixed;top:34px;right:12px;z-index:2147483647;background:#102052;' +
      'color:#fff;font:bold 13px sans-serif;padding:6px 10px;border:1px solid #7f9bd8;border-radius:4px';
    document.documentElement.appendChild(gauge);
  }
  gauge.textContent = text;
}

function endScan(delay) {
  scanning = false;
  clearInterval(pollTimer);
  if (button) button.disabled = false;
  const shown = gauge;
  setTimeout(() => { if (shown && gauge === shown && !scanning) { shown.remove(); gauge = null; } }, delay);
}

function progress(status) {
  const ids = new Set(channels.map((c) => c.id));
  let done = 0;
  for (const id of ids) if (id in status) done += 1;
  const total = ids.size;
  const percent = total ? Math.floor((done * 100) / total) : 100;
  showGauge('Updating channels ' + percent + '% (' + done + '/' + total + ')');
  applyStatus(status, true);
  if (done >= total) endScan(2000);
}

async function scan() {
  if (scanning) return;
  if (!channels) { scanWanted = true; return; }
  scanning = true;
  if (button) button.disabled = true;
  showGauge('Updating channels 0%');
  for (const card of cards()) card.classList.add('tav-tv-unavailable');
  try {
    try { await registration; } catch (e) { /* the scan registers the list again */ }
    progress(await post('?scan=1'));
    if (!scanning) return;
    pollTimer = setInterval(async () => {
      try {
        const reply = await fetch(tavLocal('/tv-channels'), { cache: 'no-store' });
        if (reply.ok && scanning) progress(await reply.json());
      } catch (e) { /* the next poll tries again */ }
    }, 2000);
  } catch (e) {
    showGauge('Channel update failed. Try RESCAN CHANNEL LIST again.');
    endScan(4000);
    for (const card of cards()) card.classList.remove('tav-tv-unavailable');
    register();
  }
}

function setUp() {
  const style = document.createElement('style');
  style.textContent = '.channel-card.tav-tv-unavailable{display:none!important}';
  (document.head || document.documentElement).appendChild(style);
  button = document.createElement('button');
  button.id = 'tav-tv-rescan';
  button.type = 'button';
  button.textContent = 'RESCAN CHANNEL LIST';
  button.style.cssText = 'position:fixed;top:3px;right:8px;z-index:2147483647;height:24px;' +
    'font:bold 12px sans-serif;background:#a33;color:#fff;border:1px solid #fff;border-radius:3px;cursor:pointer';
  button.addEventListener('click', () => scan());
  document.documentElement.appendChild(button);

  let prompted = null;
  try { prompted = localStorage.getItem(promptKey); } catch (e) { prompted = 'no'; }
  if (prompted === null) askOnce();
}

function askOnce() {
  const modal = document.createElement('div');
  modal.id = 'tav-tv-prompt';
  modal.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:rgba(0,0,0,.6);' +
    'display:flex;align-items:center;justify-content:center;font:bold 16px sans-serif';
  const box = document.createElement('div');
  box.style.cssText = 'background:#102052;color:#fff;padding:20px;border:2px solid #7f9bd8;border-radius:6px;text-align:center';
  box.textContent = 'UPDATE CHANNEL LIST?';
  const row = document.createElement('div');
  row.style.marginTop = '14px';
  for (const [label, answer] of [['Yes', 'yes'], ['No', 'no']]) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.style.cssText = 'margin:0 8px;padding:4px 18px;font:bold 14px sans-serif';
    b.addEventListener('click', () => {
      try { localStorage.setItem(promptKey, answer); } catch (e) { /* storage off */ }
      modal.remove();
      if (answer === 'yes') scan();
    });
    row.appendChild(b);
  }
  box.appendChild(row);
  modal.appendChild(box);
  document.documentElement.appendChild(modal);
}

function findCards() {
  if (channels) return;
  const found = cards();
  if (!found.length) return;
  channels = found.map((card) => ({ id: card.id, url: card.dataset.url }));
  watcher.disconnect();
  register();
  if (scanWanted) { scanWanted = false; scan(); }
}

tavWhenParsed(setUp);
const watcher = tavObserve(findCards);
tavWhenParsed(findCards);
