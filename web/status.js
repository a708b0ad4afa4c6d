// The transfer on the supervising page: follows the program's GET
// /Status.json (state and countdown, the broadcast's progress, the time
// left, each device's step and outcome, which transfer the results
// describe) and offers the window's Hot Start, Give Up and Clean. Polls
// faster while a transfer is pending or running, backs off while the program
// is slow to answer or does not answer, and says plainly when it stopped
// answering. Loaded after app.js, which has set the program's address.
'use strict';

(function () {
  const ACTIVE_MS = 500;     // while counting down or transferring
  const IDLE_MS = 1500;      // while idle
  const MAX_MS = 10000;      // the longest wait between two polls
  const SLOW_MS = 400;       // an answer slower than this: the program is busy
  const TIMEOUT_MS = 5000;   // no answer within this: it does not answer

  const $ = (id) => document.getElementById(id);
  // The token the page was given, if the program asks for one.
  const authorization = () => (window.dorvaneAuthorization ? window.dorvaneAuthorization() : {});
  const base = ($('server-address').textContent || 'http://127.0.0.1:56700/').replace(/\/$/, '');

  const STATE_TEXT = {
    idle: 'Idle: waiting for devices',
    countdown: 'Counting down',
    download: 'Downloading firmware',
    programming: 'Programming parameters',
  };
  // Each device's step in the order of the protocol.
  const STEP_ORDER = ['waiting', 'HER', 'HES', 'GWR', 'HFL', 'HPD', 'PMR', 'PWR', 'PIN', 'done'];

  // ---- The section --------------------------------------------------------

  const section = document.createElement('section');
  section.id = 'transfer-section';
  section.innerHTML = `
    <h2>Transfer <span id="transfer-state" class="state" data-state="unknown">not known yet</span></h2>
    <p id="transfer-poll" class="banner" role="status" hidden></p>
    <div class="transfer-top">
      <div class="transfer-progress">
        <label for="broadcast">Broadcast</label>
        <progress id="broadcast" max="1" value="0"></progress>
        <span id="broadcast-text">–</span>
      </div>
      <div>Time left: <strong id="estimate">–</strong></div>
      <div id="transfer-counts" class="note"></div>
      <div class="transfer-actions">
        <button type="button" id="action-start">Start now</button>
        <button type="button" id="action-giveup">Give up</button>
        <button type="button" id="action-clean">Clean</button>
      </div>
    </div>
    <p id="image-text" class="note"></p>
    <p id="action-status" class="outcome" role="status"></p>
    <div class="grid-frame">
      <table id="transfer-devices">
        <thead><tr><th>Address</th><th>Step</th><th>Missing frames</th><th>Sent again</th><th>Outcome</th></tr></thead>
        <tbody></tbody>
      </table>
      <p id="transfer-empty" class="empty">No device in a transfer yet.</p>
    </div>
    <p id="results-text" class="note"></p>`;
  const anchor = $('devices-section');
  anchor.parentNode.insertBefore(section, anchor);

  // ---- Showing a status document -----------------------------------------

  function seconds(total) {
    if (total === null || total === undefined) return '–';
    const m = Math.floor(total / 60);
    const s = total % 60;
    return (m > 0 ? m + ' min ' : '') + String(s).padStart(m > 0 ? 2 : 1, '0') + ' s';
  }

  function deviceClass(d) {
    if (d.outcome === 'launched' || d.outcome === 'configured') return 'done';
    if (d.outcome === 'dropped') return 'dropped';
    if (d.outcome) return 'other';
    return 'running';
  }

  function show(s) {
    const state = $('transfer-state');
    state.dataset.state = s.state;
    let text = STATE_TEXT[s.state] || s.state;
    if (s.state === 'countdown') text += ': starts in ' + seconds(s.countdownSeconds);
    if (s.step) text += ' (' + s.step + ')';
    state.textContent = text;

    const b = s.broadcast;
    const bar = $('broadcast');
    bar.max = Math.max(1, b.frames);
    bar.value = Math.min(b.framesSent, b.frames);
    $('broadcast-text').textContent = b.frames
      ? b.framesSent + ' of ' + b.frames + ' frames' + (b.framesSentAgain ? ', ' + b.framesSentAgain + ' sent again' : '')
      : 'no image loaded';
    $('estimate').textContent = s.estimateSeconds === null ? '–' : 'about ' + seconds(s.estimateSeconds);

    const c = s.devices;
    $('transfer-counts').textContent = c.admitted + ' admitted, ' + c.inProgress + ' in progress, ' + c.done +
      ' done, ' + c.dropped + ' dropped' + (c.givenUp ? ', ' + c.givenUp + ' given up' : '') +
      (c.notReached ? ', ' + c.notReached + ' not reached' : '');
    $('image-text').textContent = s.image
      ? 'Loaded: ' + s.image.product + ' ' + s.image.version + ' (' + s.image.kind + ', ' + s.image.blocks + ' blocks' +
        (s.image.configuration !== null ? ', configuration ' + s.image.configuration : '') + ')'
      : 'No firmware loaded.';

    const body = $('transfer-devices').tBodies[0];
    const rows = s.deviceList.map((d) => {
      const tr = document.createElement('tr');
      tr.className = deviceClass(d);
      tr.dataset.address = d.address;
      const outcome = d.outcome ? d.outcome + (d.outcome === 'dropped' ? ' at ' + d.droppedAt + ': ' + d.reason : '') : '';
      for (const value of ['0x' + d.address, d.step, d.framesMissing, d.framesSentAgain, outcome]) {
        const td = document.createElement('td');
        td.textContent = String(value);
        tr.append(td);
      }
      return tr;
    });
    body.replaceChildren(...rows);
    $('transfer-empty').hidden = rows.length > 0;

    const r = s.results;
    const results = $('results-text');
    results.replaceChildren();
    if (r.transfer === 0) {
      results.textContent = 'No transfer since the program started.';
    } else {
      results.append((r.complete ? 'Results of the transfer started ' : 'Results so far of the transfer started ') +
                     r.start + (r.end ? ', ended ' + r.end : '') + ': ');
      const link = document.createElement('a');
      link.href = base + '/Results.csv';
      link.textContent = 'Results.csv';
      results.append(link);
    }

    $('action-start').disabled = s.state !== 'countdown';
    $('action-giveup').disabled = s.state === 'idle';
    $('action-clean').disabled = s.state !== 'idle';
  }

  // ---- Polling --------------------------------------------------------------

  let wait = IDLE_MS;
  let lastGood = null;  // when the last status came
  let failures = 0;

  function showPoll(text, error) {
    const p = $('transfer-poll');
    p.hidden = !text;
    p.textContent = text || '';
    p.classList.toggle('error', !!error);
    section.dataset.answering = error ? 'no' : 'yes';
  }

  async function poll() {
    const started = Date.now();
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), TIMEOUT_MS);
    try {
      const response = await fetch(base + '/Status.json',
                                   { cache: 'no-store', headers: authorization(), signal: controller.signal });
      if (!response.ok) throw new Error('answered ' + response.status + ' ' + response.statusText);
      const s = await response.json();
      show(s);
      lastGood = new Date();
      failures = 0;
      const took = Date.now() - started;
      const normal = s.state === 'idle' ? IDLE_MS : ACTIVE_MS;
      // A slow answer means a busy program: ask less often until it is quick again.
      wait = took > SLOW_MS ? Math.min(MAX_MS, Math.max(wait * 2, normal)) : normal;
      showPoll(took > SLOW_MS ? 'The program is busy (its status took ' + took + ' ms): asking every ' +
               (wait / 1000).toFixed(1) + ' s.' : '', false);
    } catch (error) {
      ++failures;
      wait = Math.min(MAX_MS, IDLE_MS * 2 ** failures);
      showPoll('The program stopped answering' +
               (lastGood ? ' at ' + lastGood.toTimeString().slice(0, 8) + '; what is shown is from then' : '') +
               '. Asking again in ' + Math.round(wait / 1000) + ' s.', true);
      $('transfer-state').dataset.state = 'unknown';
      $('transfer-state').textContent = 'not known: no answer';
      for (const id of ['action-start', 'action-giveup', 'action-clean']) $(id).disabled = true;
    } finally {
      clearTimeout(timer);
      setTimeout(poll, wait);
    }
  }

  // ---- The buttons ----------------------------------------------------------

  async function action(name) {
    const status = $('action-status');
    status.className = 'outcome waiting';
    status.textContent = name + ': asking…';
    try {
      const response = await fetch(base + '/System.txt', {
        method: 'POST',
        headers: Object.assign({ 'Content-Type': 'text/plain' }, authorization()),
        body: 'Action=' + name,
      });
      status.className = 'outcome ' + (response.ok ? 'ok' : 'refused');
      status.textContent = name + ': ' + response.status + ' ' + response.statusText;
      status.dataset.time = new Date().toTimeString().slice(0, 8);
    } catch (error) {
      status.className = 'outcome refused';
      status.textContent = name + ': no answer: the program was closed or is not running';
    }
    wait = ACTIVE_MS;
  }

  $('action-start').addEventListener('click', () => action('Start'));
  $('action-giveup').addEventListener('click', () => {
    if (window.confirm('Are you really sure, you want to abort ?')) action('GiveUp');
  });
  $('action-clean').addEventListener('click', () => action('Clean'));

  window.dorvaneStepOrder = STEP_ORDER;
  poll();
})();
