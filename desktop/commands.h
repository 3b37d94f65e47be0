#pragma once
// The command table: matches a command name, reads its arguments by key,
// applies its guard and calls its body. Answers are compact JSON text or one
// message.

#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/base/result.h"
#include "desktop/test_state.h"
#include "desktop/shell_guard.h"

namespace tonvik::shell {

/// Handles one request. `args` is the JSON object of the page's arguments.
[[nodiscard]] Result<std::string> dispatch(Bench& bench, const Caller& caller, std::string_view command,
                                           const json::Value& args);

}  // namespace tonvik::shell
