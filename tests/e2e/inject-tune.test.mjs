// Click-to-tune on outside spot pages: what each click posts to the host, and the notice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './helpers.mjs';
import { outsidePage, html, posted, noticeText } from './inject-helpers.mjs';

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

async function clicks(url, body, targets, options) {
  const page = await outsidePage(browser.context, { [url]: { body: html(body) } }, options);
  await page.goto(url);
  const seen = [];
  for (const selector of targets) {
    await page.evaluate(() => { window.__posted.length = 0; });
    await page.click(selector);
    await page.waitForTimeout(50);
    seen.push((await posted(page)).join(' | '));
  }
  return { page, seen };
}

test('SOTA, POTA and WWFF: frequencies and modes as each site gives them', async () => {
  const spots = `<table>
    <tr><td id="a">14074 kHz (FT8)</td></tr>
    <tr><td id="b">7.150</td><td>SSB</td></tr>
    <tr><td id="c">7.030</td><td>CW</td></tr>
    <tr><td id="d">5.3305</td></tr>
    <tr><td id="e">14.285 MHz</td></tr>
    <tr><td id="f">hello</td></tr>
    <tr><td id="g">7074</td><td>FT8</td></tr>
  </table>`;
  const cases = [
    ['https://pota.app/#/', [
      'tav-cat-tune:14074000:RTTY', 'tav-cat-tune:7150000:LSB', 'tav-cat-tune:7030000:LSB',
      'tav-cat-tune:5330500:LSB', 'tav-cat-tune:14285000:USB', '', 'tav-cat-tune:7074000:LSB']],
    ['https://sotawatch.sota.org.uk/en/', [
      'tav-cat-tune:14074000:RTTY', 'tav-cat-tune:7150000:LSB', 'tav-cat-tune:7030000:CW',
      '', 'tav-cat-tune:14285000:USB', '', 'tav-cat-tune:7074000:RTTY']],
    ['https://spots.wwff.co/', [
      'tav-cat-tune:14074000:RTTY', 'tav-cat-tune:7150000:LSB', 'tav-cat-tune:7030000:CW',
      '', 'tav-cat-tune:14285000:USB', '', 'tav-cat-tune:7074000:RTTY']],
  ];
  for (const [url, expected] of cases) {
    const { page, seen } = await clicks(url, spots, ['#a', '#b', '#c', '#d', '#e', '#f', '#g']);
    assert.deepEqual(seen, expected, url);
    assert.equal(await noticeText(page), 'CAT: 7.074 MHz ' + expected[6].split(':')[2]);
    const style = await page.evaluate(() => {
      const s = getComputedStyle(document.getElementById('tav-os-tune-notice'));
      return [s.position, s.right, s.bottom, s.backgroundColor, s.color];
    });
    assert.deepEqual(style, ['fixed', '12px', '12px', 'rgb(16, 44, 27)', 'rgb(191, 255, 208)']);
    await page.close();
  }
});

test('a click in the navigation bar is not a frequency', async () => {
  const { page, seen } = await clicks('https://pota.app/#/', '<p>14074</p>', ['#tav-os-nav span']);
  assert.deepEqual(seen, ['']);
  await page.close();
});

test('short-wave schedule: frequency links are marked and tune with an empty mode', async () => {
  const body = `<a id="a" href="/index.php?freq=9650">9650</a> <a id="b" href="/index.php?freq=150">150</a>
    <a id="c" href="/station/rai">9650</a> <a id="d" href="/index.php?freq=6.07">6070,5</a>
    <script>
      // the link's own navigation is left to happen; stopped here to stay on the page
      window.navigations = [];
      document.addEventListener('click', (e) => { navigations.push(!e.defaultPrevented); e.preventDefault(); });
    </script>`;
  const { page, seen } = await clicks('https://www.short-wave.info/index.php', body, ['#a', '#b', '#c']);
  assert.deepEqual(seen, ['tav-cat-tune:9650000:', '', '']);
  assert.equal(await noticeText(page), 'CAT tuning: 9650 kHz');
  assert.deepEqual(await page.evaluate(() => window.navigations), [true, true, true]);
  const marks = await page.evaluate(() => [...document.querySelectorAll('a')].map((a) => a.title));
  assert.deepEqual(marks, ['Tune this frequency via CAT', '', '', 'Tune this frequency via CAT']);
  // links added later are marked too
  await page.evaluate(() => {
    const a = document.createElement('a');
    a.href = '/index.php?freq=11800';
    a.textContent = '11800';
    a.id = 'late';
    document.body.appendChild(a);
  });
  await page.waitForFunction(() => document.getElementById('late').title === 'Tune this frequency via CAT');
  await page.close();
});

test('DX Heat: a spot row tunes with the mode its text names', async () => {
  const body = `<table>
    <tr id="r1"><td>IK0ABC</td><td>14 025.5</td><td>CW</td></tr>
    <tr id="r2"><td>EA8XYZ</td><td>28495</td><td>nothing</td></tr>
    <tr id="r3"><td>no frequency here</td></tr>
  </table>`;
  const { page, seen } = await clicks('https://dxheat.com/dxc/', body, ['#r1 td', '#r2 td:last-child', '#r3 td']);
  assert.deepEqual(seen, ['tav-cat-tune:14025500:CW', 'tav-cat-tune:28495000:', '']);
  assert.equal(await noticeText(page), 'CAT: 28495 kHz');
  assert.equal(await page.getAttribute('#r1', 'title'), 'Click to tune this DX spot via CAT');
  assert.equal(await page.getAttribute('#r3', 'title'), null);
  await page.close();
});

test('live DX map: tunes only when CAT is connected', async () => {
  let connected = false;
  let statusReads = 0;
  const local = (route) => {
    assert.equal(new URL(route.request().url()).pathname, '/cat/status');
    statusReads += 1;
    return route.fulfill({ status: 200, contentType: 'application/json',
      headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify({ connected }) });
  };
  const body = `<ul id="spotLogList">
    <li><span class="frequency" id="f1">14025.0</span> DL1AA <i>CW</i></li>
    <li><span class="frequency" id="f2">21074.0</span> JA1XX FT8</li>
    <li><span class="frequency" id="f3">5357.0</span> G4ABC</li>
  </ul>`;
  const page = await outsidePage(browser.context, { 'https://dxcluster.ha8tks.hu/map/': { body: html(body) } }, { local });
  await page.goto('https://dxcluster.ha8tks.hu/map/');
  await page.click('#f1');
  await page.waitForFunction(() => document.getElementById('tav-os-tune-notice'));
  assert.equal(await noticeText(page), 'CAT is not connected');
  assert.deepEqual(await posted(page), []);

  connected = true;
  for (const id of ['#f1', '#f2', '#f3']) await page.click(id);
  await page.waitForFunction(() => window.__posted.length >= 2);
  await page.waitForTimeout(200);
  assert.deepEqual(await posted(page), ['tav-cat-tune:14025000:CW', 'tav-cat-tune:21074000:RTTY']);
  assert.equal(await noticeText(page), 'CAT: 21.074 MHz RTTY');
  assert.equal(statusReads, 4);
  await page.close();
});

test('canvas spot map: a click near a drawn frequency tunes it with the band mode', async () => {
  const body = `<canvas id="map" width="400" height="200" style="width:800px;height:400px"></canvas>
    <script>
      const g = document.getElementById('map').getContext('2d');
      g.font = '12px sans-serif';
      g.fillText('DL1AA 14025', 20, 40);
      g.save(); g.translate(200, 100); g.fillText('7074.5', 0, 0); g.restore();
      g.fillText('nothing', 20, 180);
    </script><span id="txt">18100</span>`;
  const page = await outsidePage(browser.context, { 'https://www.dxmaps.com/spots/map.php': { body: html(body) } });
  await page.goto('https://www.dxmaps.com/spots/map.php');
  // canvas pixels are doubled on screen: (30,35) is on the first label, (205,95) on the second
  const box = await page.locator('#map').boundingBox();
  await page.mouse.click(box.x + 60, box.y + 70);
  await page.mouse.click(box.x + 410, box.y + 190);
  await page.mouse.click(box.x + 780, box.y + 380); // far from any label
  await page.click('#txt');
  assert.deepEqual(await posted(page), ['tav-cat-tune:14025000:CW', 'tav-cat-tune:7074500:RTTY',
    'tav-cat-tune:18100000:RTTY']);
  await page.close();
});
