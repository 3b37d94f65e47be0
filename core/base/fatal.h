#pragma once
// A broken internal invariant: the fixed text on standard error, then exit
// status 101. Never a user-facing answer.

#include <string_view>

namespace tonvik {

[[noreturn]] void fatal(std::string_view text);

}  // namespace tonvik
