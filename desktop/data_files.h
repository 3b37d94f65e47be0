#pragma once
// The file operations behind the application's saves, loads and exports.
// Every descriptor is opened close-on-exec; no operation holds one after it
// returns.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tonvik::shell {

/// Replaces the file at `path` with `text` whole or not at all: a new
/// temporary file beside it is written, synced and renamed over it, and
/// removed again on any failure, so a failed save leaves the previous file
/// as it was. Failures answer the system's text, "... (os error N)".
[[nodiscard]] Status replace_file(const std::string& path, std::string_view text);

/// Creates `path` new (never replacing a file; an existing one answers the
/// system's file-exists text), mode 0666 before the umask, writes `text`
/// whole and syncs it. A failure after the creation leaves the file in place.
[[nodiscard]] Status create_file_synced(const std::string& path, std::string_view text);

/// Creates or truncates `path` and writes `text` whole.
[[nodiscard]] Status write_file(const std::string& path, std::string_view text);

/// The file's bytes when there are at most `limit` of them; at most
/// `limit` + 1 bytes are ever read, so an endless or huge file answers
/// `too_large` at once. A missing or unreadable file answers the system's
/// text. Opening never waits (a FIFO without a writer reads as empty).
[[nodiscard]] Result<std::string> read_file_limited(const std::string& path, std::size_t limit,
                                                    std::string_view too_large);

/// The wall clock since the Unix epoch in nanoseconds, as decimal text, for
/// the stamped names of exports; "Export clock unavailable" before the epoch.
[[nodiscard]] Result<std::string> wall_clock_stamp();

/// Writes `text` to "{prefix}{wall clock stamp}.json" in `dir`; answers the path.
[[nodiscard]] Result<std::string> write_stamped_json(const std::string& dir, std::string_view prefix,
                                                     std::string_view text);

}  // namespace tonvik::shell
