#pragma once
// Bodies of the SAP discovery commands and the two discovery status objects.
// Every body runs with BenchState locked; the enabling ones hand the state
// feed's change notifier to the owner they start.

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/json/value.h"
#include "core/profile/profile.h"
#include "desktop/command_table.h"
#include "desktop/test_state.h"

namespace tonvik::shell {

/// Announces one leg of the editor description; keeps a running owner of the
/// same leg, session id and version. Answers the per-leg discovery status.
[[nodiscard]] Result<std::string> sap_enable_body(Call& call, Profile profile, std::uint64_t leg);
/// Stops both owners; answers the per-leg discovery status.
[[nodiscard]] Result<std::string> sap_disable_body(BenchState& s);
/// Announces the editor's enabled legs ("editor") or the applied workload's
/// ("workload"); keeps a running set with the same plan. Answers the set
/// discovery status.
[[nodiscard]] Result<std::string> sap_set_enable_body(Call& call, std::string scope,
                                                      std::optional<Profile> profile);
/// Stops both owners; answers the set discovery status.
[[nodiscard]] Result<std::string> sap_set_disable_body(BenchState& s);

/// The state feed's "discovery": the per-leg owner's status with "media_state",
/// or the inactive object.
[[nodiscard]] json::Value sap_discovery_status(BenchState& s);
/// The state feed's "discovery_set": the set's status with "media_state" per
/// session, or the inactive object.
[[nodiscard]] json::Value sap_discovery_set_status(BenchState& s);

}  // namespace tonvik::shell
