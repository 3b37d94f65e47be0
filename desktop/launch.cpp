/*
 * Reads the arguments after the program name into a Launch. --version wins over --help wherever
 * either appears, and any argument not starting with -psn_ makes the launch not plain.
 */
#include "desktop/launch.h"

#include <algorithm>

#include "core/base/product.h"

namespace tonvik::shell {

Launch read_command_line(const std::vector<std::string>& args) {
  Launch launch;
  if (std::find(args.begin(), args.end(), "--version") != args.end()) {
    launch.action = Launch::Action::Version;
  } else if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    launch.action = Launch::Action::Help;
  }
  // A launcher's process-serial-number arguments ("-psn_...") still count as plain.
  for (const std::string& a : args) {
    // Five is the prefix length; {"-psn_0_123"} keeps plain true, while {"--help"} clears it.
    if (a.size() < 5 || a.compare(0, 5, "-psn_") != 0) {
      launch.plain = false;
      break;
    }
  }
  return launch;
}

std::string version_text() { return "TonvikGenerator/" + std::string(product::kVersion) + "\n"; }

std::string help_text() {
  return "Tonvik Test Generator; use Check for updates in the app for an advisory HTTPS check.\n";
}

}  // namespace tonvik::shell
