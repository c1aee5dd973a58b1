// The cluster view in Chromium against the real server and a fake cluster node.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startTavOS, launchChromium } from './helpers.mjs';
import { acceptConsent } from './desktop-consent.mjs';
import { startFakeClusterNode, spotLine } from '../tools/fake-cluster-node.mjs';

let browser;
const live = new Set(); // sessions a failing test left open

before(async () => { browser = await launchChromium(); });
afterEach(async () => {
  for (const s of live) await s.cleanup();
  live.clear();
});
after(async () => { await browser?.close(); });

async function waitFor(check, what, ms = 8000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// A fresh program, node and page; storage(node) gives the local storage to start with.
async function session({ storage = () => ({}), greeting = '', open = true } = {}) {
  const tav = await startTavOS();
  await acceptConsent(tav.url).catch(async (e) => { await tav.stop(); throw e; });
  const node = await startFakeClusterNode({ greeting }).catch(async (e) => { await tav.stop(); throw e; });
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(tav.url);
  await page.evaluate((s) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage(node));
  await page.reload();
  const s = {
    tav, node, page, errors,
    terminalText: () => page.locator('#dxTerminal').innerText(),
    status: () => page.locator('#dxFilterStatus').innerText(),
    // every text the status line showed, since polls replace tune messages quickly
    async statusSeen(text) {
      await page.waitForFunction((t) => (window.dxStatusLog || []).includes(t), text, { timeout: 4000 });
    },
    async waitForText(text) {
      await page.waitForFunction((t) => document.getElementById('dxTerminal').innerText.includes(t), text,
        { timeout: 8000 });
    },
    async cleanup() {
      await page.close().catch(() => {});
      await node.close();
      return tav.stop();
    },
    async end() {
      live.delete(s);
      const result = await s.cleanup();
      assert.deepEqual(errors, [], 'no script errors');
      assert.equal(result.code, 0);
    },
  };
  live.add(s);
  await page.evaluate(() => {
    window.dxStatusLog = [];
    const el = document.getElementById('dxFilterStatus');
    new MutationObserver(() => window.dxStatusLog.push(el.textContent))
      .observe(el, { childList: true, characterData: true, subtree: true });
  });
  if (open) {
    await page.evaluate(() => show('radio'));
    await waitFor(() => node.clientCount === 1, 'the view to connect');
    await s.waitForText('Connected to ' + node.address);
  }
  return s;
}

const lastNode = (node) => ({ dxLastNode: node.address });

test('spots are classified by the band plan and parsed for the side panel', async () => {
  const s = await session({ open: false });
  const result = await s.page.evaluate(() => {
    const info = (l) => { const i = dxSpotInfo(l); return i && [i.band, i.mode, i.call]; };
    const sum = (l) => { const x = dxSpotSummary(l); return x && [x.call, x.freq, x.mode, x.utc]; };
    return {
      infos: [
        'DX de IK1ABC:    14074.0  JA1XYZ   FT8 -12 dB   1230Z',
        'DX de W1AW-#:   28200.0  vk2abc       1232Z',
        'DX de K1TTT:    14069.5  DL1AAA   1200Z',
        'dx DE f5xyz: 10120  4U1ITU',
        'DX de F5XYZ: 10129.9999  4U1ITU',
        'junk before DX de G4ABC:1838  EA8/DL1X',
        'DX de N0CALL:   50313.0  KH6/W7Y',
        'DX de N0CALL:   3700  K1ABC',
        'DX de N0CALL:   144300.0  K1ABC',
        'DXde IK1ABC: 14074.0 JA1XYZ',
        'Welcome to the node',
      ].map(info),
      summaries: [
        'DX de IK1ABC:    14074.0  JA1XYZ   ft8 -12 dB   1230Z',
        'DX de IK1ABC:    14074.0  JA1XYZ   -12 dB 2561Z 0905Z',
        'DX de IK1ABC:    7010.0  ja1xyz   tnx qso    2359Z',
        'DX de IK1ABC:    7150.0  JA1XYZ   CWops not a mode 0000Z',
        'DX de IK1ABC:    28200.0  JA1XYZ   up 5 1230z',
        'spot: DX de IK1ABC: 14074.0 JA1XYZ FT8 1230Z',
      ].map(sum),
      watch: [
        ['4U1A', ['*1A']], ['DL1A', ['*1A']], ['4U1AB', ['*1A']], ['4U1UN', ['4U*']], ['K4U', ['4U*']],
        ['4U1UN', ['', '', '', '']], ['IK0ABC', ['  ik0abc ']], ['IK0ABC', ['IK*ABC']], ['I.0ABC', ['I.*']],
        ['IX0ABC', ['I.*']], ['EA8/DL1X', ['*/DL1X']],
      ].map(([call, patterns]) => dxWatchMatch(call, patterns)),
    };
  });
  assert.deepEqual(result.infos, [
    ['20m', 'digital', 'JA1XYZ'],
    ['10m', 'other', 'VK2ABC'],
    ['20m', 'other', 'DL1AAA'],
    ['30m', 'cw', '4U1ITU'],
    ['30m', 'other', '4U1ITU'],
    ['160m', 'digital', 'EA8/DL1X'],
    ['6m', 'digital', 'KH6/W7Y'],
    ['80m', 'ssb', 'K1ABC'],
    ['other', 'other', 'K1ABC'],
    null,
    null,
  ]);
  const nowPattern = /^\d\d:\d\d$/;
  assert.deepEqual(result.summaries[0], ['JA1XYZ', '14074.0', 'FT8', '12:30']);
  assert.deepEqual(result.summaries[1], ['JA1XYZ', '14074.0', 'DIGI', '09:05']);
  assert.deepEqual(result.summaries[2], ['JA1XYZ', '7010.0', 'CW', '23:59']);
  assert.deepEqual(result.summaries[3], ['JA1XYZ', '7150.0', 'SSB', '00:00']);
  assert.deepEqual(result.summaries[4].slice(0, 3), ['JA1XYZ', '28200.0', 'OTHER']);
  assert.match(result.summaries[4][3], nowPattern); // lower-case z is no time stamp
  assert.equal(result.summaries[5], null); // the side panel takes spots at line start only
  assert.deepEqual(result.watch, [true, true, false, true, false, false, true, true, true, false, true]);
  await s.end();
});

test('the snapshot overlap survives dropped old lines and a growing last line', async () => {
  const s = await session({ open: false });
  const overlaps = await s.page.evaluate(() => [
    [[], ['a']],
    [['a', 'b', 'c'], ['a', 'b', 'c']],
    [['a', 'b', 'c'], ['a', 'b', 'c', 'd']],
    [['a', 'b', 'c'], ['b', 'c', 'd']],
    [['a', 'b', 'c-part'], ['a', 'b', 'c-full', 'd']],
    [['a', 'b', 'c-part'], ['b', 'c-full']],
    [['x', 'x'], ['x', 'x', 'x']],
    [['a', 'b'], ['c', 'd']],
  ].map(([p, c]) => dxSnapshotOverlap(p, c)));
  assert.deepEqual(overlaps, [0, 3, 3, 2, 2, 1, 2, 0]);
  await s.end();
});

test('band and mode filters, their status texts and stored keys', async () => {
  const s = await session({ storage: lastNode });
  s.node.send('Welcome\r\n' + spotLine('IK1ABC', '14074.0', 'JA1XYZ', 'FT8 -12 dB', '1230Z') + '\r\n' +
    spotLine('DL1AAA', '28200.0', 'VK2ABC', '', '1232Z') + '\r\n');
  await s.waitForText('VK2ABC');
  const rowTexts = () => s.page.locator('#dxTerminal .dx-row').allInnerTexts();
  assert.equal(await s.status(), 'Filters disabled');

  const mode = s.page.locator('#dxModeFilter');
  const cases = [
    ['cw', [], '0 of 2 spots', []],
    ['digital', [], '1 of 2 spots', ['JA1XYZ']],
    ['ssb', [], '0 of 2 spots', []],
    ['all', ['10 m'], '1 of 2 spots', ['VK2ABC']],
    ['digital', ['10 m'], '0 of 2 spots', []],
    ['digital', ['10 m', '20 m'], '1 of 2 spots', ['JA1XYZ']],
  ];
  for (const [modeValue, bands, status, calls] of cases) {
    await mode.selectOption(modeValue);
    await s.page.locator('#dxBandButton').click();
    for (const box of await s.page.locator('#dxBandMenu input').all()) {
      const label = (await box.getAttribute('value')).replace(/m$/, ' m');
      if ((await box.isChecked()) !== bands.includes(label)) await box.click();
    }
    await s.page.keyboard.press('Escape');
    assert.equal(await s.page.locator('#dxBandMenu').isVisible(), false, 'Escape closes the band pop-up');
    assert.equal(await s.status(), status, modeValue + ' ' + bands);
    const rows = await rowTexts();
    assert.ok(rows.includes('Welcome'), 'lines that are not spots always stay');
    assert.deepEqual(['JA1XYZ', 'VK2ABC'].filter((c) => rows.some((r) => r.includes(c))), calls);
  }
  assert.equal(await s.page.locator('#dxBandButton').innerText(), 'Bands: 20 m, 10 m');
  assert.deepEqual(await s.page.evaluate(() => [localStorage.getItem('dxModeFilter'),
    localStorage.getItem('dxBandFilters')]), ['digital', '["20m","10m"]']);

  // both survive a reload
  await s.page.reload();
  await s.page.evaluate(() => show('radio'));
  await s.waitForText('JA1XYZ');
  assert.equal(await s.status(), '1 of 2 spots');
  assert.ok(!(await s.terminalText()).includes('VK2ABC'));
  assert.equal(await mode.inputValue(), 'digital');
  await s.end();
});

test('the older single band key is read once when the list key is absent', async () => {
  const s = await session({ storage: (node) => ({ ...lastNode(node), dxBandFilter: '40m' }), open: false });
  assert.equal(await s.page.locator('#dxBandButton').innerText(), 'Bands: 40 m');
  await s.page.evaluate(() => { localStorage.setItem('dxBandFilters', '[]'); });
  await s.page.reload();
  assert.equal(await s.page.locator('#dxBandButton').innerText(), 'All bands');
  await s.end();
});

test('watch patterns highlight rows and feed the side panel, once per spot', async () => {
  const s = await session({ storage: lastNode });
  s.node.send([
    spotLine('IK1ABC', '14025.0', 'DL1A', 'CW', '1200Z'),
    spotLine('IK1ABC', '14025.0', '4U1UN', 'CW', '1201Z'),
    spotLine('IK1ABC', '14025.0', 'K1ABC', 'CW', '1202Z'),
  ].join('\r\n') + '\r\n');
  await s.waitForText('K1ABC');

  await s.page.locator('#dxWatchButton').click();
  assert.equal(await s.page.evaluate(() => document.activeElement.id), 'dxWatch0');
  await s.page.locator('#dxWatch0').pressSequentially('*1a!');
  await s.page.locator('#dxWatch1').pressSequentially('4u*');
  assert.equal(await s.page.locator('#dxWatch0').inputValue(), '*1A');
  await s.page.mouse.click(600, 500); // outside closes the pop-up
  assert.equal(await s.page.locator('#dxWatchBox').isVisible(), false);
  assert.equal(await s.page.evaluate(() => localStorage.getItem('dxWatchCalls')), '["*1A","4U*","",""]');

  const hits = await s.page.locator('#dxTerminal .dx-row.dx-hit').allInnerTexts();
  assert.deepEqual(hits.map((t) => t.split(/\s+/)[4]), ['DL1A', '4U1UN']);
  assert.equal(await s.status(), 'Filters disabled · 2 highlighted spots');
  const panel = () => s.page.locator('#dxHighlightRows tr').evaluateAll((rows) =>
    rows.map((r) => [...r.children].map((c) => c.textContent).join(' ') + (r.className ? ' *' : '')));
  assert.deepEqual(await panel(), ['DL1A 14025.0 CW 12:00', '4U1UN 14025.0 CW 12:01']);

  // a watched spot that arrives in two polls, its time stamp coming last, gives one row
  s.node.send(spotLine('IK1ABC', '7045.0', '4U1A', 'RTTY', '').trimEnd());
  await s.waitForText('4U1A ');
  await new Promise((r) => setTimeout(r, 800)); // at least one more poll of the same tail
  s.node.send('   1303Z\r\n' + spotLine('IK1ABC', '14025.0', 'IK0ZZZ', 'CW', '1304Z') + '\r\n');
  await s.waitForText('IK0ZZZ');
  await waitFor(async () => (await panel()).length === 3, 'the flashing row');
  assert.deepEqual(await panel(), ['DL1A 14025.0 CW 12:00', '4U1UN 14025.0 CW 12:01',
    '4U1A 7045.0 RTTY 13:03 *']);
  assert.equal(await s.page.locator('#dxHighlightRows tr.dx-flash td').first().getAttribute('title'), '4U1A');
  await s.end();
});

test('history stays free of repeats while the back end drops old lines', async () => {
  const s = await session({ storage: (node) => ({ ...lastNode(node), dxWatchCalls: '["4U*","","",""]' }) });
  const filler = Array.from({ length: 598 }, (_, i) => 'filler ' + i).join('\r\n') + '\r\n';
  s.node.send(filler);
  await s.waitForText('filler 597');
  for (let round = 0; round < 3; round++) {
    const spots = [0, 1, 2, 3].map((i) => spotLine('W1AW', '14025.0', '4U' + round + 'A' + i, 'CW', '1' + round + '0' + i + 'Z'));
    s.node.send(spots.join('\r\n') + '\r\n');
    await s.waitForText('4U' + round + 'A3');
    await new Promise((r) => setTimeout(r, 800));
  }
  const state = await s.page.evaluate(() => ({
    calls: dxSpotHistory.map((h) => h.call),
    rows: document.querySelectorAll('#dxTerminal .dx-row').length,
    panel: document.querySelectorAll('#dxHighlightRows tr').length,
  }));
  assert.equal(state.rows, 600);
  assert.equal(state.calls.length, 12);
  assert.equal(new Set(state.calls).size, 12);
  assert.equal(state.panel, 12);
  await s.end();
});

test('scrolling back keeps the old lines, appends new ones and returns to the newest', async () => {
  const s = await session({ storage: lastNode });
  s.node.send(Array.from({ length: 200 }, (_, i) => 'old ' + i).join('\r\n') + '\r\n');
  await s.waitForText('old 199');
  const term = s.page.locator('#dxTerminal');
  await term.hover();
  await s.page.mouse.wheel(0, -600);
  await s.page.locator('#dxReturn').waitFor({ state: 'visible' });
  await s.page.evaluate(() => { document.getElementById('dxTerminal').scrollTop = 500; });

  // 500 new lines push old ones out of the back end's 600-line buffer meanwhile
  for (let batch = 0; batch < 5; batch++) { // whole lines per write, as a node sends them
    s.node.send(Array.from({ length: 100 }, (_, i) => 'new ' + (batch * 100 + i)).join('\r\n') + '\r\n');
    await new Promise((r) => setTimeout(r, 50));
  }
  await s.waitForText('new 499');
  const paused = await s.page.evaluate(() => {
    const rows = [...document.querySelectorAll('#dxTerminal .dx-row')].map((r) => r.textContent);
    return { rows, top: document.getElementById('dxTerminal').scrollTop };
  });
  assert.equal(paused.top, 500, 'the reading position is kept');
  assert.ok(paused.rows.includes('old 0'), 'the kept lines stay although the back end dropped them');
  const news = paused.rows.filter((r) => r.startsWith('new '));
  assert.deepEqual(news, Array.from({ length: 500 }, (_, i) => 'new ' + i), 'nothing repeated or lost');

  await s.page.locator('#dxReturn').click();
  const back = await s.page.evaluate(() => {
    const t = document.getElementById('dxTerminal');
    return { rows: t.querySelectorAll('.dx-row').length, last: t.lastElementChild.textContent,
             atBottom: t.scrollTop + t.clientHeight >= t.scrollHeight - 2 };
  });
  assert.deepEqual(back, { rows: 600, last: 'new 499', atBottom: true });
  assert.equal(await s.page.locator('#dxReturn').isVisible(), false);
  await s.end();
});

test('clicking a spot tunes the radio through CAT with the band plan mode', async () => {
  const s = await session({ storage: lastNode });
  const bodies = [];
  let answer = { status: 200, body: '' };
  await s.page.route('**/cat/tune', async (route) => {
    bodies.push({ body: JSON.parse(route.request().postData()), type: route.request().headers()['content-type'] });
    const body = answer.status === 200 ? route.request().postData() : answer.body;
    await route.fulfill({ status: answer.status, body, contentType: answer.status === 200 ? 'application/json' : 'text/plain' });
  });
  s.node.send(['Welcome to the node', spotLine('A', '7045.0', 'K1A', '', '1200Z'),
    spotLine('B', '3700.0', 'K1B', '', '1200Z'), spotLine('C', '14250.0', 'K1C', '', '1200Z'),
    spotLine('D', '28200.0', 'K1D', '', '1200Z'), spotLine('E', '14030.0', 'K1E', '', '1200Z')].join('\r\n') + '\r\n');
  await s.waitForText('K1E');
  const row = (call) => s.page.locator('#dxTerminal .dx-row', { hasText: call });
  const cases = [
    ['K1A', { hz: 7045000, mode: 'RTTY' }, 'Radio tuned: 7.045 MHz · RTTY'],
    ['K1B', { hz: 3700000, mode: 'LSB' }, 'Radio tuned: 3.700 MHz · LSB'],
    ['K1C', { hz: 14250000, mode: 'USB' }, 'Radio tuned: 14.250 MHz · USB'],
  ];
  for (const [call, body, status] of cases) {
    await row(call).click();
    await s.statusSeen(status);
    assert.deepEqual(bodies.at(-1), { body, type: 'application/json' });
  }
  const before = bodies.length;
  await row('K1D').click();
  await s.statusSeen('Spot frequency outside the band plan');
  await row('Welcome').click();
  assert.equal(bodies.length, before, 'neither an outside spot nor a plain line is sent');

  answer = { status: 502, body: 'Hamlib is not connected\n' };
  await row('K1E').click();
  await s.statusSeen('CAT tuning failed: Hamlib is not connected');
  assert.deepEqual(bodies.at(-1).body, { hz: 14030000, mode: 'CW' });
  // the next poll's filter status replaces the message
  await waitFor(async () => (await s.status()) === 'Filters disabled', 'the filter status', 3000);

  // the real endpoint, with no radio connected
  await s.page.unroute('**/cat/tune');
  await s.page.evaluate(() => { window.dxStatusLog = []; });
  await row('K1A').click();
  await s.statusSeen('CAT tuning failed: Hamlib is not connected');
  await s.end();
});

test('commands: typed text and Enter, an empty field sends one space, disconnect', async () => {
  const s = await session({ storage: lastNode });
  const field = s.page.locator('#dxCommand');
  await field.fill('SH/DX 5');
  await field.press('Enter');
  await s.page.locator('#radio button.btn').click();
  await waitFor(() => s.node.received === 'SH/DX 5\r\n \r\n', 'both commands at the node');
  assert.equal(await field.inputValue(), '');

  await s.page.locator('#dxCloseButton').click();
  await waitFor(() => s.node.clientCount === 0, 'the node to see the hang-up');
  await s.waitForText('*** DISCONNESSO DAL NODO ***');
  await s.page.locator('#radio button.btn').click();
  await s.waitForText('*** INVIO FALLITO: non connesso ***');
  await s.end();
});

test('opening the view connects and logs in with the last logged call only once connected', async () => {
  const log = JSON.stringify([{ c: 'IK0OLD' }, { c: 'IK0NEW' }]);
  // a node that answers: the login follows the connection
  const s = await session({ storage: (node) => ({ ...lastNode(node), qs: log }), greeting: 'login: ' });
  await waitFor(() => s.node.received === 'IK0NEW\r\n', 'the login');
  // entering again while connected sends nothing more
  await new Promise((r) => setTimeout(r, 2100)); // the guard is released 2 s after an attempt
  await s.page.evaluate(() => { show('desktop'); show('radio'); });
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(s.node.received, 'IK0NEW\r\n');
  assert.equal(s.node.clientCount, 1);
  await s.end();

  // a node that refuses: no login is sent
  const t = await session({ storage: () => ({ dxLastNode: '127.0.0.1:1', qs: log }), open: false });
  const sent = [];
  t.page.on('request', (r) => { if (r.url().endsWith('/send')) sent.push(r.postData()); });
  await t.page.evaluate(() => show('radio'));
  await t.waitForText('ERROR: ');
  await new Promise((r) => setTimeout(r, 8500)); // the 32 × 250 ms of waiting, and then some
  assert.deepEqual(sent, []);
  await t.end();

  // an empty log: connects, sends nothing
  const u = await session({ storage: lastNode });
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(u.node.received, '');
  assert.equal(await u.page.locator('#dxNodeList').inputValue(), 'dxc.ve7cc.net:23');
  assert.equal(await u.page.locator('#dxNode').inputValue(), u.node.address);
  await u.end();
});

test('a node of the list is restored into the drop-down and polling stops in other views', async () => {
  const s = await session({ storage: () => ({ dxLastNode: 'gb7mbc.spoo.org:8000' }), open: false });
  assert.equal(await s.page.locator('#dxNodeList').inputValue(), 'gb7mbc.spoo.org:8000');
  assert.equal(await s.page.locator('#dxNode').inputValue(), '');
  assert.equal(await s.page.locator('#dxNodeList option').count(), 25);
  const polls = [];
  s.page.on('request', (r) => { if (r.url().endsWith('/lines')) polls.push(Date.now()); });
  await new Promise((r) => setTimeout(r, 1600));
  assert.equal(polls.length, 0, 'no polling while the desktop is shown');
  await s.page.evaluate((typed) => {
    document.getElementById('dxNode').value = typed;
    show('radio');
  }, ' ' + s.node.address + ' ');
  await waitFor(() => s.node.clientCount === 1, 'the typed node to be dialled');
  await new Promise((r) => setTimeout(r, 1600));
  assert.ok(polls.length >= 2, 'polls while the view is active');
  assert.equal(await s.page.evaluate(() => localStorage.getItem('dxLastNode')), s.node.address);
  await s.end();
});
