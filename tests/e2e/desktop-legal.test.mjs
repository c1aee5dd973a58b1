// The consent overlay against the real program and its store in a fresh user folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startTavOS, launchChromium } from './helpers.mjs';

let tav, browser, page;

before(async () => {
  tav = await startTavOS();
  browser = await launchChromium();
  page = await browser.context.newPage();
  page.on('dialog', (d) => d.accept());
});

after(async () => {
  await browser?.close();
  await tav?.stop();
});

const state = () => page.evaluate(() => ({
  shown: getComputedStyle(document.getElementById('tav-legal')).display !== 'none',
  terms: document.getElementById('legal-terms').textContent,
  gdpr: document.getElementById('legal-gdpr').textContent,
  withdraw: document.getElementById('legal-withdraw').disabled,
  status: document.getElementById('legal-status').textContent,
  cls: document.getElementById('legal-status').className,
}));

test('no stored consent: the overlay covers the page until both are accepted', async () => {
  assert.deepEqual(await (await fetch(tav.url + 'legal')).json(), { terms: false, gdpr: false });
  await page.goto(tav.url);
  await page.waitForFunction(() => document.getElementById('legal-status').textContent !== '');
  assert.deepEqual(await state(), { shown: true, terms: 'Accept terms of use', gdpr: 'Accept Privacy / GDPR notice',
    withdraw: true, status: 'Both separate acceptances are required before tav-OS can be used.', cls: 'legal-warn' });
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('tav-legal')).zIndex), '2147483647');
  await page.locator('#legal-terms').click();
  await page.waitForFunction(() => document.getElementById('legal-terms').textContent === 'Terms accepted');
  assert.equal((await state()).shown, true);
  await page.locator('#legal-gdpr').click();
  await page.waitForFunction(() => getComputedStyle(document.getElementById('tav-legal')).display === 'none');
  assert.deepEqual(await (await fetch(tav.url + 'legal')).json(), { terms: true, gdpr: true });
  assert.ok(existsSync(join(tav.home, '.config', 'tav-OS', 'user-store.json')));
  await page.reload();
  await page.waitForTimeout(300);
  assert.equal((await state()).shown, false);
});

test('Disclaimer reopens it for reading; an accept button closes it again', async () => {
  await page.locator('#navDisclaimer').click();
  await page.waitForFunction(() => document.getElementById('legal-status').className === 'legal-ok');
  assert.deepEqual(await state(), { shown: true, terms: 'Terms accepted', gdpr: 'Privacy / GDPR accepted',
    withdraw: false, status: 'Both consents have been accepted.', cls: 'legal-ok' });
  await page.locator('#legal-terms').click();
  await page.waitForFunction(() => getComputedStyle(document.getElementById('tav-legal')).display === 'none');
});

test('withdrawing the privacy consent brings the overlay back on the next load', async () => {
  await page.locator('#navDisclaimer').click();
  await page.waitForFunction(() => !document.getElementById('legal-withdraw').disabled);
  await page.locator('#legal-withdraw').click();
  await page.waitForFunction(() => document.getElementById('legal-gdpr').textContent === 'Accept Privacy / GDPR notice');
  await page.reload();
  await page.waitForFunction(() => document.getElementById('legal-status').textContent !== '');
  const s = await state();
  assert.equal(s.shown, true);
  assert.equal(s.terms, 'Terms accepted');
  assert.equal(s.withdraw, true);
  assert.equal(s.cls, 'legal-warn');
});

test('a foreign page cannot change the answers', async () => {
  const res = await fetch(tav.url + 'legal', { method: 'POST', headers: { Origin: 'http://evil.example' },
    body: '{"terms":true,"gdpr":true}' });
  assert.equal(res.status, 403);
  assert.equal(await res.text(), 'Invalid origin\n');
  assert.deepEqual(await (await fetch(tav.url + 'legal')).json(), { terms: true, gdpr: false });
});

test('an unreachable store at load still shows the overlay; exit replaces the card', async () => {
  await page.route('**/legal', (route) => route.abort());
  await page.reload();
  await page.waitForTimeout(300);
  assert.equal((await state()).shown, true);
  await page.unroute('**/legal');
  await page.locator('#legal-exit').click();
  assert.match(await page.locator('#tav-legal').innerText(), /Please close this window\. Acceptance is required to use the program\./);
});
