// Outside-page scripts that remember inputs and fit pages to the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './helpers.mjs';
import { outsidePage, html, sites } from './inject-helpers.mjs';

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// A Leaflet stand-in: what the map script relies on is the global map factory.
const fakeLeaflet = `<script>
  window.L = { map(id) {
    const handlers = {};
    const m = { center: { lat: 48.2, lng: 16.4 }, zoom: 7,
      setView(c, z) { this.center = { lat: c[0], lng: c[1] }; this.zoom = z; return this; },
      getCenter() { return this.center; }, getZoom() { return this.zoom; },
      on(ev, fn) { for (const e of ev.split(' ')) handlers[e] = fn; return this; },
      move(lat, lng, z) { this.center = { lat, lng }; this.zoom = z; handlers.moveend?.(); } };
    window.theMap = m; return m; } };
  setTimeout(() => L.map('map'), 60);
</script>`;

test('MeshCom map: the view after a move comes back after a reload', async () => {
  const page = await outsidePage(browser.context, { 'https://srv08.oevsv.at/meshcom/': { body: html('<div id="map"></div>' + fakeLeaflet) } });
  await page.goto('https://srv08.oevsv.at/meshcom/');
  await page.waitForFunction(() => window.theMap);
  await page.waitForTimeout(50);
  await page.evaluate(() => window.theMap.move(41.9, 12.5, 11));
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('tav-os.meshcom.map-view'))),
    { lat: 41.9, lng: 12.5, zoom: 11 });
  await page.reload();
  await page.waitForFunction(() => window.theMap && window.theMap.zoom === 11);
  assert.deepEqual(await page.evaluate(() => window.theMap.center), { lat: 41.9, lng: 12.5 });
  await page.close();
});

test('Reverse Beacon: the spotted call is remembered and given to the site through its events', async () => {
  const head = `<script>window.events = [];
    document.addEventListener('input', (e) => events.push('input:' + e.target.value));
    document.addEventListener('change', () => events.push('change'));</script>`;
  const page = await outsidePage(browser.context, {
    'https://www.reversebeacon.net/main.php': { body: html('<input name="spotted_call">', head) },
    'https://www.reversebeacon.net/main.php?spotted_call=DL1ABC': { body: html('<input name="spotted_call" value="DL1ABC">') },
  });
  await page.goto('https://www.reversebeacon.net/main.php');
  await page.fill('input', ' ik0xyz ');
  await page.evaluate(() => { window.events.length = 0; });
  assert.equal(await page.evaluate(() => localStorage.getItem('tav-os.reversebeacon.spotted_call')), 'IK0XYZ');
  await page.reload();
  await page.waitForFunction(() => document.querySelector('input').value === 'IK0XYZ');
  assert.deepEqual(await page.evaluate(() => window.events), ['input:IK0XYZ', 'change']);
  // a call in the address wins and is stored at once
  await page.goto('https://www.reversebeacon.net/main.php?spotted_call=DL1ABC');
  await page.waitForFunction(() => localStorage.getItem('tav-os.reversebeacon.spotted_call') === 'DL1ABC');
  await page.close();
});

test('WSPR Rocks: the home locator is preset in the site settings', async () => {
  const page = await outsidePage(browser.context, { 'https://wspr.rocks/wsprmap/': {
    body: html('<script>window.seen = JSON.parse(localStorage.getItem("mapkit") || "null")</script>') } });
  await page.goto('https://wspr.rocks/wsprmap/');
  assert.equal((await page.evaluate(() => window.seen)).usr_loc, sites.wsprRocks.homeLocator);
  await page.close();
});

test('layouts fit outside pages below the bar', async () => {
  const cases = [
    ['https://www.google.com/maps/@41.9,12.5,10z', '<div id="m">map</div>',
      () => [document.body.style.marginTop, document.body.style.height, document.documentElement.style.paddingTop],
      (r, h) => assert.deepEqual(r, ['30px', (h - 30) + 'px', '0px'])],
    ['https://pota.app/#/', '<header class="v-app-bar" style="position:fixed;top:0">POTA</header>',
      () => getComputedStyle(document.querySelector('header')).top, (r) => assert.equal(r, '30px')],
    ['https://www.dxmaps.com/spots/map.php', '<canvas></canvas>',
      () => document.body.style.transform, (r, h) => {
        assert.match(r, /^translateY\(22px\) scale\([\d.]+\)$/);
        assert.ok(Math.abs(parseFloat(r.split('scale(')[1]) - Math.max(0.78, (h - 56) / h)) < 1e-5);
      }],
    ['https://www.crazygames.com/game/x', '<div><canvas width="200" height="100"></canvas><canvas width="800" height="600"></canvas></div>',
      () => { const c = document.querySelectorAll('canvas')[1]; return [c.style.width, c.style.height]; },
      (r, h, w) => { const s = Math.min(w / 800, (h - 30) / 600);
        assert.deepEqual(r, [Math.floor(800 * s) + 'px', Math.floor(600 * s) + 'px']); }],
    ['https://eol.jsc.nasa.gov/ESRS/HDEV/', '<div style="width:3000px">wide</div>',
      () => [!!document.getElementById('tav-iss-fit'), Number(document.body.style.zoom)],
      (r) => { assert.equal(r[0], true); assert.ok(r[1] > 0 && r[1] < 1); }],
  ];
  for (const [url, body, read, check] of cases) {
    const page = await outsidePage(browser.context, { [url]: { body: html(body) } });
    await page.goto(url);
    await page.waitForTimeout(1400);
    const [h, w] = await page.evaluate(() => [window.innerHeight, window.innerWidth]);
    check(await page.evaluate(read), h, w);
    await page.close();
  }
});

test('a spot page with the bar and a tune notice (screenshot)', async () => {
  const body = `<h2>POTA spots</h2><table style="font:16px sans-serif">
    <tr><td>IK0ABC</td><td id="f">14074 kHz (FT8)</td><td>I-0123</td></tr>
    <tr><td>K1XYZ</td><td>7.150</td><td>K-4567</td></tr></table>`;
  const page = await outsidePage(browser.context, { 'https://pota.app/#/': { body: html(body) } });
  await page.setViewportSize({ width: 950, height: 630 });
  await page.goto('https://pota.app/#/');
  await page.click('#f');
  await page.locator('#tav-os-tune-notice').waitFor();
  if (process.env.TAV_SHOT_DIR) await page.screenshot({ path: process.env.TAV_SHOT_DIR + '/inject-pota.png' });
  assert.equal(await page.locator('#tav-os-tune-notice').innerText(), 'CAT: 14.074 MHz RTTY');
  await page.close();
});
