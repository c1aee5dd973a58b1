// Draws tav-OS's own images (application icon, Kestrel launcher icon, default wallpaper,
// Morse icon) and writes them as PNG files under assets/ and web/pages/cw/.
// Run with: node scripts/make-artwork.mjs
import { writeFileSync, mkdirSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function png(width, height, channels, pixel) {
  const raw = Buffer.alloc((width * channels + 1) * height);
  let o = 0;
  for (let y = 0; y < height; y++) {
    raw[o++] = 0;
    for (let x = 0; x < width; x++) {
      const p = pixel(x, y);
      for (let c = 0; c < channels; c++) raw[o++] = Math.max(0, Math.min(255, Math.round(p[c])));
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = channels === 4 ? 6 : 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Coverage of a shape at pixel (x, y), by 4 × 4 supersampling.
function coverage(x, y, inside) {
  let n = 0;
  for (let i = 0; i < 4; i++) for (let j = 0; j < 4; j++) if (inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4)) n++;
  return n / 16;
}
function over(dst, rgb, a) {
  for (let c = 0; c < 3; c++) dst[c] = dst[c] * (1 - a) + rgb[c] * a;
  dst[3] = dst[3] * (1 - a) + 255 * a;
}
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

// Application icon: a dark blue disc, an antenna mast and three arcs of radio waves.
function appIcon(x, y) {
  const p = [0, 0, 0, 0];
  const s = 64;
  const cx = s / 2, cy = s / 2;
  over(p, [17, 29, 75], coverage(x, y, (u, v) => (u - cx) ** 2 + (v - cy) ** 2 <= 30.5 ** 2));
  over(p, [96, 117, 223], coverage(x, y, (u, v) => {
    const r = Math.hypot(u - cx, v - cy);
    return r >= 28.5 && r <= 30.5;
  }));
  const mast = (u, v) => {
    if (v < 26 || v > 52) return false;
    const half = 1.2 + (v - 26) * 0.22;
    return Math.abs(u - cx) <= half && !(Math.abs(u - cx) < half - 2.4 && v > 30);
  };
  over(p, [232, 246, 255], coverage(x, y, mast));
  over(p, [255, 210, 80], coverage(x, y, (u, v) => Math.hypot(u - cx, v - 24) <= 3.2));
  for (const r of [8, 13, 18]) {
    over(p, [120, 200, 255], coverage(x, y, (u, v) => {
      const d = Math.hypot(u - cx, v - 24);
      const ang = Math.atan2(v - 24, u - cx);
      return Math.abs(d - r) <= 1.3 && Math.abs(Math.abs(ang) - Math.PI / 2) > 0.9 && v < 34;
    }));
  }
  return p;
}

// Kestrel launcher icon: a rufous falcon with spread wings on a pale sky disc.
function kestrelIcon(x, y) {
  const s = 1254, k = s / 100;
  const u = x / k, v = y / k;
  const p = [0, 0, 0, 0];
  const sky = Math.hypot(u - 50, v - 50) <= 48;
  if (sky) over(p, mix([158, 208, 255], [236, 246, 255], v / 100), 1);
  const ring = Math.abs(Math.hypot(u - 50, v - 50) - 47.5) < 1.2;
  if (ring) over(p, [60, 90, 160], 1);
  const wing = (uu, vv, dir) => {
    const t = (uu - 50) * dir;
    if (t < 4 || t > 44) return false;
    const top = 44 - t * 0.35 - Math.sin((t / 44) * Math.PI) * 6;
    const bottom = 50 + t * 0.05 - t * t * 0.004;
    return vv >= top && vv <= bottom;
  };
  const body = (uu, vv) => ((uu - 50) / 7) ** 2 + ((vv - 52) / 17) ** 2 <= 1;
  const tail = (uu, vv) => vv >= 62 && vv <= 84 && Math.abs(uu - 50) <= 4 + (vv - 62) * 0.22;
  const head = (uu, vv) => Math.hypot(uu - 50, vv - 33) <= 6.5;
  if (wing(u, v, 1) || wing(u, v, -1)) {
    const t = Math.abs(u - 50) / 44;
    over(p, mix([176, 92, 48], [70, 52, 44], Math.max(0, t - 0.55) * 2.2), 1);
    if (Math.floor(Math.abs(u - 50) / 3) % 3 === 0 && t > 0.2 && t < 0.7) over(p, [92, 52, 30], 0.45);
  }
  if (tail(u, v)) over(p, v > 80 ? [40, 40, 48] : [150, 130, 120], 1);
  if (body(u, v)) over(p, mix([214, 130, 74], [240, 214, 180], Math.max(0, (u - 46) / 8)), 1);
  if (head(u, v)) over(p, [120, 130, 150], 1);
  if (Math.hypot(u - 52.5, v - 32) <= 1.4) over(p, [15, 15, 20], 1);
  if (u > 48 && u < 50 && v > 34 && v < 40) over(p, [40, 40, 50], 0.8);
  if (Math.hypot(u - 50, v - 37.5) <= 1.6 && v > 37) over(p, [240, 190, 60], 1);
  return p;
}

// Default wallpaper: a night-blue gradient with a faint grid and a spectrum trace.
function wallpaper(x, y) {
  const w = 800, h = 500;
  let c = mix([8, 16, 48], [18, 60, 110], y / h);
  c = mix(c, [40, 20, 70], Math.max(0, 1 - Math.hypot(x - 620, y - 90) / 380) * 0.5);
  if (x % 40 === 0 || y % 40 === 0) c = mix(c, [120, 160, 220], 0.08);
  const trace = (t) =>
    330 - 60 * Math.exp(-(((t - 260) / 18) ** 2)) - 95 * Math.exp(-(((t - 470) / 9) ** 2)) -
    40 * Math.exp(-(((t - 610) / 30) ** 2)) - 8 * Math.sin(t / 13) - 5 * Math.sin(t / 5.3);
  const d = y - trace(x);
  if (d >= 0) c = mix(c, [60, 200, 255], Math.max(0, 0.35 - d / 500));
  if (Math.abs(d) < 1.6) c = mix(c, [140, 230, 255], 1 - Math.abs(d) / 1.6);
  return c;
}

// Morse icon: a rounded tile with a dot and a dash.
function morseIcon(x, y) {
  const p = [0, 0, 0, 0];
  const rounded = (u, v) => {
    const qx = Math.max(Math.abs(u - 40) - 28, 0), qy = Math.max(Math.abs(v - 40) - 28, 0);
    return Math.hypot(qx, qy) <= 10;
  };
  over(p, [30, 52, 120], coverage(x, y, rounded));
  over(p, [255, 214, 90], coverage(x, y, (u, v) => Math.hypot(u - 22, v - 40) <= 7));
  over(p, [255, 214, 90], coverage(x, y, (u, v) => {
    const qx = Math.max(Math.abs(u - 51) - 15, 0), qy = Math.max(Math.abs(v - 40) - 0.5, 0);
    return Math.hypot(qx, qy) <= 6.5;
  }));
  return p;
}

mkdirSync('assets', { recursive: true });
mkdirSync('web/pages/cw', { recursive: true });
writeFileSync('assets/icon.png', png(64, 64, 4, appIcon));
writeFileSync('assets/kestrel.png', png(1254, 1254, 4, kestrelIcon));
writeFileSync('assets/wallpaper.png', png(800, 500, 3, wallpaper));
writeFileSync('web/pages/cw/morse.png', png(80, 80, 4, morseIcon));
