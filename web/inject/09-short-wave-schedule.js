// Short-wave broadcast schedule: frequency links tune the radio (the link still opens).
if (!tavOnSite(tavSites.shortWave)) return;
const kHzText = /^\d{3,5}(?:[.,]\d+)?$/;
function frequencyOf(link) {
  if (!link.href || !link.href.includes('freq=')) return null;
  const text = link.textContent.trim();
  if (!kHzText.test(text)) return null;
  const kHz = tavNumber(text);
  return kHz >= 1800 && kHz <= 70000 ? kHz : null;
}
function mark() {
  for (const link of document.querySelectorAll('a[href*="freq="]:not([data-tav-tune])')) {
    if (frequencyOf(link) === null) continue;
    link.dataset.tavTune = '1';
    tavMark(link, 'Tune this frequency via CAT');
  }
}
tavObserve(mark);
tavWhenParsed(mark);
document.addEventListener('click', (e) => {
  const link = e.target && e.target.closest ? e.target.closest('a') : null;
  if (!link) return;
  const kHz = frequencyOf(link);
  if (kHz === null) return;
  tavTune(Math.round(kHz * 1000), '');
  tavNotice('CAT tuning: ' + kHz + ' kHz', 1800);
}, true);
