// Canvas spot map: the page is scaled to fit between the bar and the site's footer.
if (!tavOnSite(tavSites.canvasMap)) return;
tavLayout(() => {
  const body = document.body;
  if (!body) return;
  const scale = Math.max(0.78, (window.innerHeight - 56) / window.innerHeight);
  document.documentElement.style.overflow = 'hidden';
  body.style.position = 'relative';
  body.style.width = (100 / scale) + '%';
  body.style.height = window.innerHeight + 'px';
  body.style.transformOrigin = '0 0';
  body.style.transform = 'translateY(22px) scale(' + scale + ')';
}, [50, 600]);
