// Shared by the browser tests: start the real tav-os binary, start headless Chromium.
import { spawn } from 'node:child_process';
import { mkdtempSync, copyFileSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const binary = process.env.TAVOS_BINARY || join(root, 'build', 'tav-os');

// Starts the program and resolves once it prints its address. With { copy: true } the
// binary runs from a fresh temporary folder, so files "beside the executable" (the
// wallpaper override, the settings database, hamlib/) belong to this test alone.
export async function startTavOS({ copy = false, env = {} } = {}) {
  let exe = binary;
  let folder = null;
  if (copy) {
    folder = mkdtempSync(join(tmpdir(), 'tav-e2e-'));
    exe = join(folder, 'tav-os');
    copyFileSync(binary, exe);
    chmodSync(exe, 0o755);
  }
  const home = mkdtempSync(join(tmpdir(), 'tav-home-'));
  const proc = spawn(exe, [], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
           XDG_DATA_HOME: join(home, '.local/share'), DISPLAY: '', WAYLAND_DISPLAY: '', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const url = await new Promise((resolveUrl, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('tav-os did not start: ' + out)), 15000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) { clearTimeout(timer); resolveUrl(m[0]); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error('tav-os exited ' + code + ': ' + out)); });
  });
  proc.removeAllListeners('exit');
  const exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
  return {
    url, proc, folder, home, exited,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      const result = await exited;
      if (folder) rmSync(folder, { recursive: true, force: true });
      rmSync(home, { recursive: true, force: true });
      return result;
    },
  };
}

export async function launchChromium() {
  const userDataDir = mkdtempSync(join(tmpdir(), 'tav-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}
