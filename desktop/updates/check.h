#pragma once
// One advisory update check: fetch the manifest with the system's curl, read
// at most a bounded answer, and reduce every outcome to a status.

#include <string>
#include <string_view>
#include <vector>

#include "desktop/updates/status.h"

namespace tonvik::updates {

/// The client that fetches the manifest.
inline constexpr std::string_view kClientPath = "/usr/bin/curl";
/// Variables removed from the client's environment: a CA chosen by the
/// environment must not decide whom the check trusts.
inline constexpr std::string_view kStrippedEnvironment[] = {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"};
/// The reader stops here; more than kMaxOutputBytes is too much.
inline constexpr std::size_t kReadLimitBytes = 65542;
inline constexpr std::size_t kMaxOutputBytes = 65540;

/// The client's arguments after its name: 25 in all, the URL last.
[[nodiscard]] std::vector<std::string> client_arguments(bool manual);

/// The client's output reduced to a status: a body, a newline and "200".
[[nodiscard]] Status status_from_output(std::string_view output);

/// Runs the check; never fails (every failure is the "unavailable" status).
[[nodiscard]] Status check(bool manual);

/// Kills every client that a check still waits for; those checks answer
/// "unavailable". For the end of the process, which waits for no check.
void kill_running_clients();

}  // namespace tonvik::updates
