// The supervising page of the Dorvane program: reads its device grid and
// serial ports, chooses the dongle's port, uploads a firmware file with its
// product keys list, and closes the program, all through the program's HTTP
// control server. The program serves the page itself, so the page's requests
// go to the address it was loaded from and are same-origin. Opened from a
// file, the page finds the program from its query (host=, port=) and sends
// only "simple" cross-origin requests (GET, or POST with a text/plain body),
// because the server answers no preflight. When the program asks for a token
// (401), the page asks for it once and sends it with every request.
'use strict';

(function () {
  const DEFAULT_HOST = '127.0.0.1';
  const DEFAULT_PORT = 56700;
  const POLL_MS = 1000;   // device list, while the program answers
  const RETRY_MS = 2000;  // device list, while it does not
  const STALE_MS = 5000;  // a device list older than this is said to be old
  const LOG_LIMIT = 500;  // oldest log lines are dropped past this
  const COLUMNS = ['Time', 'Update', 'Type', 'Address', 'Major', 'Minor', 'Corrective', 'Build', 'Configuration'];

  // The program's documents are single-byte text.
  const decoder = new TextDecoder('windows-1252');

  const $ = (id) => document.getElementById(id);

  // ---- Where the program is ------------------------------------------------

  // The program that served the page, unless the query names another.
  function serverFromQuery(search, location) {
    const query = new URLSearchParams(search);
    if (!query.has('host') && !query.has('port') && /^https?:$/.test(location.protocol)) {
      return { base: location.origin, errors: [] };
    }
    const errors = [];
    let host = DEFAULT_HOST;
    let port = DEFAULT_PORT;
    if (query.has('host')) {
      const h = query.get('host').trim();
      if (/^[A-Za-z0-9.-]+$/.test(h)) host = h;
      else if (/^\[?[0-9A-Fa-f:.]+\]?$/.test(h) && h.includes(':')) host = h.startsWith('[') ? h : '[' + h + ']';
      else errors.push('host=' + JSON.stringify(h) + ' is not a host name or address: using ' + DEFAULT_HOST + '.');
    }
    if (query.has('port')) {
      const p = query.get('port').trim();
      const n = /^\d{1,5}$/.test(p) ? Number(p) : NaN;
      if (n >= 1 && n <= 65535) port = n;
      else errors.push('port=' + JSON.stringify(p) + ' is not a port number (1 to 65535): using ' + DEFAULT_PORT + '.');
    }
    return { base: 'http://' + host + ':' + port, errors };
  }

  const server = serverFromQuery(window.location.search, window.location);
  $('server-address').textContent = server.base + '/';
  if (server.errors.length) {
    $('query-error').textContent = 'Page address: ' + server.errors.join(' ');
    $('query-error').hidden = false;
  }

  // ---- Form decoding --------------------------------------------------------
  // The program form-decodes every body: "&" cuts it, "+" becomes a blank and
  // "%XX" a byte. Those three characters are sent as "%26", "%2B" and "%25",
  // which the program decodes back, so a text arrives byte for byte. A
  // firmware text holds none of them and goes out unchanged.

  const PERCENT = 0x25, PLUS = 0x2b, AMPERSAND = 0x26;

  function formSafeBytes(bytes) {
    let special = 0;
    for (const b of bytes) if (b === PERCENT || b === PLUS || b === AMPERSAND) ++special;
    if (special === 0) return bytes;
    const out = new Uint8Array(bytes.length + 2 * special);
    let j = 0;
    for (const b of bytes) {
      if (b === PERCENT || b === PLUS || b === AMPERSAND) {
        const hex = b.toString(16).toUpperCase();
        out[j++] = PERCENT;
        out[j++] = hex.charCodeAt(0);
        out[j++] = hex.charCodeAt(1);
      } else {
        out[j++] = b;
      }
    }
    return out;
  }

  function formSafeText(text) {
    return text.replace(/[%+&]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
  }

  // ---- Connection state -----------------------------------------------------

  let connection = 'unknown';  // 'unknown', 'up' or 'down'
  let quitAccepted = false;
  let lastAnswerAt = 0;

  function showConnection() {
    const banner = $('connection');
    banner.dataset.state = connection;
    banner.classList.toggle('error', connection === 'down');
    banner.classList.toggle('good', connection === 'up');
    if (connection === 'up') {
      banner.textContent = 'The program answers at ' + server.base + '/.';
    } else if (connection === 'down') {
      banner.textContent = quitAccepted
        ? 'The program was closed: it no longer answers at ' + server.base + '/.'
        : 'The program does not answer at ' + server.base + '/: it was closed or is not running. ' +
          'The page keeps asking every ' + RETRY_MS / 1000 + ' s.';
    } else {
      banner.textContent = 'Asking the program at ' + server.base + '/…';
    }
  }

  function setConnection(state) {
    const before = connection;
    connection = state;
    if (state === 'up') lastAnswerAt = Date.now();
    showConnection();
    if (state === 'up' && before !== 'up' && !portListKnown && !portListAsking) askPortList();
  }

  // ---- Requests and the log -------------------------------------------------

  function clock(date) {
    return date.toTimeString().slice(0, 8);
  }

  // One line of the log, newest first.
  function addLog(method, path, outcome) {
    const item = document.createElement('li');
    const time = document.createElement('time');
    time.textContent = clock(new Date());
    const what = document.createElement('span');
    what.className = 'request';
    what.textContent = method + ' ' + path;
    const answer = document.createElement('span');
    answer.className = 'answer';
    if (outcome.answered) {
      item.className = outcome.status < 300 ? 'ok' : 'refused';
      item.dataset.code = String(outcome.status);
      item.dataset.reason = outcome.reason;
      answer.textContent = outcome.status + ' ' + outcome.reason;
    } else {
      item.className = 'none';
      answer.textContent = 'no answer: the program was closed or is not running';
    }
    item.append(time, ' ', what, ' → ', answer);
    if (outcome.detail) {
      const detail = document.createElement('span');
      detail.className = 'detail';
      detail.textContent = outcome.detail;
      item.append(' ', detail);
    }
    const log = $('log');
    log.prepend(item);
    while (log.children.length > LOG_LIMIT) log.lastElementChild.remove();
  }

  function describe(outcome) {
    return outcome.answered ? outcome.status + ' ' + outcome.reason : 'no answer';
  }

  // ---- The token ------------------------------------------------------------
  // Kept for this tab only; asked for when the program answers 401.

  const TOKEN_KEY = 'dorvane-token';
  let token = '';
  try {
    token = window.sessionStorage.getItem(TOKEN_KEY) || '';
  } catch (failure) {
    token = '';
  }

  // The transfer view (status.js) sends its requests with the same token.
  window.dorvaneAuthorization = () => (token ? { Authorization: 'Bearer ' + token } : {});

  function askForToken() {
    const section = $('token-section');
    if (!section.hidden) return;
    $('token-note').textContent = token
      ? 'The program did not take the token given. Type it again.'
      : 'The program asks for a token (Token in the [HTTP] section of its LoRaHost.cfg).';
    section.hidden = false;
    $('token').focus();
  }

  function useToken(event) {
    event.preventDefault();
    token = $('token').value.trim();
    $('token').value = '';
    try {
      window.sessionStorage.setItem(TOKEN_KEY, token);
    } catch (failure) {
      // Not kept past this page; it still works.
    }
    $('token-section').hidden = true;
    if (!portListKnown && !portListAsking) askPortList();
  }

  // A request to the program. body: a string or bytes, sent as text/plain.
  // Resolves to { answered, status, reason, text }; never rejects.
  async function request(method, path, body, options = {}) {
    const init = { method, cache: 'no-store', headers: {} };
    if (body !== undefined) {
      init.body = body;
      init.headers['Content-Type'] = 'text/plain';
    }
    if (token) init.headers.Authorization = 'Bearer ' + token;
    let outcome;
    try {
      const response = await fetch(server.base + path, init);
      const text = decoder.decode(await response.arrayBuffer());
      outcome = { answered: true, status: response.status, reason: response.statusText, text };
      // A failure the server did not foresee comes with its text as the body.
      if (response.status >= 500 && text.trim()) outcome.detail = text.trim().slice(0, 300);
      setConnection('up');
      if (response.status === 401) askForToken();
    } catch (failure) {
      outcome = { answered: false, status: 0, reason: '', text: '' };
      setConnection('down');
    }
    if (options.log !== false) addLog(method, path, outcome);
    return outcome;
  }

  // ---- Device grid ----------------------------------------------------------

  let gridText = null;
  let lastPollOutcome = null;
  let lastGoodPollAt = 0;

  function parseDeviceList(text) {
    const rows = [];
    for (const line of text.split(/\r\n|\r|\n/)) {
      if (line === '') continue;
      const cells = line.split(';');
      // Cells are not escaped: a ";" inside the last one stays in it.
      if (cells.length > COLUMNS.length) cells.splice(COLUMNS.length - 1, cells.length, cells.slice(COLUMNS.length - 1).join(';'));
      while (cells.length < COLUMNS.length) cells.push('');
      rows.push(cells);
    }
    return rows;
  }

  function updateClass(text) {
    if (text === 'Yes') return 'yes';
    if (text === 'No') return 'no';
    return text === '' ? '' : 'other';
  }

  function showDevices(text) {
    if (text === gridText) return;
    gridText = text;
    const rows = parseDeviceList(text);
    const body = document.createElement('tbody');
    for (const cells of rows) {
      const tr = document.createElement('tr');
      const kind = updateClass(cells[1]);
      if (kind) tr.className = kind;
      cells.forEach((cell, i) => {
        const td = document.createElement('td');
        td.textContent = cell;
        if (i === 1) td.className = 'update';
        tr.append(td);
      });
      body.append(tr);
    }
    $('devices').tBodies[0].replaceWith(body);
    $('devices-empty').hidden = rows.length > 0;
    $('devices-empty').textContent = lastGoodPollAt > 0
      ? 'No device in the grid: no device has said hello yet.'
      : 'No device list from the program yet.';
    $('device-count').textContent = rows.length === 1 ? '(1 device)' : '(' + rows.length + ' devices)';
  }

  function showPollState() {
    const parts = [];
    if (lastPollOutcome) {
      parts.push('GET /DeviceList.txt: ' + describe(lastPollOutcome) + ' at ' + clock(lastPollOutcome.at) + '.');
    }
    if (lastGoodPollAt > 0 && Date.now() - lastGoodPollAt > STALE_MS) {
      parts.push('The grid below is from ' + clock(new Date(lastGoodPollAt)) + '.');
    }
    $('device-poll').textContent = parts.join(' ');
  }

  async function pollDevices() {
    const outcome = await request('GET', '/DeviceList.txt', undefined, { log: false });
    outcome.at = new Date();
    // Each answer shows beside the grid; the log keeps the changes.
    if (!lastPollOutcome || describe(lastPollOutcome) !== describe(outcome)) {
      addLog('GET', '/DeviceList.txt', outcome);
    }
    lastPollOutcome = outcome;
    if (outcome.answered && outcome.status === 200) {
      if (lastGoodPollAt === 0) gridText = null;  // the empty-grid text changes
      lastGoodPollAt = Date.now();
      showDevices(outcome.text);
    }
    showPollState();
    setTimeout(pollDevices, outcome.answered ? POLL_MS : RETRY_MS);
  }

  // ---- Serial ports ---------------------------------------------------------

  let portListKnown = false;
  let portListAsking = false;

  async function askPortList() {
    portListAsking = true;
    $('port-refresh').disabled = true;
    $('port-list').textContent = 'asking the program (it tries every port)…';
    const outcome = await request('GET', '/System.txt');
    portListAsking = false;
    $('port-refresh').disabled = false;
    if (!outcome.answered) {
      $('port-list').textContent = 'unknown: no answer';
      return;
    }
    const text = outcome.text.replace(/[\r\n]+$/, '');
    const prefix = 'ComPortList=';
    if (outcome.status !== 200 || !text.startsWith(prefix)) {
      $('port-list').textContent = 'unknown: ' + describe(outcome);
      return;
    }
    portListKnown = true;
    const ports = text.slice(prefix.length).split(';').filter((p) => p !== '');
    $('port-list').textContent = ports.length ? ports.join(', ') : 'none';
    const choices = $('port-choices');
    choices.replaceChildren(...ports.map((p) => {
      const option = document.createElement('option');
      option.value = p;
      return option;
    }));
    if (!$('port-name').value && ports.length) $('port-name').value = ports[0];
  }

  // The program answers a port choice only once it has opened the port and
  // configured the dongle, which takes seconds: the page says it is waiting.
  async function usePort(event) {
    event.preventDefault();
    const status = $('port-status');
    const name = $('port-name').value.trim();
    if (name === '') {
      status.className = 'outcome refused';
      status.textContent = 'Type or choose a port name, for example COM3.';
      return;
    }
    if (!/^[\x20-\x7e]+$/.test(name)) {
      status.className = 'outcome refused';
      status.textContent = 'A port name is plain text, for example COM3.';
      return;
    }
    const form = $('port-form');
    for (const control of form.elements) control.disabled = true;
    const started = Date.now();
    const waiting = () => {
      const seconds = Math.floor((Date.now() - started) / 1000);
      status.className = 'outcome waiting';
      status.textContent = 'Waiting for the program: it opens ' + name + ' and configures the dongle… ' + seconds + ' s';
    };
    waiting();
    const timer = setInterval(waiting, 1000);
    const outcome = await request('POST', '/System.txt', 'DonglePort=' + formSafeText(name));
    clearInterval(timer);
    for (const control of form.elements) control.disabled = false;
    status.className = 'outcome ' + (outcome.answered && outcome.status === 200 ? 'ok' : 'refused');
    status.textContent = outcome.answered ? name + ': ' + describe(outcome) : 'No answer: the program was closed or is not running.';
  }

  // ---- Firmware and keys upload ---------------------------------------------

  function checkFirmwareName(name) {
    if (!/^[VvCc]/.test(name) || !/\.txt$/i.test(name)) {
      return 'The firmware file must be a plain firmware text named V… or C… and ending in .txt (for example ' +
             'V1.2.3.4_PROD.txt); "' + name + '" is not.';
    }
    return '';
  }

  function checkKeysName(name) {
    if (!/^ListeProduits_\d/.test(name) || !/\.txt$/i.test(name)) {
      return 'The keys file must be a product keys list named ListeProduits_ and a number, ending in .txt ' +
             '(for example ListeProduits_1.txt); "' + name + '" is not.';
    }
    return '';
  }

  async function upload(event) {
    event.preventDefault();
    const status = $('upload-status');
    const refuse = (text) => {
      status.className = 'outcome refused';
      status.textContent = text;
    };
    const firmware = $('firmware-file').files[0];
    const keys = $('keys-file').files[0];
    if (!firmware || !keys) return refuse('Choose a firmware file and a product keys list first.');
    const problem = checkFirmwareName(firmware.name) || checkKeysName(keys.name);
    if (problem) return refuse(problem);
    if (firmware.size === 0) return refuse('The firmware file ' + firmware.name + ' is empty.');
    if (keys.size === 0) return refuse('The keys file ' + keys.name + ' is empty.');

    const form = $('upload-form');
    for (const control of form.elements) control.disabled = true;
    try {
      let firmwareBytes, keysBytes;
      try {
        firmwareBytes = new Uint8Array(await firmware.arrayBuffer());
        keysBytes = new Uint8Array(await keys.arrayBuffer());
      } catch (failure) {
        return refuse('The files could not be read: ' + failure.message + ' Nothing was sent.');
      }
      status.className = 'outcome waiting';
      status.textContent = 'Sending ' + firmware.name + '…';
      const sent = await request('POST', '/' + encodeURIComponent(firmware.name), formSafeBytes(firmwareBytes));
      if (!sent.answered) return refuse('No answer: the program was closed or is not running.');
      if (sent.status !== 201) return refuse(firmware.name + ' was not taken: ' + describe(sent));
      status.textContent = 'Sending ' + keys.name + '; the program loads the firmware…';
      const loaded = await request('POST', '/' + encodeURIComponent(keys.name), formSafeBytes(keysBytes));
      if (!loaded.answered) return refuse('No answer: the program was closed or is not running.');
      status.className = 'outcome ' + (loaded.status === 200 ? 'ok' : 'refused');
      status.textContent = (loaded.status === 200 ? 'Loaded: ' : 'Not loaded: ') + describe(loaded);
    } finally {
      for (const control of form.elements) control.disabled = false;
    }
  }

  // ---- Quit -----------------------------------------------------------------

  async function quit() {
    if (!window.confirm('Close the Dorvane program? A transfer in progress stops with it.')) return;
    const status = $('quit-status');
    $('quit').disabled = true;
    status.className = 'outcome waiting';
    status.textContent = 'Asking the program to close…';
    const outcome = await request('POST', '/System.txt', 'Action=Quit');
    $('quit').disabled = false;
    if (outcome.answered && outcome.status === 200) {
      quitAccepted = true;
      status.className = 'outcome ok';
      status.textContent = describe(outcome) + ': the program is closing.';
    } else {
      status.className = 'outcome refused';
      status.textContent = outcome.answered ? describe(outcome) : 'No answer: the program was closed or is not running.';
    }
  }

  // ---- Start ----------------------------------------------------------------

  $('token-form').addEventListener('submit', useToken);
  $('port-form').addEventListener('submit', usePort);
  $('port-refresh').addEventListener('click', askPortList);
  $('upload-form').addEventListener('submit', upload);
  $('quit').addEventListener('click', quit);
  setInterval(showPollState, 1000);
  showConnection();
  showDevices('');
  pollDevices();
})();
