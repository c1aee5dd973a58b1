// Notes and the activities planner in Chromium: saving, search navigation, migration of the
// older keys, filters and the Gantt chart.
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
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(tav.url);
});

after(async () => {
  await browser?.close();
  await tav?.stop();
});

const today = () => page.evaluate(() => localDateText(new Date()));

async function reloadWith(items) {
  await page.evaluate((entries) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, items);
  await page.reload();
}

test('old plain notes migrate; saving three lines with a blank one adds two dated entries', async () => {
  await reloadWith({ notes: 'first antenna note\n\n  second line  ' });
  const date = await today();
  const migrated = await page.evaluate(() => [JSON.parse(localStorage.getItem('noteEntries')), localStorage.getItem('notes')]);
  assert.deepEqual(migrated[0].map((n) => [n.date, n.text]), [[date, 'first antenna note'], [date, 'second line']]);
  assert.equal(migrated[1], null);
  await page.locator('header .nav', { hasText: 'Note' }).click();
  await page.locator('#noteInput').fill('dipolo 40m antenna\n   \n<b>bold</b> antenna');
  await page.locator('#noteSaveButton').click();
  const entries = await page.evaluate(() => JSON.parse(localStorage.getItem('noteEntries')));
  assert.equal(entries.length, 4);
  assert.deepEqual(entries.slice(2).map((n) => [n.date, n.text]), [[date, 'dipolo 40m antenna'], [date, '<b>bold</b> antenna']]);
  assert.equal(entries[3].id - entries[2].id, 1);
  assert.equal(await page.locator('#noteInput').inputValue(), '');
  assert.equal(await page.locator('#noteArchive b').count(), 0);
  assert.equal(await page.locator('#noteStatus').innerText(), '4 saved lines');
});

test('two-word search marks rows holding both; F3 and Enter move and wrap', async () => {
  await page.locator('#noteSearch').fill('ANTENNA  note');
  assert.equal(await page.locator('#noteArchive .match').count(), 1);
  await page.locator('#noteSearch').fill('antenna');
  assert.deepEqual(await page.locator('#noteArchive .match .text').allInnerTexts(), ['first antenna note', 'dipolo 40m antenna', '<b>bold</b> antenna']);
  assert.equal(await page.locator('#noteStatus').innerText(), 'Result 1 of 3');
  const current = () => page.locator('#noteArchive .current .text').innerText();
  assert.equal(await current(), 'first antenna note');
  assert.equal(await page.locator('#noteArchive .current').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(51, 66, 12)');
  await page.locator('#noteSearch').press('Enter');
  assert.equal(await current(), 'dipolo 40m antenna');
  await page.locator('body').click({ position: { x: 600, y: 30 } }).catch(() => {});
  await page.keyboard.press('F3');
  assert.equal(await current(), '<b>bold</b> antenna');
  await page.keyboard.press('F3');
  assert.equal(await current(), 'first antenna note', 'wraps after the last');
  await page.keyboard.press('Shift+F3');
  assert.equal(await page.locator('#noteStatus').innerText(), 'Result 3 of 3');
  await page.locator('#noteSearch').fill('nothing here');
  assert.equal(await page.locator('#noteStatus').innerText(), '0 results for: nothing + here');
  await page.locator('#noteNextButton').click();
  assert.equal(await page.locator('#noteArchive .current').count(), 0);
});

test('an empty planner shows its 80 px placeholder; older tasks become 09:00 activities', async () => {
  await reloadWith({});
  await page.locator('header .nav', { hasText: 'Activities' }).click();
  await page.waitForTimeout(150);
  assert.equal(await page.locator('#ganttChart .gantt-empty').innerText(), 'No activities to display');
  assert.equal(await page.locator('#ganttChart .gantt-empty').evaluate((e) => e.getBoundingClientRect().height), 80);
  assert.equal(await page.locator('#activityStatus').innerText(), '0 activities shown out of 0');

  await reloadWith({ tasks: JSON.stringify(['Check antenna', '', 'Log QSL cards']) });
  const date = await today();
  const acts = await page.evaluate(() => JSON.parse(localStorage.getItem('activityEntries')));
  assert.deepEqual(acts.map((a) => [a.title, a.date, a.start, a.duration]), [['Check antenna', date, '09:00', 60], ['Log QSL cards', date, '09:00', 60]]);
  assert.notEqual(await page.evaluate(() => localStorage.getItem('tasks')), null);
});

test('23:00 + 120 minutes spans two days on the chart; filters split past and upcoming', async () => {
  await reloadWith({ activityEntries: '{corrupt' });
  await page.locator('header .nav', { hasText: 'Activities' }).click();
  const date = await today();
  await page.locator('#activityTitle').fill('Night watch\non 80 m');
  await page.locator('#activityDate').fill('2020-12-31');
  await page.locator('#activityStart').fill('23:00');
  await page.locator('#activityDuration').fill('120');
  await page.locator('#activityTitle').press('Enter');
  await page.locator('#activityTitle').fill('Today net');
  await page.locator('#activityDate').fill(date);
  await page.locator('#activityStart').fill('10:00');
  await page.locator('#activityDuration').fill('45');
  await page.locator('#activityAddButton').click();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('activityEntries')));
  assert.deepEqual(stored.map((a) => [a.title, a.duration]), [['Night watch on 80 m', 120], ['Today net', 45]]);

  await page.locator('#activityFilter').selectOption('past');
  const rows = await page.locator('#activityList .act-row').evaluateAll((rs) => rs.map((r) => [...r.children].map((c) => c.textContent)));
  assert.deepEqual(rows, [['2020-12-31', '23:00', '2h ', 'Night watch on 80 m']]);
  const days = await page.locator('#ganttChart .gantt-day b').allInnerTexts();
  assert.deepEqual(days, ['31/12/2020', '01/01/2021']);
  const bar = await page.locator('#ganttChart .gantt-bar').evaluate((b) => ({ title: b.title, times: b.querySelector('.times').innerText.split(/\s+/) }));
  assert.deepEqual(bar, { title: '2020-12-31 23:00–01:00 — 2h  — Night watch on 80 m', times: ['23:00', '01:00'] });
  assert.equal(await page.locator('#activityStatus').innerText(), '1 activities shown out of 2');

  await page.locator('#activityFilter').selectOption('upcoming');
  assert.equal(await page.locator('#activityList .act-row').count(), 1);
  assert.match(await page.locator('#activityList .act-row').innerText(), /Today net/);
  assert.match(await page.locator('#activityList .act-row').innerText(), /45m/);
  await page.locator('#activityFilter').selectOption('all');
  await page.locator('#activitySearch').fill('WATCH night');
  assert.equal(await page.locator('#activityList .act-row').count(), 1);
  // Nothing without a title.
  await page.locator('#activityTitle').fill('   ');
  await page.locator('#activityAddButton').click();
  assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('activityEntries')))).length, 2);
});
