// The navigation bar on outside pages, and where it must not appear.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './helpers.mjs';
import { outsidePage, html, posted } from './inject-helpers.mjs';

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

test('the bar sits on an outside page, not in its frames nor on the local pages', async () => {
  const page = await outsidePage(browser.context, {
    'https://www.qrz.com/page': { body: html('<h1>QRZ</h1><iframe src="https://frames.example/inner"></iframe>') },
    'https://frames.example/inner': { body: html('<p>inner</p>') },
    'http://127.0.0.1:17898/': { body: html('<p>desktop</p>') },
    'http://127.0.0.1:17898/cw.html': { body: html('<p>cw</p>') },
  });
  await page.goto('https://www.qrz.com/page');
  const bar = page.locator('#tav-os-nav');
  await bar.waitFor();
  assert.deepEqual(await bar.locator('button').allInnerTexts(), ['← Back', 'Back to tav-OS', 'Open in Edge']);
  assert.match(await bar.innerText(), /Web Browsing — www\.qrz\.com/);
  assert.equal(await page.evaluate(() => document.documentElement.style.paddingTop), '30px');
  const box = await bar.boundingBox();
  assert.deepEqual([box.y, box.height], [0, 30]);
  const frame = page.frames().find((f) => f.url() === 'https://frames.example/inner');
  await frame.waitForSelector('p');
  assert.equal(await frame.evaluate(() => document.getElementById('tav-os-nav')), null);

  await bar.getByText('Open in Edge').click();
  assert.deepEqual(await posted(page), ['https://www.qrz.com/page']);

  // "Back to tav-OS" opens the desktop page, which has no bar.
  await bar.getByText('Back to tav-OS').click();
  await page.waitForURL('http://127.0.0.1:17898/');
  await page.waitForSelector('p');
  assert.equal(await page.locator('#tav-os-nav').count(), 0);
  await page.goto('http://127.0.0.1:17898/cw.html');
  await page.waitForSelector('p');
  assert.equal(await page.locator('#tav-os-nav').count(), 0);

  // With history behind it, "← Back" goes back instead.
  await page.goto('https://www.qrz.com/page');
  await page.locator('#tav-os-nav').getByText('← Back').click();
  await page.waitForURL('http://127.0.0.1:17898/cw.html');
  await page.close();
});
