// The world TV page with the real server's stream checker behind it: dead channels
// hidden after registration, the first-visit prompt and a rescan showing only confirmed
// channels, and the last channel restored on the next visit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startTavOS, launchChromium } from './helpers.mjs';
import { outsidePage, html } from './inject-helpers.mjs';

let tav, browser, streams, base;

before(async () => {
  tav = await startTavOS({ copy: true });
  browser = await launchChromium();
  // live streams answer with data; dead ones with 404
  streams = createServer((req, res) => {
    if (req.url.startsWith('/ok/')) { res.writeHead(206, { 'Content-Type': 'video/mp2t' }); res.end(Buffer.alloc(1500, 7)); }
    else { res.writeHead(404); res.end(); }
  });
  await new Promise((r) => streams.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${streams.address().port}`;
});

after(async () => {
  await browser?.close();
  streams?.close();
  const result = await tav?.stop();
  assert.equal(result.code, 0);
});

const tvPage = () => html(`<video id="videoPlayer"></video>
  <div class="channel-card" id="rai1" data-url="${base}/ok/rai1.ts">Rai 1</div>
  <div class="channel-card" id="dead" data-url="${base}/dead/x.ts">Dead</div>
  <div class="channel-card" id="rai2" data-url="${base}/ok/rai2.ts">Rai 2</div>
  <script>window.clicks = []; document.addEventListener('click', (e) => {
    const card = e.target.closest('.channel-card'); if (card) clicks.push(card.id); });</script>`);

async function open() {
  const page = await outsidePage(browser.context, { 'https://tv.garden/': { body: tvPage() } },
    // the page's requests to the local server are carried to the real one
    { local: async (route) => route.fulfill({ response: await route.fetch() }) });
  await page.goto('https://tv.garden/');
  return page;
}

const shown = (page) => page.evaluate(() =>
  [...document.querySelectorAll('.channel-card')].filter((c) => getComputedStyle(c).display !== 'none').map((c) => c.id));

test('first visit: prompt, scan with only confirmed channels shown, then dead ones hidden', async () => {
  const page = await open();
  await page.getByText('UPDATE CHANNEL LIST?').waitFor();
  assert.deepEqual(await shown(page), ['rai1', 'dead', 'rai2']); // nothing known yet
  await page.getByRole('button', { name: 'Yes' }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('tav-os.tv-update-prompted.v1')), 'yes');
  await page.waitForFunction(() => document.getElementById('tav-tv-gauge')?.textContent.startsWith('Updating channels'));
  assert.equal(await page.locator('#tav-tv-rescan').isDisabled(), true);
  // while the scan runs, every shown channel is a confirmed one
  let sawProgress = false;
  while (await page.locator('#tav-tv-rescan').isDisabled()) {
    const visible = await shown(page);
    assert.ok(visible.every((id) => id !== 'dead'), 'a channel without a good result was shown: ' + visible);
    if (/\(\d\/3\)/.test(await page.locator('#tav-tv-gauge').innerText().catch(() => ''))) sawProgress = true;
    await page.waitForTimeout(300);
  }
  assert.ok(sawProgress);
  assert.deepEqual(await shown(page), ['rai1', 'rai2']);
  await page.waitForFunction(() => !document.getElementById('tav-tv-gauge'));
  await page.close();

  // the next visit: no prompt, and the dead channel is hidden as soon as the list is registered
  const again = await open();
  await again.waitForFunction(() => document.getElementById('dead').classList.contains('tav-tv-unavailable'));
  assert.deepEqual(await shown(again), ['rai1', 'rai2']);
  assert.equal(await again.locator('#tav-tv-prompt').count(), 0);
  await again.close();
});

test('the channel chosen by hand is stored and comes back on the next visit', async () => {
  const page = await open();
  await page.waitForTimeout(1500); // the automatic restore has played a channel by now
  await page.click('#rai2');
  for (let i = 0; i < 50 && (await (await fetch(tav.url + 'tv-last-channel')).json()).id !== 'rai2'; i++)
    await page.waitForTimeout(100);
  await page.close();
  const again = await open();
  await again.waitForFunction(() => window.clicks.length > 0, null, { timeout: 10000 });
  assert.equal(await again.evaluate(() => window.clicks[0]), 'rai2');
  const stored = await (await fetch(tav.url + 'tv-last-channel')).json();
  assert.deepEqual(stored, { id: 'rai2', url: `${base}/ok/rai2.ts` });
  await again.close();
});

test('a restored channel that does not play within 9 s gives way to the next one', async () => {
  const page = await open();
  // rai2 is the stored channel; the fixture's video never plays, so rai1 follows (wrapping round)
  // (the restore after 1.2 s may play rai2 a second time, restarting its 9 s)
  const started = Date.now();
  await page.waitForFunction(() => window.clicks.includes('rai1'), null, { timeout: 25000 });
  assert.ok(Date.now() - started > 7000, 'not before its 9 s were up');
  const clicks = await page.evaluate(() => window.clicks);
  assert.ok(clicks.indexOf('rai1') > 0 && clicks.slice(0, clicks.indexOf('rai1')).every((id) => id === 'rai2'), String(clicks));
  await page.close();
});
