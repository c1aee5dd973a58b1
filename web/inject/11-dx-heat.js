// DX Heat: a spot row with a frequency tunes the radio.
if (!tavOnSite(tavSites.dxHeat)) return;
const rowSelector = 'tr, [role="row"], .spot, .spot-row, .dxspot';
const kHzText = /^(?:\d{1,2}\s+\d{3}|\d{4,5})(?:[.,]\d{1,3})?\s*(?:kHz)?$/i;
function rowFrequency(row) {
  for (const el of row.querySelectorAll('td, th, span, a, div, p')) {
    const text = el.textContent.trim();
    if (text.length < 1 || text.length > 19 || !kHzText.test(text)) continue;
    const kHz = tavNumber(text.replace(/kHz$/i, ''));
    if (kHz >= 1800 && kHz <= 70000) return kHz;
  }
  return null;
}
function mark() {
  for (const row of document.querySelectorAll(rowSelector)) {
    if (row.dataset.tavTune) continue;
    if (rowFrequency(row) === null) continue;
    row.dataset.tavTune = '1';
    tavMark(row, 'Click to tune this DX spot via CAT', false);
  }
}
tavObserve(mark);
tavWhenParsed(mark);
document.addEventListener('click', (e) => {
  const row = e.target && e.target.closest ? e.target.closest('[data-tav-tune]') : null;
  if (!row || !row.matches(rowSelector)) return;
  const kHz = rowFrequency(row);
  if (kHz === null) return;
  const mode = tavModeFromText(row.innerText || row.textContent, kHz / 1000, '');
  tavTune(Math.round(kHz * 1000), mode);
  tavNotice('CAT: ' + kHz + ' kHz' + (mode ? ' ' + mode : ''), 1800);
}, true);
