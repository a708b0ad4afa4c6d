// What the browser tests share: where the programs of the build are, free
// ports, waiting for a condition, and child processes whose output is kept.
//
// Environment: DORVANE_BUILD_DIR (default build/release of this tree) holds
// console/Dorvane and tools/devsim/dorvane-devsim; DORVANE_CHROMIUM (default
// /usr/bin/chromium) names the browser.
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceRoot = path.resolve(here, '..', '..');
export const buildDir = path.resolve(process.env.DORVANE_BUILD_DIR || path.join(sourceRoot, 'build', 'release'));
export const programFile = path.join(buildDir, 'console', 'Dorvane');
export const devsimFile = path.join(buildDir, 'tools', 'devsim', 'dorvane-devsim');
export const chromiumFile = process.env.DORVANE_CHROMIUM || '/usr/bin/chromium';

// A port of the kind ('tcp' or 'udp') that nothing holds at the moment.
export function freePort(kind) {
  return new Promise((resolve, reject) => {
    if (kind === 'udp') {
      const probe = dgram.createSocket('udp4');
      probe.once('error', reject);
      probe.bind(0, '127.0.0.1', () => { const { port } = probe.address(); probe.close(() => resolve(port)); });
    } else {
      const probe = net.createServer();
      probe.once('error', reject);
      probe.listen(0, '127.0.0.1', () => { const { port } = probe.address(); probe.close(() => resolve(port)); });
    }
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls every pollMs until check() gives a truthy value and returns it;
// throws with what (a text, or a function giving one) after ms.
export async function waitFor(check, ms, what, pollMs = 100) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms: ${typeof what === 'function' ? await what() : what}`);
    await sleep(pollMs);
  }
}

// The UDP port a dorvane-devsim child says it listens on, once it says so;
// throws when it ends first or stays silent for 10 s.
export async function fleetPort(fleet, diagnostics) {
  const listening = await waitFor(() => /listening on 127\.0\.0\.1:(\d+)/.exec(fleet.stderr) || !fleet.running, 10000,
                                  () => `dorvane-devsim did not start${diagnostics()}`);
  if (!fleet.running) throw new Error(`dorvane-devsim ended at start${diagnostics()}`);
  return Number(listening[1]);
}

// A child process whose output is kept and whose end can be awaited.
export class Child {
  constructor(file, args, options) {
    this.stdout = '';
    this.stderr = '';
    this.exit = null;
    this.process = spawn(file, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    this.process.stdout.setEncoding('latin1').on('data', (d) => { this.stdout += d; });
    this.process.stderr.setEncoding('latin1').on('data', (d) => { this.stderr += d; });
    this.ended = new Promise((resolve) => {
      this.process.once('error', (error) => { this.exit = { code: null, signal: null, error }; resolve(this.exit); });
      this.process.once('close', (code, signal) => { this.exit = { code, signal }; resolve(this.exit); });
    });
  }
  get running() { return this.exit === null; }
  // The exit, or null when it did not end within ms.
  async waitExit(ms) {
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), ms); });
    try {
      return await Promise.race([this.ended, late]);
    } finally {
      clearTimeout(timer);
    }
  }
  // Ends it by its process id: a signal, then SIGKILL when it does not end.
  async stop(signal = 'SIGTERM', ms = 10000) {
    if (!this.running) return this.exit;
    this.process.kill(signal);
    const exit = await this.waitExit(ms);
    if (exit) return exit;
    this.process.kill('SIGKILL');
    await this.ended;
    return null;
  }
}
