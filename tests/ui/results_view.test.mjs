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

// The applied workload of a frame: a finished media item, a media item that
// has not run yet and a replay item.
function appliedWorkload() {
  const media = { kind: 'media', profile: { recipe: 'tone' } };
  return {
    elapsed_ms: 5000, totals: null, verification_enabled: false,
    workload: { items: [{ id: 'stream-1', start_ms: 0, test: media }, { id: 'stream-2', start_ms: 0, test: media },
      { id: 'ptp-1', start_ms: 0, test: { kind: 'ptp-replay', domain: 127 } }] },
    items: [
      { id: 'stream-1', status: 'completed', media: snapshot(), recipe_duration_evidence: null, ptp: null, error: null },
      { id: 'stream-2', status: 'ready', media: null, recipe_duration_evidence: null, ptp: null, error: null },
      { id: 'ptp-1', status: 'completed', media: null, recipe_duration_evidence: null, error: null,
        ptp: { domain: 127, scenario: 'sync-gap', matched_pairs: 3, pending_pairs: 0, peer_count: 1,
          observed_sequence_gaps: 1, sync_interarrival_ns: 125000000, wire_mapping_reason: 'offline' } },
    ],
  };
}

const CLEARED = {
  packets: '0', elapsed: '0.00 s', late: '—', resync: '0', meters: 0, events: 'No media result for this selection.',
  analytics: 'Awaiting generated PCM for this selection.', legs: ['No media result for this selection.', 'No media result for this selection.'],
};

// The media block is hidden only for the whole workload and for an item
// without `media`; otherwise it is shown, and cleared without a snapshot.
test('the media block for every result scope', () => {
  const replay = 'Offline PTP observer replay · domain 127 · sync-gap · 3 matched pairs · 0 pending pairs · 1 peers · ' +
    '1 sequence gaps · replay interarrival 125000000 ns · wire mapping reason offline. ' +
    'Synthetic replay only: no network capture/transmission or lock measurement.';
  const cases = [
    { name: 'single before any frame', state: null, scope: 'single', shown: true, status: 'Ready', cleared: true },
    { name: 'single before its first run', state: { single: null, single_context: null, workload: appliedWorkload() },
      scope: 'single', shown: true, status: 'Ready', cleared: true, summary: 'No single-test result yet.' },
    { name: 'single with a snapshot', state: { single: snapshot(), workload: null }, scope: 'single', shown: true, status: 'Completed' },
    { name: 'whole workload', state: { single: snapshot(), workload: appliedWorkload() }, scope: 'workload', shown: false,
      status: 'Ready', cleared: true, nonmedia: 'No applied workload result yet.' },
    { name: 'whole workload before any is applied', state: { single: null, workload: null }, scope: 'workload', shown: false,
      status: 'Ready', cleared: true, nonmedia: 'No applied workload result yet.' },
    { name: 'a media item with its snapshot', state: { single: null, workload: appliedWorkload() }, scope: 'item:stream-1',
      shown: true, status: 'Completed' },
    { name: 'a media item that has not run yet', state: { single: snapshot(), workload: appliedWorkload() }, scope: 'item:stream-2',
      shown: false, status: 'ready', cleared: true, nonmedia: 'No media result for this item.',
      summary: 'Workload item stream-2: ready. No media result yet.' },
    { name: 'a replay item', state: { single: snapshot(), workload: appliedWorkload() }, scope: 'item:ptp-1', shown: false,
      status: 'completed', cleared: true, nonmedia: replay,
      summary: 'Workload item ptp-1: completed. Offline PTP observer replay only; no live clock-lock measurement.' },
  ];
  for (const c of cases) {
    const h = harness(c.state);
    h.view.observe();
    h.view.setScope(c.scope);
    const shown = {
      shown: !h.$('media-results').hidden,
      nonmediaShown: !h.$('nonmedia-result').hidden,
      status: h.$('status').textContent,
    };
    assert.deepEqual(shown, { shown: c.shown, nonmediaShown: !c.shown, status: c.status }, c.name);
    if (c.nonmedia) assert.equal(h.$('nonmedia-result').textContent, c.nonmedia, c.name);
    if (c.summary) assert.equal(h.$('result-summary').textContent, c.summary, c.name);
    const figures = {
      packets: h.$('packets').textContent, elapsed: h.$('elapsed').textContent, late: h.$('late').textContent,
      resync: h.$('resync').textContent, meters: h.$('meters').children.length, events: h.$('events').textContent,
      analytics: h.$('analytics-state').textContent,
      legs: h.doc.all('div').filter((e) => e.classList.contains('leg-result')).map((e) => e.children[1].textContent),
    };
    if (c.cleared) {
      assert.deepEqual(figures, CLEARED, c.name);
    } else {
      assert.equal(figures.packets, (1000).toLocaleString() + ' / ' + (1000).toLocaleString(), c.name);
      assert.equal(figures.meters, 2, c.name);
    }
  }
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
  h.ctx.state = { single: snapshot({ running: true, events: ['Started'] }) };
  h.view.observe();
  h.pending.export_result.resolve('/data/tx-result-2.json');
  await settle();
  assert.equal(h.messages.pop(), 'Earlier single-test export request completed: /data/tx-result-2.json. Displayed results may have changed; verify the JSON contents.');

  h.ctx.state = { single: verified() };
  h.view.observe();
  h.$('export').click();
  h.pending.export_result.reject('Stop or complete the run before exporting');
  await settle();
  assert.equal(h.messages.pop(), 'Could not export single-test JSON: Stop or complete the run before exporting');
});

// Frames keep coming while any test runs; an export warns only when what it
// writes, as displayed, changed before its answer (or the scope did).
test('an export warns only when its displayed result changed meanwhile', async () => {
  const finished = () => {
    const w = appliedWorkload();
    w.items[1].status = 'cancelled';
    return w;
  };
  const ticking = (w, ms) => ({ ...w, elapsed_ms: w.elapsed_ms + ms, totals: { actual_submitted_pps: 1000 / (5 + ms / 1000) } });
  const running = () => snapshot({ running: true, events: ['Started'] });
  const cases = [
    { name: 'single, a running workload moves on', scope: 'single',
      state: () => ({ single: verified(), single_context: { profile: { recipe: 'tone' } }, workload: appliedWorkload() }),
      during: (h, s) => {
        for (let ms = 100; ms <= 300; ms += 100) {
          const w = appliedWorkload();
          w.elapsed_ms += ms;
          w.items[0] = { ...w.items[0], status: 'running', media: snapshot({ running: true, elapsed_ms: ms }) };
          h.ctx.state = { ...s, single: verified(), single_context: { profile: { recipe: 'tone' } }, workload: w };
          h.view.observe();
        }
      },
      warn: false },
    { name: 'single, a new run starts', scope: 'single', state: () => ({ single: verified(), single_context: { profile: { recipe: 'tone' } } }),
      during: (h) => { h.ctx.state = { single: running(), single_context: { profile: { recipe: 'silence' } } }; h.view.observe(); },
      warn: true },
    { name: 'single, the scope changes', scope: 'single', state: () => ({ single: verified(), workload: finished() }),
      during: (h) => h.view.setScope('workload'), warn: true },
    { name: 'whole workload, a single test runs and the session clock moves on', scope: 'workload',
      state: () => ({ single: running(), workload: finished() }),
      during: (h, s) => {
        for (let ms = 100; ms <= 300; ms += 100) {
          h.ctx.state = { single: snapshot({ running: true, elapsed_ms: ms }), workload: ticking(s.workload, ms) };
          h.view.observe();
        }
      },
      warn: false },
    { name: 'whole workload, an item runs again', scope: 'item:ptp-1', state: () => ({ single: null, workload: finished() }),
      during: (h, s) => {
        const w = finished();
        w.items[0] = { ...w.items[0], status: 'running', media: running() };
        h.ctx.state = { ...s, workload: w };
        h.view.observe();
      },
      warn: true },
    { name: 'whole workload, the scope changes from an item', scope: 'item:ptp-1', state: () => ({ single: null, workload: finished() }),
      during: (h) => h.view.setScope('workload'), warn: true },
  ];
  for (const c of cases) {
    const state = c.state();
    const h = harness(state);
    h.view.observe();
    h.view.setScope(c.scope);
    const single = c.scope === 'single';
    const [button, command, kind] = single ? ['export', 'export_result', 'single-test'] : ['wexport', 'workload_export', 'whole-workload'];
    assert.equal(h.$(button).disabled, false, c.name);
    h.$(button).click();
    assert.equal(h.view.exportBusy(), kind, c.name);
    c.during(h, state);
    h.pending[command].resolve('/data/result.json');
    await settle();
    assert.equal(h.messages.pop(), c.warn
      ? 'Earlier ' + kind + ' export request completed: /data/result.json. Displayed results may have changed; verify the JSON contents.'
      : 'Exported ' + kind + ' JSON to /data/result.json', c.name);
  }
});

test('a snapshot error reaches the message line once', () => {
  const h = harness({ single: snapshot({ error: 'Sender thread failed' }) });
  h.view.observe();
  h.view.observe();
  assert.deepEqual(h.messages, ['Sender thread failed']);
  assert.equal(h.$('status').textContent, 'Failed');
});

test('the clock block says once how the run was paced, whatever the snapshot holds', () => {
  const h = harness({ single: verified({ clock: 'Monotonic software pacing; PTP lock/reference/domain unknown',
    measurement: 'PCM: generated before faults; packets: UDP submitted after faults. TX self-check only; receiver not connected.' }) });
  h.view.observe();
  const block = h.doc.all('div').find((e) => e.classList.contains('result-block') && e.children[0].textContent === 'Clock & evidence');
  assert.deepEqual(block.children.slice(1).map((e) => e.textContent), [
    'Monotonic software pacing',
    'PTP reference / domain / lock: unknown',
    'Generated PCM and UDP submission observed at the transmitter do not establish on-wire timing, delivery or end-to-end success.',
  ]);
  assert.equal(h.doc.body.textContent.split('Monotonic software pacing').length - 1, 1);
});
