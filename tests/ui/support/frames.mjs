// Frames shaped like the state feed's, for the page's formatting tests.

export function leg(over = {}) {
  return {
    bound_interface_id: 'loopback', bound_interface_index: 1, bound_local_ip: '127.0.0.1',
    discarded_pending: 0, first_send_error: null, injected_burst_drops: 0, injected_delayed: 0,
    injected_drops: 0, injected_duplicates: 0, injected_reordered: 0, injected_sequence_offsets: 0,
    injected_timestamp_offsets: 0, last_send_error: null, pending_packets: 0, send_errors: 0,
    source_port: 40000, submitted: 1000, ...over,
  };
}

export function sendError(over = {}) {
  return {
    elapsed_ms: 12, expected_bytes: 300, kind: 'ConnectionRefused', message: 'Connection refused',
    message_truncated: false, packet_index: 7, raw_os_error: 111, submission_attempt: 8, submitted_bytes: null, ...over,
  };
}

export function measurement(over = {}) {
  return {
    block_true_peak_dbtp: [-17.9, -18.04], continuous_frames: '48000', correlation: 1, imbalance_db: 0,
    integrated_lufs: -21.04, integration_scope: 'current_contiguous_valid_pcm_only_reset_on_gap_epoch_or_layout_change',
    layout: 'stereo_left_right', loudness_range_lu: null, loudness_state: 'measured', loudness_unit: 'LUFS',
    momentary_lufs: -21.01, reference: null, rms_dbfs: [-21.03, -21.03], sample_peak_dbfs: [-18, -18],
    sample_rate: 48000, short_term_lufs: null, standard: 'bs1770', true_peak_dbtp: [-17.9, -17.9], ...over,
  };
}

export function analysis(over = {}) {
  return {
    continuity_resets: 0, discarded_partial_frames: 0, error: null, finished: true, measurement: null,
    measurement_frame_end: 0, pending_partial_frames: 0, processed_frames: 0, repeated: null, scope: '', ...over,
  };
}

export function snapshot(over = {}) {
  return {
    analysis: analysis(), analysis_dropped_packets: 0, analysis_lag_frames: 0, cancelled: false,
    clock: 'Monotonic software pacing', deadline_misses: 0, elapsed_ms: 1000, error: null,
    events: ['Started', 'Finished'], generated_frame_end: 48000, generated_packets: 1000, intended_packets: 1000,
    legs: [leg(), leg()], max_lateness_us: 42, measurement: 'No receiver measurement', pacing_resyncs: 0,
    packet_self_checks: 0, packet_validation_errors: 0, peak_dbfs: [-18, -18], rms_dbfs: [-21.03, -21.03],
    running: false, verification_enabled: false, waveform: Array.from({ length: 64 }, (_, i) => Math.sin(i / 10) * 0.125), ...over,
  };
}

export function verified(over = {}) {
  return snapshot({
    verification_enabled: true, packet_self_checks: 1000,
    analysis: analysis({ measurement: measurement(), measurement_frame_end: 48000, processed_frames: 48000,
      repeated: { period_ms: null, status: 'no_qualified_repeat_observed' } }),
    ...over,
  });
}
