#pragma once
// SDP exports: a leg's description saved as a new file in the application
// data directory, and the bodies of the commands that export one.

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/profile/profile.h"
#include "core/sdp/description.h"
#include "desktop/test_state.h"

namespace tonvik::shell {

/// Writes the description's SDP text to a new file
/// "{dir}/{stem}-export-{id}.sdp" ({stem}: the file name without ".sdp",
/// {id}: a fresh description identity), synced; answers its path. Messages:
/// "Invalid SDP filename", the identity's messages, the system's text.
[[nodiscard]] Result<std::string> write_sdp_export(const std::string& dir, const SdpDescription& description);

/// Saves a leg's description as a new file: with `actual_run` the editor
/// run's own (the profile is not looked at), else the configured editor
/// description of `profile`. Answers {"description", "path"}.
[[nodiscard]] Result<std::string> export_sdp_body(BenchState& s, std::optional<Profile> profile, std::uint64_t leg,
                                                  bool actual_run);

/// Saves a workload media item's leg description (configured, or of its
/// retained run) as a new file. Answers {"description", "item_id", "path"}.
[[nodiscard]] Result<std::string> export_workload_sdp_body(BenchState& s, std::string id, std::uint64_t leg,
                                                           bool actual_run);

}  // namespace tonvik::shell
