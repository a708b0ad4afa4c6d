// The supervising page follows a real transfer of the real program in
// Chromium: the demo's fleet (sixteen devices, one of them silent after its
// hello, 10 % loss each way) says hello, the firmware is loaded, the page's
// Start now cuts the countdown short, and the page shows every state in
// order (idle, counting down, the sweep, the devices' own steps, idle with
// the results), each device's step, missing frames and outcome, and the time
// left; when the program is closed, it says so. Each state is checked
// against the program's own /Status.json and, at the end, against the
// simulator's report.
//
// Environment: DORVANE_BUILD_DIR (default build/release), DORVANE_CHROMIUM
// (default /usr/bin/chromium); DORVANE_WEB_STATUS_SHOTS, when set, names a
// directory that receives a screenshot of each state (status-*.png).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { Child, chromiumFile, devsimFile, fleetPort, freePort, programFile, sleep, sourceRoot, waitFor as waitEvery } from './processes.mjs';

const shots = process.env.DORVANE_WEB_STATUS_SHOTS || '';

const DEVICES = 16;
const MUTE = 15;        // says hello, then nothing from HER on
const BLOCKS = 64;      // the demo's image: 64 frames
const FIRMWARE_NAME = 'V1.2.3.4_PROD.txt';
const KEYS_NAME = 'ListeProduits_1.txt';
const CATALOGUE =
  '[\n  {\n    "embedded product name": "PROD",\n    "transfer buffer size": 16,\n' +
  '    "displayed product name": "Product One"\n  }\n]\n';
const STEPS = ['waiting', 'HER', 'HES', 'GWR', 'HFL', 'HPD', 'done'];

function imageText(blocks) {
  let text = '@F000\n';
  for (let b = 0; b < blocks; ++b) {
    for (let i = 0; i < 16; ++i) text += ((b * 3 + i) % 256).toString(16).toUpperCase().padStart(2, '0') + ' ';
    text += '\n';
  }
  return text + 'q\n';
}

const deviceAddress = (i) => (0xa000000000000001n + BigInt(i)).toString(16).toUpperCase().padStart(16, '0');

function keysText(devices) {
  let text =
    'DevEUI;ABP_DevAddr;ABP_NwkSKey;ABP_AppSKey;CodeFamille;Version;OTA_AppKey;OTA_AppEUI;Unconfirmed;' +
    'CodeFamillePF;Synchro;Adr\r\n';
  for (let i = 0; i < devices; ++i) {
    const key = (n) => Array.from({ length: 16 }, (_, k) => ((n * 31 + i * 7 + k) % 256).toString(16).padStart(2, '0')).join('');
    text += `${deviceAddress(i)};2601${String(i).padStart(4, '0')};${key(1)};${key(2)};PROD;1.0.0.0;${key(3)};;0;0;0;0\r\n`;
  }
  return text;
}

// The page's states follow each other quickly: looked at every 50 ms.
const waitFor = (check, ms, what) => waitEvery(check, ms, what, 50);

function httpRequest(port, method, document, body = '', ms = 10000) {
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: document, timeout: ms,
                               headers: body ? { 'Content-Type': 'text/plain', 'Content-Length': Buffer.byteLength(body, 'latin1') } : {} },
    (res) => {
      let text = '';
      res.setEncoding('latin1');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, reason: res.statusMessage, body: text }));
      res.on('error', () => resolve(null));
    });
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(null));
    if (body) req.write(body, 'latin1');
    req.end();
  });
}

// What the page shows of the transfer.
const pageTransfer = (page) => page.evaluate(() => ({
  state: document.getElementById('transfer-state').dataset.state,
  stateText: document.getElementById('transfer-state').textContent,
  broadcast: Number(document.getElementById('broadcast').value),
  frames: Number(document.getElementById('broadcast').max),
  broadcastText: document.getElementById('broadcast-text').textContent,
  estimate: document.getElementById('estimate').textContent,
  counts: document.getElementById('transfer-counts').textContent,
  results: document.getElementById('results-text').textContent,
  resultsLink: document.querySelector('#results-text a')?.href ?? null,
  poll: document.getElementById('transfer-poll').hidden ? '' : document.getElementById('transfer-poll').textContent,
  answering: document.getElementById('transfer-section').dataset.answering,
  devices: Array.from(document.querySelectorAll('#transfer-devices tbody tr'), (tr) => ({
    className: tr.className,
    cells: Array.from(tr.cells, (td) => td.textContent),
  })),
}));

test('the page shows every state of a real transfer of the demo\'s fleet', { timeout: 420000 }, async () => {
  for (const file of [programFile, devsimFile]) assert.ok(fs.existsSync(file), `${file} is not built`);
  assert.ok(fs.existsSync(chromiumFile), `${chromiumFile} is missing`);
  if (shots) fs.mkdirSync(shots, { recursive: true });
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'dorvane-status-'));
  const programDir = path.join(scratch, 'program');
  const dataDir = path.join(scratch, 'data');
  const profileDir = path.join(scratch, 'chromium');
  for (const dir of [programDir, dataDir, profileDir]) fs.mkdirSync(dir, { mode: 0o700 });

  let program = null;
  let fleet = null;
  let browser = null;
  const diagnostics = () => `\n--- program stderr ---\n${program?.stderr ?? ''}\n--- devsim stdout ---\n${fleet?.stdout ?? ''}`;
  try {
    const image = imageText(BLOCKS);
    const keys = keysText(DEVICES);
    fs.writeFileSync(path.join(dataDir, FIRMWARE_NAME), image, 'latin1');
    fs.writeFileSync(path.join(dataDir, KEYS_NAME), keys, 'latin1');
    const hostUdp = await freePort('udp');
    fleet = new Child(devsimFile, [
      '--listen-port', '0', '--host-port', String(hostUdp), '--devices', String(DEVICES), '--version', '1.0.0.0',
      '--keys', path.join(dataDir, KEYS_NAME), '--image', path.join(dataDir, FIRMWARE_NAME),
      '--loss', '10', '--seed', '4', '--mute', `${MUTE}:her`, '--hello-interval', '500',
      '--run-time', '400',
    ]);
    const fleetUdpPort = await fleetPort(fleet, diagnostics);
    const httpPort = await freePort('tcp');
    fs.copyFileSync(programFile, path.join(programDir, 'Dorvane'));
    fs.chmodSync(path.join(programDir, 'Dorvane'), 0o700);
    fs.writeFileSync(path.join(programDir, 'LoRaHostEmbeddedProducts.json'), CATALOGUE);
    // The page the program serves, from the checkout.
    fs.symlinkSync(path.join(sourceRoot, 'web'), path.join(programDir, 'web'));
    fs.writeFileSync(path.join(programDir, 'LoRaHost.cfg'),
      `[HOST]\nPort=${hostUdp}\nPeer Port=${fleetUdpPort}\nTime Out=1\n[DEBUG]\nHOST=1\nSuccess Rate=90\n` +
      `[DEVICE]\nTransfert Mode=1\n[HTTP]\nPort=${httpPort}\nServer Without Page=1\nAddress=127.0.0.1\n`);
    program = new Child(path.join(programDir, 'Dorvane'), [], {
      cwd: os.tmpdir(),
      env: { ...process.env, DORVANE_INSTANCE: `Dorvane-statustest-${process.pid}-${randomBytes(6).toString('hex')}`,
             QT_QPA_PLATFORM: 'offscreen', XDG_RUNTIME_DIR: scratch },
    });
    await waitFor(async () => (await httpRequest(httpPort, 'GET', '/Status.json', '', 2000)) || !program.running, 30000,
                  () => `the program did not answer${diagnostics()}`);
    assert.ok(program.running, diagnostics());

    browser = await chromium.launchPersistentContext(profileDir, {
      executablePath: chromiumFile, headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync'],
      viewport: { width: 1024, height: 900 },
    });
    const page = browser.pages()[0] ?? await browser.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    // The page as the program serves it, same-origin with its interface.
    await page.goto(`http://127.0.0.1:${httpPort}/`);
    const shot = async (name) => { if (shots) await page.screenshot({ path: path.join(shots, `status-${name}.png`) }); };

    // Every state the page shows, in order, and what it showed meanwhile.
    const seen = [];
    const rank = new Map();
    let lastBroadcast = 0;
    let sawEstimate = false;
    let watching = true;
    const watcher = (async () => {
      while (watching) {
        const t = await pageTransfer(page).catch(() => null);
        if (t && t.answering === 'yes') {
          if (seen[seen.length - 1] !== t.state) {
            // A new countdown is a new transfer: its devices start over.
            if (t.state === 'countdown') rank.clear();
            seen.push(t.state);
          }
          assert.ok(t.broadcast >= lastBroadcast || t.state === 'countdown', `the bar went back: ${t.broadcastText}`);
          if (t.state === 'download') lastBroadcast = t.broadcast;
          if (t.state === 'download' && /^about /.test(t.estimate)) sawEstimate = true;
          for (const d of t.devices) {
            const r = STEPS.indexOf(d.cells[1]);
            assert.ok(r >= 0, `unknown step ${d.cells[1]}`);
            assert.ok(r >= (rank.get(d.cells[0]) ?? 0), `${d.cells[0]} went back to ${d.cells[1]}`);
            rank.set(d.cells[0], r);
          }
        }
        await sleep(60);
      }
    })();

    // Idle: the devices say hello; nothing is loaded.
    await waitFor(async () => (await page.$$('#devices tbody tr')).length === DEVICES, 30000, 'the grid did not fill');
    let t = await pageTransfer(page);
    assert.equal(t.state, 'idle');
    assert.match(t.stateText, /^Idle/);
    assert.match(t.results, /^No transfer since the program started/);
    await shot('idle');

    // Loaded: the next hellos are admitted and the countdown runs.
    assert.equal((await httpRequest(httpPort, 'POST', `/${FIRMWARE_NAME}`, image)).status, 201);
    assert.equal((await httpRequest(httpPort, 'POST', `/${KEYS_NAME}`, keys)).status, 200);
    await waitFor(async () => {
      t = await pageTransfer(page);
      return t.state === 'countdown' && t.devices.length === DEVICES;
    }, 30000, async () => `no countdown with every device: ${JSON.stringify(await pageTransfer(page))}`);
    assert.match(t.stateText, /^Counting down: starts in \d+ s$/);
    assert.ok(t.devices.every((d) => d.cells[1] === 'waiting'));
    await shot('countdown');

    // Start now, from the page, once every device has taken its hello answer
    // (as an operator who watches the grid would): a device whose answer was
    // lost is not listening yet and is answered again at its next hello while
    // the countdown runs; started before, it is rightly dropped at HER.
    await waitFor(() => new Set([...fleet.stderr.matchAll(/device (0x[0-9A-F]+) state=connected/g)].map((m) => m[1])).size
                        === DEVICES, 30000, () => `not every device took its hello answer${diagnostics()}`);
    await page.click('#action-start');
    await waitFor(async () => (await page.textContent('#action-status')) === 'Start: 200 Transfer is starting', 10000,
                  async () => `Start: ${await page.textContent('#action-status')}`);

    // The sweep: the bar moves.
    await waitFor(async () => { t = await pageTransfer(page); return t.state === 'download' && t.broadcast >= 20 && t.broadcast < 50; },
                  60000, async () => `no sweep in the page: ${JSON.stringify(await pageTransfer(page))}`);
    assert.equal(t.frames, BLOCKS);
    assert.match(t.stateText, /^Downloading firmware \(GWR sweep\)$/);
    assert.match(t.estimate, /^about /);
    await shot('sweep');

    // After the sweep: each device in turn, some done, the silent one dropped.
    await waitFor(async () => {
      t = await pageTransfer(page);
      return t.state === 'download' && t.broadcast === BLOCKS && t.devices.some((d) => d.cells[1] === 'done' && d.className === 'done') &&
             t.devices.some((d) => d.className === 'running');
    }, 90000, async () => `no device phase in the page: ${JSON.stringify(await pageTransfer(page))}`);
    assert.ok(t.devices.some((d) => d.className === 'dropped' && /^dropped at HER/.test(d.cells[4])), JSON.stringify(t.devices));
    await shot('devices');

    // Idle again, with the results named and linked.
    await waitFor(async () => { t = await pageTransfer(page); return t.state === 'idle' && /^Results of the transfer/.test(t.results); },
                  180000, async () => `the transfer did not end in the page: ${JSON.stringify(await pageTransfer(page))}${diagnostics()}`);
    await sleep(300);
    watching = false;
    await watcher;
    await shot('done');
    // The silent device, still on its old version, may say hello again and
    // start another countdown once the transfer is over.
    assert.deepEqual(seen.slice(0, 4), ['idle', 'countdown', 'download', 'idle']);
    assert.ok(seen.slice(4).every((s) => s === 'countdown' || s === 'idle'), seen.join(' '));
    assert.ok(sawEstimate, 'the page showed the time left during the transfer');
    assert.equal(t.resultsLink, `http://127.0.0.1:${httpPort}/Results.csv`);
    assert.equal(t.estimate, '–');

    // The page's word is the program's (its results, kept until the next
    // transfer starts), and the simulator's.
    const status = JSON.parse((await httpRequest(httpPort, 'GET', '/Status.json')).body);
    assert.equal(status.results.transfer, 1);
    assert.equal(status.results.complete, true);
    assert.ok(t.results.includes(status.results.start), t.results);
    const csv = (await httpRequest(httpPort, 'GET', '/Results.csv')).body.split('\r\n').slice(1).filter((l) => l);
    assert.equal(csv.length, DEVICES);
    // The fleet's report once the program's transfer has ended, each device's
    // word held against the program's below; a device the program gave up on
    // is still to be updated and says hello again, so the fleet is stopped.
    const fleetExit = await fleet.stop('SIGTERM');
    assert.ok(fleetExit, `the fleet did not stop${diagnostics()}`);
    const report = fleet.stdout;
    for (const d of t.devices) {
      const address = d.cells[0];
      const row = csv.find((l) => '0x' + l.split(';')[0] === address);
      assert.ok(row, address);
      const fields = row.split(';');
      assert.equal(d.cells[1], 'done');
      assert.ok(d.cells[4].startsWith(fields[4]), `${address}: ${d.cells[4]} / ${row}`);
      assert.equal(d.cells[3], fields[7], `${address}: frames sent again`);
      const line = report.split('\n').find((l) => l.startsWith(`device ${address} `)) ?? '';
      // The program says launched only of a device that launched; one that
      // launched while every answer to HPD was lost is dropped at HPD in the
      // program's word (it never heard).
      const simLaunched = line.includes(' state=launched image=match ');
      if (fields[4] === 'launched') assert.ok(simLaunched, `${address}: ${line}`);
      else if (simLaunched) assert.equal(fields[5], 'HPD', `${address}: ${row} / ${line}`);
    }
    assert.ok(t.devices.filter((d) => d.cells[4] === 'launched').length >= DEVICES - 2, JSON.stringify(t.devices));

    // The program closes: the page says it stopped answering.
    assert.equal((await httpRequest(httpPort, 'POST', '/System.txt', 'Action=Quit')).status, 200);
    assert.ok(await program.waitExit(30000), 'the program did not close');
    await waitFor(async () => (await pageTransfer(page)).answering === 'no', 20000, 'the page did not notice');
    t = await pageTransfer(page);
    assert.match(t.poll, /^The program stopped answering at \d\d:\d\d:\d\d; what is shown is from then\./);
    assert.equal(t.stateText, 'not known: no answer');
    await shot('stopped');
    assert.deepEqual(pageErrors, []);
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (program?.running) await program.stop('SIGKILL');
    if (fleet?.running) await fleet.stop('SIGTERM');
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
