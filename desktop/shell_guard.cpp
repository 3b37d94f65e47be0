/*
 * Decides which calling window may use the guarded commands: SDP-style commands need the window
 * "main" showing the bundled page at one of the listed exact addresses, while state-feed commands
 * need only the window "main".
 */
#include "desktop/shell_guard.h"

#include <array>

namespace tonvik::shell {

bool is_bundled_shell(std::string_view label, std::string_view url) {
  static constexpr std::array<std::string_view, 7> kPages = {
      "tonvik://localhost",           "tonvik://localhost/",     "tonvik://localhost/index.html",
      "http://tonvik.localhost/",     "http://tonvik.localhost/index.html",
      "https://tonvik.localhost/",    "https://tonvik.localhost/index.html",
  };
  if (label != "main") return false;
  // An exact string comparison: any query, fragment or other host fails.
  for (std::string_view page : kPages) {
    if (page == url) return true;
  }
  return false;
}

Status require_test_shell(const Caller& caller) {
  // An unreadable address is refused before the label is looked at.
  if (!caller.url) return Error{"Test shell unavailable"};
  if (!is_bundled_shell(caller.label, *caller.url)) {
    return Error{"SDP commands are restricted to the bundled Test shell"};
  }
  return {};
}

}  // namespace tonvik::shell

namespace tonvik::shell {

Status require_main_window(const Caller& caller) {
  if (caller.label != "main") return Error{"Observation is local to the main window"};
  return {};
}

}  // namespace tonvik::shell
