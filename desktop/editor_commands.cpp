/*
 * Implements the engine's command bodies. Some read the profile defaults, the network interface
 * inventory and recipe info; others start, stop, snapshot and describe the editor run held in
 * BenchState. Starting is refused while a pool is settling, an editor run is running or a workload
 * is active. Otherwise a session is configured from the profile, and editor_run and single_context
 * are replaced. Each body answers JSON text, the literal kNull, or an error message.
 */
#include "desktop/editor_commands.h"

#include <span>

#include "core/json/writer.h"
#include "core/net/interface_json.h"
#include "core/net/network_interface.h"
#include "core/profile/profile_json.h"
#include "core/run/run.h"
#include "core/sdp/description.h"
#include "core/signal/recipes.h"
#include "desktop/workload_commands.h"

namespace tonvik::shell {
namespace {

const std::string kNull = "null";

// Turns a described SDP into JSON text and passes its error through unchanged.
Result<std::string> as_text(Result<SdpDescription> d) {
  if (!d) return Error{d.error()};
  return json::to_text(*d);
}

}  // namespace

Result<std::string> defaults_body(Call&) { return json::to_text(Profile::default_profile()); }

Result<std::string> interfaces_body(Call&) {
  auto inventory = platform::interfaces();
  if (!inventory) return Error{inventory.error()};
  json::TextWriter w;
  write_json(w, std::span<const Interface>(*inventory));
  return w.take();
}

Result<std::string> recipe_info_body(Call&, std::string id) { return json::to_text(recipes::recipe_info(id)); }

Result<std::string> start_body(BenchState& s, Profile profile, bool verify_output) {
  // The three refusals are checked in this order, so a settling pool is reported before a running
  // editor run or an active workload.
  if (pool_settling(s.pooled_run)) return Error{kPoolSettling};
  if (s.editor_run && s.editor_run->snapshot().running) return Error{"A run is already active"};
  if (workload_active(s)) return Error{"Stop workload before starting editor test"};
  auto session = s.configure_description(profile);
  if (!session) return Error{session.error()};
  // verify_output chooses the verified form of the session start.
  auto run = verify_output ? Run::start_session_verified(std::move(*session)) : Run::start_session(std::move(*session));
  if (!run) return Error{run.error()};
  // single_context is set only after the run has started, so a failed start keeps the previous
  // profile that export_result_body reads.
  s.single_context = std::move(profile);
  s.editor_run = std::move(*run);  // the previous run, not running, is stopped and dropped
  return kNull;
}

Result<std::string> stop_body(BenchState& s) {
  if (s.editor_run) s.editor_run->stop();
  return kNull;
}

Result<std::string> snapshot_body(BenchState& s) {
  // With no run at all, the answer is JSON null rather than an error.
  if (!s.editor_run) return kNull;
  return json::to_text(s.editor_run->snapshot());
}

Result<std::string> describe_sdp_body(BenchState& s, Profile profile, std::uint64_t leg) {
  // checked_sdp checks the leg against the profile before any session is configured.
  if (auto checked = checked_sdp(profile, leg); !checked) return Error{checked.error()};
  auto session = s.configure_description(profile);
  if (!session) return Error{session.error()};
  return as_text(session->describe(leg, false));
}

Result<std::string> describe_run_sdp_body(BenchState& s, std::uint64_t leg) {
  // Unlike describe_sdp_body, this describes a leg of the existing run, whether or not that run is
  // still going.
  if (!s.editor_run) return Error{"No actual run to describe"};
  return as_text(s.editor_run->sdp(leg));
}

}  // namespace tonvik::shell
