#pragma once
// The release manifest ("/versions.json") and the rules a release must meet
// before it is announced.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/updates/status.h"

namespace tonvik::updates {

struct Release {
  std::string version;
  std::string download_url;
};

struct Manifest {
  std::uint32_t schema_version = 0;
  /// Platform key -> release; a key given twice keeps its last value.
  std::map<std::string, Release> generator;
};

/// Largest manifest body that is read at all.
inline constexpr std::size_t kMaxManifestBytes = 65536;

/// Reads the manifest's JSON text. Unknown keys are ignored; a missing,
/// repeated or wrongly typed known key, or anything that is not JSON, gives nothing.
[[nodiscard]] std::optional<Manifest> read_manifest(std::string_view body);

/// The status that the body announces for `platform_key`, or nothing when it
/// breaks a rule (the caller answers "unavailable").
[[nodiscard]] std::optional<Status> parse(std::string_view body, std::string_view platform_key);

}  // namespace tonvik::updates
