#pragma once
// Bodies of the engine's own commands: profile defaults, interfaces, recipes,
// the editor run and its descriptions. Each answers compact JSON text or one
// message.

#include <cstdint>
#include <string>

#include "core/base/result.h"
#include "core/profile/profile.h"
#include "desktop/command_table.h"
#include "desktop/test_state.h"

namespace tonvik::shell {

[[nodiscard]] Result<std::string> defaults_body(Call& call);
[[nodiscard]] Result<std::string> interfaces_body(Call& call);
[[nodiscard]] Result<std::string> recipe_info_body(Call& call, std::string id);

[[nodiscard]] Result<std::string> start_body(BenchState& s, Profile profile, bool verify_output);
[[nodiscard]] Result<std::string> stop_body(BenchState& s);
[[nodiscard]] Result<std::string> snapshot_body(BenchState& s);
[[nodiscard]] Result<std::string> describe_sdp_body(BenchState& s, Profile profile, std::uint64_t leg);
[[nodiscard]] Result<std::string> describe_run_sdp_body(BenchState& s, std::uint64_t leg);

}  // namespace tonvik::shell
