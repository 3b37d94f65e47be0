#pragma once
// The media test profile: everything about one test stream.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/profile/interface_selection.h"
#include "core/base/result.h"
#include "core/profile/scheduled_fault.h"

namespace tonvik {

inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::size_t kMaxPayloadBytes = 1440;
inline constexpr std::size_t kRtpHeaderBytes = 12;
inline constexpr std::size_t kMaxScheduledFaults = 64;
inline constexpr std::size_t kMaxNameBytes = 128;
inline constexpr std::size_t kMaxInterfaceIdBytes = 128;

/// "unicast" (the field default of destination_mode).
[[nodiscard]] std::string default_mode();
/// "127.0.0.1" (the field default of destination_ip).
[[nodiscard]] std::string default_destination();

struct Leg {
  bool enabled = false;
  std::uint16_t port = 0;
  InterfaceSelection interface;
  std::string destination_ip = default_destination();  // kept as given
  std::string destination_mode = default_mode();       // "unicast" or "multicast"
  std::uint32_t drop_every = 0;       // legacy every-N; 0 = off
  std::uint32_t duplicate_every = 0;  // legacy every-N; 0 = off
  std::uint32_t fault_start_ms = 0;   // inclusive
  std::uint32_t fault_end_ms = 0;     // exclusive

  friend bool operator==(const Leg&, const Leg&) = default;
};

struct Profile {
  std::string name;
  std::string format;  // "L16", "L24" or "AM824"
  std::uint64_t channels = 0;
  std::uint64_t frames = 0;
  std::uint32_t duration_ms = 0;
  double level_dbfs = 0.0;
  std::string recipe;
  std::uint32_t seed = 0;
  std::uint32_t ssrc = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint8_t payload_type = 0;
  std::array<Leg, 2> legs{};  // [0] = A, [1] = B
  std::vector<ScheduledFault> faults;
  bool allow_external = false;
  std::optional<std::string> channel_layout;

  /// The default profile "Stereo reference".
  [[nodiscard]] static Profile default_profile();

  /// The first failing check as a user-facing message, or success.
  [[nodiscard]] Status validate() const;

  /// Two media profiles would send colliding streams: equal ssrc, or an enabled
  /// leg of each with the same port and the same destination text.
  [[nodiscard]] bool conflicts_with(const Profile& other) const;

  // Derived quantities; meaningful for a validated profile.
  /// 2 for "L16", 3 for "L24", 4 for "AM824", 0 for anything else.
  [[nodiscard]] std::uint64_t bytes_per_sample() const;
  [[nodiscard]] std::uint64_t payload_bytes() const { return channels * frames * bytes_per_sample(); }
  [[nodiscard]] std::uint64_t packet_bytes() const { return kRtpHeaderBytes + payload_bytes(); }
  /// frames × 1e9 / 48,000 nanoseconds.
  [[nodiscard]] std::uint64_t packet_period_ns() const { return frames * 1'000'000'000ull / kSampleRate; }
  /// duration_ms × 48 / frames, rounded up.
  [[nodiscard]] std::uint64_t packet_count() const;
  /// Media time of packet n in whole milliseconds: n × frames / 48.
  [[nodiscard]] std::uint64_t packet_media_ms(std::uint64_t n) const { return n * frames / 48; }

  friend bool operator==(const Profile&, const Profile&) = default;
};

/// The channel count of a declared layout name, or nullopt for an unknown name.
[[nodiscard]] std::optional<std::uint64_t> channel_layout_channels(std::string_view name);

/// The eleven recipe names, in table order.
[[nodiscard]] const std::array<std::string_view, 11>& recipe_names();

}  // namespace tonvik
