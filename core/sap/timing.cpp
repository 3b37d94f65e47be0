/*
 * Computes SAP timing. `announcement_interval` gives the base period from the session count and
 * announcement size, `jittered` scales it by a random factor, and `initial_schedule` combines the
 * two. `wall_clock_ms` converts steady-clock instants to Unix milliseconds for status output.
 */
#include "core/sap/timing.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <random>

namespace tonvik::sap {
namespace {

Duration from_seconds(double seconds) {
  const double ns = std::round(seconds * 1e9);
  // The negated comparison also catches NaN. Values at or beyond the representable range saturate
  // to `Duration::max`.
  if (!(ns < static_cast<double>(std::numeric_limits<Duration::rep>::max()))) return Duration::max();
  return Duration(static_cast<Duration::rep>(ns));
}

}  // namespace

Duration announcement_interval(std::uint64_t sessions, std::uint64_t size) {
  const double n = static_cast<double>(std::max<std::uint64_t>(sessions, 1));
  // Each session adds 8 × (size + 28) / 4000 seconds. For 500-byte announcements that is 1.056 s
  // per session, so 10 sessions give 10.56 s and the 300 s floor applies, while 300 sessions give
  // 316.8 s.
  const double seconds = n * 8.0 * (static_cast<double>(size) + 28.0) / 4000.0;
  return from_seconds(std::max(300.0, seconds));
}

Duration jittered(Duration interval, std::uint32_t r) {
  // The factor ranges from 2/3 at r = 0 to 4/3 at r = 2³² − 1. A 300 s interval therefore becomes
  // 200 to 400 s.
  const double factor = 2.0 / 3.0 + (static_cast<double>(r) / 4294967295.0) * (2.0 / 3.0);
  return from_seconds(std::chrono::duration<double>(interval).count() * factor);
}

std::uint32_t random_u32() {
  std::uint32_t value = 0;
  // A short read or EINTR retries, for up to 8 attempts. Any other error goes straight to the
  // fallback generator.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t n = ::getrandom(&value, sizeof value, 0);
    if (n == static_cast<ssize_t>(sizeof value)) return value;
    if (n < 0 && errno != EINTR) break;
  }
  // No kernel randomness: still different per process and call.
  static thread_local std::mt19937 fallback(static_cast<std::uint32_t>(::getpid()) ^
                                            static_cast<std::uint32_t>(Instant::clock::now().time_since_epoch().count()));
  return static_cast<std::uint32_t>(fallback());
}

Schedule initial_schedule(Instant now, std::uint64_t sessions, std::uint64_t size, std::uint32_t r) {
  return {now, now + jittered(announcement_interval(sessions, size), r)};
}

std::optional<std::uint64_t> wall_clock_ms(Instant at, Instant now, WallTime wall_now) {
  // Instants already in the past are treated as now, so the result is never before the current
  // wall time.
  const Duration ahead = at > now ? std::chrono::duration_cast<Duration>(at - now) : Duration::zero();
  const Duration since_epoch = std::chrono::duration_cast<Duration>(wall_now.time_since_epoch());
  if (since_epoch < Duration::zero()) return std::nullopt;
  // This guard rejects a sum that would overflow nanoseconds, returning none instead of wrapping.
  if (ahead > Duration::max() - since_epoch) return std::nullopt;
  const Duration total = since_epoch + ahead;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(total).count());
}

std::optional<std::uint64_t> wall_clock_ms(Instant at) {
  return wall_clock_ms(at, Instant::clock::now(), WallTime::clock::now());
}

}  // namespace tonvik::sap
