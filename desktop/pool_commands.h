/*
 * Declares the pool command bodies, each answering JSON reply text or an error. pool_validate_body
 * takes the Call and returns a validation summary; the others take the BenchState directly.
 */
#pragma once
// Bodies of the pool commands. pool_validate touches no shared state; the
// other four run in the common shape with the managed state locked.

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/workload/workload.h"
#include "core/workload/workload_json.h"
#include "desktop/command_table.h"
#include "desktop/test_state.h"

namespace tonvik::shell {

[[nodiscard]] Result<std::string> pool_validate_body(Call& call, Workload workload, bool verify_output,
                                                     std::optional<std::uint64_t> workers,
                                                     std::optional<std::uint64_t> analysis_workers,
                                                     bool timing_diagnostics);
// Starts a pool over the workload and answers null once the controller accepts it.
[[nodiscard]] Result<std::string> pool_start_body(BenchState& s, Workload workload, bool verify_output,
                                                  std::optional<std::uint64_t> workers,
                                                  std::optional<std::uint64_t> analysis_workers,
                                                  bool timing_diagnostics);
// Stop and select both forward the optional id unchanged to the controller and answer null on
// success.
[[nodiscard]] Result<std::string> pool_stop_body(BenchState& s, std::optional<std::string> id);
[[nodiscard]] Result<std::string> pool_select_body(BenchState& s, std::optional<std::string> id);
// Answers the path export_pool returns, as a JSON string.
[[nodiscard]] Result<std::string> pool_export_body(BenchState& s);

}  // namespace tonvik::shell
