// Shared by the tests of the scripts injected into outside pages: the scripts composed as
// the window registers them (site configuration and shared helpers around each), outside
// pages served from fixtures under their real host names (nothing leaves this machine),
// and the host's web-message channel recorded.
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const folder = join(root, 'web/inject');
export const sites = JSON.parse(readFileSync(join(folder, 'sites.json'), 'utf8'));

export function injectedScripts(port = 17898) {
  const config = { ...sites, desktopPort: port };
  const common = readFileSync(join(folder, 'common.js'), 'utf8');
  return readdirSync(folder).filter((n) => /^\d\d-.+\.js$/.test(n)).sort().map((name) =>
    "(function () {\n'use strict';\nconst tavSites = " + JSON.stringify(config) + ';\n' + common + '\n' +
    readFileSync(join(folder, name), 'utf8') + '\n})();\n');
}

// Pages call window.chrome.webview.postMessage; top documents only, as in the window.
const recorder = `(() => {
  if (window.top !== window) return;
  window.__posted = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = { postMessage: (m) => window.__posted.push(m) };
})();`;

// A page with the recorder and all 18 scripts before its own scripts. pages maps full
// addresses to { body, type }; everything else on the network fails.
export async function outsidePage(context, pages, { local } = {}) {
  const page = await context.newPage();
  await page.addInitScript(recorder);
  for (const source of injectedScripts()) await page.addInitScript(source);
  await page.route('**/*', async (route) => {
    const url = route.request().url();
    if (url.startsWith('http://127.0.0.1:17898/') && local) return local(route);
    const hit = pages[url] || Object.entries(pages).find(([k]) => k.split('#')[0] === url)?.[1];
    if (hit) return route.fulfill({ status: 200, contentType: hit.type || 'text/html', body: hit.body });
    return route.abort();
  });
  return page;
}

export const html = (body, head = '') =>
  `<!doctype html><html><head><meta charset="utf-8">${head}</head><body>${body}</body></html>`;

export async function posted(page) {
  return page.evaluate(() => window.__posted.slice());
}

export async function noticeText(page) {
  return page.evaluate(() => document.getElementById('tav-os-tune-notice')?.textContent ?? null);
}
