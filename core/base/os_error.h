#pragma once
// The operating system's wording of an error number, shared by every message
// that reports a system failure (sockets, files).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tonvik {

/// Room that os_error_description needs for any description.
inline constexpr std::size_t kOsErrorBufferBytes = 256;

/// The system's description of `code` (GNU strerror_r), written into or
/// pointed to from `buffer`; never allocates. The view lives as long as the
/// buffer (or for ever, for the library's static texts).
[[nodiscard]] std::string_view os_error_description(int code, std::span<char, kOsErrorBufferBytes> buffer);

/// "{description} (os error {code})", e.g. "No such file or directory (os error 2)".
[[nodiscard]] std::string format_os_error(int code);

}  // namespace tonvik
