#pragma once
// The command handler: matches a command name against the table, reads its
// arguments by key, applies its guard and calls its body in its shape.
// Answers are compact JSON text or one message.

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/json/value.h"
#include "desktop/shell_guard.h"
#include "desktop/test_state.h"
#include "desktop/update_check.h"

namespace tonvik::shell {

/// The managed states the handler supplies to the bodies.
struct Managed {
  Bench& bench;
  UpdateCheck& updates;
};

/// Handles one request. `args` is the JSON object of the page's arguments.
[[nodiscard]] Result<std::string> dispatch(Managed& managed, const Caller& caller, std::string_view command,
                                           const json::Value& args);

/// The same, with no update check available.
[[nodiscard]] Result<std::string> dispatch(Bench& bench, const Caller& caller, std::string_view command,
                                           const json::Value& args);

}  // namespace tonvik::shell
