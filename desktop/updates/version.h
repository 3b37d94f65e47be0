#pragma once
// Release versions: semantic versioning 2.0.0 with size limits, and their
// precedence. Build metadata is checked, then ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonvik::updates {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  /// Dot-separated pre-release identifiers; empty for a release.
  std::vector<std::string> pre_release;
};

/// The version, or nothing when the text breaks a rule.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

enum class Order { Less, Equal, Greater };

/// Precedence of `a` against `b`; nothing when either text is not a version.
[[nodiscard]] std::optional<Order> compare(std::string_view a, std::string_view b);

}  // namespace tonvik::updates
