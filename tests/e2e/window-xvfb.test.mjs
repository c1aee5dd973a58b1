// The real window under a virtual X display: it opens on the desktop page, a page's web
// messages reach the rig link and the browsers, and closing it stops the rig daemon and
// ends the program with status 0.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, mkdirSync, writeFileSync, readFileSync, copyFileSync, chmodSync,
  readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startTavOS } from './helpers.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let xvfb, display, work;

async function until(what, check, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(250);
  }
}

const x = (program, args) => execFileSync(program, args, {
  env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'] }).toString();

function tavWindow() {
  try {
    const info = x('xwininfo', ['-name', 'tav-OS']);
    return { id: info.match(/Window id: (0x[0-9a-f]+)/)[1], width: +info.match(/Width: (\d+)/)[1],
      height: +info.match(/Height: (\d+)/)[1] };
  } catch { return null; }
}

function colours(png) {
  return +x('convert', [png, '-format', '%k', 'info:']);
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'tav-window-'));
  let n = 90;
  while (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) n += 1;
  display = ':' + n;
  xvfb = spawn('Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  await until('the X display', () => existsSync(`/tmp/.X11-unix/X${n}`), 20000);
  // Browsers that record what they were asked to open instead of opening it.
  mkdirSync(join(work, 'bin'));
  for (const name of ['xdg-open', 'microsoft-edge']) {
    writeFileSync(join(work, 'bin', name), `#!/bin/sh\necho "${name} $*" >> "${work}/opened.log"\n`);
    chmodSync(join(work, 'bin', name), 0o755);
  }
  // Consent already given, so the desktop itself shows.
  mkdirSync(join(work, 'config/tav-OS'), { recursive: true });
  writeFileSync(join(work, 'config/tav-OS/user-store.json'),
    JSON.stringify({ 'Software\\tav-OS\\Legal': { TermsAccepted: 1, GDPRAccepted: 1 } }));
});

after(async () => {
  xvfb?.kill('SIGTERM');
  if (work) rmSync(work, { recursive: true, force: true });
});

function environment(extra = {}) {
  return { DISPLAY: display, PATH: join(work, 'bin') + ':' + process.env.PATH,
    XDG_CONFIG_HOME: join(work, 'config'), XDG_DATA_HOME: join(work, 'data'), ...extra };
}

async function closeWindow(tav, id) {
  x('python3', [join(root, 'tests/tools/x11-close-window.py'), id]);
  const result = await Promise.race([tav.exited, sleep(30000).then(() => 'still running')]);
  assert.deepEqual(result, { code: 0, signal: null }, 'closing the window ends the program with 0');
}

test('the window opens on the desktop page and closing it exits 0', async () => {
  const tav = await startTavOS({ copy: true, env: environment() });
  try {
    const win = await until('the window', tavWindow);
    assert.deepEqual([win.width, win.height], [950, 666]);
    // The desktop page has rendered once the window shows its many colours, not an empty view.
    const shot = join(process.env.TAV_SHOT_DIR || work, 'window.png');
    await until('the desktop page on screen', () => {
      x('import', ['-window', 'root', shot]);
      return colours(shot) > 500;
    });
    await sleep(1500);
    x('import', ['-window', 'root', shot]);
    assert.ok(existsSync(join(work, 'data/tav-OS/webview')), 'the web view keeps its profile in the data folder');
    await closeWindow(tav, win.id);
  } finally {
    await tav.stop();
  }
});

test('web messages from a page reach the rig and the browsers; closing stops the rig daemon', async () => {
  // The page waits until the rig is connected, then posts its messages.
  let go = false;
  let report = null;
  const site = createServer((req, res) => {
    if (req.url === '/go') { res.end(go ? 'yes' : 'no'); return; }
    if (req.url.startsWith('/report?')) { report = new URL(req.url, 'http://x').searchParams; res.end(); return; }
    res.setHeader('Content-Type', 'text/html');
    res.end(`<!doctype html><html><body><h1>Spots</h1><script>
      (async () => {
        while ((await (await fetch('/go')).text()) !== 'yes') await new Promise((r) => setTimeout(r, 200));
        const post = (m) => window.chrome.webview.postMessage(m);
        post(['tav-cat-tune:7000000:CW']); // not a string: ignored
        post('tav-cat-tune:abc:USB');
        post('tav-external:file:///etc/passwd');
        post('tav-external:https://www.qrz.com/db/IK0ABC');
        post('https://pota.app/#/');
        post('tav-cat-tune:14074000:USB');
        await fetch('/report?nav=' + !!document.getElementById('tav-os-nav'));
      })();
    </script></body></html>`);
  });
  await new Promise((r) => site.listen(0, 'localhost', r));
  // an outside page (the bar stays off 127.0.0.1, the local server's own host)
  const page = `http://localhost:${site.address().port}/spots`;
  const log = join(work, 'rigctld.log');
  writeFileSync(join(work, 'rigctld.json'), JSON.stringify({ replies: { F: 'RPRT 0', M: 'RPRT 0', f: '14074000' } }));
  const tav = await startTavOS({ copy: true, env: environment({ TAVOS_START_PAGE: page,
    FAKE_RIGCTLD_SCRIPT: join(work, 'rigctld.json'), FAKE_RIGCTLD_LOG: log }) });
  try {
    mkdirSync(join(tav.folder, 'hamlib'));
    for (const tool of ['rigctl', 'rigctld']) copyFileSync(join(root, 'tests/tools/fake-hamlib', tool), join(tav.folder, 'hamlib', tool));
    for (const tool of ['rigctl', 'rigctld']) chmodSync(join(tav.folder, 'hamlib', tool), 0o755);
    const connect = await fetch(tav.url + 'cat/connect', { method: 'POST', body: JSON.stringify({
      rig: '2014', port: 'COM7', baud: 9600, dataBits: 8, parity: 'None', stopBits: 1, handshake: 'None' }) });
    assert.equal(connect.status, 200, await connect.text());
    const win = await until('the window', tavWindow);
    go = true;
    await until('the page report', () => report);
    assert.equal(report.get('nav'), 'true', 'the outside page got the navigation bar');
    const commands = await until('the tune at the daemon', () =>
      existsSync(log) && readFileSync(log, 'utf8').includes('F 14074000') && readFileSync(log, 'utf8'));
    assert.ok(!commands.includes('F 7000000'));
    assert.match(commands, /^M USB 0$/m);
    const opened = await until('the browsers', () => existsSync(join(work, 'opened.log')) &&
      readFileSync(join(work, 'opened.log'), 'utf8').split('\n').filter(Boolean).length >= 2 &&
      readFileSync(join(work, 'opened.log'), 'utf8'));
    await sleep(500);
    assert.deepEqual(readFileSync(join(work, 'opened.log'), 'utf8').split('\n').filter(Boolean).sort(),
      ['microsoft-edge https://pota.app/#/', 'xdg-open https://www.qrz.com/db/IK0ABC']);
    assert.ok(opened);

    const daemons = () => readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
      try { return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(join(tav.folder, 'hamlib', 'rigctld')); }
      catch { return false; }
    });
    assert.equal(daemons().length, 1, 'the rig daemon runs while the window is open');
    await closeWindow(tav, win.id);
    assert.deepEqual(daemons(), [], 'no rig daemon is left behind');
  } finally {
    await tav.stop();
    site.close();
  }
});
