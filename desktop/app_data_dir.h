#pragma once
// The application data directory: where every saved, loaded and exported
// file of the application lives. Resolved anew by every command that needs it.

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tonvik::shell {

/// The application's identifier, the directory's last component when it
/// comes from the XDG rule.
inline constexpr std::string_view kBundleIdentifier = "org.tonvik.TestGenerator";

/// The environment the directory is resolved from; null means unset.
struct DataDirEnvironment {
  const char* data_dir = nullptr;       // TONVIK_TEST_DATA_DIR
  const char* xdg_data_home = nullptr;  // XDG_DATA_HOME
  const char* home = nullptr;           // HOME

  /// The process's own environment.
  [[nodiscard]] static DataDirEnvironment current();
};

/// TONVIK_TEST_DATA_DIR unchanged when set and not empty; when unset,
/// $XDG_DATA_HOME/org.tonvik.TestGenerator if that is absolute, otherwise
/// $HOME/.local/share/org.tonvik.TestGenerator. Messages:
/// "TONVIK_TEST_DATA_DIR must not be empty" (set but empty, whatever HOME is),
/// "Application data directory unavailable" (neither rule applies).
/// Creates nothing.
[[nodiscard]] Result<std::string> application_data_dir(const DataDirEnvironment& env = DataDirEnvironment::current());

/// application_data_dir, then the directory and its missing parents created
/// with mode 0777 (before the umask); an existing directory is fine. A
/// creation failure answers the system's text, "... (os error N)".
[[nodiscard]] Result<std::string> ensure_app_data_dir(const DataDirEnvironment& env = DataDirEnvironment::current());

/// `name` inside `dir`, as the answered full path.
[[nodiscard]] std::string data_file_path(std::string_view dir, std::string_view name);

}  // namespace tonvik::shell
