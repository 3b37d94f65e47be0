/*
 * Defines the command table and routes one request through it. dispatch first looks up the command
 * by exact name, then reads every argument key into a bound body, and only then checks the
 * caller's guard. Argument and guard refusals come back as errors before any body runs. The body
 * then runs by the row's shape: directly, or inside the bench's common or read callback with the
 * locked state placed in the Call. The Bench overload of dispatch wraps a bench with a static
 * UnavailableUpdates, so the update rows answer from that object.
 */
#include "desktop/commands.h"

#include "core/workload/workload_json.h"
#include "desktop/command_table.h"
#include "desktop/editor_commands.h"
#include "desktop/feed_commands.h"
#include "desktop/file_commands.h"
#include "desktop/pool_commands.h"
#include "desktop/sap_commands.h"
#include "desktop/sdp_export.h"
#include "desktop/workload_commands.h"

namespace tonvik::shell {

// The table. Rows are grouped by owner; add a row at the end of its group.
const std::vector<Command>& command_table() {
  // The function-local static is built once, on the first call. Later calls return the same
  // vector, so the Command pointers from find_command stay valid.
  static const std::vector<Command> table = {
      // Profile, interfaces and recipes.
      row("defaults", Guard::None, Shape::None, defaults_body),
      row("interfaces", Guard::None, Shape::None, interfaces_body),
      row("recipe_info", Guard::None, Shape::None, recipe_info_body, key::string("id")),

      // The editor run and its descriptions.
      row("start", Guard::None, Shape::Common, start_body, key::profile("profile"),
          key::optional_boolean("verifyOutput")),
      row("stop", Guard::None, Shape::Common, stop_body),
      row("snapshot", Guard::None, Shape::Read, snapshot_body),
      row("describe_sdp", Guard::Shell, Shape::Common, describe_sdp_body, key::profile("profile"),
          key::unsigned_integer("leg")),
      row("describe_run_sdp", Guard::Shell, Shape::Common, describe_run_sdp_body, key::unsigned_integer("leg")),
      // (end of editor rows)

      // SDP exports of the editor and the workload.
      row("export_sdp", Guard::Shell, Shape::Common, export_sdp_body, key::optional_profile("profile"),
          key::unsigned_integer("leg"), key::boolean("actualRun")),
      row("describe_workload_sdp", Guard::Shell, Shape::Common, describe_workload_sdp_body, key::string("id"),
          key::unsigned_integer("leg"), key::boolean("actualRun")),
      row("export_workload_sdp", Guard::Shell, Shape::Common, export_workload_sdp_body, key::string("id"),
          key::unsigned_integer("leg"), key::boolean("actualRun")),
      // (end of SDP export rows)

      // SAP discovery.
      row("sap_enable", Guard::Shell, Shape::Common, sap_enable_body, key::profile("profile"),
          key::unsigned_integer("leg")),
      row("sap_disable", Guard::Shell, Shape::Common, sap_disable_body),
      row("sap_set_enable", Guard::Shell, Shape::Common, sap_set_enable_body, key::string("scope"),
          key::optional_profile("profile")),
      row("sap_set_disable", Guard::Shell, Shape::Common, sap_set_disable_body),
      // (end of SAP rows)

      // Profile, workload and result files.
      row("save_profile", Guard::None, Shape::None, save_profile_body, key::profile("profile")),
      row("load_profile", Guard::None, Shape::None, load_profile_body),
      row("export_result", Guard::None, Shape::Read, export_result_body),
      row("workload_save", Guard::None, Shape::None, workload_save_body, key::record<Workload>("workload")),
      row("workload_load", Guard::None, Shape::None, workload_load_body),
      row("workload_export", Guard::None, Shape::Read, workload_export_body),
      // (end of file rows)

      // Workloads.
      row("workload_default", Guard::None, Shape::None, workload_default_body),
      row("workload_configure", Guard::None, Shape::Common, workload_configure_body,
          key::record<Workload>("workload"), key::optional_boolean("verifyOutput")),
      row("workload_action", Guard::None, Shape::Common, workload_action_body, key::string("action"),
          key::optional_string("id")),
      row("workload_snapshot", Guard::None, Shape::Read, workload_snapshot_body),
      // (end of workload rows)

      // Pooled runs.
      row("pool_validate", Guard::None, Shape::None, pool_validate_body, key::record<Workload>("workload"),
          key::optional_boolean("verifyOutput"), key::optional_unsigned_integer("workers"),
          key::optional_unsigned_integer("analysisWorkers"), key::optional_boolean("timingDiagnostics")),
      row("pool_start", Guard::None, Shape::Common, pool_start_body, key::record<Workload>("workload"),
          key::optional_boolean("verifyOutput"), key::optional_unsigned_integer("workers"),
          key::optional_unsigned_integer("analysisWorkers"), key::optional_boolean("timingDiagnostics")),
      row("pool_stop", Guard::None, Shape::Common, pool_stop_body, key::optional_string("id")),
      row("pool_select", Guard::None, Shape::Common, pool_select_body, key::optional_string("id")),
      row("pool_export", Guard::None, Shape::Common, pool_export_body),
      // (end of pool rows)

      // The state feed.
      row("observe_state", Guard::Main, Shape::None, observe_state_body, key::channel("channel")),
      row("unobserve_state", Guard::Main, Shape::None, unobserve_state_body, key::unsigned_integer("subscription")),
      row("acknowledge_state", Guard::Main, Shape::None, acknowledge_state_body,
          key::unsigned_integer("subscription"), key::unsigned_integer("sequence")),
      // (end of state feed rows)

      // Update check.
      row("update_status", Guard::Shell, Shape::None,
          [](Call& call) { return call.updates.update_status(); }),
      row("check_for_updates", Guard::Shell, Shape::None,
          [](Call& call) { return call.updates.check_for_updates(); }),
      // (end of update rows)
  };
  // Rows are returned in table order, which is the order tests and lookups walk.
  return table;
}

const Command* find_command(std::string_view name) {
  // This is a linear scan with byte-for-byte comparison. With duplicate names the earlier row
  // wins.
  for (const Command& c : command_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The channel shares the caller's sender, so delivery goes to the page that made this request.
Channel Call::channel(std::uint64_t id) const { return Channel{id, caller.channels}; }

namespace {

Status apply_guard(Guard guard, const Caller& caller) {
  switch (guard) {
    case Guard::None:
      return {};
    case Guard::Shell:
      return require_test_shell(caller);
    case Guard::Main:
      return require_main_window(caller);
  }
  // An enum value outside the listed guards falls through to no restriction.
  return {};
}

}  // namespace

Result<std::string> dispatch(Managed& managed, const Caller& caller, std::string_view command,
                             const json::Value& args) {
  const Command* c = find_command(command);
  if (!c) return Error{"unknown command `" + std::string(command) + "`"};
  BoundBody body;
  try {
    // Every key is read here, before the guard. So an argument error is reported even to a caller
    // the guard would refuse.
    body = c->read(Args(command, args));
  } catch (ArgumentError& e) {
    return Error{std::move(e.message)};
  }
  // A refused guard ends the request with its message and never enters the bench.
  if (Status g = apply_guard(c->guard, caller); !g) return Error{g.error()};
  // state starts null and is only set inside the common and read callbacks. That is why
  // Call::locked may only be used under those shapes.
  Call call{managed.bench, managed.updates, caller, nullptr};
  // An exception from a body poisons the state (common and read shapes) and
  // goes on to the request boundary, which takes the fatal path.
  switch (c->shape) {
    case Shape::None:
      return body(call);
    case Shape::Common:
      return managed.bench.common([&](BenchState& s) {
        call.state = &s;
        return body(call);
      });
    case Shape::Read:
      return managed.bench.read([&](BenchState& s) {
        call.state = &s;
        return body(call);
      });
  }
  // This return is only reached for a shape value outside the enum. It answers like an unknown
  // command.
  return Error{"unknown command `" + std::string(command) + "`"};
}

Result<std::string> dispatch(Bench& bench, const Caller& caller, std::string_view command, const json::Value& args) {
  // A single static UnavailableUpdates serves every call of this overload.
  static UnavailableUpdates unavailable;
  Managed managed{bench, unavailable};
  return dispatch(managed, caller, command, args);
}

}  // namespace tonvik::shell
