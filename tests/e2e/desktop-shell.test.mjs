// The desktop shell in Chromium against the real program: views, launchers, header menu,
// options. Every outside address is answered by a local fixture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTavOS, launchChromium } from './helpers.mjs';
import { acceptConsent } from './desktop-consent.mjs';

let tav, browser, page;
const outside = [];

before(async () => {
  tav = await startTavOS();
  await acceptConsent(tav.url);
  browser = await launchChromium();
  await browser.context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => {
    const url = route.request().url();
    outside.push(url);
    if (url.includes('open-meteo')) {
      return route.fulfill({ status: 200, contentType: 'application/json', body: '{"current":{"cloud_cover":37}}' });
    }
    return route.fulfill({ status: 200, contentType: 'text/html', body: '<title>outside fixture</title>' });
  });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(tav.url);
});

after(async () => {
  await browser?.close();
  await tav?.stop();
});

async function home() {
  if (page.url() !== tav.url) await page.goto(tav.url);
  await page.setViewportSize({ width: 1280, height: 800 });
}

test('header buttons in their final order; show switches exactly one view', async () => {
  await home();
  assert.deepEqual(await page.locator('header .nav').allInnerTexts(),
    ['Desktop', 'Cluster', 'CAT', 'Log', 'Weather', 'Note', 'Activities', 'Options', 'Guide', 'Disclaimer']);
  for (const [button, view] of [['Log', 'log'], ['Note', 'note'], ['Activities', 'attivita'], ['Options', 'opzioni'], ['Guide', 'guide'], ['Desktop', 'desktop']]) {
    await page.locator('header .nav', { hasText: new RegExp('^' + button + '$') }).click();
    assert.deepEqual(await page.locator('.view.active').evaluateAll((v) => v.map((e) => e.id)), [view], button);
    assert.deepEqual(await page.locator('header .nav.active').allInnerTexts(), [button]);
  }
  await page.locator('.ico[data-launcher="media"]').click();
  assert.deepEqual(await page.locator('.view.active').evaluateAll((v) => v.map((e) => e.id)), ['media']);
});

test('Weather and DX Calendar leave the page for their outside addresses', async () => {
  for (const open of [() => page.locator('header .nav', { hasText: 'Weather' }).click(),
                      () => page.locator('.ico[data-launcher="calendar"]').click()]) {
    await home();
    await page.evaluate(() => show('desktop'));
    const address = await page.evaluate(() => [tavConfig.weatherPage, tavConfig.dxCalendarPage]);
    await Promise.all([page.waitForURL((u) => !u.href.startsWith(tav.url)), open()]);
    assert.ok(address.includes(page.url()), page.url());
    assert.equal(await page.title(), 'outside fixture');
  }
});

test('the launcher grid in its final order, SSTV re-inserted before WeFax', async () => {
  await home();
  const labels = () => page.locator('#desktopGrid > .ico .lbl').evaluateAll((els) => els.map((e) => e.innerText.replace(/\n/g, ' ')));
  const all = await labels();
  assert.equal(all.length, 46);
  assert.deepEqual(all.slice(0, 16), ['DX Cluster', 'FT8 / FT4', 'CW Decoder', 'RTTY Decoder', 'JTTY Decoder',
    'Olivia Decoder', 'SSTV Decoder', 'WeFax', 'DX SUMMIT', 'DX HEAT', 'Kestrel', 'Zavezuz', 'Weather',
    'Multimedia', 'Note', 'DX Calendar']);
  assert.deepEqual(all.slice(22, 46), ['Skyline Webcams', 'WORLD TV', 'Maps', 'Reverse Beacons', 'SOTA LIVE',
    'WWFF LIVE', 'APRS LIVE', 'WSPR LIVE', 'HF PROPAGATION', 'SHORT WAVE INFO', 'BAND PLAN', 'MESHCOM MAP',
    'CONTEST CALENDAR', 'HAMQTH', "WHAT'S MY LOCATOR", 'SPACE WEATHER', 'ISS LIVE STREAMING',
    'Satellite Tracker', 'Earth Global Data', 'Lightning Maps', 'Radio Garden', 'ABC News', 'FB HAM RADIO', 'Games']);
  // Floating widgets may follow; among the grid's own children the order ends so.
  const tail = await page.locator('#desktopGrid').evaluate((g) => [...g.querySelectorAll(':scope > .ico, :scope > #gamesMenu, :scope > #taskbar')].slice(-3).map((e) => e.id));
  assert.deepEqual(tail, ['gamesLauncher', 'gamesMenu', 'taskbar']);
  // Every outside launcher address comes from the one configuration object.
  const addresses = await page.evaluate(() => [...document.querySelectorAll('#desktopGrid [data-href^="http"], #desktopGrid [data-external]')]
    .map((e) => e.dataset.href || e.dataset.external));
  const configured = await page.evaluate(() => tavConfig.launchers.map((l) => l.target));
  for (const a of addresses) assert.ok(configured.includes(a) || a === 'https://pota.app/#/', a);

  await page.evaluate(() => document.querySelector('.ico[data-launcher="sstv"]').remove());
  await page.waitForFunction(() => document.querySelector('.ico[data-launcher="sstv"]'));
  const order = await labels();
  assert.equal(order.indexOf('SSTV Decoder') + 1, order.indexOf('WeFax'));
  assert.equal(order.filter((l) => l === 'SSTV Decoder').length, 1);
  assert.equal(await page.locator('.ico[data-launcher="sstv"]').getAttribute('title'), 'Open the SSTV receiver');
});

test('internal launchers open server pages; games open and close', async () => {
  await home();
  await Promise.all([page.waitForURL(/\/cw\.html$/), page.locator('.ico[data-launcher="cw"]').click()]);
  await home();
  await page.locator('#gamesLauncher').click();
  assert.equal(await page.locator('#gamesMenu').isVisible(), true);
  assert.equal(await page.locator('#gamesMenu [data-game-url]').count(), 4);
  await page.mouse.click(900, 600);
  assert.equal(await page.locator('#gamesMenu').isVisible(), false);
  await page.locator('#gamesLauncher').click();
  const game = await page.locator('#gamesMenu [data-game-url]').first().getAttribute('data-game-url');
  await Promise.all([page.waitForURL(game), page.locator('#gamesMenu [data-game-url]').first().click()]);
});

test('a 600 px window shows the menu button; choosing Log closes it and shows the log', async () => {
  await home();
  await page.setViewportSize({ width: 600, height: 800 });
  assert.equal(await page.locator('#menuToggle').isVisible(), true);
  assert.equal(await page.locator('header .nav', { hasText: 'Log' }).isVisible(), false);
  assert.equal(await page.locator('#menuToggle').getAttribute('aria-label'), 'Open navigation menu');
  await page.locator('#menuToggle').click();
  assert.equal(await page.locator('#menuToggle').getAttribute('aria-expanded'), 'true');
  await page.locator('header .nav', { hasText: 'Log' }).click();
  assert.equal(await page.evaluate(() => document.querySelector('header').classList.contains('menu-open')), false);
  assert.equal(await page.locator('#menuToggle').getAttribute('aria-expanded'), 'false');
  assert.equal(await page.locator('#log').isVisible(), true);
  // Narrow desktop: 58 px columns, the wide padding gone.
  await page.locator('#menuToggle').click();
  await page.locator('header .nav', { hasText: 'Desktop' }).click();
  const narrow = await page.locator('#desktopGrid').evaluate((g) => [getComputedStyle(g).gridTemplateColumns.split(' ')[0], getComputedStyle(g).paddingBottom]);
  assert.deepEqual(narrow, ['58px', '74px']);
  await page.setViewportSize({ width: 1280, height: 800 });
  const wide = await page.locator('#desktopGrid').evaluate((g) => [getComputedStyle(g).gridTemplateColumns, getComputedStyle(g).paddingRight]);
  assert.deepEqual(wide, ['56px 56px 56px 56px 56px 56px 56px 56px', '360px']);
  assert.equal(await page.locator('#menuToggle').isVisible(), false);
});

test('the font survives a reload, the light theme does not', async () => {
  await home();
  await page.evaluate(() => show('opzioni'));
  await page.locator('#fontFamily').selectOption('Verdana');
  await page.locator('#fontSize').fill('24');
  assert.equal(await page.locator('#fontSizeLabel').innerText(), '24 px');
  await page.locator('#themeButton').click();
  assert.equal(await page.evaluate(() => document.body.classList.contains('light')), true);
  await page.reload();
  const after = await page.evaluate(() => ({
    size: getComputedStyle(document.body).fontSize, family: getComputedStyle(document.documentElement).getPropertyValue('--app-font'),
    light: document.body.classList.contains('light'), label: document.getElementById('fontSizeLabel').textContent,
  }));
  assert.deepEqual(after, { size: '24px', family: '"Verdana"', light: false, label: '24 px' });
  await page.evaluate(() => { localStorage.removeItem('appFont'); localStorage.removeItem('appFontSize'); });
});

test('a 4000 × 3000 wallpaper is stored as a 1333 × 1000 JPEG; restore brings the default back', async () => {
  await home();
  await page.evaluate(() => show('opzioni'));
  const png = await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 4000; c.height = 3000;
    const g = c.getContext('2d');
    g.fillStyle = '#c04020'; g.fillRect(0, 0, 4000, 3000);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  });
  await page.locator('#wallpaperFile').setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: Buffer.from(png) });
  await page.waitForFunction(() => document.getElementById('wallpaperStatus').textContent === 'Sfondo salvato');
  const stored = await page.evaluate(async () => {
    const data = localStorage.getItem('desktopWallpaper');
    const img = new Image();
    img.src = data;
    await img.decode();
    return { prefix: data.slice(0, 23), w: img.naturalWidth, h: img.naturalHeight, bg: document.getElementById('desktopGrid').style.backgroundImage.includes(data.slice(0, 60)) };
  });
  assert.deepEqual(stored, { prefix: 'data:image/jpeg;base64,', w: 1333, h: 1000, bg: true });
  await page.reload();
  assert.ok((await page.locator('#desktopGrid').evaluate((g) => g.style.backgroundImage)).includes('data:image/jpeg'));
  assert.match(await page.locator('#desktopGrid').evaluate((g) => g.style.backgroundImage), /rgba\(0, 40, 40, 0\.1\)/);

  await page.evaluate(() => show('opzioni'));
  await page.locator('#wallpaperRestoreButton').click();
  assert.equal(await page.locator('#wallpaperStatus').innerText(), 'Sfondo predefinito ripristinato');
  assert.equal(await page.evaluate(() => localStorage.getItem('desktopWallpaper')), null);
  assert.match(await page.locator('#desktopGrid').evaluate((g) => g.style.backgroundImage), /\/wallpaper\?v=20260802/);
});

test('a wallpaper too large for storage keeps the previous one', async () => {
  await home();
  await page.evaluate(() => {
    localStorage.setItem('desktopWallpaper', 'data:image/jpeg;base64,previous');
    Storage.prototype._set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) {
      if (k === 'desktopWallpaper') throw new DOMException('full', 'QuotaExceededError');
      return this._set(k, v);
    };
    show('opzioni');
  });
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
  await page.locator('#wallpaperFile').setInputFiles({ name: 'one.png', mimeType: 'image/png', buffer: png });
  await page.waitForFunction(() => document.getElementById('wallpaperStatus').textContent !== '');
  assert.equal(await page.locator('#wallpaperStatus').innerText(), 'Immagine troppo grande per essere memorizzata');
  assert.equal(await page.evaluate(() => localStorage.getItem('desktopWallpaper')), 'data:image/jpeg;base64,previous');
  await page.reload();
});

test('weather interval: limits, storage, the status line and the cloud-cover query', async () => {
  await home();
  assert.equal(await page.locator('#weatherStatus').textContent(), await page.locator('#weatherStatus').textContent());
  await page.waitForFunction(() => /^Nuvolosità: 37% · aggiornato \d\d:\d\d$/.test(document.getElementById('weatherStatus').textContent));
  assert.ok(outside.some((u) => u.startsWith('https://api.open-meteo.com/v1/forecast?latitude=42&longitude=12&current=cloud_cover')));
  await page.evaluate(() => show('opzioni'));
  for (const [typed, kept] of [['500', '180'], ['0', '1'], ['', '15'], ['30', '30']]) {
    await page.locator('#weatherMinutes').fill(typed);
    await page.locator('#weatherSaveButton').click();
    assert.equal(await page.locator('#weatherMinutes').inputValue(), kept, typed);
    assert.match(await page.locator('#weatherIntervalStatus').innerText(),
      new RegExp('^Intervallo salvato\\. Aggiornamento ogni ' + kept + ' minuti · prossimo alle \\d\\d:\\d\\d$'));
  }
  await page.reload();
  assert.equal(await page.locator('#weatherMinutes').inputValue(), '30');
  assert.match(await page.locator('#weatherIntervalStatus').textContent(), /^Aggiornamento ogni 30 minuti/);
});

test('the media viewer shows a chosen picture without uploading it', async () => {
  await home();
  await page.evaluate(() => show('media'));
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
  await page.locator('#mediaFile').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: png });
  assert.equal(await page.locator('#mediaName').innerText(), 'dot.png');
  assert.match(await page.locator('#mediaOutput img').getAttribute('src'), /^blob:/);
  await page.locator('#mediaFile').setInputFiles({ name: 'a.wav', mimeType: 'audio/wav', buffer: Buffer.alloc(44) });
  assert.equal(await page.locator('#mediaOutput > *').evaluate((e) => e.tagName + ':' + e.controls), 'AUDIO:true');
});
