import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScript, plain } from './support/load.mjs';
import { FakeDocument, settle } from './support/fake_dom.mjs';

const factory = loadScript('pool.js', 'createTestPoolPanel');

function profile() {
  return { name: 'Stereo reference', ssrc: 4294967000, allow_external: false,
    legs: [{ enabled: true, port: 5004 }, { enabled: false, port: 65000 }] };
}
function item(i, over = {}) { return { id: 'stream-' + i, start_ms: 0, test: { kind: 'media', profile: profile() }, ...over }; }
function draft(n, over = {}) { return { name: 'Pooled test', mode: 'concurrent', items: Array.from({ length: n }, (_, i) => item(i + 1)), ...over }; }
const OPTS = { workers: 4, verifyOutput: false, analysisWorkers: 4, timingDiagnostics: false };

test('pooled drafts are refused before any command', () => {
  const shape = 'Use a named concurrent workload with 1–512 media items.';
  const items = 'Pooled items require IDs, zero start offsets and media profiles. PTP and scheduled starts use the ordinary workload.';
  const workers = 'Choose 1–4 TX workers and, only when verification is requested, 1–4 analysis workers.';
  const cases = [
    ['', OPTS, 'Build or paste a pooled media workload.'],
    [JSON.stringify(draft(513)), OPTS, shape],
    [JSON.stringify(draft(0)), OPTS, shape],
    [JSON.stringify(draft(1, { mode: 'manual' })), OPTS, shape],
    [JSON.stringify({ ...draft(2), items: [item(1), item(2, { start_ms: 5 })] }), OPTS, items],
    [JSON.stringify({ ...draft(1), items: [{ id: 'p', start_ms: 0, test: { kind: 'ptp-replay' } }] }), OPTS, items],
    [JSON.stringify(draft(1)), { ...OPTS, workers: 5 }, workers],
    [JSON.stringify(draft(1)), { ...OPTS, verifyOutput: true, analysisWorkers: 0 }, workers],
    ['x'.repeat(8388609), OPTS, 'Pooled input exceeds the 8 MiB limit.'],
  ];
  for (const [text, opts, want] of cases) assert.equal(factory.readDraft(text, opts).problem, want, text.slice(0, 80));
  assert.match(factory.readDraft('{"name":', OPTS).problem, /JSON/);
  // Three-byte characters count as UTF-8 bytes.
  assert.equal(factory.readDraft('"' + '€'.repeat(2796203) + '"', OPTS).problem, 'Pooled input exceeds the 8 MiB limit.');
  const ok = factory.readDraft(JSON.stringify(draft(512)), { ...OPTS, analysisWorkers: 3 });
  assert.equal(ok.problem, '');
  assert.deepEqual(Object.keys(ok.args), ['workload', 'workers', 'verifyOutput', 'analysisWorkers', 'timingDiagnostics']);
  assert.equal(ok.args.analysisWorkers, 0);
});

test('building copies steps SSRC and ports and refuses overflows', () => {
  const p = profile();
  p.ssrc = 1;
  const built = factory.buildDraft(p, 3, 10, 4);
  assert.deepEqual(plain(built.workload.items.map((i) => [i.id, i.start_ms, i.test.profile.name, i.test.profile.ssrc, i.test.profile.legs.map((l) => l.port)])),
    [['stream-1', 0, 'Stereo reference 1', 1, [5004, 65000]], ['stream-2', 0, 'Stereo reference 2', 11, [5008, 65004]], ['stream-3', 0, 'Stereo reference 3', 21, [5012, 65008]]]);
  assert.equal(factory.buildDraft(profile(), 512, 1, 1).problem, 'SSRC increment exceeds the 32-bit limit.');
  assert.equal(factory.buildDraft(p, 512, 1, 200).problem, 'UDP port increment exceeds 65535.');
  assert.equal(factory.buildDraft(p, 513, 1, 1).problem, 'Use 1–512 copies and positive integer SSRC/UDP port increments.');
  assert.equal(factory.buildDraft(p, 2, 0, 1).problem, 'Use 1–512 copies and positive integer SSRC/UDP port increments.');
});

function row(id, over = {}) {
  return { analysis_dropped_packets: 0, analysis_error: null, analysis_finished: false, cancelled: false, deadline_misses: 0, error: null,
    generated_packets: 10, id, intended_packets: 10, packet_validation_errors: 0,
    pooled: { partial_batch_suffixes: 0, syscall_errors: 0, unsubmitted_discarded: 0 }, running: false, send_errors: 0, stale: false,
    submitted_packets: 10, ...over };
}
function status(over = {}) {
  return { active: false, actual_analysis_workers: 0, actual_tx_workers: 4, elapsed_ms: 1500, evidence: 'Generation-only evidence.',
    items: [row('stream-1'), row('stream-2'), row('stream-3')], options: { analysis_workers: 0, verify_output: false, workers: 4 },
    phase: 'completed', selected: null, timing_diagnostics_enabled: false, timing_diagnostics_supported: false, worker_errors: [], ...over };
}

test('pooled status contract', () => {
  assert.equal(factory.statusSupported(status()), true);
  assert.equal(factory.statusSupported(status({ active: true })), false);
  assert.equal(factory.statusSupported(status({ phase: 'running', active: true })), true);
  assert.equal(factory.statusSupported(status({ options: { analysis_workers: 2, verify_output: false, workers: 4 } })), false);
  assert.equal(factory.statusSupported(status({ items: [] })), false);
  assert.equal(factory.statusSupported(status({ items: [row('a', { generated_packets: -1 })] })), false);
  assert.equal(factory.statusSupported(status({ elapsed_ms: Infinity })), false);
});

function harness(ctxOver = {}) {
  const doc = new FakeDocument();
  const calls = [];
  const messages = [];
  const pending = {};
  const answer = (name, args) => new Promise((resolve, reject) => { calls.push([name, args]); pending[name] = { resolve, reject }; });
  const ctx = { busy: false, anotherTestActive: false, editorExists: true, draft: () => ({ ...profile(), ssrc: 1 }), ...ctxOver };
  const panel = factory({ document: doc, container: doc.body, invoke: answer, command: answer, context: () => ctx,
    message: (t) => messages.push(t) });
  const $ = (id) => doc.getElementById(id);
  const text = $('pool-json');
  const type = (t) => { text.value = t; text.dispatch('input'); };
  return { panel, doc, calls, messages, pending, ctx, $, type, btn: (t) => doc.byText('button', t) };
}

test('validation is tied to the exact draft, and Start to validation', async () => {
  const h = harness();
  assert.equal(h.$('pool-validation').textContent, 'Build or paste a pooled media workload.');
  h.btn('Build pooled draft').click();
  assert.equal(h.messages.pop(), 'Built 1 pooled draft items, with explicit SSRC/port increments. External authorization is off; review targets before authorizing and validating. No traffic started.');
  assert.equal(h.$('pool-start').disabled, true);
  h.$('pool-validate').click();
  assert.equal(h.$('pool-validation').textContent, 'Validating the captured plan; no traffic is started.');
  h.pending.pool_validate.resolve({ analysis_workers: 0, evidence: 'Configuration only.', items: 1, timing_diagnostics: false, timing_diagnostics_supported: false, verification_enabled: false, workers: 4 });
  await settle();
  assert.equal(h.messages.pop(), 'Configuration only.');
  assert.equal(h.$('pool-start').disabled, false);
  // Any edit forgets the validation.
  h.type(h.$('pool-json').value + ' ');
  assert.equal(h.$('pool-start').disabled, true);
  assert.equal(h.$('pool-validation').textContent, 'Validate this draft and execution options before Start.');

  // An answer for an older draft does not validate the newer one.
  h.$('pool-validate').click();
  h.type(h.$('pool-json').value + ' ');
  h.pending.pool_validate.resolve({ analysis_workers: 0, items: 1, timing_diagnostics: false, verification_enabled: false, workers: 4 });
  await settle();
  assert.equal(h.messages.pop(), 'Earlier pooled plan validated; newer edits still need validation.');
  assert.equal(h.$('pool-start').disabled, true);

  // A mismatching echo is refused.
  h.$('pool-validate').click();
  h.pending.pool_validate.resolve({ analysis_workers: 0, items: 2, timing_diagnostics: false, verification_enabled: false, workers: 4 });
  await settle();
  assert.equal(h.$('pool-validation').textContent, 'Native validation response does not match this pooled plan.');
});

test('building past the port range leaves the text unchanged', () => {
  const h = harness();
  h.type('keep me');
  h.doc.all('input')[0].value = '512';
  h.doc.all('input')[2].value = '200';
  h.btn('Build pooled draft').click();
  assert.equal(h.messages.pop(), 'UDP port increment exceeds 65535.');
  assert.equal(h.$('pool-json').value, 'keep me');
});

test('authorization box rewrites every item', () => {
  const h = harness();
  h.btn('Build pooled draft').click();
  const box = h.doc.all('input').find((i) => i.type === 'checkbox');
  assert.equal(box.checked, false);
  box.checked = true;
  box.dispatch('change');
  assert.equal(h.messages.pop(), 'Updated only the pooled draft authorization. Review all targets and Validate before Start.');
  assert.equal(JSON.parse(h.$('pool-json').value).items.every((i) => i.test.profile.allow_external === true), true);
  assert.equal(box.checked, true);
});

test('status lines, unsupported state, paging and rows', () => {
  const h = harness();
  assert.equal(h.$('pool-status').textContent, 'No pooled run yet');
  h.panel.observe(status({ phase: 'completed', active: true }));
  assert.equal(h.$('pool-status').textContent, 'Pooled state unsupported; Stop remains available');
  assert.equal(h.panel.isActive(), true);
  h.panel.observe(status({ phase: 'stopping', active: true }));
  assert.equal(h.$('pool-status').textContent, 'Stopping pooled run; workers are settling');
  h.panel.observe(status());
  assert.equal(h.$('pool-status').textContent, 'Pooled run finished. Completion is not receiver success.');
  assert.equal(h.panel.isActive(), false);
  h.panel.observe(status({ worker_errors: ['worker 2 failed'] }));
  assert.equal(h.$('pool-status').textContent, 'Pooled run finished with reported failures. Completion is not receiver success.');
  assert.match(h.$('pool-summary').textContent, /^3 streams · 4 TX workers \/ 0 analysis workers · Generation-only; verification not requested · 1\.50s session\/collection wall time \(not active TX duration\) · 30 generated packets \/ 30 UDP submissions · 0 submit errors \/ 0 pre-send errors · 0 stale rows · Timing diagnostics not collected \(not supported by the native side\) · Generation-only evidence\. · Worker failures: worker 2 failed$/);

  const many = Array.from({ length: 70 }, (_, i) => row('stream-' + (i + 1), i === 0 ? { stale: true } : i === 1 ? { running: true, send_errors: 1 } : i === 2 ? { error: 'x' } : {}));
  h.panel.observe(status({ items: many, phase: 'running', active: true }));
  assert.equal(h.$('pool-page').textContent, 'Items 1–32 of 70');
  const rows = h.doc.all('tr').slice(1);
  assert.equal(rows.length, 32);
  assert.deepEqual(rows.slice(0, 4).map((r) => r.children[1].textContent), ['Stale observation', 'Sending with errors', 'Error reported', 'Finished']);
  assert.equal(rows[0].children[4].textContent, '0 deadline misses · 0 unsubmitted discarded · stale observation');
  // Cells update in place while the visible ids stay.
  const first = rows[3];
  h.panel.observe(status({ items: many.map((r, i) => (i === 3 ? { ...r, generated_packets: 11 } : r)), phase: 'running', active: true }));
  assert.equal(h.doc.all('tr')[4], first);
  assert.equal(first.children[2].textContent, '11 / 10');
  h.btn('Next items').click();
  h.btn('Next items').click();
  assert.equal(h.$('pool-page').textContent, 'Items 65–70 of 70');
  // Rows that disappear clamp the page.
  h.panel.observe(status({ items: many.slice(0, 40), phase: 'running', active: true }));
  assert.equal(h.$('pool-page').textContent, 'Items 33–40 of 40');
});

test('export warns only when the pool status changed during the request', async () => {
  const h = harness();
  h.panel.observe(status());
  assert.equal(h.$('pool-export').disabled, false);
  h.$('pool-export').click();
  assert.equal(h.panel.isBusy(), true);
  // The export's own generation bump brings a frame with the same status.
  h.panel.observe(status());
  h.pending.pool_export.resolve('/data/pool-result-1.json');
  await settle();
  assert.equal(h.messages.pop(), 'Exported pooled JSON: /data/pool-result-1.json');

  h.$('pool-export').click();
  h.panel.observe(status({ selected: { id: 'stream-1' } }));
  h.pending.pool_export.resolve('/data/pool-result-2.json');
  await settle();
  assert.equal(h.messages.pop(), 'Earlier pooled export completed; verify the retained run in the file: /data/pool-result-2.json');

  h.$('pool-export').click();
  h.pending.pool_export.reject('No pool');
  await settle();
  assert.equal(h.messages.pop(), 'Pooled export failed: No pool');
});
