/*
 * Serializes the pool's reports to JSON through json::Writer and builds the compact per-item
 * status from an item's published snapshot, accounting and analysis status. Each writer emits keys
 * in its struct's declaration order. The report writer nests the item writer, which nests the
 * accounting writer, so one call on a PoolReport emits the whole tree. An absent timing list is
 * omitted, while a missing workload is written as null.
 */
#include "core/pool/pool_report.h"

#include "core/profile/profile_json.h"
#include "core/workload/workload.h"
#include "core/workload/workload_json.h"

namespace tonvik {

void write_json(json::Writer& w, const PoolAccounting& a) {
  w.begin_object();
  w.key("unsubmitted_discarded");
  w.u64(a.unsubmitted_discarded);
  w.key("partial_batch_suffixes");
  w.u64(a.partial_batch_suffixes);
  w.key("syscall_errors");
  w.u64(a.syscall_errors);
  w.end_object();
}

PooledItemStatus PooledItemStatus::from(const std::string& id, const Snapshot& state,
                                        const PoolAccounting& accounting, const dsp::AnalysisStatus& analysis,
                                        bool verified) {
  PooledItemStatus s;
  s.id = id;
  s.running = state.running;
  s.cancelled = state.cancelled;
  s.generated_packets = state.generated_packets;
  s.intended_packets = state.intended_packets;
  s.deadline_misses = state.deadline_misses;
  s.analysis_dropped_packets = state.analysis_dropped_packets;
  // Sums over both legs, so the summary does not say which leg carried a packet or an error.
  s.submitted_packets = state.legs[0].submitted + state.legs[1].submitted;
  s.send_errors = state.legs[0].send_errors + state.legs[1].send_errors;
  s.packet_validation_errors = state.packet_validation_errors;
  s.analysis_error = analysis.error;
  // Without verification no analysis runs, so generation-only items read as finished; with
  // verification the analyzer's own flag is used.
  s.analysis_finished = verified ? analysis.finished : true;
  // A state error wins; the analysis error is shown here only when the state has none.
  s.error = state.error ? state.error : analysis.error;
  s.pooled = accounting;
  s.stale = false;
  return s;
}

PooledItemStatus PooledItemStatus::initial(const std::string& id) {
  PooledItemStatus s;
  s.id = id;
  // Every counter keeps its zero default; stale marks that no real reading exists yet.
  s.stale = true;
  return s;
}

void write_json(json::Writer& w, const PooledItemStatus& s) {
  w.begin_object();
  w.key("id");
  w.string(s.id);
  w.key("running");
  w.boolean(s.running);
  w.key("cancelled");
  w.boolean(s.cancelled);
  w.key("generated_packets");
  w.u64(s.generated_packets);
  w.key("intended_packets");
  w.u64(s.intended_packets);
  w.key("deadline_misses");
  w.u64(s.deadline_misses);
  w.key("analysis_dropped_packets");
  w.u64(s.analysis_dropped_packets);
  w.key("submitted_packets");
  w.u64(s.submitted_packets);
  w.key("send_errors");
  w.u64(s.send_errors);
  w.key("packet_validation_errors");
  w.u64(s.packet_validation_errors);
  w.key("analysis_error");
  w.string_or_null(s.analysis_error);
  w.key("analysis_finished");
  w.boolean(s.analysis_finished);
  w.key("error");
  w.string_or_null(s.error);
  w.key("pooled");
  write_json(w, s.pooled);
  w.key("stale");
  w.boolean(s.stale);
  w.end_object();
}

void write_json(json::Writer& w, const PooledItemReport& r) {
  w.begin_object();
  w.key("id");
  w.string(r.id);
  w.key("profile");
  write_json(w, r.profile);
  w.key("result");
  write_json(w, r.result);
  w.key("pooled");
  write_json(w, r.pooled);
  w.end_object();
}

void write_json(json::Writer& w, const PoolReport& r) {
  w.begin_object();
  w.key("actual_tx_workers");
  w.u64(r.actual_tx_workers);
  w.key("actual_analysis_workers");
  w.u64(r.actual_analysis_workers);
  // The key is left out when timing was not requested, but an empty array is still written when it
  // was and no worker stored a report.
  if (r.timing_diagnostics) {
    w.key("timing_diagnostics");
    w.begin_array();
    for (const pool::TimingReport& t : *r.timing_diagnostics) write_json(w, t);
    w.end_array();
  }
  w.key("workload");
  // The workload is held by shared pointer; a report without one gets an explicit null rather than
  // a missing key.
  if (r.workload) {
    write_json(w, *r.workload);
  } else {
    w.null();
  }
  w.key("options");
  write_json(w, r.options);
  w.key("elapsed_ms");
  w.u64(r.elapsed_ms);
  w.key("items");
  w.begin_array();
  for (const PooledItemReport& item : r.items) write_json(w, item);
  w.end_array();
  w.key("worker_errors");
  w.begin_array();
  for (const std::string& e : r.worker_errors) w.string(e);
  w.end_array();
  w.key("evidence");
  w.string(r.evidence);
  w.end_object();
}

}  // namespace tonvik
