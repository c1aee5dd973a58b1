// Google Maps fills the window below the bar.
if (!tavOnSite(tavSites.googleMaps)) return;
tavLayout(() => {
  const root = document.documentElement;
  root.style.setProperty('padding-top', '0', 'important');
  root.style.setProperty('height', '100%', 'important');
  const body = document.body;
  if (!body) return;
  body.style.setProperty('box-sizing', 'border-box', 'important');
  body.style.setProperty('height', (window.innerHeight - 30) + 'px', 'important');
  body.style.setProperty('margin-top', '30px', 'important');
  body.style.setProperty('overflow', 'hidden', 'important');
}, [250, 1000]);
