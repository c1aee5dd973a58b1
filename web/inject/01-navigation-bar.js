// A bar at the top of every outside page: back, back to the desktop, open in Edge.
if (!tavIsTop()) return;
if (tavSites.localHosts.includes(location.hostname)) return;
const desktop = 'http://127.0.0.1:' + tavSites.desktopPort + '/';
tavWhenParsed(() => {
  if (document.getElementById('tav-os-nav')) return;
  const bar = document.createElement('div');
  bar.id = 'tav-os-nav';
  bar.style.cssText = 'position:fixed;top:0;left:0;right:0;height:30px;z-index:2147483647;' +
    'background:#102052;border-bottom:1px solid #7f9bd8;color:#fff;font:13px sans-serif;' +
    'display:flex;align-items:center;gap:6px;padding:0 6px;box-sizing:border-box';
  const button = (text, onClick) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.style.cssText = 'font:13px sans-serif;height:22px;padding:0 8px;cursor:pointer;' +
      'background:#233a80;color:#fff;border:1px solid #7f9bd8;border-radius:3px';
    b.addEventListener('click', (e) => { e.preventDefault(); e.stopPropagation(); onClick(); });
    bar.appendChild(b);
    return b;
  };
  button('← Back', () => {
    if (history.length > 1) history.back();
    else location.href = desktop;
  });
  button('Back to tav-OS', () => { location.href = desktop; });
  button('Open in Edge', () => tavPost(location.href));
  const title = document.createElement('span');
  title.textContent = 'Web Browsing — ' + location.hostname;
  title.style.cssText = 'margin-left:8px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis';
  bar.appendChild(title);
  document.documentElement.appendChild(bar);
  document.documentElement.style.paddingTop = '30px';
});
