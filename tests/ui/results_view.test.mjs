import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScript } from './support/load.mjs';
import { FakeDocument, settle } from './support/fake_dom.mjs';
import { verified, snapshot, analysis } from './support/frames.mjs';

const factory = loadScript('results.js', 'createTestResultsView');

function harness(state) {
  const doc = new FakeDocument();
  const messages = [];
  const pending = {};
  const ctx = { state, commandBusy: 0 };
  const invoke = (name) => new Promise((resolve, reject) => { pending[name] = { resolve, reject }; });
  const view = factory({ document: doc, container: doc.body, invoke, context: () => ctx, message: (t) => messages.push(t) });
  return { view, doc, ctx, messages, pending, $: (id) => doc.getElementById(id) };
}

test('a verified single test renders figures, meters and evidence', () => {
  const h = harness({ single: verified(), single_context: { recipe_duration_evidence: null } });
  h.view.observe();
  assert.equal(h.$('status').textContent, 'Completed');
  assert.equal(h.$('packets').textContent, (1000).toLocaleString() + ' / ' + (1000).toLocaleString());
  assert.equal(h.$('elapsed').textContent, '1.00 s');
  const meters = h.$('meters').children;
  assert.equal(meters.length, 2);
  assert.equal(meters[0].children[0].textContent, 'CH 1');
  assert.equal(meters[0].children[1].firstChild.style.width, '64.95%');
  assert.equal(meters[0].children[2].textContent, '-21.0 / -18.0 dB');
  assert.equal(h.$('media-results').hidden, false);
  assert.equal(h.$('nonmedia-result').hidden, true);
  assert.equal(h.$('events').textContent, 'Started\nFinished');
  assert.equal(h.$('export').hidden, false);
  assert.equal(h.$('wexport').hidden, true);
  assert.equal(h.$('export').disabled, false);
});

test('clearing the media block for the whole workload', () => {
  const h = harness({ single: verified(), workload: null });
  h.view.observe();
  h.view.setScope('workload');
  assert.equal(h.$('media-results').hidden, true);
  assert.equal(h.$('nonmedia-result').hidden, false);
  assert.equal(h.$('nonmedia-result').textContent, 'No applied workload result yet.');
  assert.equal(h.$('events').textContent, 'No media result for this selection.');
  assert.equal(h.$('packets').textContent, '0');
  assert.equal(h.$('meters').children.length, 0);
  assert.equal(h.$('status').textContent, 'Ready');
  assert.equal(h.$('export-readiness').textContent, 'Export unavailable: no applied workload items yet.');
});

test('single export: settling analysis, then success and a changed display', async () => {
  const h = harness({ single: verified({ analysis: analysis({ finished: false }) }) });
  h.view.observe();
  assert.equal(h.$('export').disabled, true);
  assert.equal(h.$('export-readiness').textContent, 'Export unavailable: waiting for single-test analysis to finalize.');
  h.ctx.state = { single: verified() };
  h.view.observe();
  h.$('export').click();
  assert.equal(h.view.exportBusy(), 'single-test');
  assert.equal(h.$('export').disabled, true);
  h.pending.export_result.resolve('/data/tx-result-1.json');
  await settle();
  assert.equal(h.messages.pop(), 'Exported single-test JSON to /data/tx-result-1.json');
  assert.equal(h.view.exportBusy(), null);

  h.$('export').click();
  h.view.observe();
  h.pending.export_result.resolve('/data/tx-result-2.json');
  await settle();
  assert.equal(h.messages.pop(), 'Earlier single-test export request completed: /data/tx-result-2.json. Displayed results may have changed; verify the JSON contents.');

  h.$('export').click();
  h.pending.export_result.reject('Stop or complete the run before exporting');
  await settle();
  assert.equal(h.messages.pop(), 'Could not export single-test JSON: Stop or complete the run before exporting');
});

test('a snapshot error reaches the message line once', () => {
  const h = harness({ single: snapshot({ error: 'Sender thread failed' }) });
  h.view.observe();
  h.view.observe();
  assert.deepEqual(h.messages, ['Sender thread failed']);
  assert.equal(h.$('status').textContent, 'Failed');
});
