// WSPR Rocks opens on the home locator, the last hour's transmitters and the home region.
const site = tavSites.wsprRocks;
if (!tavOnSite(site)) return;
try {
  let settings = {};
  try { settings = JSON.parse(localStorage.getItem('mapkit') || '{}') || {}; } catch (e) { settings = {}; }
  if (typeof settings !== 'object' || Array.isArray(settings)) settings = {};
  settings.usr_loc = site.homeLocator;
  localStorage.setItem('mapkit', JSON.stringify(settings));
} catch (e) { /* storage off */ }
function apply() {
  const menu = document.getElementById('vew_menu');
  const map = window.map;
  if (!menu || !map || !window.mapkit) return false;
  if (menu.value !== 'view_global_tx1hr') {
    menu.value = 'view_global_tx1hr';
    if (typeof window.vew_menu_handler === 'function') window.vew_menu_handler();
    else menu.dispatchEvent(new Event('change', { bubbles: true }));
  }
  const c = site.centre;
  try {
    map.region = new window.mapkit.CoordinateRegion(
      new window.mapkit.Coordinate(c.lat, c.lng), new window.mapkit.CoordinateSpan(0.7, 0.9));
  } catch (e) { /* the map is not ready for a region yet */ }
  return true;
}
const timer = setInterval(() => {
  if (!apply()) return;
  clearInterval(timer);
  setTimeout(apply, 300);
  setTimeout(apply, 1000);
}, 20);
