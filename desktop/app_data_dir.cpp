/*
 * Resolves the application data directory from three environment values and creates it on request.
 * application_data_dir tries the rules in a fixed order without touching the file system.
 * ensure_app_data_dir then creates the path through make_directories and turns any errno into a
 * formatted error. data_file_path joins a directory and a name with a single slash.
 */
#include "desktop/app_data_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "core/base/os_error.h"

namespace tonvik::shell {
namespace {

// mkdir -p: each missing component with mode 0777; an existing directory is
// fine. On failure, the errno of the step that failed.
int make_directories(const std::string& path) {
  struct stat st {};
  // If the full path already exists, no component is created: it succeeds as a directory and fails
  // with EEXIST otherwise.
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
  std::size_t pos = 0;
  for (;;) {
    // Searching from pos + 1 skips a leading slash. For "/a/b" the prefixes are "/a", then, once
    // find gives npos, the whole "/a/b".
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    const bool present = ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // EEXIST is tolerated here because something else may already occupy the name. The final stat
    // decides whether that is a directory.
    if (!present && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    if (pos == std::string::npos) break;
  }
  // The last component may exist as something other than a directory.
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

DataDirEnvironment DataDirEnvironment::current() {
  return {std::getenv("TONVIK_TEST_DATA_DIR"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME")};
}

Result<std::string> application_data_dir(const DataDirEnvironment& env) {
  if (env.data_dir != nullptr) {
    // A set but empty value is refused before XDG_DATA_HOME or HOME is looked at.
    if (*env.data_dir == '\0') return Error{"TONVIK_TEST_DATA_DIR must not be empty"};
    return std::string(env.data_dir);
  }
  // A relative XDG_DATA_HOME is ignored and the HOME rule is used, e.g. HOME "/home/u" gives
  // "/home/u/.local/share/org.tonvik.TestGenerator".
  if (env.xdg_data_home != nullptr && env.xdg_data_home[0] == '/') {
    return data_file_path(env.xdg_data_home, kBundleIdentifier);
  }
  if (env.home == nullptr || *env.home == '\0') return Error{"Application data directory unavailable"};
  return data_file_path(data_file_path(env.home, ".local/share"), kBundleIdentifier);
}

Result<std::string> ensure_app_data_dir(const DataDirEnvironment& env) {
  auto dir = application_data_dir(env);
  if (!dir) return dir;
  if (const int error = make_directories(*dir); error != 0) return Error{format_os_error(error)};
  return dir;
}

std::string data_file_path(std::string_view dir, std::string_view name) {
  std::string path(dir);
  // No slash is added to an empty dir or one already ending in '/', so ("", "x") gives "x" and
  // ("/a/", "x") gives "/a/x".
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace tonvik::shell
