// The MeshCom map returns to the last position and zoom.
if (!tavOnSite(tavSites.meshcom)) return;
const key = 'tav-os.meshcom.map-view';
function restore(map) {
  let view = null;
  try { view = JSON.parse(localStorage.getItem(key) || 'null'); } catch (e) { view = null; }
  if (view && [view.lat, view.lng, view.zoom].every((v) => typeof v === 'number' && Number.isFinite(v)))
    map.setView([view.lat, view.lng], view.zoom, { animate: false });
  map.on('moveend zoomend', () => {
    const c = map.getCenter();
    try { localStorage.setItem(key, JSON.stringify({ lat: c.lat, lng: c.lng, zoom: map.getZoom() })); } catch (e) { /* storage off */ }
  });
}
const timer = setInterval(() => {
  const L = window.L;
  if (!L || typeof L.map !== 'function') return;
  clearInterval(timer);
  if (L.map._tavWrapped) return;
  const factory = L.map;
  const wrapped = function () {
    const map = factory.apply(this, arguments);
    setTimeout(() => { try { restore(map); } catch (e) { /* a map we cannot drive */ } }, 0);
    return map;
  };
  wrapped._tavWrapped = true;
  L.map = wrapped;
}, 20);
