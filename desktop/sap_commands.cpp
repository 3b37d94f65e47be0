/*
 * Implements the two SAP discovery modes: a per-leg advertiser announcing one leg of the editor
 * description, and a set advertiser announcing either the editor's legs or the applied workload's.
 * Only one mode runs at a time. Enabling either mode stops the other owner first, and disabling
 * stops both, which stay in place with their final status. Enabling keeps a running owner when it
 * already announces the same description, and otherwise replaces it. The status functions add a
 * media_state to each announced session by checking whether the editor run or the workload item is
 * actually sending a description with the announced session id and version.
 */
#include "desktop/sap_commands.h"

#include "core/json/writer.h"
#include "core/run/run.h"
#include "core/sap/eligibility.h"
#include "core/sap/sap_advertiser.h"
#include "core/sap/sap_set_advertiser.h"
#include "core/sap/sap_set_plan.h"
#include "core/sdp/description.h"

namespace tonvik::shell {
namespace {

// Whether the editor run is sending exactly this description of the leg.
bool editor_transmitting(const BenchState& s, std::uint64_t leg, const std::string& session_id,
                         const std::string& session_version) {
  // A stopped editor run, or a leg whose description cannot be read, counts as not transmitting;
  // so does a matching session id with a different version.
  if (!s.editor_run || !s.editor_run->snapshot().running) return false;
  auto d = s.editor_run->sdp(leg);
  return d && d->session_id == session_id && d->session_version == session_version;
}

const char* media_state(bool transmitting) { return transmitting ? "transmitting" : "not_transmitting"; }

// Stops both owners (each sends its deletions first); they stay in place with
// their final status.
void stop_sap_owners(BenchState& s) {
  if (s.sap_owner) s.sap_owner->stop();
  if (s.sap_set_owner) s.sap_set_owner->stop();
}

Result<SapSetPlan> workload_plan(BenchState& s) {
  if (!s.workload) return Error{"Apply a workload first"};
  return SapSetPlan::workload(s.workload->described());
}

// Whether the member's workload item is sending exactly the announced description.
bool workload_transmitting(BenchState& s, const SapMemberStatus& m) {
  // A member without an item id belongs to no workload item, so it never counts as transmitting.
  if (!m.item_id || !s.workload) return false;
  const auto d = s.workload->running_sdp(*m.item_id, m.leg);
  return d && d->session_id == m.session_id && d->session_version == m.session_version;
}

}  // namespace

json::Value sap_discovery_status(BenchState& s) {
  // Without an owner, a fixed disabled object is answered, always with media_state
  // "not_transmitting".
  if (!s.sap_owner) {
    return {{"capacity", 1}, {"enabled", false}, {"media_state", "not_transmitting"}, {"phase", "disabled"},
            {"scope", "single_editor_leg"}};
  }
  const SapStatus status = s.sap_owner->status();
  json::Value v = to_value(status);
  v["media_state"] = media_state(editor_transmitting(s, status.leg, status.session_id, status.session_version));
  return v;
}

json::Value sap_discovery_set_status(BenchState& s) {
  if (!s.sap_set_owner) {
    return {{"capacity", 16}, {"enabled", false}, {"error", nullptr}, {"interface_capacity", 4}, {"interfaces", 0},
            {"phase", "disabled"},  {"scope", nullptr},  {"sessions", json::Value::array()}};
  }
  const SapSetStatus status = s.sap_set_owner->status();
  json::Value v = to_value(status);
  // The scope decides where transmission is checked: a workload-scoped member against its workload
  // item, any other member against the editor run's leg.
  const bool workload_scope = status.scope == std::optional<std::string>("workload");
  for (std::size_t i = 0; i < status.sessions.size(); ++i) {
    const SapMemberStatus& m = status.sessions[i];
    bool transmitting = false;
    if (workload_scope) {
      transmitting = workload_transmitting(s, m);
    } else {
      transmitting = editor_transmitting(s, m.leg, m.session_id, m.session_version);
    }
    // Writes into the i-th entry of the converted sessions array, pairing it with
    // status.sessions[i].
    v["sessions"][i]["media_state"] = media_state(transmitting);
  }
  return v;
}

Result<std::string> sap_enable_body(Call& call, Profile profile, std::uint64_t leg) {
  BenchState& s = call.locked();
  // The profile and leg are checked and the description is built before any owner is touched, so a
  // refused request leaves both owners running.
  if (auto checked = checked_sdp(profile, leg); !checked) return Error{checked.error()};
  auto session = s.configure_description(profile);
  if (!session) return Error{session.error()};
  auto description = session->describe(leg, false);
  if (!description) return Error{description.error()};
  // One discovery mode at a time.
  if (s.sap_set_owner) s.sap_set_owner->stop();
  if (s.sap_owner) {
    // The same leg, session id and version means the running announcement already matches, so it
    // is kept without a restart and only its status is answered.
    const SapStatus current = s.sap_owner->status();
    if (current.enabled && current.leg == leg && current.session_id == description->session_id &&
        current.session_version == description->session_version) {
      return json::dump(sap_discovery_status(s));
    }
    s.sap_owner->stop();
  }
  // The owner receives the feed's notifier so that its own thread can mark the state feed dirty.
  auto started = SapAdvertiser::start(*session, leg, call.bench.feed().notifier());
  if (!started) return Error{started.error()};
  s.sap_owner = std::move(*started);
  return json::dump(sap_discovery_status(s));
}

Result<std::string> sap_disable_body(BenchState& s) {
  stop_sap_owners(s);
  return json::dump(sap_discovery_status(s));
}

Result<std::string> sap_set_enable_body(Call& call, std::string scope, std::optional<Profile> profile) {
  BenchState& s = call.locked();
  std::optional<SapSetPlan> plan;
  if (scope == "editor") {
    // The editor scope requires a profile, and the workload scope refuses one.
    if (!profile) return Error{"Editor profile required"};
    {
      // A trial on a throw-away session: a refused profile leaves the editor
      // description and both owners alone.
      auto trial = SdpSession::create(*profile);
      if (!trial) return Error{trial.error()};
      auto trial_plan = SapSetPlan::editor(*trial);
      if (!trial_plan) return Error{trial_plan.error()};
    }
    // The real editor description is reconfigured only after the trial succeeds.
    auto session = s.configure_description(*profile);
    if (!session) return Error{session.error()};
    auto p = SapSetPlan::editor(*session);
    if (!p) return Error{p.error()};
    plan = std::move(*p);
  } else if (scope == "workload") {
    if (profile) return Error{"Workload discovery uses only the applied native workload"};
    auto p = workload_plan(s);
    if (!p) return Error{p.error()};
    plan = std::move(*p);
  } else {
    return Error{"Select editor or workload discovery"};
  }
  // An existing set whose status matches the new plan keeps running, and only its status is
  // answered.
  if (s.sap_set_owner && plan->matches(s.sap_set_owner->status())) return json::dump(sap_discovery_set_status(s));
  // Stopping both owners also ends a per-leg advertiser when a set starts.
  stop_sap_owners(s);
  auto started = SapSetAdvertiser::start(std::move(*plan), call.bench.feed().notifier());
  if (!started) return Error{started.error()};
  s.sap_set_owner = std::move(*started);
  return json::dump(sap_discovery_set_status(s));
}

Result<std::string> sap_set_disable_body(BenchState& s) {
  stop_sap_owners(s);
  return json::dump(sap_discovery_set_status(s));
}

}  // namespace tonvik::shell
