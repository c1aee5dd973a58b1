// Canvas spot map: frequencies drawn on the canvas are remembered where they were drawn,
// so a click near one tunes it.
if (!tavOnSite(tavSites.canvasMap)) return;
const number = /(?:^|[^\d.,])(\d{4,5}(?:[.,]\d+)?)(?![\d])/;
const labels = [];
const draw = CanvasRenderingContext2D.prototype.fillText;
CanvasRenderingContext2D.prototype.fillText = function (text, x, y) {
  try {
    const m = String(text).match(number);
    if (m) {
      const metrics = this.measureText(String(text));
      const width = metrics.width || 0;
      const ascent = metrics.actualBoundingBoxAscent || 12;
      const descent = metrics.actualBoundingBoxDescent || 4;
      const t = this.getTransform();
      const corners = [[x, y - ascent], [x + width, y - ascent], [x, y + descent], [x + width, y + descent]]
        .map(([px, py]) => [t.a * px + t.c * py + t.e, t.b * px + t.d * py + t.f]);
      const xs = corners.map((c) => c[0]);
      const ys = corners.map((c) => c[1]);
      labels.push({ canvas: this.canvas, kHz: m[1], time: Date.now(),
        left: Math.min(...xs), right: Math.max(...xs), top: Math.min(...ys), bottom: Math.max(...ys) });
      if (labels.length > 500) labels.splice(0, 200);
    }
  } catch (e) { /* drawing goes on whatever happens here */ }
  return draw.apply(this, arguments);
};

function tune(kHzText) {
  const kHz = tavNumber(kHzText);
  const mode = tavBandMode(kHz / 1000);
  if (!mode) return;
  tavTune(Math.round(kHz * 1000), mode);
}

document.addEventListener('click', (e) => {
  const el = e.target;
  if (!el || el.nodeType !== 1) return;
  let own = '';
  for (const node of el.childNodes) if (node.nodeType === 3) own += node.textContent;
  const m = own.match(number);
  if (m) { tune(m[1]); return; }
  if (el.tagName !== 'CANVAS') return;
  const rect = el.getBoundingClientRect();
  if (!rect.width || !rect.height) return;
  const sx = el.width / rect.width;
  const sy = el.height / rect.height;
  const cx = (e.clientX - rect.left) * sx;
  const cy = (e.clientY - rect.top) * sy;
  const now = Date.now();
  let best = null;
  let bestDistance = Infinity;
  for (const label of labels) {
    if (label.canvas !== el || now - label.time > 3000) continue;
    const dx = Math.max(label.left - cx, 0, cx - label.right);
    const dy = Math.max(label.top - cy, 0, cy - label.bottom);
    const distance = Math.hypot(dx, dy);
    if (distance <= bestDistance) { best = label; bestDistance = distance; } // later wins ties
  }
  if (best && bestDistance <= 24 * Math.max(sx, sy)) tune(best.kHz);
}, true);
