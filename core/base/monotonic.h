#pragma once
// The monotonic clock of every paced loop (steady_clock is CLOCK_MONOTONIC
// here): whole milliseconds of a span and absolute sleeps.

#include <chrono>
#include <cstdint>

namespace tonvik {

using MonotonicClock = std::chrono::steady_clock;

/// Whole milliseconds of `d`, truncated; 0 for a negative span.
[[nodiscard]] inline std::uint64_t whole_ms(MonotonicClock::duration d) {
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

/// Nanoseconds of the monotonic clock at `t`.
[[nodiscard]] inline std::uint64_t mono_ns(MonotonicClock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

/// Sleeps until an absolute point of the monotonic clock, through interruptions.
void sleep_until(MonotonicClock::time_point deadline);

}  // namespace tonvik
