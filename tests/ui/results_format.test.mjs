import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScript, plain } from './support/load.mjs';
import { leg, sendError, snapshot, verified, analysis, measurement } from './support/frames.mjs';

const f = loadScript('results.js', 'createTestResultsView').format;

test('status words follow running, errors, cancellation and send errors', () => {
  const errLegs = [leg({ send_errors: 2 }), leg()];
  const cases = [
    [{ running: true }, 'Sending'],
    [{ running: true, legs: errLegs }, 'Sending with send errors'],
    [{ running: true, legs: errLegs, analysis: analysis({ error: 'queue gone' }) }, 'Sending · DSP error'],
    [{}, 'Completed'],
    [{ legs: errLegs }, 'Completed with send errors'],
    [{ cancelled: true }, 'Cancelled'],
    [{ cancelled: true, legs: errLegs }, 'Cancelled with send errors'],
    [{ cancelled: true, error: 'Sender thread failed' }, 'Failed'],
    [{ analysis: analysis({ error: 'Analysis worker failed', finished: true }) }, 'Failed'],
  ];
  for (const [over, word] of cases) assert.equal(f.statusWord(snapshot(over)), word, JSON.stringify(over));
});

test('equal first and latest send errors collapse into one record', () => {
  const rec = sendError();
  // Same record with its keys in another order still counts as equal.
  const reordered = Object.fromEntries(Object.entries(rec).reverse());
  const lines = f.legEvidence(leg({ send_errors: 1, first_send_error: rec, last_send_error: reordered }));
  assert.deepEqual(plain(lines), [
    '1 UDP submission errors. Bounded native evidence only, not a cause diagnosis.',
    'First / latest: attempt 8, generator iteration 7 (zero-based), elapsed 12 ms; ConnectionRefused; OS code 111; expected 300 bytes; returned byte count unavailable. Message: "Connection refused"',
  ]);

  const later = sendError({ submission_attempt: 20, packet_index: 19, submitted_bytes: 0, raw_os_error: null,
    message: 'quote " and\nnewline', message_truncated: true });
  const two = f.legEvidence(leg({ send_errors: 5, first_send_error: rec, last_send_error: later }));
  assert.equal(two.length, 3);
  assert.match(two[1], /^First: attempt 8,/);
  assert.equal(two[2], 'Latest: attempt 20, generator iteration 19 (zero-based), elapsed 12 ms; ConnectionRefused; OS code unavailable; expected 300 bytes; returned 0 bytes. Message (truncated by native sender): "quote \\" and\\nnewline"');

  const onlyLast = f.legEvidence(leg({ send_errors: 3, last_send_error: rec }));
  assert.equal(onlyLast[1], 'First: native details unavailable in this snapshot.');
  assert.match(onlyLast[2], /^Latest: attempt 8/);
});

test('a leg that was never bound nor used is no media result', () => {
  assert.equal(f.legUsed(leg()), true);
  assert.equal(f.legUsed(leg({ bound_interface_id: null, bound_interface_index: null, bound_local_ip: null, source_port: null, submitted: 0 })), false);
  assert.equal(f.legUsed(leg({ bound_interface_id: null, bound_local_ip: null, source_port: null, submitted: 0, send_errors: 2 })), true);
  assert.equal(f.legUsed(null), false);
});

test('leg evidence without records', () => {
  assert.deepEqual(plain(f.legEvidence(undefined)), ['No media result for this leg.']);
  assert.deepEqual(plain(f.legEvidence(leg())), ['No UDP submission errors recorded. Submission success is not delivery confirmation.']);
  assert.deepEqual(plain(f.legEvidence(leg({ send_errors: 4 }))), ['4 UDP submission errors; native first/latest details unavailable in this snapshot.']);
});

test('meter bars are clamped to the track and read one decimal', () => {
  const rows = f.meters(snapshot({ rms_dbfs: [-21.04, -80, 3, null, -60], peak_dbfs: [-18, -70, 0.04, 0, -0.04] }));
  assert.deepEqual(plain(rows.map((r) => r.label)), ['CH 1', 'CH 2', 'CH 3', 'CH 4', 'CH 5']);
  assert.ok(Math.abs(rows[0].width - (38.96 / 60) * 100) < 1e-9);
  assert.deepEqual(plain(rows.slice(1).map((r) => r.width)), [0, 100, 0, 0]);
  assert.deepEqual(plain(rows.map((r) => r.text)), ['-21.0 / -18.0 dB', '-80.0 / -70.0 dB', '3.0 / 0.0 dB', '— / 0.0 dB', '-60.0 / 0.0 dB']);
});

test('analytics without verification claim nothing', () => {
  const a = f.analytics(snapshot({ analysis: analysis({ measurement: measurement() }) }));
  assert.deepEqual(plain(a.figures), ['—', '—', '—', '—', '—']);
  assert.equal(a.state, 'Generation-only: audio reanalysis not requested.');
  assert.equal(a.health, 'Inline TX counters remain live. No receiver or audio verification result is claimed.');
  assert.equal(a.channels, '');
  assert.equal(a.repetition, '');
});

test('analytics of a verified run', () => {
  const a = f.analytics(verified());
  assert.deepEqual(plain(a.figures), ['-21.0', '—', '-21.0', '—', '-17.9']);
  assert.equal(a.state, 'measured · stereo_left_right · 48000 contiguous analyzed frames. M/I0.4s, S3s, LRA30s warmup; current generated programme, not conformance.');
  assert.equal(a.channels, 'DSP channel RMS (100ms) / retained sample peak / true peak (100ms): CH1 -21.0 / -18.0 / -17.9 | CH2 -21.0 / -18.0 / -18.0 · correlation 1.0 · imbalance 0.0dB');
  assert.equal(a.repetition, 'Repeated audio: no_qualified_repeat_observed · period —ms. Suspected content repetition, not cause proof.');
  assert.equal(a.health, 'Analysis ends at media frame 48000; lag 0 frames; 0 queue-dropped packets / 0 continuity resets / 0 discarded tail frames. Analysis finished.');

  const warming = f.analytics(verified({ analysis: analysis({ finished: false, error: 'late', measurement: null }) }));
  assert.equal(warming.state.slice(0, 39), 'warming_up · layout pending · 0 contigu');
  assert.match(warming.health, /Analysis reported an error; finalization is not confirmed\. late$/);
  assert.equal(warming.figures[4], '—');
});

test('figures, validation, sender timing and leg statistics', () => {
  const snap = snapshot({ generated_packets: 12345, intended_packets: 50000, elapsed_ms: 0, max_lateness_us: 7, pacing_resyncs: 2 });
  assert.deepEqual(plain(f.figures(snap)), { packets: (12345).toLocaleString() + ' / ' + (50000).toLocaleString(), elapsed: '0.00 s', late: '7 µs', resync: '2' });
  assert.equal(f.validationLine(snap), 'Generation-only: encoded output verification not requested.');
  assert.equal(f.validationLine(verified({ packet_validation_errors: 3 })), 'Encoded packets decoded and checked before faults: 1000 · validation errors: 3');
  assert.equal(f.senderTiming(snap), 'Sender timing warnings: 0 missed packet deadlines (> packet interval); 2 pacing resyncs. These are separate from deliberate injected faults and do not measure on-wire timing.');
  // Elapsed 0 counts as one second.
  assert.match(f.legStatistics(leg({ submitted: 500 }), 0), / 500 submitted \/ 500\.0 pps /);
  assert.equal(f.legStatistics(leg({ bound_interface_id: null, bound_interface_index: null, bound_local_ip: null, source_port: null }), 2000),
    'bound source unavailable · binding identity unavailable · no named-NIC index reported · source port — · 1000 submitted / 500.0 pps · 0 dropped (legacy) / 0 scheduled burst drops · 0 duplicated · 0 errors · 0 delayed / 0 reordered · 0/0 seq/ts offsets · 0 queued / 0 discarded');
});

test('waveform points span the canvas width', () => {
  const pts = f.waveformPoints(Array.from({ length: 64 }, (_, i) => (i === 63 ? 1 : 0)), 450);
  assert.equal(pts[0].x, 0);
  assert.equal(pts[63].x, 450);
  assert.equal(pts[0].y, 70);
  assert.equal(pts[63].y, 5);
});

test('summaries by scope', () => {
  const done = f.describe({ single: verified(), single_context: null }, 'single');
  assert.equal(done.statusWord, 'Completed');
  assert.equal(done.summary, 'Single test: complete. 1000 generated packets; 2000 UDP datagrams submitted; 0 UDP submission errors. Sender timing: 0 missed deadlines; 0 pacing resyncs. Deliberate injected faults are separate. 0 pre-send validation errors. Analysis finished. Not received-media or receiver pass/fail evidence.');
  const sending = f.describe({ single: snapshot({ running: true, deadline_misses: 1 }) }, 'single');
  assert.equal(sending.summary, 'Single test: sending. Sender timing warnings are present. Generated PCM and UDP submission only; receiver delivery is not measured.');
  assert.equal(f.describe({ single: null }, 'single').summary, 'No single-test result yet.');

  const workload = {
    workload: { items: [{ id: 'ptp-1', test: { kind: 'ptp-replay' } }, { id: 'stream-1', test: { kind: 'media', profile: {} } }] },
    items: [
      { id: 'ptp-1', status: 'completed', media: null, ptp: { domain: 127, scenario: 'sync-gap', matched_pairs: 2, pending_pairs: 2, peer_count: 1, observed_sequence_gaps: 1, sync_interarrival_ns: 125000000 }, error: null },
      { id: 'stream-1', status: 'cancelled', media: snapshot({ cancelled: true }), recipe_duration_evidence: null, error: null },
    ],
    totals: { configured_media_streams: 1 },
  };
  const replay = f.describe({ workload }, 'item:ptp-1');
  assert.equal(replay.snapshot, null);
  assert.equal(replay.statusWord, 'completed');
  assert.equal(replay.summary, 'Workload item ptp-1: completed. Offline PTP observer replay only; no live clock-lock measurement.');
  assert.equal(replay.nonmedia, 'Offline PTP observer replay · domain 127 · sync-gap · 2 matched pairs · 2 pending pairs · 1 peers · 1 sequence gaps · replay interarrival 125000000 ns · wire mapping reason unavailable. Synthetic replay only: no network capture/transmission or lock measurement.');
  assert.match(f.describe({ workload }, 'item:stream-1').summary, /^Workload item stream-1: stopped\. /);
  assert.equal(f.describe({ workload }, 'workload').summary, 'Whole workload: 0 running, 0 ready or scheduled, 1 completed, 1 cancelled, 0 failed. Not receiver delivery evidence.');
  // An item that is no longer applied falls back to the whole workload.
  assert.equal(f.keptScope({ workload }, 'item:gone'), 'workload');
  assert.equal(f.keptScope({ workload }, 'item:ptp-1'), 'item:ptp-1');
});

test('executed recipe line', () => {
  const ev = { configured_ms: 1000, generated_media_ms: 1000, recommended_ms: 1000, generated_sufficient: true };
  assert.equal(f.runRecipe(snapshot(), ev, { recipe: 'tone' }), 'Executed recipe tone · configured 1000 ms / generated 1000 ms / recommended 1000 ms. Generated media covers the recommended stimulus/recovery duration. Receiver response is not measured.');
  assert.equal(f.runRecipe(null, ev, { recipe: 'tone' }), 'Executed recipe duration evidence is unavailable for this selection. Editable draft guidance is separate.');
});

test('export readiness', () => {
  const settling = verified({ analysis: analysis({ finished: false }) });
  const cases = [
    [{ single: null }, 'single', 0, null, false, 'Export unavailable: no single-test result yet.'],
    [{ single: snapshot({ running: true }) }, 'single', 0, null, false, 'Export unavailable: the single test is still sending. Finish or Stop it first.'],
    [{ single: settling }, 'single', 0, null, false, 'Export unavailable: waiting for single-test analysis to finalize.'],
    [{ single: verified({ analysis: analysis({ finished: false, error: 'x' }) }) }, 'single', 0, null, false, 'Export unavailable: analysis reported an error and native finalization is not confirmed.'],
    [{ single: verified() }, 'single', 1, null, false, 'Export unavailable while a native command is pending.'],
    [{ single: verified() }, 'single', 0, 'single-test', false, 'Exporting single-test JSON. Another export is unavailable until this request finishes; Stop remains available.'],
    [{ single: verified() }, 'single', 0, null, true, 'Ready to export single-test JSON, including any reported errors. Export readiness is not a test pass.'],
    [{ workload: null }, 'workload', 0, null, false, 'Export unavailable: no applied workload items yet.'],
    [{ workload: { items: [{ id: 'a', status: 'running' }, { id: 'b', status: 'ready' }, { id: 'c', status: 'odd' }, { id: 'd', status: 'completed', media: settling }] } }, 'item:a', 0, null, false,
      'Whole-workload export unavailable: 1 running, 1 ready or scheduled, 1 other nonterminal, 1 media analyses not finalized. Finish or Stop all items; native analysis must finalize. Inspecting one item does not narrow the export.'],
    [{ workload: { items: [{ id: 'a', status: 'failed' }, { id: 'b', status: 'completed', media: verified() }] } }, 'workload', 0, null, true,
      'Ready to export the whole workload, including every applied item and any reported failures. Export readiness is not a test pass.'],
  ];
  for (const [state, scope, busy, exporting, enabled, line] of cases) {
    const e = f.exportState(state, scope, busy, exporting);
    assert.equal(e.readiness, line);
    assert.equal(e.enabled, enabled, line);
  }
});
