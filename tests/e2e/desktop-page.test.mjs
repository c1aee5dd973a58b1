// The assembled desktop page as Chromium shows it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTavOS, launchChromium } from './helpers.mjs';
import { acceptConsent } from './desktop-consent.mjs';

let tav, browser, page;

before(async () => {
  tav = await startTavOS();
  await acceptConsent(tav.url);
  browser = await launchChromium();
  page = await browser.context.newPage();
  await page.goto(tav.url);
});

after(async () => {
  await browser?.close();
  const result = await tav?.stop();
  assert.equal(result.code, 0, 'SIGTERM ends the program with status 0');
});

test('no placeholder is left and the run ID is one 19-digit number', async () => {
  const html = await (await fetch(tav.url)).text();
  for (const placeholder of ['__PORT__', '__ICON__', '__KESTREL_ICON__', '__VERSION__']) {
    assert.ok(!html.includes(placeholder), placeholder + ' left in the page');
  }
  const ids = [...html.matchAll(/window\.tavSolarRunID\s*=/g)];
  assert.equal(ids.length, 1);
  const runId = await page.evaluate(() => window.tavSolarRunID);
  assert.match(runId, /^\d{19}$/);
  assert.equal(await page.evaluate(() => api), tav.url.replace(/\/$/, ''));
});

test('the page is revealed, translated and shows the version label', async () => {
  await page.waitForFunction(() => document.documentElement.classList.contains('tav-ready'));
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  const brand = await page.locator('header .brand').innerText();
  assert.match(brand, /^tav-OS\s+Ver\. 3\.38$/);
  const navs = await page.locator('header .nav').allInnerTexts();
  assert.equal(navs.at(-1), 'Disclaimer');
  // Assembled as the header's last child; the page later moves every nav button into its menu.
  const html = await (await fetch(tav.url)).text();
  assert.match(html, />Disclaimer<\/button><\/header>/);
  assert.equal(await page.locator('label[for=weatherMinutes]').innerText(), 'Automatic weather update (minutes)');
  assert.equal(await page.locator('#logCall').getAttribute('placeholder'), 'Callsign');
  assert.equal(await page.locator('#radio h3').innerText(), 'Terminal DX Cluster');
  assert.equal(await page.locator('#radio button.btn').innerText(), 'SEND');
});

test('the appended scripts close the body in their order', async () => {
  const tail = await page.evaluate(() => {
    const kids = [...document.body.children];
    const firstAppended = kids.findIndex((el) => el.tagName === 'SCRIPT' &&
      el.textContent.includes('tav-OS desktop layout'));
    return kids.slice(firstAppended).map((el) => {
      if (el.tagName === 'SCRIPT') return 'script:' + (el.textContent.match(/tav-OS ([A-Za-z -]+?)[:.]/)?.[1] ?? '?');
      if (el.tagName === 'STYLE') return el.textContent.includes('#tav-legal') ? 'style:legal' : 'style:?';
      return el.tagName.toLowerCase() + ':' + el.id;
    });
  });
  assert.deepEqual(tail, [
    'script:desktop layout', 'script:solar world',
    'style:legal', 'style:legal', 'div:tav-legal', 'script:legal box', 'script:legal opener',
    'script:English overlay', 'script:contest label fix',
  ]);
});

test('the overlay translates added nodes but not changed ones, and never scripts or styles', async () => {
  const result = await page.evaluate(async () => {
    const box = document.createElement('div');
    box.id = 'probe';
    document.body.appendChild(box);
    const existing = document.createTextNode('placeholder');
    box.appendChild(existing);
    await new Promise((r) => setTimeout(r, 0));
    existing.nodeValue = 'Aggiungi QSO';                      // changed in place: stays
    const added = document.createElement('p');
    added.innerHTML = '<span>12 di 40 spot</span>';           // added: translated
    box.appendChild(added);
    const input = document.createElement('input');
    input.setAttribute('placeholder', 'Nominativo');
    box.appendChild(input);
    const style = document.createElement('style');
    style.textContent = '/* Nominativo */';
    box.appendChild(style);
    const script = document.createElement('script');
    script.type = 'text/plain';
    script.textContent = 'Nominativo';
    box.appendChild(script);
    await new Promise((r) => setTimeout(r, 0));
    return { existing: existing.nodeValue, added: added.textContent, placeholder: input.placeholder,
             style: style.textContent, script: script.textContent };
  });
  assert.deepEqual(result, {
    existing: 'Aggiungi QSO', added: '12 of 40 spots', placeholder: 'Callsign',
    style: '/* Nominativo */', script: 'Nominativo',
  });
});

test('the contest label fix follows changes inside the contest view', async () => {
  const texts = await page.evaluate(async () => {
    const box = document.getElementById('contests');
    const first = box.textContent.trim();
    box.firstElementChild.firstChild.nodeValue = 'Bande: 20m';
    await new Promise((r) => setTimeout(r, 0));
    return [first, box.textContent.trim()];
  });
  assert.deepEqual(texts, ['Updating worldwide, European and North American contests...', 'Bands: 20m']);
});

test('the Disclaimer button opens the consent overlay', async () => {
  await page.locator('#navDisclaimer').click();
  assert.equal(await page.locator('#tav-legal').isVisible(), true);
});
