#pragma once
// The boundary between a request and the command bodies behind it. Nothing
// thrown in a body (an allocation failure, a broken invariant) may end the
// program through std::terminate: it takes the program's fatal path instead.

#include <string_view>

namespace tonvik::shell {

/// The fixed text of a command that failed by an exception.
inline constexpr std::string_view kCommandFailedText = "command failed unexpectedly";

/// Ends the program through the fatal path with kCommandFailedText.
[[noreturn]] void command_failed() noexcept;

/// Answers `handle()`; anything it throws ends the program through the fatal path.
template <class F>
auto at_command_boundary(F&& handle) noexcept -> decltype(handle()) {
  try {
    return handle();
  } catch (...) {
    command_failed();
  }
}

}  // namespace tonvik::shell
