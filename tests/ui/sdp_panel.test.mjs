import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScript, plain } from './support/load.mjs';
import { FakeDocument, settle } from './support/fake_dom.mjs';

const factory = loadScript('sdp.js', 'createTestSdpPanel');

function description(over = {}) {
  return { clock: 'Software-paced sender clock; PTP lock/reference/domain unknown', filename: 'tonvik-configured-leg-a-20-v1.sdp',
    leg: 0, scope: 'configured', sdp: 'v=0\r\no=- 20 1 IN IP4 127.0.0.1\r\n', session_id: '20', session_name: 'Stereo reference — leg A',
    session_version: '1', warning: 'Transport description only.', ...over };
}

function harness() {
  const doc = new FakeDocument();
  const calls = [];
  const copied = [];
  const answers = {
    describe_sdp: () => description(),
    describe_run_sdp: (a) => description({ scope: 'last_run', leg: a.leg }),
    export_sdp: () => ({ description: description(), path: '/data/tonvik-configured-leg-a-20-v1-export-7.sdp' }),
    describe_workload_sdp: (a) => ({ description: description({ leg: a.leg }), item_id: a.id }),
    export_workload_sdp: (a) => ({ description: description({ session_version: '2' }), item_id: a.id, path: '/data/x.sdp' }),
  };
  const ctx = { editorExists: true, draft: () => ({ name: 'draft' }), singleDraftRevision: 1, singleRunRevision: 0, workloadRevision: '0|',
    workloadRunRevision: 0, itemRunRevision: () => 0, appliedMediaItems: [{ id: 'stream-1', name: 'One' }], busy: false };
  const invoke = async (name, args) => { calls.push([name, args]); return answers[name](args); };
  const panel = factory({ document: doc, container: doc.body, invoke, context: () => ctx,
    clipboard: { writeText: async (t) => { copied.push(t); } } });
  return { panel, doc, calls, copied, answers, ctx, $: (id) => doc.getElementById(id) };
}

test('view, copy and save use the answered SDP text', async () => {
  const h = harness();
  assert.equal(h.$('sdp-copy').disabled, true);
  h.$('sdp-view').click();
  assert.equal(h.$('sdp-status').textContent, 'Reading the selected native SDP…');
  await settle();
  assert.deepEqual(plain(h.calls[0]), ['describe_sdp', { profile: { name: 'draft' }, leg: 0 }]);
  assert.equal(h.$('sdp-status').textContent, 'SDP ready. Copy or save describes this scope; it does not start transmission.');
  assert.equal(h.$('sdp-context').textContent, 'Configured draft — not a run · leg A · Stereo reference — leg A · session 20 / version 1. Software-paced sender clock; PTP lock/reference/domain unknown. Transport description only.');
  // What the text area holds does not matter: a browser's value has LF only.
  h.$('sdp-text').value = 'v=0\no=- 20 1 IN IP4 127.0.0.1\n';
  h.$('sdp-copy').click();
  await settle();
  assert.deepEqual(h.copied, ['v=0\r\no=- 20 1 IN IP4 127.0.0.1\r\n']);
  assert.equal(h.$('sdp-status').textContent, 'Selected SDP copied. No transmission or receiver status is implied.');
  h.$('sdp-save').click();
  await settle();
  assert.deepEqual(plain(h.calls[1]), ['export_sdp', { profile: { name: 'draft' }, leg: 0, actualRun: false }]);
  assert.equal(h.$('sdp-status').textContent, 'Saved selected SDP to /data/tonvik-configured-leg-a-20-v1-export-7.sdp. Native app-data file; no receiver discovery or playback is implied.');
});

test('a changed selection clears the view', async () => {
  const h = harness();
  h.$('sdp-view').click();
  await settle();
  h.ctx.singleDraftRevision = 2;
  h.panel.refresh();
  assert.equal(h.$('sdp-status').textContent, 'Selection changed. View SDP again before copying or saving.');
  assert.equal(h.$('sdp-text').value, '');
  assert.equal(h.$('sdp-copy').disabled, true);
  // A late answer for the old selection is dropped.
  h.$('sdp-view').click();
  h.ctx.singleDraftRevision = 3;
  h.panel.refresh();
  await settle();
  assert.equal(h.$('sdp-text').value, '');
});

test('answers that do not match the request are refused', async () => {
  const h = harness();
  h.answers.describe_sdp = () => description({ leg: 1 });
  h.$('sdp-view').click();
  await settle();
  assert.equal(h.$('sdp-status').textContent, 'Native SDP response did not match the selected scope and leg.');
  h.answers.describe_sdp = () => description({ session_id: '12a' });
  h.$('sdp-view').click();
  await settle();
  assert.equal(h.$('sdp-status').textContent, 'Native SDP response did not match the selected scope and leg.');
  h.answers.describe_sdp = () => { throw 'Selected leg is disabled'; };
  h.$('sdp-view').click();
  await settle();
  assert.equal(h.$('sdp-status').textContent, 'Selected leg is disabled');
});

test('applied workload item: open, view and a save of a newer description', async () => {
  const h = harness();
  h.panel.openWorkload('stream-1', 1);
  await settle();
  assert.deepEqual(plain(h.calls[0]), ['describe_workload_sdp', { id: 'stream-1', leg: 1, actualRun: false }]);
  assert.equal(h.$('sdp-item').parentNode.hidden, false);
  assert.match(h.$('sdp-context').textContent, /^Applied workload item stream-1 — configured native profile, not a run · leg B · /);
  h.answers.export_workload_sdp = (a) => ({ description: description({ leg: 1, session_version: '2' }), item_id: a.id, path: '/data/x.sdp' });
  h.$('sdp-save').click();
  await settle();
  assert.equal(h.$('sdp-status').textContent, 'Native selection changed before export. A different description was saved to /data/x.sdp. View SDP again; this is not confirmation of the previously viewed description.');
  assert.equal(h.$('sdp-text').value, '');
  // An item that is no longer applied cannot be viewed.
  h.ctx.appliedMediaItems = [];
  h.panel.refresh();
  assert.equal(h.$('sdp-view').disabled, true);
});

test('without a clipboard the text is selected', async () => {
  const doc = new FakeDocument();
  const panel = factory({ document: doc, container: doc.body, invoke: async () => description(), clipboard: null,
    context: () => ({ editorExists: true, draft: () => ({}), singleDraftRevision: 1, appliedMediaItems: [], busy: false }) });
  doc.getElementById('sdp-view').click();
  await settle();
  doc.getElementById('sdp-copy').click();
  assert.equal(doc.selected, doc.getElementById('sdp-text'));
  assert.equal(doc.getElementById('sdp-status').textContent, 'Clipboard access is unavailable. SDP selected; use the system Copy command.');
  assert.ok(panel);
});
