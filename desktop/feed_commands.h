#pragma once
// Bodies of the state-feed commands: they reach only the feed's hub.

#include <cstdint>
#include <string>

#include "core/base/result.h"
#include "desktop/command_table.h"

namespace tonvik::shell {

/// Subscribes the channel; answers the subscription id.
[[nodiscard]] Result<std::string> observe_state_body(Call& call, std::uint64_t channel);
[[nodiscard]] Result<std::string> unobserve_state_body(Call& call, std::uint64_t subscription);
[[nodiscard]] Result<std::string> acknowledge_state_body(Call& call, std::uint64_t subscription,
                                                         std::uint64_t sequence);

}  // namespace tonvik::shell
