// Live DX map with its cluster spot list: a spot's frequency tunes the radio when CAT
// is connected.
if (!tavOnSite(tavSites.dxMap)) return;
function mark() {
  for (const el of document.querySelectorAll('#spotLogList .frequency:not([data-tav-tune])')) {
    el.dataset.tavTune = '1';
    tavMark(el, 'Click to tune this DX spot via CAT');
  }
}
tavObserve(mark);
tavWhenParsed(mark);
document.addEventListener('click', async (e) => {
  const el = e.target && e.target.closest ? e.target.closest('#spotLogList .frequency') : null;
  if (!el) return;
  const m = el.textContent.match(/(?:^|[^\d])(\d{3,5}(?:[.,]\d+)?)(?![\d])/);
  if (!m) return;
  const kHz = tavNumber(m[1]);
  if (!(kHz >= 1800 && kHz <= 70000)) return;
  let status;
  try {
    const reply = await fetch(tavLocal('/cat/status'), { cache: 'no-store' });
    if (!reply.ok) return;
    status = await reply.json();
  } catch (err) {
    return;
  }
  if (!status || !status.connected) {
    tavNotice('CAT is not connected', 2000);
    return;
  }
  const mhz = kHz / 1000;
  const bandMode = tavBandMode(mhz);
  if (!bandMode) return;
  const item = el.closest('li') || el;
  const mode = tavModeFromText(item.innerText || item.textContent, mhz, bandMode);
  tavTune(Math.round(kHz * 1000), mode);
  tavNotice('CAT: ' + mhz.toFixed(3) + ' MHz ' + mode, 2000);
}, true);
