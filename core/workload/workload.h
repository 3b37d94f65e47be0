#pragma once
// A workload: a named list of one to eight test items that run under one mode.
// Each item streams a media profile or replays a built-in PTP scenario offline.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/profile/interface_selection.h"
#include "core/profile/profile.h"

namespace tonvik {

inline constexpr std::size_t kMaxWorkloadItems = 8;
inline constexpr std::size_t kMaxWorkloadNameBytes = 128;
inline constexpr std::size_t kMaxWorkItemIdBytes = 64;
inline constexpr std::uint32_t kMaxWorkItemStartMs = 60'000;
inline constexpr std::uint32_t kMaxPtpReplayDurationMs = 60'000;
inline constexpr std::string_view kPtpReplayTestMode = "isolated-offline-replay";

/// What one item runs; the JSON tag "kind" is "media" or "ptp-replay".
struct Test {
  struct Media {
    Profile profile;
    friend bool operator==(const Media&, const Media&) = default;
  };
  struct PtpReplay {
    InterfaceSelection interface;
    std::uint8_t domain = 0;
    std::string scenario;           // "baseline", "sync-gap" or "follow-up-gap"
    std::uint32_t duration_ms = 0;  // 1 to 60,000
    std::string test_mode;          // "isolated-offline-replay"
    friend bool operator==(const PtpReplay&, const PtpReplay&) = default;
  };

  std::variant<Media, PtpReplay> value;

  [[nodiscard]] static Test media(Profile profile) { return Test{Media{std::move(profile)}}; }
  [[nodiscard]] static Test ptp_replay(PtpReplay replay) { return Test{std::move(replay)}; }

  /// The profile of a media test, or null.
  [[nodiscard]] const Profile* profile() const {
    const auto* m = std::get_if<Media>(&value);
    return m ? &m->profile : nullptr;
  }
  /// The fields of a PTP replay test, or null.
  [[nodiscard]] const PtpReplay* replay() const { return std::get_if<PtpReplay>(&value); }

  /// The profile's duration_ms for media, the replay's own for PTP.
  [[nodiscard]] std::uint32_t duration_ms() const;

  /// Two tests would send colliding streams: both media and their profiles
  /// conflict (same SSRC, or an enabled leg each with the same destination and
  /// port). A PTP replay never conflicts.
  [[nodiscard]] bool conflicts_with(const Test& other) const;

  friend bool operator==(const Test&, const Test&) = default;
};

struct WorkItem {
  std::string id;              // 1 to 64 bytes, unique within the workload
  std::uint32_t start_ms = 0;  // offset from "Run all"; at most 60,000
  Test test;

  friend bool operator==(const WorkItem&, const WorkItem&) = default;
};

struct Workload {
  std::string name;
  std::string mode;  // "manual", "concurrent", "sequence" or "scheduled"
  std::vector<WorkItem> items;

  /// "Reference workload": a media item with the default profile and a
  /// sync-gap PTP replay on loopback, in manual mode.
  [[nodiscard]] static Workload default_workload();

  /// The first failing check as a user-facing message, or success. Admits at
  /// most eight items; pooled runs check their workloads with their own rules.
  [[nodiscard]] Status validate() const;

  friend bool operator==(const Workload&, const Workload&) = default;
};

}  // namespace tonvik
