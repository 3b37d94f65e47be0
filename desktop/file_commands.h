#pragma once
// Bodies of the commands that save and load the operator's files and export
// results into the application data directory. Each answers compact JSON
// text (a written file as its full path) or one message.

#include <string>

#include "core/base/result.h"
#include "core/profile/profile.h"
#include "core/workload/workload.h"
#include "desktop/command_table.h"
#include "desktop/test_state.h"

namespace tonvik::shell {

inline constexpr std::size_t kProfileFileLimit = 16'384;
inline constexpr std::size_t kWorkloadFileLimit = 131'072;

[[nodiscard]] Result<std::string> save_profile_body(Call& call, Profile profile);
[[nodiscard]] Result<std::string> load_profile_body(Call& call);
[[nodiscard]] Result<std::string> export_result_body(BenchState& s);
[[nodiscard]] Result<std::string> workload_save_body(Call& call, Workload workload);
[[nodiscard]] Result<std::string> workload_load_body(Call& call);
[[nodiscard]] Result<std::string> workload_export_body(BenchState& s);

/// A path answered as a JSON string.
[[nodiscard]] std::string path_answer(const std::string& path);

}  // namespace tonvik::shell
