// The supervising page in Chromium against the real program: the program runs
// from a directory of its own in loopback mode, with its HTTP control server
// on a free port, a token, and a simulated fleet on UDP; it serves the page
// itself and opens its own address. The page asks for the token once, then
// drives the program as a supervising program would: the device grid fills,
// a port choice is refused, the firmware and its keys list are uploaded and
// loaded, the fleet is updated when the countdown runs out, and Quit closes
// the program, which leaves its directory as it was.
//
// The test is skipped, and says why, when the program does not answer HTTP at
// all after its start-up (a program whose control server is not plugged in).
//
// Environment: DORVANE_BUILD_DIR (default build/release of this tree) holds
// console/Dorvane and tools/devsim/dorvane-devsim; DORVANE_WEB_SCREENSHOT,
// when set, names a PNG file that receives the page in mid-run;
// DORVANE_CHROMIUM (default /usr/bin/chromium) names the browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { Child, buildDir, chromiumFile, devsimFile, fleetPort, freePort, programFile, sleep, sourceRoot, waitFor } from './processes.mjs';

const webDir = path.join(sourceRoot, 'web');

const DEVICES = 3;
const IMAGE_BLOCKS = 24;
const FIRMWARE_NAME = 'V1.2.3.4_PROD.txt';
const KEYS_NAME = 'ListeProduits_1.txt';
const LOADED = 'Memory loading is completed';
const BUSY = "Can't load a firmware file while FOTA is in progress !!";
const TOKEN = 'bench-token-7';

const CATALOGUE =
  '[\n  {\n    "embedded product name": "PROD",\n    "transfer buffer size": 16,\n' +
  '    "displayed product name": "Product One"\n  }\n]\n';

// A TI-TXT image of 16-byte blocks at 0xF000.
function imageText(blocks) {
  let text = '@F000\n';
  for (let b = 0; b < blocks; ++b) {
    for (let i = 0; i < 16; ++i) text += ((b + i) % 256).toString(16).toUpperCase().padStart(2, '0') + ' ';
    text += '\n';
  }
  return text + 'q\n';
}

// The devices' addresses: the simulator numbers them from A000000000000001.
function deviceAddress(i) {
  return (0xa000000000000001n + BigInt(i)).toString(16).toUpperCase().padStart(16, '0');
}

// One record per device. A skipped column holds "&", "+" and "%", which the
// program's form decoding would change unless the page escapes them.
function keysText(devices) {
  let text =
    'DevEUI;ABP_DevAddr;ABP_NwkSKey;ABP_AppSKey;CodeFamille;Version;OTA_AppKey;OTA_AppEUI;Unconfirmed;' +
    'CodeFamillePF;Synchro;Adr\r\n';
  for (let i = 0; i < devices; ++i) {
    const key = (n) => Array.from({ length: 16 }, (_, k) => ((n * 37 + i * 11 + k) % 256).toString(16).padStart(2, '0')).join('');
    text += `${deviceAddress(i)};26011B0${i};${key(1)};${key(2)};F&1;v1+beta 100%;${key(3)};;0;0;0;0\r\n`;
  }
  return text;
}

// GET from the program's control server; the answer, or null when none came.
function httpGet(port, document, ms = 3000, token = '') {
  return new Promise((resolve) => {
    const headers = token ? { Authorization: `Bearer ${token}` } : {};
    const req = http.get({ host: '127.0.0.1', port, path: document, timeout: ms, headers }, (res) => {
      let body = '';
      res.setEncoding('latin1');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, reason: res.statusMessage, headers: res.headers, body }));
      res.on('error', () => resolve(null));
    });
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(null));
  });
}

// What the page shows.
const pageGrid = (page) =>
  page.$$eval('#devices tbody tr', (rows) => rows.map((tr) => ({
    className: tr.className,
    cells: Array.from(tr.cells, (td) => td.textContent),
  })));
const pageLog = (page) =>
  page.$$eval('#log li', (items) => items.map((li) => ({
    text: li.textContent,
    code: li.dataset.code ? Number(li.dataset.code) : 0,
    reason: li.dataset.reason ?? null,
  })));
const textOf = (page, selector) => page.$eval(selector, (e) => e.textContent);
const classOf = (page, selector) => page.$eval(selector, (e) => e.className);

// The newest log line for the request, once one has come after `since` lines.
async function waitForLogged(page, request, since, ms) {
  return waitFor(async () => {
    const log = await pageLog(page);
    return log.slice(0, log.length - since).find((l) => l.text.includes(` ${request} → `));
  }, ms, async () => `no answer to ${request} in the page's log:\n${(await pageLog(page)).map((l) => l.text).join('\n')}`);
}

// Presses Upload and waits for the page's outcome line.
async function uploadOnce(page) {
  await page.click('#upload');
  await waitFor(async () => !(await classOf(page, '#upload-status')).includes('waiting') &&
                            !(await page.$eval('#upload', (b) => b.disabled)), 30000, 'the upload did not end');
  return { className: await classOf(page, '#upload-status'), text: await textOf(page, '#upload-status') };
}

test('the supervising page runs the real program through a firmware update', { timeout: 420000 }, async (t) => {
  for (const file of [programFile, devsimFile]) {
    assert.ok(fs.existsSync(file), `${file} is not built (DORVANE_BUILD_DIR=${buildDir})`);
  }
  assert.ok(fs.existsSync(chromiumFile), `${chromiumFile} is missing: install Debian's chromium (scripts/deps.sh)`);

  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'dorvane-web-'));
  const programDir = path.join(scratch, 'program');
  const operatorDir = path.join(scratch, 'operator');  // the files the page uploads
  const stubDir = path.join(scratch, 'stub');          // the stand-in browser
  const serialDir = path.join(scratch, 'serial');      // no serial ports at all
  const runtimeDir = path.join(scratch, 'runtime');
  const profileDir = path.join(scratch, 'chromium');
  for (const dir of [programDir, operatorDir, stubDir, serialDir, runtimeDir, profileDir]) fs.mkdirSync(dir, { mode: 0o700 });

  let program = null;
  let fleet = null;
  let browser = null;
  const diagnostics = () =>
    `\n--- program stderr ---\n${program?.stderr ?? ''}\n--- devsim stderr (end) ---\n${(fleet?.stderr ?? '').slice(-3000)}` +
    `\n--- devsim stdout ---\n${fleet?.stdout ?? ''}`;
  try {
    const image = imageText(IMAGE_BLOCKS);
    const keys = keysText(DEVICES);
    fs.writeFileSync(path.join(operatorDir, FIRMWARE_NAME), image, 'latin1');
    fs.writeFileSync(path.join(operatorDir, KEYS_NAME), keys, 'latin1');

    // The fleet first: the host sends to its port. The devices run an older
    // version and hold the keys of the list.
    const hostUdpPort = await freePort('udp');
    fleet = new Child(devsimFile, [
      '--listen-port', '0', '--host-port', String(hostUdpPort), '--devices', String(DEVICES),
      '--version', '1.0.0.0', '--keys', path.join(operatorDir, KEYS_NAME), '--image', path.join(operatorDir, FIRMWARE_NAME),
      '--require-image', '--until-done', '--hello-interval', '300', '--run-time', '400',
    ]);
    const fleetUdpPort = await fleetPort(fleet, diagnostics);

    // The program in a directory of its own with the page beside it, and a
    // stand-in opener that records the page and succeeds, so that the
    // control server serves. The page is the program's own address.
    const httpPort = await freePort('tcp');
    const pageUrl = `http://127.0.0.1:${httpPort}/`;
    fs.copyFileSync(programFile, path.join(programDir, 'Dorvane'));
    fs.chmodSync(path.join(programDir, 'Dorvane'), 0o700);
    fs.symlinkSync(webDir, path.join(programDir, 'web'));
    fs.writeFileSync(path.join(programDir, 'LoRaHostEmbeddedProducts.json'), CATALOGUE);
    fs.writeFileSync(path.join(programDir, 'LoRaHost.cfg'),
      `[HOST]\nPort=${hostUdpPort}\nPeer Port=${fleetUdpPort}\nTime Out=1\n` +
      `[SYSTEM]\nSerial Directory=${serialDir}\nCOM=\n` +
      `[DEBUG]\nHOST=1\nSuccess Rate=100\n` +
      `[DEVICE]\nTransfert Mode=1\n` +
      `[HTTP]\nPort=${httpPort}\nWebSite=${pageUrl}\nToken=${TOKEN}\n`);
    const programFiles = () => fs.readdirSync(programDir).filter((n) => !/^(LoRaHost\.cfg|Dorvane\.lck|Dorvane-\d+\.log|Results-.*\.csv)$/.test(n)).sort();
    const filesBefore = programFiles();
    // The system's xdg-open, outside a desktop session, hands the address to
    // $BROWSER: a stand-in that records it (Chromium then opens it below).
    const opened = path.join(stubDir, 'opened');
    const browserStandIn = path.join(stubDir, 'browser');
    fs.writeFileSync(browserStandIn, `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\nexit 0\n`, { mode: 0o700 });
    const xdgOpen = ['/usr/bin/xdg-open', '/bin/xdg-open'].find((f) => fs.existsSync(f));
    assert.ok(xdgOpen, 'xdg-open is missing: install xdg-utils');
    program = new Child(path.join(programDir, 'Dorvane'), [], {
      cwd: os.tmpdir(),
      env: {
        ...process.env,
        BROWSER: browserStandIn,
        DISPLAY: '',
        WAYLAND_DISPLAY: '',
        XDG_CURRENT_DESKTOP: '',
        DESKTOP_SESSION: '',
        KDE_FULL_SESSION: '',
        GNOME_DESKTOP_SESSION_ID: '',
        DORVANE_INSTANCE: `Dorvane-webtest-${process.pid}-${randomBytes(6).toString('hex')}`,
        QT_QPA_PLATFORM: 'offscreen',
        XDG_RUNTIME_DIR: runtimeDir,
      },
    });
    const lockFile = path.join(programDir, 'Dorvane.lck');
    await waitFor(() => fs.existsSync(lockFile) || !program.running, 30000, () => `the program did not start${diagnostics()}`);
    assert.ok(program.running, `the program ended at start${diagnostics()}`);
    assert.equal(fs.readFileSync(opened, 'latin1'), pageUrl, 'the program opens the page of its configuration');

    // Does the program answer HTTP at all? Without the token: 401.
    let first = null;
    for (const deadline = Date.now() + 5000; !first && Date.now() < deadline;) {
      first = await httpGet(httpPort, '/DeviceList.txt');
      if (!first) await sleep(250);
    }
    if (first) {
      assert.equal(first.status, 401, 'the program asks for its token');
      first = await httpGet(httpPort, '/DeviceList.txt', 3000, TOKEN);
      assert.equal(first?.status, 200, 'the program takes its token');
    }
    if (!first) {
      const exit = await program.stop('SIGTERM', 15000);
      assert.deepEqual(exit && { code: exit.code, signal: exit.signal }, { code: 0, signal: null }, `the program did not end on SIGTERM${diagnostics()}`);
      t.skip(`the program does not answer HTTP on port ${httpPort} after its start-up: its control server is not plugged in`);
      return;
    }
    assert.equal(first.headers['access-control-allow-origin'], '*', 'answers allow cross-origin reading');

    browser = await chromium.launchPersistentContext(profileDir, {
      executablePath: chromiumFile,
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport: { width: 1024, height: 768 },
    });
    const page = browser.pages()[0] ?? await browser.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));

    // The page that the program opened, served by the program: it asks for
    // the token once, and sends it from then on.
    await page.goto(fs.readFileSync(opened, 'latin1'));
    await waitFor(async () => !(await page.$eval('#token-section', (e) => e.hidden)), 10000,
                  async () => `the page did not ask for the token: ${await textOf(page, '#connection')}`);
    await page.fill('#token', TOKEN);
    await page.click('#token-use');
    assert.equal(await page.$eval('#token-section', (e) => e.hidden), true);
    await waitFor(async () => (await page.$eval('#connection', (e) => e.dataset.state)) === 'up', 10000,
                  async () => `the page did not reach the program: ${await textOf(page, '#connection')}`);
    assert.equal(await textOf(page, '#server-address'), `http://127.0.0.1:${httpPort}/`);
    await waitFor(async () => (await pageLog(page)).some((l) => l.code === 200), 10000, 'no answer 200 with the token');

    // The grid fills as the devices say hello; nothing is loaded, so none is
    // to be updated. The page shows what the program's list says.
    const addresses = Array.from({ length: DEVICES }, (_, i) => `0x${deviceAddress(i)}`).sort();
    await waitFor(async () => {
      const grid = await pageGrid(page);
      return JSON.stringify(grid.map((r) => r.cells[3]).sort()) === JSON.stringify(addresses);
    }, 20000, async () => `the grid did not fill: ${JSON.stringify(await pageGrid(page))}`);
    for (const row of await pageGrid(page)) {
      assert.deepEqual(row.cells.slice(1), ['No', 'PROD', row.cells[3], '1', '0', '0', '0', '-1'], JSON.stringify(row));
      assert.equal(row.className, 'no');
      assert.notEqual(row.cells[0], '', 'the time of the hello');
    }
    assert.deepEqual(await page.$$eval('#devices thead th', (th) => th.map((e) => e.textContent)),
                     ['Time', 'Update', 'Type', 'Address', 'Major', 'Minor', 'Corrective', 'Build', 'Configuration']);
    assert.equal(await page.$eval('#devices-empty', (e) => e.hidden), true);
    const listed = await httpGet(httpPort, '/DeviceList.txt', 3000, TOKEN);
    assert.equal(listed.status, 200);
    assert.equal(listed.body.split('\r\n').filter((l) => l).length, DEVICES, listed.body);

    // The port list, as the program gives it.
    await waitFor(async () => !(await textOf(page, '#port-list')).includes('asking'), 30000, 'the port list did not come');
    const system = await httpGet(httpPort, '/System.txt', 30000, TOKEN);
    assert.equal(system.status, 200);
    assert.match(system.body, /^ComPortList=[^\r\n]*\r\n$/);
    const ports = system.body.slice('ComPortList='.length).trim().split(';').filter((p) => p);
    assert.equal(await textOf(page, '#port-list'), ports.length ? ports.join(', ') : 'none');

    // Port choices the program refuses, each reason shown as it gave it.
    for (const [name, code, reason] of [['COM250', 404, 'Serial Port has not been changed'],
                                        ['LPT1', 406, 'Serial Port Name is incorrect']]) {
      const before = (await pageLog(page)).length;
      await page.fill('#port-name', name);
      await page.click('#port-use');
      const line = await waitForLogged(page, 'POST /System.txt', before, 30000);
      assert.deepEqual([line.code, line.reason], [code, reason]);
      await waitFor(async () => (await textOf(page, '#port-status')) === `${name}: ${code} ${reason}`, 5000,
                    async () => `port outcome: ${await textOf(page, '#port-status')}`);
      assert.equal(await classOf(page, '#port-status'), 'outcome refused');
    }

    // The upload: the firmware text, then the keys list, which loads both.
    await page.setInputFiles('#firmware-file', path.join(operatorDir, FIRMWARE_NAME));
    await page.setInputFiles('#keys-file', path.join(operatorDir, KEYS_NAME));
    let before = (await pageLog(page)).length;
    let outcome = await uploadOnce(page);
    assert.deepEqual(outcome, { className: 'outcome ok', text: `Loaded: 200 ${LOADED}` }, diagnostics());
    let log = (await pageLog(page)).slice(0, (await pageLog(page)).length - before);
    const firmwareLine = log.find((l) => l.text.includes(`POST /${FIRMWARE_NAME} → `));
    const keysLine = log.find((l) => l.text.includes(`POST /${KEYS_NAME} → `));
    assert.deepEqual([firmwareLine?.code, firmwareLine?.reason], [201, 'Data file created']);
    assert.deepEqual([keysLine?.code, keysLine?.reason], [200, LOADED]);
    // The program wrote both texts byte for byte ("&", "+" and "%" included),
    // in a folder of the uploads' own.
    const uploads = fs.readdirSync(programDir).filter((n) => n.startsWith('Uploads.'));
    assert.equal(uploads.length, 1, fs.readdirSync(programDir).join(' '));
    const uploadDir = path.join(programDir, uploads[0]);
    assert.equal(fs.readFileSync(path.join(uploadDir, FIRMWARE_NAME), 'latin1'), image + '\r\n');
    assert.equal(fs.readFileSync(path.join(uploadDir, KEYS_NAME), 'latin1'), keys + '\r\n');

    // With the firmware loaded, the next hellos are admitted: every row says
    // "Yes", and the countdown (half a minute) starts.
    await waitFor(async () => {
      const grid = await pageGrid(page);
      return grid.length === DEVICES && grid.every((r) => r.cells[1] === 'Yes' && r.className === 'yes');
    }, 20000, async () => `the devices were not admitted: ${JSON.stringify(await pageGrid(page))}${diagnostics()}`);
    if (process.env.DORVANE_WEB_SCREENSHOT) {
      await page.screenshot({ path: process.env.DORVANE_WEB_SCREENSHOT });
    }

    // While the fleet is pending, the program refuses another load, and the
    // page shows its reason.
    outcome = await uploadOnce(page);
    assert.equal(outcome.className, 'outcome refused');
    assert.ok(outcome.text.startsWith(`Not loaded: 406 ${BUSY}`), outcome.text);
    assert.ok(outcome.text.includes('[Give Up] before reloading'), outcome.text);

    // The countdown runs out and the fleet is updated: every device ends
    // with the exact image.
    const fleetExit = await fleet.waitExit(240000);
    assert.ok(fleetExit, `the transfer did not end within 4 minutes${diagnostics()}`);
    const report = fleet.stdout.split('\n').filter((l) => l.startsWith('device 0x'));
    assert.equal(report.filter((l) => l.includes(' state=launched image=match ')).length, DEVICES, diagnostics());
    assert.equal(fleetExit.code, 0, diagnostics());

    // The program is idle again: it loads the firmware once more.
    outcome = await waitFor(async () => {
      const o = await uploadOnce(page);
      if (!o.text.includes(BUSY)) return o;
      await sleep(1000);
      return null;
    }, 30000, 'the program stayed busy after the transfer');
    assert.deepEqual(outcome, { className: 'outcome ok', text: `Loaded: 200 ${LOADED}` });
    assert.ok(program.running);

    // Quit asks first: cancelled, nothing is sent.
    const commands = async () => (await pageLog(page)).filter((l) => l.text.includes(' POST /System.txt → ')).length;
    const commandsBefore = await commands();
    page.once('dialog', (dialog) => dialog.dismiss());
    await page.click('#quit');
    await sleep(500);
    assert.equal(await commands(), commandsBefore, 'a cancelled Quit sends nothing');
    assert.ok(program.running);
    before = (await pageLog(page)).length;

    // Confirmed: the program answers, closes, and the page says so.
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#quit');
    const quitLine = await waitForLogged(page, 'POST /System.txt', before, 10000);
    assert.deepEqual([quitLine.code, quitLine.reason], [200, 'Action for Closing is taken account']);
    const programExit = await program.waitExit(30000);
    assert.ok(programExit, `the program did not close after Quit${diagnostics()}`);
    assert.deepEqual({ code: programExit.code, signal: programExit.signal }, { code: 0, signal: null }, diagnostics());
    assert.equal(fs.existsSync(lockFile), false, 'the lock file is gone');
    assert.equal(fs.existsSync(uploadDir), false, 'the uploads are deleted at close');
    assert.deepEqual(programFiles(), filesBefore, 'the program leaves its directory as it was');
    assert.ok(fs.readdirSync(programDir).some((n) => /^Dorvane-\d+\.log$/.test(n)), 'the event log file');
    const eventLog = fs.readdirSync(programDir).filter((n) => /^Dorvane-\d+\.log$/.test(n))
      .map((n) => fs.readFileSync(path.join(programDir, n), 'latin1')).join('');
    assert.match(eventLog, new RegExp(`HTTP - Server : 127\\.0\\.0\\.1 POST /${FIRMWARE_NAME.replace(/\./g, '\\.')} : 201 Data file created`));
    assert.match(eventLog, /HTTP - Server : 127\.0\.0\.1 GET \/DeviceList\.txt : 401 Token is missing or wrong \(no token\)/);
    assert.equal(eventLog.includes(TOKEN), false, 'the log never holds the token');
    await waitFor(async () => (await page.$eval('#connection', (e) => e.dataset.state)) === 'down', 10000,
                  'the page did not notice that the program closed');
    assert.match(await textOf(page, '#connection'), /^The program was closed/);
    assert.deepEqual(pageErrors, []);
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (program?.running) await program.stop('SIGKILL');
    if (fleet?.running) await fleet.stop('SIGTERM');
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
