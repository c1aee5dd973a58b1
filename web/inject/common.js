// Helpers shared by the outside-page scripts. Each script gets its own copy (they are
// registered one by one) inside a function that also holds tavSites, the site
// configuration with the desktop page's port filled in.

// A site rule: { hosts, subdomains, path (prefix, case-insensitive), pathPart, hostContains }.
function tavOnSite(rule) {
  if (!rule) return false;
  const host = location.hostname.toLowerCase();
  let hostOK = false;
  if (rule.hostContains) hostOK = host.includes(rule.hostContains);
  for (const h of rule.hosts || []) {
    const want = h.toLowerCase();
    if (host === want || (rule.subdomains && host.endsWith('.' + want))) hostOK = true;
  }
  if (!hostOK) return false;
  const path = location.pathname.toLowerCase();
  if (rule.path && !path.startsWith(rule.path.toLowerCase())) return false;
  if (rule.pathPart && !path.includes(rule.pathPart.toLowerCase())) return false;
  return true;
}

function tavIsTop() {
  try { return window.top === window; } catch (e) { return false; }
}

function tavWhenParsed(fn) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn, { once: true });
  else fn();
}

// Runs fn on every change of the document tree (and once the observer is set up).
function tavObserve(fn) {
  const observer = new MutationObserver(() => { try { fn(); } catch (e) { /* page changed under us */ } });
  observer.observe(document, { childList: true, subtree: true });
  return observer;
}

// Applies fn at parse end, on resize and after the given delays.
function tavLayout(fn, delays) {
  const run = () => { try { fn(); } catch (e) { /* a page that does not match stays as it is */ } };
  tavWhenParsed(run);
  window.addEventListener('resize', run);
  for (const ms of delays || []) setTimeout(run, ms);
  return run;
}

const tavBandTable = [
  ['CW', 1.81, 1.837], ['RTTY', 1.838, 1.842], ['LSB', 1.843, 2],
  ['CW', 3.5, 3.569], ['RTTY', 3.57, 3.6], ['LSB', 3.601, 3.8],
  ['CW', 7, 7.039], ['RTTY', 7.04, 7.079], ['LSB', 7.08, 7.2],
  ['CW', 10.1, 10.13], ['RTTY', 10.13, 10.15],
  ['CW', 14, 14.069], ['RTTY', 14.07, 14.099], ['USB', 14.1, 14.35],
  ['CW', 18.068, 18.094], ['RTTY', 18.095, 18.11], ['USB', 18.111, 18.168],
  ['CW', 21, 21.069], ['RTTY', 21.07, 21.089], ['USB', 21.09, 21.45],
  ['CW', 24.89, 24.914], ['RTTY', 24.915, 24.939], ['USB', 24.94, 24.99],
  ['CW', 28, 28.07], ['RTTY', 28.07, 28.12], ['USB', 28.32, 29.1],
  ['CW', 50, 50.129], ['USB', 50.13, 50.299], ['RTTY', 50.3, 50.39],
];

// The band-table mode for a frequency in MHz, or null outside every row.
function tavBandMode(mhz) {
  for (const [mode, from, to] of tavBandTable) if (from <= mhz && mhz <= to) return mode;
  return null;
}

// The mode named by a spot's visible text, else fallback.
function tavModeFromText(text, mhz, fallback) {
  const words = new Set(String(text || '').toUpperCase().split(/[^A-Z0-9]+/));
  if (words.has('CW')) return 'CW';
  if (['FT8', 'FT4', 'RTTY', 'PSK', 'DIGI', 'DIGITAL'].some((w) => words.has(w))) return 'RTTY';
  if (['SSB', 'PHONE', 'USB', 'LSB'].some((w) => words.has(w))) return mhz < 10 ? 'LSB' : 'USB';
  return fallback;
}

function tavPost(message) {
  try { window.chrome.webview.postMessage(message); } catch (e) { /* no host: nothing to tune */ }
}

function tavTune(hz, mode) {
  tavPost('tav-cat-tune:' + hz + ':' + (mode || ''));
}

// The small notice in the bottom-right corner; a new one restarts the delay.
function tavNotice(text, ms) {
  let box = document.getElementById('tav-os-tune-notice');
  if (!box) {
    box = document.createElement('div');
    box.id = 'tav-os-tune-notice';
    box.style.cssText = 'position:fixed;right:12px;bottom:12px;z-index:2147483647;' +
      'background:#102c1b;color:#bfffd0;border:2px solid #59d47d;font:bold 14px sans-serif;' +
      'padding:6px 10px;border-radius:4px;pointer-events:none';
    (document.body || document.documentElement).appendChild(box);
  }
  box.textContent = text;
  clearTimeout(box._tavTimer);
  box._tavTimer = setTimeout(() => box.remove(), ms);
}

// Marks a clickable frequency: pointer cursor, underline, tooltip.
function tavMark(el, tooltip, underline) {
  el.style.cursor = 'pointer';
  if (underline !== false) el.style.textDecoration = 'underline';
  el.title = tooltip;
}

// "14 025,5" -> 14025.5
function tavNumber(text) {
  return parseFloat(String(text).replace(/\s+/g, '').replace(',', '.'));
}

function tavLocal(path) {
  return tavSites.localServer + path;
}
