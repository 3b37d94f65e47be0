/*
 * Runs the workload commands against the shared bench state, whose single applied session lives in
 * s.workload. Most bodies first refuse while a pool is settling or an editor test runs, then act
 * on the session and answer "null" or JSON text. Configuring builds a whole new session from a
 * copy of the current description before touching any state. Stop requests skip every guard.
 * ensure_workload_exportable only inspects a snapshot.
 */
#include "desktop/workload_commands.h"

#include "core/json/writer.h"
#include "core/sdp/description.h"
#include "core/workload/described_workload.h"
#include "core/workload/workload_json.h"
#include "core/workload/workload_session.h"

namespace tonvik::shell {
namespace {

const std::string kNull = "null";

bool editor_running(const BenchState& s) { return s.editor_run && s.editor_run->snapshot().running; }

}  // namespace

bool workload_active(BenchState& s) { return s.workload && s.workload->observation().active; }

Result<std::string> workload_default_body(Call&) { return json::to_text(Workload::default_workload()); }

Result<std::string> workload_configure_body(BenchState& s, Workload workload, bool verify_output) {
  if (pool_settling(s.pooled_run)) return Error{"Stop or complete pool before configuring workload"};
  if (editor_running(s)) return Error{"Stop editor test before configuring workload"};
  std::optional<DescribedWorkload> described;
  // True for a first workload; for a replacement it takes configure's answer of whether anything
  // changed.
  bool changed = true;
  if (s.workload) {
    if (s.workload->observation().active) return Error{"Stop workload before replacing it"};
    // Configured on a copy, so a failed configure or session creation leaves the live session's
    // description as it was.
    DescribedWorkload copy = s.workload->described();
    auto configured = copy.configure(std::move(workload));
    if (!configured) return Error{configured.error()};
    changed = *configured;
    described.emplace(std::move(copy));
  } else {
    auto created = DescribedWorkload::create(std::move(workload));
    if (!created) return Error{created.error()};
    described.emplace(std::move(*created));
  }
  auto session = verify_output ? WorkloadSession::new_described_verified(std::move(*described))
                               : WorkloadSession::new_described(std::move(*described));
  if (!session) return Error{session.error()};
  // Nothing in the state has changed up to here: a refusal keeps the applied workload.
  // A workload-scope SAP set announces the old descriptions.
  if (changed && s.sap_set_owner && s.sap_set_owner->status().scope == std::optional<std::string>("workload")) {
    // Stopped only when the descriptions really changed and the set's scope is exactly "workload";
    // a set with any other scope keeps running.
    s.sap_set_owner->stop();
  }
  s.workload = std::move(*session);  // the old session's scheduler ends and stops its items
  return kNull;
}

Result<std::string> workload_action_body(BenchState& s, std::string action, std::optional<std::string> id) {
  // Stopping is always allowed.
  if (action == "stop-all") {
    if (s.workload) s.workload->stop_all();
    return kNull;
  }
  if (action == "stop") {
    // Stopping when nothing is applied succeeds.
    if (!s.workload) return kNull;
    if (!id) return Error{"Item ID required"};
    if (Status stopped = s.workload->stop_item(*id); !stopped) return Error{stopped.error()};
    return kNull;
  }
  // These guards cover only the starting actions below.
  if (pool_settling(s.pooled_run)) return Error{kPoolSettling};
  if (editor_running(s)) return Error{"Stop editor test before workload action"};
  if (!s.workload) return Error{"Configure a workload first"};
  if (action == "all") {
    if (Status started = s.workload->run_all(); !started) return Error{started.error()};
    return kNull;
  }
  if (action == "run") {
    if (!id) return Error{"Item ID required"};
    if (Status started = s.workload->start_item(*id); !started) return Error{started.error()};
    return kNull;
  }
  // An unknown action is refused only after the guards, so it can fail first with a pool, editor
  // or "configure" message.
  return Error{"Unknown action"};
}

Result<std::string> workload_snapshot_body(BenchState& s) {
  // No workload gives the JSON null text, not an error.
  if (!s.workload) return kNull;
  return json::to_text(s.workload->snapshot());
}

Result<std::string> describe_workload_sdp_body(BenchState& s, std::string id, std::uint64_t leg, bool actual_run) {
  if (!s.workload) return Error{"Apply a workload first"};
  auto description = s.workload->sdp(id, leg, actual_run);
  if (!description) return Error{description.error()};
  json::Value answer = json::Value::object();
  answer["description"] = json::to_value(*description);
  answer["item_id"] = std::move(id);
  return json::dump(answer);
}

Status ensure_workload_exportable(const WorkloadSnapshot& snapshot) {
  const Error refused{"Finish or Stop all workload items and wait for requested verification before export"};
  // An empty workload is never exportable.
  if (snapshot.items.empty()) return refused;
  for (const WorkItemStatus& item : snapshot.items) {
    if (item.status != "completed" && item.status != "cancelled" && item.status != "failed") return refused;
    // A media item must also have stopped running, and if verification was requested, its analysis
    // must be finished.
    if (item.media && (item.media->running || (item.media->verification_enabled && !item.media->analysis.finished))) {
      return refused;
    }
  }
  return {};
}

}  // namespace tonvik::shell
