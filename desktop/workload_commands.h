#pragma once
// Bodies of the workload commands: the reference workload, applying a
// workload, driving it, reading its snapshot and describing its items. Each
// answers compact JSON text or one message.

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/workload/workload.h"
#include "core/workload/workload_json.h"
#include "core/workload/workload_snapshot.h"
#include "desktop/command_table.h"
#include "desktop/test_state.h"

namespace tonvik::shell {

[[nodiscard]] Result<std::string> workload_default_body(Call& call);
[[nodiscard]] Result<std::string> workload_configure_body(BenchState& s, Workload workload, bool verify_output);
[[nodiscard]] Result<std::string> workload_action_body(BenchState& s, std::string action,
                                                       std::optional<std::string> id);
[[nodiscard]] Result<std::string> workload_snapshot_body(BenchState& s);
[[nodiscard]] Result<std::string> describe_workload_sdp_body(BenchState& s, std::string id, std::uint64_t leg,
                                                             bool actual_run);

/// Whether the applied workload still counts as active (false without one).
[[nodiscard]] bool workload_active(BenchState& s);

/// Whether a workload snapshot may be exported: at least one item, every item
/// ended, every run stopped and its requested verification finished.
[[nodiscard]] Status ensure_workload_exportable(const WorkloadSnapshot& snapshot);

}  // namespace tonvik::shell
