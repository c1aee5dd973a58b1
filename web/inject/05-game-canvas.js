// Outside web games: the largest canvas is scaled to fit the window below the bar.
if (!tavSites.games.some(tavOnSite)) return;
let pending = 0;
function fitNow() {
  let best = null;
  for (const c of document.querySelectorAll('canvas')) {
    if (c.width > 0 && c.height > 0 && (!best || c.width * c.height > best.width * best.height)) best = c;
  }
  if (!best || !document.body) return;
  const available = window.innerHeight - 30;
  const scale = Math.min(window.innerWidth / best.width, available / best.height);
  best.style.display = 'block';
  best.style.margin = '0 auto';
  best.style.width = Math.floor(best.width * scale) + 'px';
  best.style.height = Math.floor(best.height * scale) + 'px';
  document.documentElement.style.overflow = 'hidden';
  const boxes = [document.body];
  if (best.parentElement && best.parentElement !== document.body) boxes.push(best.parentElement);
  for (const el of boxes) {
    el.style.overflow = 'hidden';
    el.style.width = '100%';
    el.style.height = available + 'px';
  }
}
function fit() {
  cancelAnimationFrame(pending);
  pending = requestAnimationFrame(fitNow);
}
tavLayout(fit, []);
tavObserve(fit);
setInterval(fit, 1500);
