// HF beacon tracker: the page and its tall fixed panels fit below the bar.
if (!tavOnSite(tavSites.beaconTracker)) return;
function fit() {
  const root = document.documentElement;
  root.style.paddingTop = '30px';
  root.style.boxSizing = 'border-box';
  const body = document.body;
  if (!body) return;
  const available = window.innerHeight - 30;
  body.style.height = available + 'px';
  body.style.minHeight = '0';
  body.style.overflow = 'hidden';
  for (const el of body.querySelectorAll('*')) {
    if (el.id === 'tav-os-nav' || getComputedStyle(el).position !== 'fixed') continue;
    const box = el.getBoundingClientRect();
    if (box.top < 30 && box.height > window.innerHeight * 0.45) {
      el.style.top = '30px';
      el.style.height = available + 'px';
      el.style.maxHeight = available + 'px';
    }
  }
}
tavLayout(fit, [100, 800]);
tavObserve(fit);
