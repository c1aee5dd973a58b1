// The CAT panel in Chromium against the real program with fake Hamlib tools beside it: the
// radio list, saved ports, the CI-V field, the status, and the frequency box with its
// S-meter. (Hamlib's real rigctld is exercised by the C++ integration test and the
// CW page's radio test.)
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, copyFileSync, writeFileSync, rmSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startTavOS, launchChromium } from './helpers.mjs';
import { acceptConsent } from './desktop-consent.mjs';

const fakeTools = fileURLToPath(new URL('../tools/fake-hamlib/', import.meta.url));

const listing = [
  ' Rig #  Mfg                    Model                   Version         Status      Macro',
  '  1040  Yaesu                  FTDX-101D               20230109.17     Stable      RIG_MODEL_FTDX101D',
  '  2014  Kenwood                TS-2000                 20230109.0      Stable      RIG_MODEL_TS2000',
  '  3078  Icom                   IC-7610                 20230109.9      Stable      RIG_MODEL_IC7610',
  '',
].join('\n');

// Starts the program from a temporary folder whose hamlib/ holds the fake tools, driven
// by the given rigctl and rigctld scripts (they can be rewritten while it runs).
async function startWithFakeHamlib({ rigctl, rigctld }) {
  const scripts = mkdtempSync(join(tmpdir(), 'tav-cat-scripts-'));
  const write = (name, value) => writeFileSync(join(scripts, name), JSON.stringify(value));
  write('rigctl.json', rigctl);
  write('rigctld.json', rigctld);
  const tav = await startTavOS({
    copy: true,
    env: {
      FAKE_RIGCTL_SCRIPT: join(scripts, 'rigctl.json'),
      FAKE_RIGCTLD_SCRIPT: join(scripts, 'rigctld.json'),
      FAKE_RIGCTLD_LOG: join(scripts, 'rigctld.log'),
    },
  });
  mkdirSync(join(tav.folder, 'hamlib'));
  for (const tool of ['rigctl', 'rigctld']) copyFileSync(join(fakeTools, tool), join(tav.folder, 'hamlib', tool));
  await acceptConsent(tav.url);
  return {
    tav,
    setDaemon: (value) => write('rigctld.json', value),
    commands: () => (existsSync(join(scripts, 'rigctld.log')) ? readFileSync(join(scripts, 'rigctld.log'), 'utf8').split('\n').filter(Boolean) : []),
    async stop() {
      const result = await tav.stop();
      rmSync(scripts, { recursive: true, force: true });
      return result;
    },
  };
}

const statusText = (page) => page.locator('#catStatus .cat-status-text').innerText();

describe('without Hamlib tools', () => {
  let run, browser, page;
  before(async () => {
    run = await startWithFakeHamlib({ rigctl: {}, rigctld: {} }); // rigctl fails without output
    browser = await launchChromium();
    page = await browser.context.newPage();
    await page.goto(run.tav.url);
  });
  after(async () => {
    await browser?.close();
    await run?.stop();
  });

  test('the radio list says Hamlib is missing and the status gives the reason', async () => {
    await page.locator('.nav[data-view="cat"]').click();
    await page.waitForFunction(() => /CAT unavailable: /.test(document.querySelector('#catStatus').textContent));
    assert.deepEqual(await page.locator('#catRig option').allInnerTexts(), ['Hamlib non disponibile']);
    assert.equal(await statusText(page), 'CAT unavailable: Hamlib radio catalog unavailable: exit status 1');
    assert.equal(await page.locator('#catFrequencyBox').isVisible(), false);
  });
});

describe('with a radio behind the fake daemon', () => {
  let run, browser, page;
  before(async () => {
    run = await startWithFakeHamlib({
      rigctl: { '-l': { out: listing }, '-u': { out: 'Get level: RAWSTR(0..255/0) STRENGTH(0..60/0) \nSet level:\n' },
        '-L': { out: 'serial_speed: "Serial port baud rate"\n\tDefault: 0, Value: 115200\ncivaddr: "CI-V"\n\tDefault: 0, Value: 152\n' } },
      rigctld: { replies: { f: '14074000', 'l STRENGTH': '0', F: 'RPRT 0', M: 'RPRT 0' } },
    });
    // A stored radio and port that no longer exists: the page connects once by itself.
    const saved = await fetch(run.tav.url + 'cat/settings', {
      method: 'POST',
      body: JSON.stringify({ rig: '3078', port: 'COM9', baud: 19200, dataBits: 8, parity: 'None', stopBits: 1, handshake: 'None', civAddress: '', dtr: false, rts: false }),
    });
    assert.equal(saved.status, 200);
    browser = await launchChromium();
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(run.tav.url);
  });
  after(async () => {
    await browser?.close();
    await run?.stop();
  });

  test('the header shows Cluster then CAT, which turns into CAT ● once connected', async () => {
    await page.waitForFunction(() => document.querySelector('.nav[data-view="cat"]').textContent === 'CAT ●');
    const navs = await page.locator('header .nav').allInnerTexts();
    assert.deepEqual(navs.slice(0, 3), ['Desktop', 'Cluster', 'CAT ●']);
    assert.equal(await page.locator('.nav[data-view="cat"]').getAttribute('title'), 'Connected: Icom IC-7610 on COM9');
    assert.equal(run.commands().filter((c) => c === 'f').length >= 1, true, 'the automatic connect asked the radio');
  });

  test('the desktop box shows the frequency and nine green segments for S9', async () => {
    const box = page.locator('#catFrequencyBox');
    await box.waitFor({ state: 'visible' });
    assert.equal(await box.locator('.cat-frequency').innerText(), '14.074.00');
    assert.equal(await box.locator('.cat-caption').innerText(), 'Icom IC-7610 · CAT FREQUENCY');
    assert.equal(await box.locator('.cat-seg').count(), 12);
    assert.equal(await box.locator('.cat-seg.lit').count(), 9);
    assert.equal(await box.locator('.cat-seg.hot').count(), 0);
    const size = await box.boundingBox();
    assert.deepEqual([size.width, size.height], [322, 99]);
  });

  test('a new frequency and a strong signal show after they settle', async () => {
    run.setDaemon({ replies: { f: '7003560', 'l STRENGTH': '60' } });
    const box = page.locator('#catFrequencyBox');
    await page.waitForFunction(() => document.querySelector('#catFrequencyBox .cat-frequency').textContent === '7.003.56', null, { timeout: 5000 });
    await page.waitForFunction(() => document.querySelectorAll('#catFrequencyBox .cat-seg.lit').length === 12);
    assert.equal(await box.locator('.cat-seg.hot').count(), 3, 'the three segments above S9 are amber');
  });

  test('the games launcher hides the box until the next click elsewhere', async () => {
    await page.locator('#gamesLauncher').click();
    assert.equal(await page.locator('#catFrequencyBox').isVisible(), false);
    await page.waitForTimeout(400); // polls are suspended meanwhile
    assert.equal(await page.locator('#catFrequencyBox').isVisible(), false);
    await page.locator('#taskbar').click();
    await page.locator('#catFrequencyBox').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#gamesMenu').evaluate((m) => m.classList.contains('open')), false);
  });

  test('narrow windows turn the box into a strip, and hide its caption when very narrow', async () => {
    const box = page.locator('#catFrequencyBox');
    await page.setViewportSize({ width: 600, height: 700 });
    assert.equal((await box.boundingBox()).height, 32);
    assert.equal(await box.locator('.cat-caption').isVisible(), true);
    await page.setViewportSize({ width: 400, height: 700 });
    assert.equal(await box.locator('.cat-caption').isVisible(), false);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  test('the CAT view lists the radios, keeps the saved port and shows CI-V only for Icom', async () => {
    await page.locator('.nav[data-view="cat"]').click();
    await page.waitForFunction(() => document.querySelectorAll('#catRig option').length === 3);
    assert.deepEqual(await page.locator('#catRig option').allInnerTexts(),
      ['Icom IC-7610 (3078)', 'Kenwood TS-2000 (2014)', 'Yaesu FTDX-101D (1040)']);
    assert.equal(await page.locator('#catRig').inputValue(), '3078');
    const saved = page.locator('#catPort option[value="COM9"]');
    assert.equal(await saved.innerText(), 'COM9 — Saved port — not connected');
    assert.equal(await page.locator('#catPort').inputValue(), 'COM9');
    assert.equal(await page.locator('#catBaud').inputValue(), '19200');
    assert.equal(await page.locator('#catCIVRow').isVisible(), true);
    await page.locator('#catRig').selectOption('1040');
    assert.equal(await page.locator('#catCIVRow').isVisible(), false);
    await page.locator('#catRig').selectOption('3078');
    assert.equal(await page.locator('#catCIVRow').isVisible(), true);
  });

  test('typing into the CI-V field leaves two hex digits and h', async () => {
    const civ = page.locator('#catCIVAddress');
    for (const [typed, left] of [['94', '94h'], ['0x94', '94h'], ['a7', 'A7h'], ['zz', ''], ['123', '12h']]) {
      await civ.fill('');
      await civ.pressSequentially(typed);
      assert.equal(await civ.inputValue(), left, typed);
    }
  });

  test('save, reset and disconnect report in the status line', async () => {
    await page.locator('#catCIVAddress').fill('');
    await page.locator('#catCIVAddress').pressSequentially('94');
    await page.locator('#catSave').click();
    await page.waitForFunction(() => /Settings saved/.test(document.querySelector('#catStatus').textContent));
    assert.equal(await statusText(page), 'Settings saved; active connection unchanged');
    const stored = await (await fetch(run.tav.url + 'cat/settings')).json();
    assert.equal(stored.civAddress, '94H');

    await page.locator('#catDisconnect').click();
    await page.waitForFunction(() => document.querySelector('#catStatus .cat-status-text').textContent === 'Disconnected');
    assert.equal(await page.locator('.nav[data-view="cat"]').innerText(), 'CAT');

    await page.locator('#catConnect').click(); // COM9 still selected: the fake daemon answers
    await page.waitForFunction(() => /^Connected: /.test(document.querySelector('#catStatus .cat-status-text').textContent));

    await page.locator('#catReset').click();
    await page.waitForFunction(() => /defaults restored/.test(document.querySelector('#catStatus').textContent));
    assert.equal(await statusText(page), 'Hamlib defaults restored; select a COM port before connecting');
    assert.equal(await page.locator('#catBaud').inputValue(), '115200');
    assert.equal(await page.locator('#catCIVAddress').inputValue(), '98h');
    assert.equal(await page.locator('#catPort').inputValue(), '');
    const afterReset = await (await fetch(run.tav.url + 'cat/settings')).json();
    assert.equal(afterReset.port, '', 'the stored row is gone; the defaults are current');
  });

  test('a radio that reports no meter shows S-meter n/a', async () => {
    await page.evaluate(() => renderSignal({ meterAvailable: false, signal: 0 }));
    assert.equal(await page.locator('#catFrequencyBox .cat-signal').innerText(), 'S-meter n/a');
  });
});
