// Pooled panel: builds, validates, starts, observes, stops and exports a
// pooled scale run. Status comes only from the frames the page hands over.
(function (root) {
  'use strict';

  const MAX_ITEMS = 512;
  const MAX_BYTES = 8388608;
  const PAGE_ROWS = 32;

  function isObj(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function isCount(v) { return typeof v === 'number' && Number.isFinite(v) && v >= 0; }
  function isInt(v, lo, hi) { return Number.isInteger(v) && v >= lo && v <= hi; }
  function orNullString(v) { return v === null || typeof v === 'string'; }

  function rowSupported(r) {
    return isObj(r) && typeof r.id === 'string' && r.id !== '' &&
      ['running', 'cancelled', 'analysis_finished', 'stale'].every((k) => typeof r[k] === 'boolean') &&
      ['generated_packets', 'intended_packets', 'deadline_misses', 'analysis_dropped_packets', 'submitted_packets',
        'send_errors', 'packet_validation_errors'].every((k) => isCount(r[k])) &&
      orNullString(r.error) && orNullString(r.analysis_error) && isObj(r.pooled) &&
      ['unsubmitted_discarded', 'partial_batch_suffixes', 'syscall_errors'].every((k) => isCount(r.pooled[k]));
  }

  // The pooled status contract the panel understands.
  function statusSupported(p) {
    if (!isObj(p) || !['running', 'stopping', 'completed'].includes(p.phase)) return false;
    if (p.active !== (p.phase !== 'completed') || !isCount(p.elapsed_ms)) return false;
    const o = p.options;
    if (!isObj(o) || typeof o.verify_output !== 'boolean' || !isInt(o.workers, 1, 4)) return false;
    if (o.verify_output ? !isInt(o.analysis_workers, 1, 4) : o.analysis_workers !== 0) return false;
    if (!Array.isArray(p.items) || p.items.length < 1 || p.items.length > MAX_ITEMS || !p.items.every(rowSupported)) return false;
    if (!Array.isArray(p.worker_errors) || !p.worker_errors.every((e) => typeof e === 'string')) return false;
    return p.selected === null || isObj(p.selected);
  }

  function utf8Length(text) {
    if (typeof TextEncoder === 'function') return new TextEncoder().encode(text).length;
    return unescape(encodeURIComponent(text)).length;
  }

  // Reads the draft text and options into the command arguments, or a problem.
  function readDraft(text, opts) {
    if (!text || !text.trim()) return { problem: 'Build or paste a pooled media workload.' };
    if (text.length > MAX_BYTES || utf8Length(text) > MAX_BYTES) return { problem: 'Pooled input exceeds the 8 MiB limit.' };
    let w;
    try {
      w = JSON.parse(text);
    } catch (err) {
      return { problem: String(err && err.message ? err.message : err) };
    }
    if (!isObj(w) || typeof w.name !== 'string' || w.mode !== 'concurrent' || !Array.isArray(w.items) ||
        w.items.length < 1 || w.items.length > MAX_ITEMS) {
      return { problem: 'Use a named concurrent workload with 1–512 media items.' };
    }
    for (const it of w.items) {
      if (!isObj(it) || typeof it.id !== 'string' || it.start_ms !== 0 || !isObj(it.test) ||
          it.test.kind !== 'media' || !isObj(it.test.profile)) {
        return { problem: 'Pooled items require IDs, zero start offsets and media profiles. PTP and scheduled starts use the ordinary workload.', workload: w };
      }
    }
    if (!isInt(opts.workers, 1, 4) || (opts.verifyOutput && !isInt(opts.analysisWorkers, 1, 4))) {
      return { problem: 'Choose 1–4 TX workers and, only when verification is requested, 1–4 analysis workers.', workload: w };
    }
    const args = {
      workload: w,
      workers: opts.workers,
      verifyOutput: !!opts.verifyOutput,
      analysisWorkers: opts.verifyOutput ? opts.analysisWorkers : 0,
      timingDiagnostics: !!opts.timingDiagnostics,
    };
    return { problem: '', workload: w, args, key: JSON.stringify(args) };
  }

  // Copies of the single-test draft with stepped SSRCs and ports.
  function buildDraft(profile, copies, ssrcStep, portStep) {
    if (!isInt(copies, 1, MAX_ITEMS) || !Number.isInteger(ssrcStep) || ssrcStep < 1 || !isInt(portStep, 1, 65535)) {
      return { problem: 'Use 1–512 copies and positive integer SSRC/UDP port increments.' };
    }
    const items = [];
    for (let i = 0; i < copies; i++) {
      const p = JSON.parse(JSON.stringify(profile));
      p.name = String(profile.name) + ' ' + (i + 1);
      p.ssrc = profile.ssrc + i * ssrcStep;
      if (!(p.ssrc <= 4294967295)) return { problem: 'SSRC increment exceeds the 32-bit limit.' };
      p.allow_external = false;
      for (const leg of Array.isArray(p.legs) ? p.legs : []) {
        leg.port = leg.port + i * portStep;
        if (!(leg.port <= 65535)) return { problem: 'UDP port increment exceeds 65535.' };
      }
      items.push({ id: 'stream-' + (i + 1), start_ms: 0, test: { kind: 'media', profile: p } });
    }
    return { problem: '', workload: { name: 'Pooled test', mode: 'concurrent', items } };
  }

  function rowState(r, verify) {
    if (r.stale) return 'Stale observation';
    if (r.running) return r.send_errors ? 'Sending with errors' : 'Sending';
    if (r.error || r.analysis_error || r.send_errors || r.packet_validation_errors) return 'Error reported';
    if (verify && !r.analysis_finished) return 'Verification settling';
    if (r.cancelled) return 'Stopped';
    return 'Finished';
  }

  function rowCells(r, verify) {
    return [
      r.id,
      rowState(r, verify),
      r.generated_packets + ' / ' + r.intended_packets,
      r.submitted_packets + ' submitted · ' + r.send_errors + ' errors',
      r.deadline_misses + ' deadline misses · ' + r.pooled.unsubmitted_discarded + ' unsubmitted discarded' +
        (r.stale ? ' · stale observation' : ''),
    ];
  }

  function sum(items, f) { return items.reduce((s, r) => s + f(r), 0); }

  function failureCount(p) {
    return sum(p.items, (r) => r.send_errors + r.packet_validation_errors + (r.error ? 1 : 0) + (r.analysis_error ? 1 : 0)) +
      p.worker_errors.length;
  }

  function summaryLine(p) {
    const o = p.options;
    const tx = isInt(p.actual_tx_workers, 0, 64) ? p.actual_tx_workers : o.workers;
    const an = isInt(p.actual_analysis_workers, 0, 64) ? p.actual_analysis_workers : o.analysis_workers;
    const stale = p.items.filter((r) => r.stale).length;
    const timing = 'Timing diagnostics ' + (p.timing_diagnostics_enabled === true ? 'collected' : 'not collected') +
      (p.timing_diagnostics_supported === false ? ' (not supported by the native side)' : '');
    return p.items.length + ' streams · ' + tx + ' TX workers / ' + an + ' analysis workers · ' +
      (o.verify_output ? 'Explicit output verification' : 'Generation-only; verification not requested') + ' · ' +
      (p.elapsed_ms / 1000).toFixed(2) + 's session/collection wall time (not active TX duration) · ' +
      sum(p.items, (r) => r.generated_packets) + ' generated packets / ' + sum(p.items, (r) => r.submitted_packets) +
      ' UDP submissions · ' + sum(p.items, (r) => r.send_errors) + ' submit errors / ' +
      sum(p.items, (r) => r.packet_validation_errors) + ' pre-send errors · ' + stale + ' stale rows · ' + timing + ' · ' +
      (typeof p.evidence === 'string' && p.evidence ? p.evidence : 'Local sender evidence only; receiver delivery is not measured.') +
      ' · Worker failures: ' + (p.worker_errors.length ? p.worker_errors.join(' | ') : 'none');
  }

  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  // options: document, container, invoke (direct), command(name, args) (the
  // counted wrapper), context() → {busy, anotherTestActive, editorExists, draft()},
  // message(text), onChange().
  function createTestPoolPanel(options) {
    const doc = options.document;
    const invoke = options.invoke;
    const command = options.command;
    const context = options.context;
    const message = options.message || function () {};
    const onChange = options.onChange || function () {};
    const editors = options.editors || {};
    const returnFocus = typeof editors.returnFocus === 'function' ? editors.returnFocus : function () { return true; };
    let closed = false;
    let epoch = 0;
    let cache = null; // {source, result}
    let validatedKey = null;
    let validationError = '';
    let validating = false;
    let starting = false;
    let awaitingFrame = false;
    let exporting = false;
    let status = null;
    let supported = false;
    let observed = false;
    let page = 0;
    let rowIds = '';
    let rowEls = [];
    // The Inspect button that had focus when its command disabled it.
    let refocus = null;

    function el(tag, cls, text, parent) {
      const e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined && text !== null) e.textContent = text;
      if (parent) parent.appendChild(e);
      return e;
    }
    let uid = 0;
    function input(parent, label, type, value, attrs) {
      const wrap = el('label', type === 'checkbox' ? 'check' : 'field', null, parent);
      const i = el('input', null, null, null);
      i.type = type;
      i.id = 'pool-field-' + (++uid);
      if (type === 'checkbox') { i.checked = !!value; wrap.appendChild(i); el('span', null, label, wrap); } else {
        el('span', null, label, wrap);
        i.value = String(value);
        wrap.appendChild(i);
      }
      for (const [k, v] of Object.entries(attrs || {})) i.setAttribute(k, String(v));
      return i;
    }
    function button(parent, text, cls) {
      const b = el('button', cls || null, text, parent);
      b.type = 'button';
      return b;
    }

    const card = el('section', 'card pool', null, options.container);
    el('div', 'eyebrow', 'EXPLICIT CONCURRENT MEDIA · UP TO 512 PROFILES', card);
    el('h2', null, 'Pooled scale test', card);
    el('p', 'note', 'A pooled run sends every item of one concurrent workload from a fixed set of transmit workers. It is separate from the single test and the eight-item workload; nothing is sent until Start.', card);
    const buildBox = el('details', null, null, card);
    el('summary', null, 'Build a draft from the single-test profile', buildBox);
    const buildRow = el('div', 'field-grid', null, buildBox);
    const copiesIn = input(buildRow, 'Copies', 'number', 1, { min: 1, max: 512, step: 1 });
    const ssrcIn = input(buildRow, 'SSRC increment', 'number', 1, { min: 1, step: 1 });
    const portIn = input(buildRow, 'UDP port increment', 'number', 4, { min: 1, max: 65535, step: 1 });
    const buildBtn = button(buildBox, 'Build pooled draft');
    buildBtn.id = 'pool-build';
    const textWrap = el('label', 'field wide', null, card);
    el('span', null, 'Pooled workload JSON', textWrap);
    const text = el('textarea', 'mono', null, textWrap);
    text.id = 'pool-json';
    text.rows = 10;
    text.maxLength = MAX_BYTES;
    text.spellcheck = false;
    const authorize = input(card, 'Authorize bounded external destinations in this pooled draft', 'checkbox', false);
    const optRow = el('div', 'field-grid', null, card);
    const workersIn = input(optRow, 'TX workers', 'number', 4, { min: 1, max: 4, step: 1 });
    const analysisIn = input(optRow, 'Analysis workers · opt-in only', 'number', 4, { min: 1, max: 4, step: 1 });
    const verifyIn = input(card, 'Verify output (extra CPU: packet checks and DSP)', 'checkbox', false);
    const timingIn = input(card, 'Collect timing diagnostics (Linux only; native validation required)', 'checkbox', false);
    const validationLine = el('p', 'line note', '', card);
    validationLine.id = 'pool-validation';
    const actions = el('div', 'button-row', null, card);
    const validateBtn = button(actions, 'Validate pooled plan');
    validateBtn.id = 'pool-validate';
    const startBtn = button(actions, 'Start pooled run', 'primary');
    startBtn.id = 'pool-start';
    const exportBtn = button(actions, 'Export final pooled JSON');
    exportBtn.id = 'pool-export';
    el('h3', null, 'Actual pooled run', card);
    const statusLine = el('p', 'line', 'No pooled run yet.', card);
    statusLine.id = 'pool-status';
    statusLine.setAttribute('aria-live', 'polite');
    const summary = el('p', 'line note', '', card);
    summary.id = 'pool-summary';
    const pager = el('div', 'button-row pager', null, card);
    const prevBtn = button(pager, 'Previous items');
    const pageLabel = el('span', 'muted', 'No pooled items observed.', pager);
    pageLabel.id = 'pool-page';
    const nextBtn = button(pager, 'Next items');
    const tableWrap = el('div', 'table-wrap', null, card);
    const table = el('table', 'pool-table', null, tableWrap);
    table.id = 'pool-table';
    const headRow = el('tr', null, null, el('thead', null, null, table));
    for (const h of ['Item', 'State', 'Generated / intended', 'UDP submission', 'Timing / pressure', 'Actions']) el('th', null, h, headRow);
    const body = el('tbody', null, null, table);
    const selBox = el('details', null, null, card);
    el('summary', null, 'Selected item · retained native evidence', selBox);
    const selected = el('pre', 'evidence scroll', 'No retained selected-item evidence.', selBox);
    selected.id = 'pool-selected';

    function num(i) { return i.value.trim() === '' ? NaN : Number(i.value); }

    function current() {
      const opts = { workers: num(workersIn), verifyOutput: verifyIn.checked, analysisWorkers: num(analysisIn), timingDiagnostics: timingIn.checked };
      const source = text.value + '\u0000' + JSON.stringify(opts);
      if (!cache || cache.source !== source) cache = { source, result: readDraft(text.value, opts) };
      return cache.result;
    }

    function edited() {
      epoch++;
      validatedKey = null;
      validationError = '';
      changed();
    }

    function supportedStatus() { return observed && supported ? status : null; }
    function isActive() {
      return starting || awaitingFrame || (observed && status !== null && !supported) || !!(supportedStatus() && status.active);
    }
    function isBusy() { return starting || exporting; }

    function renderRows(p) {
      const items = p ? p.items : [];
      const pages = Math.max(1, Math.ceil(items.length / PAGE_ROWS));
      page = Math.min(page, pages - 1);
      const first = page * PAGE_ROWS;
      const visible = items.slice(first, first + PAGE_ROWS);
      pageLabel.textContent = items.length ? 'Items ' + (first + 1) + '–' + (first + visible.length) + ' of ' + items.length : 'No pooled items observed.';
      prevBtn.disabled = page === 0;
      nextBtn.disabled = page >= pages - 1;
      const ids = JSON.stringify(visible.map((r) => r.id));
      if (ids !== rowIds) {
        rowIds = ids;
        body.replaceChildren();
        rowEls = visible.map((r) => {
          const tr = el('tr', null, null, body);
          const cells = [0, 1, 2, 3, 4].map(() => el('td', null, '', tr));
          const act = el('div', 'row-actions', null, el('td', null, null, tr));
          const stop = button(act, 'Stop item');
          const inspect = button(act, 'Inspect');
          stop.setAttribute('aria-label', 'Stop item ' + r.id);
          inspect.setAttribute('aria-label', 'Inspect ' + r.id);
          const id = r.id;
          stop.addEventListener('click', () => { stopItem(id); });
          inspect.addEventListener('click', () => {
            if (doc.activeElement === inspect) refocus = { id, button: inspect };
            inspectItem(id);
          });
          return { id, cells, stop, inspect };
        });
      }
      const ctx = context();
      visible.forEach((r, i) => {
        const row = rowEls[i];
        rowCells(r, p.options.verify_output).forEach((t, k) => { if (row.cells[k].textContent !== t) row.cells[k].textContent = t; });
        row.stop.disabled = !p.active;
        row.inspect.disabled = !!ctx.busy;
      });
      if (refocus) {
        const id = refocus.id;
        const rebuilt = () => { const row = rowEls.find((r) => r.id === id); return row ? row.inspect : null; };
        if (returnFocus([refocus.button, rebuilt], true)) refocus = null;
      }
    }

    function refresh() {
      if (closed) return;
      const ctx = context();
      const draft = current();
      const p = supportedStatus();
      const items = draft.workload && Array.isArray(draft.workload.items) ? draft.workload.items : [];
      authorize.checked = items.length > 0 && items.every((it) => isObj(it) && isObj(it.test) && isObj(it.test.profile) && it.test.profile.allow_external === true);
      analysisIn.disabled = !verifyIn.checked;
      const validated = !draft.problem && validatedKey === draft.key;
      if (validating) validationLine.textContent = 'Validating the captured plan; no traffic is started.';
      else if (validationError) validationLine.textContent = validationError;
      else if (draft.problem) validationLine.textContent = draft.problem;
      else validationLine.textContent = validated
        ? 'Current draft validated. Start checks it again natively and opens the selected sources explicitly.'
        : 'Validate this draft and execution options before Start.';
      validateBtn.disabled = validating || starting || !!ctx.busy || !!draft.problem;
      startBtn.disabled = !!ctx.busy || !!(ctx.anotherTestActive || ctx.otherActive) || isActive() || validating || exporting || !!draft.problem || !validated;
      exportBtn.disabled = !(p && p.phase === 'completed' && !p.active) || exporting || !!ctx.busy;
      buildBtn.disabled = !ctx.editorExists;

      let line;
      if (starting) line = 'Pooled Start pending';
      else if (awaitingFrame) line = 'Start accepted; waiting for current native state. Stop remains available.';
      else if (observed && status !== null && !supported) line = 'Pooled state unsupported; Stop remains available';
      else if (!p) line = 'No pooled run yet';
      else if (p.active) line = p.phase === 'stopping' ? 'Stopping pooled run; workers are settling' : 'Pooled run active';
      else line = 'Pooled run finished' + (failureCount(p) ? ' with reported failures' : '') + '. Completion is not receiver success.';
      statusLine.textContent = line;
      if (p) {
        summary.textContent = summaryLine(p);
        selected.textContent = p.selected ? JSON.stringify(p.selected, null, 2) : 'No retained selected-item evidence.';
      } else {
        summary.textContent = 'A pooled run is separate from the single test and eight-item workload. Fixed worker counts and technical limits are not achieved capacity claims.';
        selected.textContent = 'No retained selected-item evidence.';
      }
      renderRows(p);
    }

    function changed() { refresh(); onChange(); }

    function writeDraft(workload) {
      text.value = JSON.stringify(workload, null, 2);
      edited();
    }

    function build() {
      if (closed) return;
      const ctx = context();
      if (!ctx.editorExists) return;
      const r = buildDraft(ctx.draft(), num(copiesIn), num(ssrcIn), num(portIn));
      if (r.problem) { message(r.problem); return; }
      writeDraft(r.workload);
      message('Built ' + r.workload.items.length + ' pooled draft items, with explicit SSRC/port increments. External authorization is off; review targets before authorizing and validating. No traffic started.');
    }

    function setAuthorization() {
      const wanted = authorize.checked;
      const draft = current();
      const items = draft.workload && Array.isArray(draft.workload.items) ? draft.workload.items : null;
      if (!items || !items.every((it) => isObj(it) && isObj(it.test) && isObj(it.test.profile))) {
        message(draft.problem || 'Build or paste a pooled media workload.');
        refresh();
        return;
      }
      const w = JSON.parse(JSON.stringify(draft.workload));
      for (const it of w.items) it.test.profile.allow_external = wanted;
      writeDraft(w);
      message('Updated only the pooled draft authorization. Review all targets and Validate before Start.');
    }

    async function validate() {
      if (closed || validateBtn.disabled) return;
      const draft = current();
      const args = draft.args;
      const mine = epoch;
      validating = true;
      validationError = '';
      changed();
      try {
        const a = await invoke('pool_validate', args);
        if (closed) return;
        if (!isObj(a) || a.items !== args.workload.items.length || a.workers !== args.workers ||
            a.analysis_workers !== args.analysisWorkers || a.verification_enabled !== args.verifyOutput ||
            a.timing_diagnostics !== args.timingDiagnostics) {
          throw new Error('Native validation response does not match this pooled plan.');
        }
        if (mine !== epoch) {
          message('Earlier pooled plan validated; newer edits still need validation.');
        } else {
          validatedKey = draft.key;
          message(typeof a.evidence === 'string' && a.evidence ? a.evidence : 'Pooled configuration validated without starting traffic.');
        }
      } catch (err) {
        if (closed) return;
        if (mine === epoch) validationError = errorText(err);
        message(errorText(err));
      } finally {
        validating = false;
        if (!closed) changed();
      }
    }

    async function start() {
      if (closed || startBtn.disabled) return;
      const args = current().args;
      starting = true;
      changed();
      try {
        await command('pool_start', args);
        if (closed) return;
        awaitingFrame = true;
        message('Pooled Start requested. Native state reports the actual run; this does not start or change the ordinary workload.');
      } catch (err) {
        if (!closed) message(errorText(err));
      } finally {
        starting = false;
        if (!closed) changed();
      }
    }

    async function run(name, args, done) {
      try {
        await command(name, args);
        if (!closed && done) message(done);
      } catch (err) {
        if (!closed) message(errorText(err));
      } finally {
        if (!closed) changed();
      }
    }

    function stopAll() { return run('pool_stop', { id: null }, 'Stop pooled run requested. Final export waits for native worker completion.'); }
    function stopItem(id) { return run('pool_stop', { id }, 'Stop requested for pooled item ' + id + '. Peers remain independent.'); }
    function inspectItem(id) {
      if (context().busy) return;
      selBox.open = true;
      run('pool_select', { id }, null);
    }

    async function exportRun() {
      if (closed || exportBtn.disabled) return;
      // The export itself raises the native generation, so a frame may arrive
      // before the answer; only a changed pool status means the file can differ.
      const before = JSON.stringify(status);
      exporting = true;
      changed();
      try {
        const path = await invoke('pool_export');
        if (closed) return;
        if (JSON.stringify(status) !== before) message('Earlier pooled export completed; verify the retained run in the file: ' + path);
        else message('Exported pooled JSON: ' + path);
      } catch (err) {
        if (!closed) message('Pooled export failed: ' + errorText(err));
      } finally {
        exporting = false;
        if (!closed) changed();
      }
    }

    buildBtn.addEventListener('click', build);
    authorize.addEventListener('change', setAuthorization);
    text.addEventListener('input', edited);
    for (const i of [workersIn, analysisIn]) i.addEventListener('input', edited);
    for (const i of [verifyIn, timingIn]) i.addEventListener('change', edited);
    validateBtn.addEventListener('click', () => { validate(); });
    startBtn.addEventListener('click', () => { start(); });
    exportBtn.addEventListener('click', () => { exportRun(); });
    prevBtn.addEventListener('click', () => { page = Math.max(0, page - 1); refresh(); });
    nextBtn.addEventListener('click', () => { page++; refresh(); });

    refresh();
    return {
      refresh,
      isActive,
      isBusy,
      observe(pool) {
        if (closed) return;
        observed = true;
        status = pool === undefined ? null : pool;
        supported = status === null || statusSupported(status);
        if (status !== null) awaitingFrame = false;
        refresh();
      },
      stop: stopAll,
      close() { closed = true; },
    };
  }

  createTestPoolPanel.readDraft = readDraft;
  createTestPoolPanel.buildDraft = buildDraft;
  createTestPoolPanel.statusSupported = statusSupported;
  createTestPoolPanel.rowState = rowState;
  root.createTestPoolPanel = createTestPoolPanel;
})(typeof window !== 'undefined' ? window : globalThis);
