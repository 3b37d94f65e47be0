// What the state feed shows: every test object's state, gathered under the
// Bench lock in a fixed order.

#include "core/json/writer.h"
#include "core/profile/profile_json.h"
#include "core/run/run.h"
#include "core/signal/duration_evidence.h"
#include "core/workload/workload_snapshot.h"
#include "core/workload/workload_session.h"
#include "desktop/state_feed.h"
#include "desktop/test_state.h"

namespace tonvik::shell::push {
namespace {

bool analysis_settled(const Snapshot& s) { return s.analysis.finished || s.analysis.error.has_value(); }

}  // namespace

Gathered gather_state(BenchState& s) {
  Gathered g;
  json::Value data = json::Value::object();

  // Pooled run: its status, reaping a run whose workers have settled.
  bool pool_active = false;
  json::Value pool = nullptr;
  pool = pool_status_json(s.pooled_run);
  pool_active = shell::pool_active(pool);

  // The editor run and the profile it started with.
  std::optional<Snapshot> snapshot;
  if (s.editor_run) snapshot = s.editor_run->snapshot();
  json::Value single_context = nullptr;
  if (snapshot && s.single_context) {
    single_context = json::Value::object();
    single_context["profile"] = json::to_value(*s.single_context);
    single_context["recipe_duration_evidence"] = duration_evidence(*s.single_context, snapshot->generated_frame_end);
  }

  // The applied workload's observation.
  bool workload_active = false;
  json::Value workload = nullptr;
  if (s.workload) {
    WorkloadObservation observation = s.workload->observation();
    workload_active = observation.active;
    workload = json::to_value(observation.snapshot);
  }

  g.generation = s.generation;
  data["pool"] = std::move(pool);
  data["single"] = snapshot ? json::to_value(*snapshot) : json::Value(nullptr);
  data["single_context"] = std::move(single_context);
  data["workload"] = std::move(workload);
  data["discovery"] = s.discovery_status();
  data["discovery_set"] = s.discovery_set_status();
  g.data = std::move(data);

  // A verified run that has stopped sending stays active until its analysis settles.
  g.active = pool_active || workload_active ||
             (snapshot && (snapshot->running || (snapshot->verification_enabled && !analysis_settled(*snapshot))));
  return g;
}

}  // namespace tonvik::shell::push
