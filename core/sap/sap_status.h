#pragma once
// The published statuses of the SAP owners and their JSON value trees.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/ipv4.h"
#include "core/json/value.h"

namespace tonvik {

inline constexpr const char* kSapNotice =
    "One selected editor leg only; workload discovery is not implemented. Configured transport advertisement "
    "only, not reception or playback. First SAP announcement waits 200\u2013400 seconds at baseline; congestion "
    "can extend it. Unauthenticated deletion is best effort and may be ignored.";

inline constexpr const char* kSapSetNotice =
    "Configured transport availability only, not transmission, reception or playback. Enabled media legs are "
    "advertised; offline PTP replay has no session. First announcements wait 200\u2013400 seconds at baseline; "
    "congestion can extend this. Disable/configuration change/close withdraws best effort; unauthenticated "
    "deletion may be ignored.";

/// The per-leg advertiser's status.
struct SapStatus {
  std::uint8_t capacity = 1;
  std::string scope = "single_editor_leg";
  bool enabled = false;
  std::string phase = "pending";
  std::uint64_t leg = 0;
  std::string interface_id;
  Ipv4 source_ipv4{};
  std::string session_id;
  std::string session_version;
  std::uint64_t announcements = 0;
  std::uint64_t observed_sessions = 1;
  std::optional<std::uint64_t> next_announcement_unix_ms;
  std::optional<std::string> error;
  std::string deletion = "not_needed";
  std::string notice = kSapNotice;
};

/// One session of a set.
struct SapMemberStatus {
  std::optional<std::string> item_id;
  std::uint64_t leg = 0;
  std::string interface_id;
  Ipv4 source_ipv4{};
  std::string session_id;
  std::string session_version;
  std::string session_name;
  std::string phase = "pending";
  std::uint64_t announcements = 0;
  std::uint64_t observed_sessions = 0;
  std::optional<std::uint64_t> next_announcement_unix_ms;
  std::string deletion = "not_needed";
};

/// The set advertiser's status; `scope` is "editor" or "workload" (none in
/// the shell's inactive default).
struct SapSetStatus {
  std::uint64_t capacity = 16;
  std::uint64_t interface_capacity = 4;
  std::optional<std::string> scope;
  bool enabled = false;
  std::string phase = "disabled";
  std::uint64_t interfaces = 0;
  std::vector<SapMemberStatus> sessions;
  std::optional<std::string> error;
  std::string notice = kSapSetNotice;
};

/// JSON value trees (keys in ascending byte order, absent values null).
[[nodiscard]] json::Value to_value(const SapStatus& status);
[[nodiscard]] json::Value to_value(const SapMemberStatus& member);
[[nodiscard]] json::Value to_value(const SapSetStatus& status);

}  // namespace tonvik
