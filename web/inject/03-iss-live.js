// NASA's ISS live video page fits the window's width.
if (!tavOnSite(tavSites.issLive)) return;
function ensureViewport() {
  let meta = document.querySelector('meta[name="viewport"]');
  if (!meta) {
    meta = document.createElement('meta');
    meta.name = 'viewport';
    (document.head || document.documentElement).appendChild(meta);
  }
  meta.content = 'width=device-width, initial-scale=1';
}
function fit() {
  if (!document.body) return;
  ensureViewport();
  if (!document.getElementById('tav-iss-fit')) {
    const style = document.createElement('style');
    style.id = 'tav-iss-fit';
    style.textContent = 'html,body{overflow-x:hidden!important;max-width:100%!important}' +
      'body{margin-left:12px!important;margin-right:12px!important}' +
      'main,header,footer,section,article,div,table,form{max-width:100%!important;box-sizing:border-box}' +
      'img{max-width:100%!important;height:auto}video,iframe{width:100%!important;max-width:100%!important}';
    document.head.appendChild(style);
  }
  document.body.style.zoom = '1';
  requestAnimationFrame(() => {
    const available = Math.max(320, window.innerWidth - 24);
    const needed = Math.max(document.body.scrollWidth, document.documentElement.scrollWidth);
    if (needed > available) document.body.style.zoom = String(available / needed);
  });
}
tavLayout(fit, [300, 1200]);
tavObserve(() => { if (document.body) fit(); });
