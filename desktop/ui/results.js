// Results pane: what the native side observed for the single test, the
// applied workload or one applied item, and the two JSON exports.
// Everything shown comes from the last accepted state-feed frame.
(function (root) {
  'use strict';

  const DASH = '—';
  const KNOWN_STATUSES = ['ready', 'running', 'completed', 'cancelled', 'failed'];

  function isNum(v) { return typeof v === 'number' && Number.isFinite(v); }
  function fmt1(v) {
    if (!isNum(v)) return DASH;
    const t = v.toFixed(1);
    return t === '-0.0' ? '0.0' : t;
  }
  function grouped(v) { return isNum(v) ? v.toLocaleString() : 'unknown'; }
  function plain(v, absent) {
    if (v === null || v === undefined || v === '') return absent === undefined ? 'unknown' : absent;
    return String(v);
  }
  function legs(snap) { return Array.isArray(snap && snap.legs) ? snap.legs : []; }
  function legSum(snap, key) {
    return legs(snap).reduce((sum, leg) => sum + (leg && isNum(leg[key]) ? leg[key] : 0), 0);
  }
  function sendErrors(snap) { return legSum(snap, 'send_errors'); }
  function analysisOf(snap) { return snap && snap.analysis && typeof snap.analysis === 'object' ? snap.analysis : {}; }
  function analysisError(snap) { return analysisOf(snap).error || null; }
  function verificationFinal(snap) {
    return !snap.verification_enabled || analysisOf(snap).finished === true;
  }
  function timingWarnings(snap) {
    return (snap.deadline_misses || 0) !== 0 || (snap.pacing_resyncs || 0) !== 0;
  }

  function analysisCompletion(analysis) {
    const a = analysis || {};
    if (a.error) {
      return a.finished ? 'Analysis reported an error; worker finished.'
        : 'Analysis reported an error; finalization is not confirmed.';
    }
    return a.finished ? 'Analysis finished.' : 'Analysis is still settling.';
  }

  function statusWord(snap) {
    const errs = sendErrors(snap);
    if (snap.running) {
      if (analysisError(snap)) return 'Sending · DSP error';
      return errs ? 'Sending with send errors' : 'Sending';
    }
    if (snap.error || analysisError(snap)) return 'Failed';
    if (snap.cancelled) return errs ? 'Cancelled with send errors' : 'Cancelled';
    return errs ? 'Completed with send errors' : 'Completed';
  }

  function validationLine(snap) {
    if (!snap.verification_enabled) return 'Generation-only: encoded output verification not requested.';
    return 'Encoded packets decoded and checked before faults: ' + plain(snap.packet_self_checks) +
      ' · validation errors: ' + plain(snap.packet_validation_errors);
  }

  function figures(snap) {
    return {
      packets: grouped(snap.generated_packets) + ' / ' + grouped(snap.intended_packets),
      elapsed: (isNum(snap.elapsed_ms) ? snap.elapsed_ms / 1000 : 0).toFixed(2) + ' s',
      late: plain(snap.max_lateness_us) + ' µs',
      resync: plain(snap.pacing_resyncs),
    };
  }

  function legStatistics(leg, elapsedMs) {
    const seconds = isNum(elapsedMs) && elapsedMs > 0 ? elapsedMs / 1000 : 1;
    const submitted = isNum(leg.submitted) ? leg.submitted : 0;
    const index = leg.bound_interface_index === null || leg.bound_interface_index === undefined
      ? 'no named-NIC index reported' : 'NIC index ' + leg.bound_interface_index;
    return 'bound source ' + plain(leg.bound_local_ip, 'unavailable') + ' · ' +
      plain(leg.bound_interface_id, 'binding identity unavailable') + ' · ' + index +
      ' · source port ' + plain(leg.source_port, DASH) + ' · ' +
      plain(leg.submitted) + ' submitted / ' + (submitted / seconds).toFixed(1) + ' pps · ' +
      plain(leg.injected_drops) + ' dropped (legacy) / ' + plain(leg.injected_burst_drops) +
      ' scheduled burst drops · ' + plain(leg.injected_duplicates) + ' duplicated · ' +
      plain(leg.send_errors) + ' errors · ' + plain(leg.injected_delayed) + ' delayed / ' +
      plain(leg.injected_reordered) + ' reordered · ' + plain(leg.injected_sequence_offsets) + '/' +
      plain(leg.injected_timestamp_offsets) + ' seq/ts offsets · ' + plain(leg.pending_packets) +
      ' queued / ' + plain(leg.discarded_pending) + ' discarded';
  }

  // The snapshot always holds two legs; one that was never bound and never
  // submitted anything was not part of the run (a disabled leg).
  function legUsed(leg) {
    if (!leg || typeof leg !== 'object') return false;
    const unbound = ['bound_local_ip', 'bound_interface_id', 'source_port'].every((k) => leg[k] === null || leg[k] === undefined);
    return !(unbound && !leg.submitted && !leg.send_errors);
  }

  function errorRecord(label, rec) {
    if (!rec || typeof rec !== 'object') return label + ': native details unavailable in this snapshot.';
    const returned = rec.submitted_bytes === null || rec.submitted_bytes === undefined
      ? 'returned byte count unavailable' : 'returned ' + rec.submitted_bytes + ' bytes';
    const os = rec.raw_os_error === null || rec.raw_os_error === undefined ? 'unavailable' : String(rec.raw_os_error);
    return label + ': attempt ' + plain(rec.submission_attempt) + ', generator iteration ' +
      plain(rec.packet_index) + ' (zero-based), elapsed ' + plain(rec.elapsed_ms) + ' ms; ' +
      plain(rec.kind) + '; OS code ' + os + '; expected ' + plain(rec.expected_bytes) + ' bytes; ' +
      returned + '. Message' + (rec.message_truncated ? ' (truncated by native sender)' : '') + ': ' +
      JSON.stringify(typeof rec.message === 'string' ? rec.message : '');
  }

  // Structural equality of two JSON values, key order ignored.
  function jsonEqual(a, b) {
    if (a === b) return true;
    if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object') return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    if (Array.isArray(a)) return a.length === b.length && a.every((v, i) => jsonEqual(v, b[i]));
    const ka = Object.keys(a);
    const kb = Object.keys(b);
    return ka.length === kb.length && ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && jsonEqual(a[k], b[k]));
  }

  function present(v) { return v !== null && v !== undefined; }

  // Lines of one leg's UDP submission evidence.
  function legEvidence(leg) {
    if (!leg || typeof leg !== 'object') return ['No media result for this leg.'];
    const count = isNum(leg.send_errors) ? leg.send_errors : 0;
    const first = leg.first_send_error;
    const last = leg.last_send_error;
    if (!present(first) && !present(last)) {
      return [count !== 0
        ? count + ' UDP submission errors; native first/latest details unavailable in this snapshot.'
        : 'No UDP submission errors recorded. Submission success is not delivery confirmation.'];
    }
    const lines = [count + ' UDP submission errors. Bounded native evidence only, not a cause diagnosis.'];
    if (jsonEqual(first, last)) {
      lines.push(errorRecord('First / latest', first));
    } else {
      lines.push(errorRecord('First', first));
      lines.push(errorRecord('Latest', last));
    }
    return lines;
  }

  function senderTiming(snap) {
    return 'Sender timing' + (timingWarnings(snap) ? ' warnings' : '') + ': ' + plain(snap.deadline_misses) +
      ' missed packet deadlines (> packet interval); ' + plain(snap.pacing_resyncs) +
      ' pacing resyncs. These are separate from deliberate injected faults and do not measure on-wire timing.';
  }

  // One meter row per channel: bar width in percent, clamped, and its text.
  function meters(snap) {
    const rms = Array.isArray(snap.rms_dbfs) ? snap.rms_dbfs : [];
    const peak = Array.isArray(snap.peak_dbfs) ? snap.peak_dbfs : [];
    return rms.map((value, i) => {
      let width = isNum(value) ? (value + 60) / 60 * 100 : 0;
      width = Math.min(100, Math.max(0, width));
      return { label: 'CH ' + (i + 1), width, text: fmt1(value) + ' / ' + fmt1(peak[i]) + ' dB' };
    });
  }

  function waveformPoints(values, width) {
    const list = Array.isArray(values) ? values : [];
    return list.map((v, i) => ({ x: i / 63 * width, y: 70 - (isNum(v) ? v : 0) * 65 }));
  }

  function maxNumber(list) {
    let best = null;
    for (const v of Array.isArray(list) ? list : []) if (isNum(v) && (best === null || v > best)) best = v;
    return best;
  }

  function analytics(snap) {
    if (!snap.verification_enabled) {
      return {
        figures: [DASH, DASH, DASH, DASH, DASH],
        state: 'Generation-only: audio reanalysis not requested.',
        channels: '',
        repetition: '',
        health: 'Inline TX counters remain live. No receiver or audio verification result is claimed.',
      };
    }
    const a = analysisOf(snap);
    const m = a.measurement && typeof a.measurement === 'object' ? a.measurement : null;
    const rep = a.repeated && typeof a.repeated === 'object' ? a.repeated : null;
    const mm = m || {};
    const result = {
      figures: [fmt1(mm.momentary_lufs), fmt1(mm.short_term_lufs), fmt1(mm.integrated_lufs),
        fmt1(mm.loudness_range_lu), fmt1(maxNumber(mm.block_true_peak_dbtp))],
      state: plain(mm.loudness_state, 'warming_up') + ' · ' + plain(mm.layout, 'layout pending') + ' · ' +
        plain(mm.continuous_frames, '0') +
        ' contiguous analyzed frames. M/I0.4s, S3s, LRA30s warmup; current generated programme, not conformance.',
      channels: '',
      repetition: 'Repeated audio: ' + plain(rep && rep.status, 'warming_up') + ' · period ' +
        plain(rep && rep.period_ms, DASH) + 'ms. Suspected content repetition, not cause proof.',
      health: 'Analysis ends at media frame ' + plain(a.measurement_frame_end) + '; lag ' +
        plain(snap.analysis_lag_frames) + ' frames; ' + plain(snap.analysis_dropped_packets) +
        ' queue-dropped packets / ' + plain(a.continuity_resets) + ' continuity resets / ' +
        plain(a.discarded_partial_frames) + ' discarded tail frames. ' + analysisCompletion(a) +
        (a.error ? ' ' + a.error : ''),
    };
    if (m) {
      const rms = Array.isArray(m.rms_dbfs) ? m.rms_dbfs : [];
      const sp = Array.isArray(m.sample_peak_dbfs) ? m.sample_peak_dbfs : [];
      const btp = Array.isArray(m.block_true_peak_dbtp) ? m.block_true_peak_dbtp : [];
      const n = Math.max(rms.length, sp.length, btp.length);
      const parts = [];
      for (let i = 0; i < n; i++) parts.push('CH' + (i + 1) + ' ' + fmt1(rms[i]) + ' / ' + fmt1(sp[i]) + ' / ' + fmt1(btp[i]));
      result.channels = 'DSP channel RMS (100ms) / retained sample peak / true peak (100ms): ' + parts.join(' | ') +
        ' · correlation ' + fmt1(m.correlation) + ' · imbalance ' + fmt1(m.imbalance_db) + 'dB';
    }
    return result;
  }

  // `profile` is the executed profile (the run's, not the editable draft).
  function runRecipe(snap, evidence, profile) {
    if (!snap || !evidence || typeof evidence !== 'object') {
      return 'Executed recipe duration evidence is unavailable for this selection. Editable draft guidance is separate.';
    }
    return 'Executed recipe ' + plain(profile && profile.recipe) + ' · configured ' + plain(evidence.configured_ms) +
      ' ms / generated ' + plain(evidence.generated_media_ms) + ' ms / recommended ' + plain(evidence.recommended_ms) +
      ' ms. ' + (evidence.generated_sufficient
        ? 'Generated media covers the recommended stimulus/recovery duration.'
        : 'Generated media does not yet cover the recommended stimulus/recovery duration.') +
      ' Receiver response is not measured.';
  }

  function snapshotSummary(label, snap) {
    const errs = sendErrors(snap);
    if (snap.running) {
      return label + ': sending' + (errs ? ' with send errors' : '') + '. ' +
        (analysisError(snap) ? 'Analysis reported an error. ' : '') +
        (timingWarnings(snap) ? 'Sender timing warnings are present. ' : '') +
        'Generated PCM and UDP submission only; receiver delivery is not measured.';
    }
    const outcome = snap.error || analysisError(snap) ? 'failed' : snap.cancelled ? 'stopped' : 'complete';
    return label + ': ' + outcome + (outcome === 'complete' && errs ? ' with send errors' : '') + '. ' +
      plain(snap.generated_packets) + ' generated packets; ' + legSum(snap, 'submitted') +
      ' UDP datagrams submitted; ' + errs + ' UDP submission errors. Sender timing: ' + plain(snap.deadline_misses) +
      ' missed deadlines; ' + plain(snap.pacing_resyncs) + ' pacing resyncs. Deliberate injected faults are separate. ' +
      (snap.verification_enabled
        ? plain(snap.packet_validation_errors) + ' pre-send validation errors. ' + analysisCompletion(analysisOf(snap))
        : 'Verification not requested.') +
      ' Not received-media or receiver pass/fail evidence.';
  }

  function isReplayItem(workload, id) {
    const def = workloadItemDef(workload, id);
    return !!(def && def.test && def.test.kind === 'ptp-replay');
  }

  function workloadItemDef(workload, id) {
    const items = workload && workload.workload && Array.isArray(workload.workload.items) ? workload.workload.items : [];
    return items.find((it) => it && it.id === id) || null;
  }

  function workloadItems(workload) {
    return workload && Array.isArray(workload.items) ? workload.items : [];
  }

  function itemStatus(workload, id) {
    return workloadItems(workload).find((it) => it && it.id === id) || null;
  }

  function workloadCounts(workload) {
    const c = { running: 0, ready: 0, completed: 0, cancelled: 0, failed: 0 };
    for (const it of workloadItems(workload)) if (it && Object.prototype.hasOwnProperty.call(c, it.status)) c[it.status]++;
    return c;
  }

  function replayLine(ptp) {
    const p = ptp && typeof ptp === 'object' ? ptp : {};
    const v = (k) => plain(p[k], 'unavailable');
    return 'Offline PTP observer replay · domain ' + v('domain') + ' · ' + v('scenario') + ' · ' +
      v('matched_pairs') + ' matched pairs · ' + v('pending_pairs') + ' pending pairs · ' + v('peer_count') +
      ' peers · ' + v('observed_sequence_gaps') + ' sequence gaps · replay interarrival ' +
      v('sync_interarrival_ns') + ' ns · wire mapping reason ' + v('wire_mapping_reason') +
      '. Synthetic replay only: no network capture/transmission or lock measurement.';
  }

  function mbit(bits) { return isNum(bits) ? (bits / 1e6).toFixed(2) : 'unknown'; }
  function rate(v) { return isNum(v) ? v.toFixed(1) : 'unknown'; }

  // The applied workload's totals in one line (also the workload view's totals line).
  function totalsLine(workload) {
    if (!workload || !workload.totals) return 'No applied workload result yet.';
    const t = workload.totals;
    const parts = [
      workload.verification_enabled ? 'Explicit output verification' : 'Generation-only; verification not requested',
      plain(t.configured_media_streams) + ' configured media streams',
      plain(t.intended_channels) + ' configured / ' + plain(t.channels_with_generated_pcm) + ' generated channels',
      'intended ' + rate(t.intended_packets_per_second) + ' pps / ' + mbit(t.intended_payload_bits_per_second) + ' Mbit/s payload',
      'submitted ' + rate(t.actual_submitted_pps) + ' pps / ' + mbit(t.actual_payload_bits_per_second) + ' Mbit/s payload',
      plain(t.actual_generated_channel_samples) + ' generated channel samples',
      plain(t.sender_deadline_misses) + ' sender scheduling misses',
      plain(t.send_errors) + ' UDP submission errors',
    ];
    const warnings = Array.isArray(t.warnings) ? t.warnings.filter((w) => typeof w === 'string') : [];
    return parts.join(' · ') + (warnings.length ? ' · Warnings: ' + warnings.join(' | ') : '');
  }

  // Everything the pane shows for one frame and scope, as plain data.
  function describe(state, scope) {
    const s = state || {};
    const workload = s.workload || null;
    const out = { scope, label: '', snapshot: null, evidence: null, profile: null, context: '', nonmedia: '', statusWord: 'Ready', summary: '' };
    if (scope === 'single') {
      out.label = 'Single test';
      out.snapshot = s.single || null;
      out.evidence = s.single_context ? s.single_context.recipe_duration_evidence || null : null;
      out.profile = s.single_context ? s.single_context.profile || null : null;
      out.context = 'Single-test result · independent of the editable draft and workload.';
      out.summary = out.snapshot ? snapshotSummary(out.label, out.snapshot) : 'No single-test result yet.';
    } else if (scope.startsWith('item:')) {
      const id = scope.slice(5);
      const item = itemStatus(workload, id) || {};
      const replay = isReplayItem(workload, id);
      out.label = 'Workload item ' + id;
      out.snapshot = item.media || null;
      out.evidence = item.recipe_duration_evidence || null;
      const def = workloadItemDef(workload, id);
      out.profile = def && def.test ? def.test.profile || null : null;
      out.context = 'Applied workload item: ' + id + ' · ' + plain(item.status) + '. Inspection does not edit any draft.';
      if (out.snapshot) {
        out.summary = snapshotSummary(out.label, out.snapshot);
      } else {
        out.statusWord = plain(item.status, 'Ready');
        out.nonmedia = replay ? replayLine(item.ptp) : item.error || 'No media result for this item.';
        out.summary = out.label + ': ' + plain(item.status) + '. ' +
          (replay ? 'Offline PTP observer replay only; no live clock-lock measurement.' : item.error || 'No media result yet.');
      }
    } else {
      out.label = 'Whole workload';
      out.context = 'Whole applied workload · generated and submitted evidence, not receiver delivery.';
      out.nonmedia = workload ? totalsLine(workload) : 'No applied workload result yet.';
      if (workload) {
        const c = workloadCounts(workload);
        out.summary = 'Whole workload: ' + c.running + ' running, ' + c.ready + ' ready or scheduled, ' + c.completed +
          ' completed, ' + c.cancelled + ' cancelled, ' + c.failed + ' failed. Not receiver delivery evidence.';
      } else {
        out.summary = 'No applied workload result yet.';
      }
    }
    if (out.snapshot) out.statusWord = statusWord(out.snapshot);
    return out;
  }

  const SINGLE_DESCRIPTION = 'Single-test JSON: executed profile, recipe/duration evidence, UDP submission counters and any explicitly requested verification. Finish/Stop first; only requested DSP must settle. Not received audio, PCAP or receiver pass/fail.';
  const WORKLOAD_DESCRIPTION = 'Whole-workload JSON: all applied item profiles, per-item TX or offline PTP replay results, and aggregate counters. Even when inspecting one item, this exports the whole workload. Finish or Stop all scheduled items; only explicitly requested DSP must settle. No receiver pass/fail.';

  // Export availability for a scope: {kind, enabled, readiness, description}.
  function exportState(state, scope, commandBusy, exportBusy) {
    const s = state || {};
    const single = scope === 'single';
    const kind = single ? 'single-test' : 'whole-workload';
    const out = { kind, enabled: false, readiness: '', description: single ? SINGLE_DESCRIPTION : WORKLOAD_DESCRIPTION };
    let problem = '';
    if (single) {
      const snap = s.single;
      if (!snap) problem = 'Export unavailable: no single-test result yet.';
      else if (snap.running) problem = 'Export unavailable: the single test is still sending. Finish or Stop it first.';
      else if (!verificationFinal(snap)) {
        problem = analysisError(snap)
          ? 'Export unavailable: analysis reported an error and native finalization is not confirmed.'
          : 'Export unavailable: waiting for single-test analysis to finalize.';
      }
    } else {
      const items = workloadItems(s.workload);
      if (!items.length) {
        problem = 'Export unavailable: no applied workload items yet.';
      } else {
        let running = 0, ready = 0, other = 0, settling = 0;
        for (const it of items) {
          const media = it && it.media;
          if ((it && it.status === 'running') || (media && media.running)) running++;
          else if (it && it.status === 'ready') ready++;
          else if (!it || !KNOWN_STATUSES.includes(it.status)) other++;
          if (media && !verificationFinal(media)) settling++;
        }
        if (running || ready || other || settling) {
          problem = 'Whole-workload export unavailable: ' + running + ' running, ' + ready + ' ready or scheduled, ' +
            other + ' other nonterminal, ' + settling + ' media analyses not finalized.' +
            ' Finish or Stop all items; native analysis must finalize. Inspecting one item does not narrow the export.';
        }
      }
    }
    if (exportBusy) {
      out.readiness = 'Exporting ' + exportBusy + ' JSON. Another export is unavailable until this request finishes; Stop remains available.';
    } else if (commandBusy) {
      out.readiness = 'Export unavailable while a native command is pending.';
    } else if (problem) {
      out.readiness = problem;
    } else {
      out.enabled = true;
      out.readiness = single
        ? 'Ready to export single-test JSON, including any reported errors. Export readiness is not a test pass.'
        : 'Ready to export the whole workload, including every applied item and any reported failures. Export readiness is not a test pass.';
    }
    return out;
  }

  // What an export writes, as the frame shows it, to compare at the answer:
  // frames keep coming while any test is active, but only a change of this
  // makes the file differ from the display. The workload session's clock
  // (elapsed_ms, and the totals' rates drawn from it) runs on after its items
  // have finished, so it is left out.
  function exportedResult(state, single) {
    const s = state || {};
    if (single) return JSON.stringify([s.single || null, s.single_context || null]);
    const w = s.workload || null;
    if (!w) return 'null';
    const rest = {};
    for (const k of Object.keys(w)) if (k !== 'elapsed_ms' && k !== 'totals') rest[k] = w[k];
    return JSON.stringify(rest);
  }

  // Scope choices for a frame, and the scope kept from the last choice.
  function scopeChoices(state) {
    const choices = [{ value: 'single', label: 'Single test' }, { value: 'workload', label: 'Whole workload' }];
    for (const it of workloadItems(state && state.workload)) {
      if (it && typeof it.id === 'string') choices.push({ value: 'item:' + it.id, label: 'Workload item · ' + it.id });
    }
    return choices;
  }

  function keptScope(state, scope) {
    if (scope === 'single' || scope === 'workload') return scope;
    return scopeChoices(state).some((c) => c.value === scope) ? scope : 'workload';
  }

  const format = {
    statusWord, validationLine, figures, legUsed, legStatistics, legEvidence, errorRecord, senderTiming, meters,
    waveformPoints, analytics, analysisCompletion, runRecipe, describe, exportState, scopeChoices, keptScope,
    totalsLine, replayLine, verificationFinal, sendErrors, jsonEqual,
  };

  // The pane. `doc` builds elements, `container` receives them; `invoke` sends
  // the export commands directly; `context()` reads {state, commandBusy};
  // `message(text)` writes the message line; `onChange()` refreshes the page.
  function createTestResultsView(options) {
    const doc = options.document;
    const container = options.container;
    const invoke = options.invoke;
    const context = options.context;
    const message = options.message || function () {};
    const onChange = options.onChange || function () {};
    let closed = false;
    let scope = 'single';
    let exportBusy = null;
    let lastSummary = null;
    let lastScopeKey = '';
    let lastError = null;

    function el(tag, cls, text, parent) {
      const e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined && text !== null) e.textContent = text;
      if (parent) parent.appendChild(e);
      return e;
    }
    function withId(e, id) { e.id = id; return e; }

    // Layout.
    const pane = el('section', 'card results', null, container);
    const head = el('div', 'results-head', null, pane);
    const headText = el('div', null, null, head);
    el('div', 'eyebrow', 'OBSERVED AT THE TRANSMITTER', headText);
    el('h2', null, 'Results', headText);
    const statusEl = withId(el('span', 'status-word', 'Ready', head), 'status');
    const scopeLabel = el('label', 'field', null, pane);
    el('span', null, 'Result scope', scopeLabel);
    const scopeSelect = withId(el('select', null, null, scopeLabel), 'result-scope');
    const contextEl = withId(el('p', 'line', '', pane), 'result-context');
    const summaryEl = withId(el('p', 'line summary', '', pane), 'result-summary');
    summaryEl.setAttribute('aria-live', 'polite');
    summaryEl.tabIndex = -1;
    const exportRow = el('div', 'button-row', null, pane);
    const exportBtn = withId(el('button', null, 'Export single-test JSON', exportRow), 'export');
    exportBtn.type = 'button';
    const wexportBtn = withId(el('button', null, 'Export whole-workload JSON', exportRow), 'wexport');
    wexportBtn.type = 'button';
    const readinessEl = withId(el('p', 'line note', '', pane), 'export-readiness');
    const descriptionEl = withId(el('p', 'line note', '', pane), 'export-description');
    withId(el('p', 'line', '', pane), 'intent');
    const recipeEl = withId(el('p', 'line', '', pane), 'run-recipe');

    const media = withId(el('div', 'media-results', null, pane), 'media-results');
    const figs = el('div', 'figures', null, media);
    function figure(label, id, initial) {
      const box = el('div', 'figure', null, figs);
      el('span', 'figure-label', label, box);
      return withId(el('strong', 'figure-value', initial, box), id);
    }
    const packetsEl = figure('Generated packets', 'packets', '0');
    const elapsedEl = figure('Elapsed', 'elapsed', '0.00 s');
    const lateEl = figure('Max scheduling lateness', 'late', DASH);
    const resyncEl = figure('Pacing resyncs', 'resync', '0');

    function block(title, mark, parent) {
      const b = el('div', 'result-block', null, parent || media);
      const h = el('div', 'block-head', null, b);
      el('h3', null, title, h);
      if (mark) el('span', 'mark', mark, h);
      return b;
    }
    const meterBlock = block('Channel map', 'PRE-FAULT · 256-SAMPLE WINDOW');
    const metersEl = withId(el('div', 'meters', null, meterBlock), 'meters');
    const waveBlock = block('CH 1 waveform', 'GENERATED PCM');
    const canvas = withId(el('canvas', 'wave', null, waveBlock), 'wave');
    canvas.width = 450;
    canvas.height = 140;
    canvas.setAttribute('aria-label', 'Channel 1 waveform of the generated PCM');

    const anaBlock = block('Generated PCM analytics', 'PRE-FAULT · PRODUCTION MONITOR DSP · NOT RECEIVED');
    const anaFigs = el('div', 'figures', null, anaBlock);
    const anaValues = ['Momentary LUFS', 'Short-term LUFS', 'Integrated LUFS', 'LRA LU', 'True peak dBTP · 100ms'].map((label) => {
      const box = el('div', 'figure', null, anaFigs);
      el('span', 'figure-label', label, box);
      return el('strong', 'figure-value', DASH, box);
    });
    const anaState = withId(el('p', 'line', '', anaBlock), 'analytics-state');
    const anaChannels = withId(el('p', 'line', '', anaBlock), 'analytics-channels');
    const anaRepetition = withId(el('p', 'line', '', anaBlock), 'analytics-repetition');
    const anaHealth = withId(el('p', 'line', '', anaBlock), 'analytics-health');
    const validationEl = withId(el('p', 'line', '', media), 'validation');
    const timingEl = withId(el('p', 'line', '', media), 'sender-timing');

    const legBlock = block('UDP submission by leg', 'POST-FAULT · NOT DELIVERY CONFIRMATION');
    const legEls = ['A', 'B'].map((name) => {
      const box = el('div', 'leg-result', null, legBlock);
      el('h4', null, 'Leg ' + name, box);
      const stats = el('p', 'line', '', box);
      const evidence = el('pre', 'evidence', '', box);
      return { stats, evidence };
    });

    const nonmedia = withId(el('p', 'line nonmedia', '', pane), 'nonmedia-result');
    const eventsBlock = block('Event timeline', null, pane);
    const eventsEl = withId(el('pre', 'evidence events', 'Ready for a bounded run.', eventsBlock), 'events');
    const clockBlock = block('Clock & evidence', null, pane);
    el('p', 'line', 'Monotonic software pacing', clockBlock);
    el('p', 'line', 'PTP reference / domain / lock: unknown', clockBlock);
    el('p', 'line note', 'Generated PCM and UDP submission observed at the transmitter do not establish on-wire timing, delivery or end-to-end success.', clockBlock);

    function setText(e, text) { if (e.textContent !== text) e.textContent = text; }

    function drawWave(values) {
      const g = canvas.getContext ? canvas.getContext('2d') : null;
      if (!g) return;
      g.clearRect(0, 0, canvas.width, canvas.height);
      if (!values) return;
      g.strokeStyle = '#344153';
      g.lineWidth = 1;
      g.beginPath();
      g.moveTo(0, 70);
      g.lineTo(canvas.width, 70);
      g.stroke();
      const points = waveformPoints(values, canvas.width);
      if (!points.length) return;
      g.strokeStyle = '#007f83';
      g.lineWidth = 2;
      g.beginPath();
      points.forEach((p, i) => (i ? g.lineTo(p.x, p.y) : g.moveTo(p.x, p.y)));
      g.stroke();
    }

    function clearMedia() {
      setText(eventsEl, 'No media result for this selection.');
      setText(packetsEl, '0');
      setText(elapsedEl, '0.00 s');
      setText(lateEl, DASH);
      setText(resyncEl, '0');
      metersEl.replaceChildren();
      drawWave(null);
      anaValues.forEach((e) => setText(e, DASH));
      setText(anaState, 'Awaiting generated PCM for this selection.');
      [anaChannels, anaRepetition, anaHealth, validationEl, timingEl].forEach((e) => setText(e, ''));
      legEls.forEach((l) => { setText(l.stats, 'No media result for this selection.'); setText(l.evidence, ''); });
    }

    function renderMeters(snap) {
      const rows = meters(snap);
      if (metersEl.children.length !== rows.length) {
        metersEl.replaceChildren();
        rows.forEach(() => {
          const row = el('div', 'meter', null, metersEl);
          el('span', 'meter-label', '', row);
          const track = el('div', 'meter-track', null, row);
          el('div', 'meter-fill', null, track);
          el('span', 'meter-text', '', row);
        });
      }
      rows.forEach((r, i) => {
        const row = metersEl.children[i];
        setText(row.children[0], r.label);
        row.children[1].firstChild.style.width = r.width.toFixed(2) + '%';
        setText(row.children[2], r.text);
      });
    }

    function renderSnapshot(snap) {
      const f = figures(snap);
      setText(packetsEl, f.packets);
      setText(elapsedEl, f.elapsed);
      setText(lateEl, f.late);
      setText(resyncEl, f.resync);
      setText(eventsEl, Array.isArray(snap.events) ? snap.events.join('\n') : '');
      renderMeters(snap);
      drawWave(Array.isArray(snap.waveform) ? snap.waveform : []);
      const a = analytics(snap);
      a.figures.forEach((v, i) => setText(anaValues[i], v));
      setText(anaState, a.state);
      setText(anaChannels, a.channels);
      setText(anaRepetition, a.repetition);
      setText(anaHealth, a.health);
      setText(validationEl, validationLine(snap));
      setText(timingEl, senderTiming(snap));
      const snapLegs = legs(snap);
      legEls.forEach((l, i) => {
        const leg = legUsed(snapLegs[i]) ? snapLegs[i] : null;
        setText(l.stats, leg ? legStatistics(leg, snap.elapsed_ms) : 'No media result for this leg.');
        setText(l.evidence, leg ? legEvidence(leg).join('\n') : '');
      });
      if (snap.error && snap.error !== lastError) message(snap.error);
      lastError = snap.error || null;
    }

    function rebuildScopes(state) {
      const choices = scopeChoices(state);
      const key = choices.map((c) => c.value).join('\n');
      if (key !== lastScopeKey) {
        lastScopeKey = key;
        scopeSelect.replaceChildren();
        for (const c of choices) {
          const o = el('option', null, c.label, scopeSelect);
          o.value = c.value;
        }
      }
      scopeSelect.value = scope;
    }

    function render() {
      if (closed) return;
      const ctx = context();
      const state = ctx.state;
      scope = keptScope(state, scope);
      rebuildScopes(state);
      const d = describe(state, scope);
      setText(statusEl, d.statusWord);
      statusEl.classList.toggle('active', !!(d.snapshot && d.snapshot.running));
      statusEl.classList.toggle('failed', d.statusWord === 'Failed' || d.statusWord === 'Sending · DSP error');
      setText(contextEl, d.context);
      if (d.summary !== lastSummary) { lastSummary = d.summary; summaryEl.textContent = d.summary; }
      setText(recipeEl, runRecipe(d.snapshot, d.evidence, d.profile));
      // The single test keeps its figures in place, cleared, until its first run.
      const showMedia = !!d.snapshot || scope === 'single';
      media.hidden = !showMedia;
      nonmedia.hidden = showMedia;
      if (d.snapshot) renderSnapshot(d.snapshot); else clearMedia();
      setText(nonmedia, d.nonmedia);
      refreshExports();
    }

    function refreshExports() {
      if (closed) return;
      const ctx = context();
      const e = exportState(ctx.state, scope, ctx.commandBusy, exportBusy);
      const single = scope === 'single';
      exportBtn.hidden = !single;
      wexportBtn.hidden = single;
      exportBtn.disabled = !(single && e.enabled);
      wexportBtn.disabled = !(!single && e.enabled);
      setText(readinessEl, e.readiness);
      setText(descriptionEl, e.description);
    }

    async function doExport(single) {
      const button = single ? exportBtn : wexportBtn;
      if (closed || exportBusy || button.disabled || (scope === 'single') !== single) return;
      const kind = single ? 'single-test' : 'whole-workload';
      const before = exportedResult(context().state, single);
      const startScope = scope;
      exportBusy = kind;
      refreshExports();
      onChange();
      try {
        const path = await invoke(single ? 'export_result' : 'workload_export');
        if (closed) return;
        if (exportedResult(context().state, single) !== before || scope !== startScope) {
          message('Earlier ' + kind + ' export request completed: ' + path + '. Displayed results may have changed; verify the JSON contents.');
        } else {
          message('Exported ' + kind + ' JSON to ' + path);
        }
      } catch (err) {
        if (closed) return;
        message('Could not export ' + kind + ' JSON: ' + String(err && err.message !== undefined ? err.message : err));
      } finally {
        exportBusy = null;
        if (!closed) { refreshExports(); onChange(); }
      }
    }

    exportBtn.addEventListener('click', () => { doExport(true); });
    wexportBtn.addEventListener('click', () => { doExport(false); });
    scopeSelect.addEventListener('change', () => { scope = scopeSelect.value; render(); onChange(); });

    clearMedia();
    render();
    return {
      // A newly accepted frame.
      observe() { render(); },
      render,
      refreshExports,
      setScope(value) { scope = value; render(); },
      scope() { return scope; },
      exportBusy() { return exportBusy; },
      close() { closed = true; },
    };
  }

  createTestResultsView.format = format;
  root.createTestResultsView = createTestResultsView;
})(typeof window !== 'undefined' ? window : globalThis);
