#pragma once
// When SAP announcements go out: the RFC 2974 interval, its random jitter and
// the per-session schedule.

#include <chrono>
#include <cstdint>
#include <optional>

namespace tonvik::sap {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;

/// max(300 s, max(n, 1) × 8 × (size + 28) / 4,000 s): n sessions on the
/// interface, `size` bytes of the own announcement (28 bytes of IPv4 and UDP
/// headers added).
[[nodiscard]] Duration announcement_interval(std::uint64_t sessions, std::uint64_t size);

/// interval × (2/3 + r / (2³² − 1) × 2/3): 300 s becomes 200 to 400 s.
[[nodiscard]] Duration jittered(Duration interval, std::uint32_t r);

/// A fresh uniformly distributed 32-bit value.
[[nodiscard]] std::uint32_t random_u32();

struct Schedule {
  Instant last_sent{};
  Instant due{};
};

/// {now, now + jittered(interval(sessions, size), r)}.
[[nodiscard]] Schedule initial_schedule(Instant now, std::uint64_t sessions, std::uint64_t size, std::uint32_t r);

/// The instant as Unix milliseconds, given the monotonic and wall clocks read
/// at one moment; none on overflow or before the epoch.
[[nodiscard]] std::optional<std::uint64_t> wall_clock_ms(Instant at, Instant now, WallTime wall_now);

/// The same with the system's clocks.
[[nodiscard]] std::optional<std::uint64_t> wall_clock_ms(Instant at);

}  // namespace tonvik::sap
