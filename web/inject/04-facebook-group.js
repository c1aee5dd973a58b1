// One ham-radio group on Facebook fits below the bar and within the window's width.
const group = tavSites.facebookGroup;
if (!tavOnSite(group) || !location.pathname.startsWith(group.path + group.groupId)) return;
function fit() {
  let meta = document.querySelector('meta[name="viewport"]');
  if (!meta && document.head) {
    meta = document.createElement('meta');
    meta.name = 'viewport';
    document.head.appendChild(meta);
  }
  if (meta) meta.content = 'width=device-width, initial-scale=1';
  if (document.head && !document.getElementById('tav-facebook-fit')) {
    const style = document.createElement('style');
    style.id = 'tav-facebook-fit';
    style.textContent = 'html,body,[role="main"]{max-width:100vw!important;overflow-x:hidden!important}' +
      '[role="banner"]{top:30px!important}img,video,iframe{max-width:100%!important}';
    document.head.appendChild(style);
  }
  document.documentElement.style.paddingTop = '30px';
}
tavLayout(fit, [300, 1200]);
tavObserve(fit);
