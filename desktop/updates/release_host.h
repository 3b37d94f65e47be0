#pragma once
// Where releases are announced: the manifest address, the download prefix and
// this build's platform key and user-agent platform part.

#include <string>
#include <string_view>

namespace tonvik::updates {

/// The release host (a build setting; its default never resolves).
[[nodiscard]] std::string_view release_host();
/// "https://{host}/versions.json".
[[nodiscard]] std::string manifest_url();
/// "https://{host}/downloads/": every download address begins with it.
[[nodiscard]] std::string download_prefix();

/// "linux-x86_64" or "linux-aarch64".
[[nodiscard]] std::string_view platform_key();
/// "TonvikGenerator/{version} (linux; x86_64) startup|manual".
[[nodiscard]] std::string user_agent(bool manual);

}  // namespace tonvik::updates
