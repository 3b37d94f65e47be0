/*
 * Manages the one pooled run kept in BenchState::pooled_run for the page's commands. start_pool
 * refuses while another pool's workers still run or while the editor or workload is busy, then
 * validates, seeds one initial status per work item and starts a PooledSession, with or without
 * timing diagnostics. While the session is held, pool_status_json reads per-item summaries and the
 * selected detail without waiting. Once every worker has settled, reap_pool (called by the status
 * and export paths) or stop_pool finishes the session into a PoolReport and drops it, and from
 * then on status and export read that report. The run record stays in the slot until the next
 * successful start replaces it.
 */
#include "desktop/pool_controller.h"

#include "core/base/monotonic.h"
#include "core/json/writer.h"
#include "core/workload/workload_json.h"
#include "desktop/app_data_dir.h"
#include "desktop/data_files.h"
#include "desktop/test_state.h"

namespace tonvik::shell {
namespace {

constexpr const char* kStatusEvidenceVerified =
    "Explicit generated TX self-check and local UDP acceptance only; no receiver/wire/PTP qualification.";
constexpr const char* kStatusEvidenceGenerationOnly =
    "Generation-only; DSP/output verification not requested. Local UDP acceptance only; no receiver/wire/PTP "
    "qualification.";
constexpr const char* kValidationEvidence =
    "Configuration validated only; no traffic was sent, and interface availability and receivers were not tested.";

// Asks the pool layer only on the first call and caches the answer in a function-local static for
// every later status and validation.
bool timing_supported() {
  static const bool supported = pool::timing_diagnostics_supported();
  return supported;
}

// The editor counts as busy while its run is sending, or while verification is enabled and the
// analysis has neither finished nor failed.
bool editor_busy(const BenchState& s) {
  if (!s.editor_run) return false;
  const Snapshot snapshot = s.editor_run->snapshot();
  return snapshot.running ||
         (snapshot.verification_enabled && !snapshot.analysis.finished && !snapshot.analysis.error);
}

// Turns a finished report entry into the same status shape the live session produces, so the items
// list keeps one form after completion.
PooledItemStatus summary_of(const PooledItemReport& item, bool verified) {
  return PooledItemStatus::from(item.id, item.result, item.pooled, item.result.analysis, verified);
}

}  // namespace

// Measures the compact JSON text of the whole workload: with the default 8 MiB limit, a text one
// byte longer than kPoolInputBytes is refused.
Status check_pool_input_size(const Workload& workload, std::size_t limit) {
  if (json::to_text(workload).size() > limit) return Error{kPoolInputTooLarge};
  return {};
}

// The checks run in order (options against the workload, then size, then timing support), and the
// first failure is the answer.
Status validate_pool_options(const Workload& workload, const PoolOptions& options, bool timing) {
  if (Status s = options.validate(workload); !s) return s;
  if (Status s = check_pool_input_size(workload); !s) return s;
  if (timing && !timing_supported()) return Error{kTimingNotSupported};
  return {};
}

json::Value pool_validation_summary(const Workload& workload, const PoolOptions& options, bool timing) {
  return {{"analysis_workers", options.analysis_workers},
          {"evidence", kValidationEvidence},
          {"items", workload.items.size()},
          {"timing_diagnostics", timing},
          {"timing_diagnostics_supported", timing_supported()},
          {"verification_enabled", options.verify_output},
          {"workers", options.workers}};
}

// False with no run, with a run whose session is gone, and with a held session whose workers have
// all ended but which is not yet reaped.
bool pool_settling(const std::optional<PooledRun>& slot) {
  return slot && slot->session && !slot->session->workers_settled();
}

Status start_pool(BenchState& s, Workload workload, const PoolOptions& options, bool timing) {
  if (pool_settling(s.pooled_run)) return Error{"Stop or complete the current pool first"};
  if (editor_busy(s) || (s.workload && s.workload->observation().active)) {
    return Error{"Stop editor/workload and wait for verification before starting a pool"};
  }
  if (Status v = validate_pool_options(workload, options, timing); !v) return v;
  // The statuses are built before the workload is moved into the session, so the status list has
  // one entry per item, in workload order.
  std::vector<PooledItemStatus> items;
  items.reserve(workload.items.size());
  for (const WorkItem& item : workload.items) items.push_back(PooledItemStatus::initial(item.id));
  auto session = timing ? PooledSession::start_with_timing_diagnostics(std::move(workload), options)
                        : PooledSession::start(std::move(workload), options);
  // A failed start leaves the slot untouched, so an earlier run and its report stay visible.
  if (!session) return Error{session.error()};
  PooledRun run;
  run.items = std::move(items);
  run.session = std::move(*session);
  run.started = std::chrono::steady_clock::now();
  run.options = options;
  run.timing_diagnostics = timing;
  s.pooled_run = std::move(run);  // a previous session still held is stopped as it is dropped
  return {};
}

void stop_pool(std::optional<PooledRun>& slot) {
  if (!slot || !slot->session) return;
  slot->session->stop();
  slot->report = slot->session->finish();
  slot->session.reset();
}

void reap_pool(std::optional<PooledRun>& slot) {
  if (!slot || !slot->session || !slot->session->workers_settled()) return;
  slot->report = slot->session->finish();
  slot->session.reset();
}

// Reaps first, so a session that has just settled is reported from its final report rather than
// from live reads.
json::Value pool_status_json(std::optional<PooledRun>& slot) {
  reap_pool(slot);
  if (!slot) return nullptr;
  PooledRun& run = *slot;
  const bool verified = run.options.verify_output;
  json::Value selected = nullptr;
  json::Value worker_errors = json::Value::array();
  std::uint64_t elapsed_ms = 0;
  if (run.session) {
    for (std::size_t i = 0; i < run.items.size(); ++i) {
      if (auto summary = run.session->try_summary(i)) {
        run.items[i] = std::move(*summary);
      } else {
        // A summary that cannot be read without waiting keeps the last one seen, flagged stale,
        // instead of blocking the status.
        run.items[i].stale = true;
      }
    }
    if (run.selected) {
      if (auto detail = run.session->try_detail(*run.selected)) selected = json::to_value(*detail);
    }
    elapsed_ms = whole_ms(std::chrono::steady_clock::now() - run.started);
  } else if (run.report) {
    const PoolReport& report = *run.report;
    // Bounded by both lengths, so if the report has fewer entries, the remaining statuses stay as
    // last seen.
    for (std::size_t i = 0; i < run.items.size() && i < report.items.size(); ++i) {
      run.items[i] = summary_of(report.items[i], verified);
    }
    // The selected index was chosen against the items list, so it is checked against the report
    // before use.
    if (run.selected && *run.selected < report.items.size()) selected = json::to_value(report.items[*run.selected]);
    for (const std::string& e : report.worker_errors) worker_errors.push_back(e);
    elapsed_ms = report.elapsed_ms;
  }
  json::Value items = json::Value::array();
  for (const PooledItemStatus& item : run.items) items.push_back(json::to_value(item));
  // phase is "completed" once the session is gone, "stopping" after a whole-pool stop, and
  // otherwise "running". Analysis workers are reported as 0 when verification is off.
  return {{"active", run.session != nullptr},
          {"actual_analysis_workers", verified ? run.options.analysis_workers : 0},
          {"actual_tx_workers", run.options.workers},
          {"elapsed_ms", elapsed_ms},
          {"evidence", verified ? kStatusEvidenceVerified : kStatusEvidenceGenerationOnly},
          {"items", std::move(items)},
          {"options", json::to_value(run.options)},
          {"phase", !run.session ? "completed" : run.stopping ? "stopping" : "running"},
          {"selected", std::move(selected)},
          {"timing_diagnostics_enabled", run.timing_diagnostics},
          {"timing_diagnostics_supported", timing_supported()},
          {"worker_errors", std::move(worker_errors)}};
}

// False for the null status of an absent run, for a non-object, and for a missing or non-boolean
// "active" key.
bool pool_active(const json::Value& status) {
  if (!status.is_object()) return false;
  const auto it = status.find("active");
  return it != status.end() && it->is_boolean() && it->get<bool>();
}

// With no held session there is nothing to cancel, and the call succeeds. Only a whole-pool cancel
// sets stopping; a single-item cancel answers the session's own status.
Status stop_pool_items(std::optional<PooledRun>& slot, const std::optional<std::string>& id) {
  if (!slot || !slot->session) return {};
  if (!id) {
    slot->session->cancel_all();
    slot->stopping = true;
    return {};
  }
  return slot->session->cancel_item(*id);
}

// Compares ids against the items list in order, so with duplicate ids the first index wins.
Status select_pool_item(std::optional<PooledRun>& slot, const std::optional<std::string>& id) {
  if (!slot) return Error{"No pool"};
  if (!id) {
    slot->selected.reset();
    return {};
  }
  for (std::size_t i = 0; i < slot->items.size(); ++i) {
    if (slot->items[i].id == *id) {
      slot->selected = i;
      return {};
    }
  }
  return Error{"Unknown pooled item ID"};
}

// Export needs the finished report, so it reaps first; a pool whose workers still run is refused
// rather than waited on.
Result<std::string> export_pool(std::optional<PooledRun>& slot) {
  if (!slot) return Error{"No pool"};
  reap_pool(slot);
  if (!slot->report) return Error{"Wait for all pooled TX and verification workers to settle before export"};
  auto dir = ensure_app_data_dir();
  if (!dir) return Error{dir.error()};
  return write_stamped_json(*dir, "pool-result-", json::to_text(*slot->report, json::Layout::Indented));
}

}  // namespace tonvik::shell
