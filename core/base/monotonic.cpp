/*
 * Sleeps to an absolute monotonic deadline; clock_nanosleep returns EINTR directly, and retrying
 * the same absolute time keeps paced loops from drifting.
 */
#include "core/base/monotonic.h"

#include <time.h>

#include <cerrno>

namespace tonvik {

void sleep_until(MonotonicClock::time_point deadline) {
  const std::uint64_t ns = mono_ns(deadline);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace tonvik
