#pragma once
// The command line: "--version" and "--help" answer without a window; any
// other launch opens it, and only a plain launch checks for updates at start.

#include <string>
#include <string_view>
#include <vector>

namespace tonvik::shell {

struct Launch {
  enum class Action { Version, Help, Run };
  Action action = Action::Run;
  /// Only a plain launch runs the start-up update check.
  bool plain = true;
};

/// The arguments after the program name, compared whole and byte for byte.
[[nodiscard]] Launch read_command_line(const std::vector<std::string>& args);

/// "TonvikGenerator/{version}\n".
[[nodiscard]] std::string version_text();
/// The one help line and its newline.
[[nodiscard]] std::string help_text();

}  // namespace tonvik::shell
