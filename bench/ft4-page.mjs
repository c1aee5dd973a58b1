// FT8/FT4 page benchmark: the real program plays a generated multi-signal FT8 recording
// through the WAV-folder audio backend; the page in headless Chromium receives it for
// several slots. Reports, per slot, the time from the slot's end on the wall clock to the
// decode post, to the reply, and to the rows shown, with medians; and the CPU used by the
// browser (all its processes) and by the program while receiving, against an idle page.
//   scripts/isolated node bench/ft4-page.mjs [slots=6]
// (TAVOS_BINARY selects the program, as for the browser tests.)
import { mkdtempSync, writeFileSync, rmSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTavOS, launchChromium } from '../tests/e2e/helpers.mjs';
import { loopRecording } from '../tests/tools/ftx-signal.mjs';
import { wavBytes } from '../tests/tools/wav.mjs';

const slots = Number(process.argv[2] || 6);
const TICKS = 100; // clock ticks per second of /proc/<pid>/stat times
const calls = ['IK2ABC', 'JA1XYZ', 'K4ABC', '3C0W', 'F5ABC', 'DL1ABC', 'VK2XY', 'PY2XYZ', 'ZS6AB', 'EA3ABC',
  'G4ABC', 'LU1AA', 'W1AW', 'OH2AB', 'SP5ABC'];
const grids = ['JN45', 'PM95', 'EM73', 'JJ41', 'JN18', 'JO62', 'QF56', 'GG58', 'KG33', 'JN11', 'IO91', 'GF05',
  'FN31', 'KP20', 'KO02'];
const SIGNALS = calls.map((call, i) => ({
  text: i % 3 === 2 ? `${call} ${calls[(i + 1) % calls.length]} -1${i % 10}` : `CQ ${call} ${grids[i]}`,
  frequency: 300 + i * 180, start: 12, snr: -4 - (i % 8),
}));

function cpuTicks(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch { /* ended meanwhile */ }
  }
  return total;
}

// The browser's processes: everything this script started (Playwright starts Chromium as
// its child) except the program itself.
function browserPids(exclude) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const pids = new Set([process.pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, ppid] of parent) {
      if (!pids.has(pid) && pids.has(ppid) && pid !== exclude) { pids.add(pid); grew = true; }
    }
  }
  pids.delete(process.pid);
  return [...pids];
}

async function cpuOver(seconds, pidsOf) {
  const pids = pidsOf();
  const before = cpuTicks(pids);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  return (100 * (cpuTicks(pids) - before)) / TICKS / seconds; // % of one core
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const folder = mkdtempSync(join(tmpdir(), 'tav-ft8-bench-'));
writeFileSync(join(folder, 'ft8-band.wav'), wavBytes({ rate: 48000, channels: 1, bits: 16,
  samples: loopRecording({ signals: SIGNALS, rate: 48000, seconds: 15, sigma: 0.05, seed: 5 }) }));
const tav = await startTavOS({ env: { TAV_AUDIO_WAV_DIR: folder } });
const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  await page.addInitScript(() => {
    window.slotTimes = [];
    const plainFetch = window.fetch;
    window.fetch = async (url, init) => {
      if (!String(url).endsWith('/decode')) return plainFetch(url, init);
      const entry = { posted: Date.now() };
      window.slotTimes.push(entry);
      const reply = await plainFetch(url, init);
      entry.replied = Date.now();
      return reply;
    };
    // the document has no elements yet when this runs
    addEventListener('DOMContentLoaded', () => new MutationObserver(() => {
      const top = document.querySelector('#rows tr');
      const last = window.slotTimes.at(-1);
      if (top && last && !last.shown) { last.shown = Date.now(); last.label = top.cells[0].textContent; }
    }).observe(document.getElementById('rows'), { childList: true }));
  });
  await page.goto(tav.url + 'ft4.html');
  await page.waitForFunction(() => / audio input\(s\) available\./.test(document.getElementById('status').textContent));
  await page.selectOption('#device', { label: 'PC output / SDR: ft8-band' });
  const pidsOf = () => browserPids(tav.proc.pid);
  const tavPid = () => [tav.proc.pid];
  const idleBrowser = await cpuOver(10, pidsOf);
  const idleTav = await cpuOver(5, tavPid);
  // start 3 s into a slot, as an operator would at any moment
  const into = Date.now() % 15000;
  await new Promise((r) => setTimeout(r, (18000 - into) % 15000));
  await page.click('#start');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Receiving from'));
  const busyBrowser = [];
  const busyTav = [];
  let restarts = 0;
  const shownSlots = () => page.evaluate(() => window.slotTimes.filter((t) => t.shown).length);
  const deadline = Date.now() + (slots * 2 + 4) * 15000; // report what was measured by then
  while ((await shownSlots()) < slots && Date.now() < deadline) {
    const [b, t] = await Promise.all([cpuOver(15, pidsOf), cpuOver(15, tavPid)]);
    // a stream that underran on the loaded machine ends reception: start again, and say so
    if ((await page.locator('#status').innerText()).startsWith('Audio codec disconnected')) {
      restarts++;
      console.log(`stream underrun; reception restarted (${restarts})`);
      await page.click('#start');
      continue;
    }
    busyBrowser.push(b);
    busyTav.push(t);
    console.log(`15 s receiving: browser ${b.toFixed(1)} %, tav-os ${t.toFixed(1)} %, slots shown ${await shownSlots()}`);
  }
  const times = (await page.evaluate(() => window.slotTimes)).filter((t) => t.shown);
  const rows = await page.locator('#rows tr').count();
  const lines = times.map((t) => {
    const [h, m, s] = t.label.split(':').map(Number);
    const day = new Date(t.posted);
    const end = Date.UTC(day.getUTCFullYear(), day.getUTCMonth(), day.getUTCDate(), h, m, s) + 15000;
    return { label: t.label, post: t.posted - end, reply: t.replied - end, shown: t.shown - end };
  });
  console.log('slot      post ms  reply ms  shown ms');
  for (const l of lines) console.log(`${l.label}  ${String(l.post).padStart(7)}  ${String(l.reply).padStart(8)}  ${String(l.shown).padStart(8)}`);
  console.log(`median over ${lines.length} slots: post ${median(lines.map((l) => l.post))} ms, reply ` +
    `${median(lines.map((l) => l.reply))} ms, rows shown ${median(lines.map((l) => l.shown))} ms; ` +
    `${rows} rows, ${SIGNALS.length} signals per slot`);
  console.log(`receptions restarted after a stream underrun: ${restarts}`);
  console.log(`browser CPU (% of one core): idle page ${idleBrowser.toFixed(1)}, receiving ` +
    `${busyBrowser.map((x) => x.toFixed(1)).join(' / ')} per 15 s, median ${median(busyBrowser).toFixed(1)}`);
  console.log(`tav-os CPU (% of one core): idle ${idleTav.toFixed(1)}, receiving (stream and decoding) ` +
    `${busyTav.map((x) => x.toFixed(1)).join(' / ')} per 15 s, median ${median(busyTav).toFixed(1)}`);
  await page.click('#stop');
} finally {
  await browser.close();
  await tav.stop();
  rmSync(folder, { recursive: true, force: true });
}
