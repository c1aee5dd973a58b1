// SOTA, POTA and WWFF spot pages: a click on a frequency tunes the radio.
const onPota = tavOnSite(tavSites.potaApp) || tavOnSite(tavSites.potaMirror);
if (!onPota && !tavOnSite(tavSites.sota) && !tavOnSite(tavSites.wwff)) return;

const kHzWithUnit = /^(\d{3,5}(?:[.,]\d+)?)\s*kHz(?:\s*\((CW|SSB|USB|LSB|FT8|FT4|RTTY)\))?$/i;
const mhzText = /^(\d{1,2}[.,]\d{3,4})(?:\s*MHz)?$/i;
const bareKHz = /^(\d{4,5}(?:[.,]\d+)?)$/;

// { mhz, bracket } from the clicked element's own text, or null.
function frequencyOf(text) {
  let m = text.match(kHzWithUnit);
  if (m) return { mhz: tavNumber(m[1]) / 1000, bracket: (m[2] || '').toUpperCase() };
  m = text.match(mhzText);
  if (m) return { mhz: tavNumber(m[1]), bracket: '' };
  m = text.match(bareKHz);
  if (m && tavNumber(m[1]) >= 1800) return { mhz: tavNumber(m[1]) / 1000, bracket: '' };
  return null;
}

function potaMode(bracket, mhz) {
  if (bracket === 'CW') return 'CW';
  if (bracket === 'FT8' || bracket === 'FT4' || bracket === 'RTTY') return 'RTTY';
  if (bracket === 'USB' || bracket === 'LSB') return bracket;
  return mhz < 10 ? 'LSB' : 'USB';
}

document.addEventListener('click', (e) => {
  const el = e.target;
  if (!el || el.nodeType !== 1 || el.closest('#tav-os-nav')) return;
  const text = el.textContent.trim();
  const f = frequencyOf(text);
  if (!f) return;
  const bandMode = tavBandMode(f.mhz);
  if (!bandMode && !onPota) return;
  let mode;
  if (onPota) {
    mode = potaMode(f.bracket, f.mhz);
  } else {
    const row = el.closest('tr, [role="row"], li, .spot, .spot-row, .card');
    mode = tavModeFromText(row ? (row.innerText || row.textContent) : text, f.mhz, bandMode);
  }
  tavTune(Math.round(f.mhz * 1000000), mode);
  tavNotice('CAT: ' + f.mhz.toFixed(3) + ' MHz ' + mode, 1800);
}, true);
