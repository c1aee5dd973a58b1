// POTA web app: its fixed header and toolbars start below the bar.
if (!tavOnSite(tavSites.potaApp)) return;
function apply() {
  document.documentElement.style.paddingTop = '30px';
  if (!document.getElementById('tav-pota-header-offset')) {
    const style = document.createElement('style');
    style.id = 'tav-pota-header-offset';
    style.textContent = 'header.v-app-bar,.v-app-bar,.v-toolbar,header[class*="fixed"],.fixed-top,' +
      '.navbar-fixed-top{top:30px!important}';
    (document.head || document.documentElement).appendChild(style);
  }
  window.scrollTo(0, 0);
}
tavWhenParsed(() => { apply(); setTimeout(apply, 300); });
setTimeout(apply, 1000);
