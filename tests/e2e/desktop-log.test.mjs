// The QSO log in Chromium: entry rules, editing, escaping, ADIF export and import.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startTavOS, launchChromium } from './helpers.mjs';
import { acceptConsent } from './desktop-consent.mjs';

let tav, browser, page;

before(async () => {
  tav = await startTavOS();
  await acceptConsent(tav.url);
  browser = await launchChromium();
  page = await browser.context.newPage();
  page.on('dialog', (d) => d.accept());
  await page.goto(tav.url);
  await page.evaluate(() => show('log'));
});

after(async () => {
  await browser?.close();
  await tav?.stop();
});

const log = () => page.evaluate(() => JSON.parse(localStorage.getItem('qs') || '[]'));

async function enter(fields) {
  for (const [id, value] of Object.entries(fields)) {
    const el = page.locator('#' + id);
    if (await el.evaluate((e) => e.tagName === 'SELECT')) await el.selectOption(value);
    else await el.fill(value);
  }
  await page.locator('#addQsoButton').click();
}

async function importText(name, text) {
  await page.locator('#adifFile').setInputFiles({ name, mimeType: 'text/plain', buffer: Buffer.from(text, 'utf8') });
}

test('adding: automatic UTC unless typed; defaults, reports and markup shown as text', async () => {
  await page.evaluate(() => localStorage.removeItem('qs'));
  await page.locator('#logMode').selectOption('CW');
  assert.deepEqual([await page.locator('#logSent').inputValue(), await page.locator('#logReceived').inputValue()], ['599', '599']);
  await page.locator('#logMode').selectOption('USB');
  assert.equal(await page.locator('#logSent').inputValue(), '59');
  const before = await page.evaluate(() => new Date().toISOString());
  await enter({ logCall: ' ik0abc ', logBand: '20m', logFrequency: ' 14.205 ', logLocator: 'jn61', logTime: '0930', logDate: '2026-03-01' });
  await enter({ logCall: 'dl1<b>x</b>', logNote: '<img src=x onerror="window.hacked=1">' });
  const [first, second] = await log();
  assert.deepEqual(first, { c: 'IK0ABC', d: '2026-03-01', t: '0930', b: '20m', f: '14.205', m: 'USB', s: '59', r: '59', g: 'JN61', n: '' });
  assert.equal(second.c, 'DL1<B>X</B>');
  assert.equal(second.d, before.slice(0, 10));
  assert.match(second.t, /^\d{4}$/);
  assert.equal(second.b, '20m', 'band kept from the last QSO');
  const rows = await page.locator('#qsoList .qso-row').allInnerTexts();
  assert.equal(rows.length, 2);
  assert.match(rows[0], /^2026-03-01 0930 · IK0ABC · 20m 14\.205 · USB · 59\/59 · JN61\s*DELETE$/);
  assert.ok(rows[1].includes('DL1<B>X</B>') && rows[1].includes('<img src=x onerror="window.hacked=1">'));
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#qsoList img, #qsoList b').length), 0);
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('logBand'), localStorage.getItem('logFrequency'), localStorage.getItem('logMode')]),
    ['20m', '14.205', 'USB']);
  // An empty callsign adds nothing.
  await enter({ logCall: '   ' });
  assert.equal((await log()).length, 2);
});

test('editing keeps the record’s own time; deleting above the edited row keeps the edit on it', async () => {
  await page.evaluate(() => {
    localStorage.setItem('qs', JSON.stringify(['A1', 'B2', 'C3'].map((c) => ({ c, d: '2025-05-0' + c[1], t: '120' + c[1], b: '40m', f: '7.1', m: 'SSB', s: '59', r: '59', g: '', n: '' }))));
  });
  await page.reload();
  await page.evaluate(() => show('log'));
  await page.locator('#qsoList .qso-row').nth(2).click();
  assert.equal(await page.locator('#addQsoButton').innerText(), 'Confirm QSO');
  assert.equal(await page.locator('#logCall').inputValue(), 'C3');
  await page.locator('#qsoList .qso-row').nth(0).locator('.del').click();
  await page.locator('#logCall').fill('C3X');
  await page.locator('#addQsoButton').click();
  assert.deepEqual((await log()).map((q) => [q.c, q.d, q.t]), [['B2', '2025-05-02', '1202'], ['C3X', '2025-05-03', '1203']]);
  assert.equal(await page.locator('#addQsoButton').innerText(), 'Add QSO');
  // Deleting the edited record ends editing: the next add appends.
  await page.locator('#qsoList .qso-row').nth(0).focus();
  await page.keyboard.press('Enter');
  await page.locator('#qsoList .qso-row').nth(0).locator('.del').click();
  assert.equal(await page.locator('#addQsoButton').innerText(), 'Add QSO');
  await enter({ logCall: 'D4' });
  assert.deepEqual((await log()).map((q) => q.c), ['C3X', 'D4']);
});

test('export writes tav-log.adi; import reads it back; the log is replaced', async () => {
  await page.evaluate(() => {
    localStorage.setItem('qs', JSON.stringify([
      { c: 'IK0ABC', d: '2026-03-01', t: '1234', b: '20m', f: '14.205', m: 'USB', s: '59', r: '57', g: 'JN61', n: '' },
      { c: 'EA5XYZ', d: '2026-03-02', t: '0815', b: '40m', f: '7.074', m: 'FT8', s: '-10', r: '-12', g: 'IM98', n: 'Città è bella 🎉' },
      { c: 'W1AW', d: '2026-03-03', t: '2359', b: '15m', f: '21.025', m: 'CW', s: '599', r: '599', g: 'FN31', n: '' },
    ]));
    localStorage.setItem('logMyCallsign', 'I0TAV');
    localStorage.setItem('logMyLocator', 'JN61FW');
  });
  await page.reload();
  await page.evaluate(() => show('log'));
  const original = await log();
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#exportAdifButton').click()]);
  assert.equal(download.suggestedFilename(), 'tav-log.adi');
  const text = readFileSync(await download.path(), 'utf8');
  assert.ok(text.startsWith('Generated by tav-OS\n<ADIF_VER:5>3.1.5\n<PROGRAMID:6>tav-OS\n<EOH>\n\n'));
  assert.ok(text.includes('<MODE:3>SSB<SUBMODE:3>USB'));
  assert.ok(text.includes('<NOTES:15>Città è bella 🎉<EOR>'));
  assert.equal((text.match(/<STATION_CALLSIGN:5>I0TAV<OPERATOR:5>I0TAV<MY_GRIDSQUARE:6>JN61FW/g) || []).length, 3);

  await page.evaluate(() => localStorage.setItem('qs', JSON.stringify([{ c: 'ZZ9', d: '', t: '', b: '', f: '', m: 'AM', s: '', r: '', g: '', n: '' }])));
  await page.reload();
  await page.evaluate(() => show('log'));
  await importText('tav-log.adi', text);
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('qs')).length === 3);
  assert.deepEqual(await log(), original);
  assert.equal(await page.locator('#qsoList .qso-row').count(), 3);
});

test('import: lower-case tags, COMMENT, a record without CALL skipped, station details filled', async () => {
  await page.evaluate(() => { localStorage.removeItem('logMyCallsign'); localStorage.removeItem('logMyLocator'); });
  await page.reload();
  await page.evaluate(() => show('log'));
  await importText('other.adif', 'exported elsewhere <eoh>\n<call:4>k1ab <qso_date:8>20250102<time_on:6>093015<mode:3>ssb<submode:3>lsb' +
    '<comment:8>hi there<station_callsign:5>i0abc<my_gridsquare:6>jn61aa<eor>\n<mode:2>CW<EOR>\n');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('qs'))[0].c === 'K1AB');
  assert.deepEqual(await log(), [{ c: 'K1AB', d: '2025-01-02', t: '0930', b: '', f: '', m: 'LSB', s: '', r: '', g: '', n: 'hi there' }]);
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('logMyCallsign'), localStorage.getItem('logMyLocator')]), ['I0ABC', 'JN61AA']);
});

test('bad files leave the log unchanged with their message; corrupt storage reads as empty', async () => {
  const kept = await log();
  for (const [text, message] of [['just a text file\nnothing else', 'The selected ADIF file could not be opened.'],
                                 ['<EOH><MODE:2>CW<EOR>', 'No valid QSO records were found in this ADIF file.']]) {
    await page.evaluate(() => { document.getElementById('logStatus').textContent = ''; });
    await importText('bad.adi', text);
    await page.waitForFunction(() => document.getElementById('logStatus').textContent !== '');
    assert.equal(await page.locator('#logStatus').innerText(), message);
    assert.deepEqual(await log(), kept);
  }
  await page.evaluate(() => localStorage.setItem('qs', '{not json'));
  await page.reload();
  await page.evaluate(() => show('log'));
  assert.equal(await page.locator('#qsoList .qso-row').count(), 0);
  await enter({ logCall: 'N0NEW' });
  assert.deepEqual((await log()).map((q) => q.c), ['N0NEW']);
});

test('Open log falls back to the hidden file field without a native picker; Clear empties the log', async () => {
  await page.evaluate(() => { delete window.showOpenFilePicker; });
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('#openAdifButton').click()]);
  assert.equal(await chooser.element().evaluate((e) => e.id), 'adifFile');
  await page.locator('#clearLogButton').click();
  assert.deepEqual(await log(), []);
});

test('station details pop-up saves trimmed, upper-cased values', async () => {
  await page.locator('#stationDetailsButton').click();
  assert.equal(await page.locator('#stationPopup').isVisible(), true);
  await page.locator('#logMyCallsign').fill('  iu0xyz ');
  await page.locator('#logMyLocator').fill('jn61fw');
  await page.locator('#logMyLocator').press('Tab');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('logMyCallsign'), localStorage.getItem('logMyLocator')]), ['IU0XYZ', 'JN61FW']);
  await page.mouse.click(5, 300);
  assert.equal(await page.locator('#stationPopup').isVisible(), false);
});
