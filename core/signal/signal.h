#pragma once
// The deterministic test signal: every sample is a pure function of the
// profile, the media frame index and the channel. Nothing is stored; every
// consumer recomputes the same integers.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/profile/profile.h"

namespace tonvik {

/// Media frames per millisecond (48,000 frames per second).
inline constexpr std::uint64_t kFramesPerMs = 48;

/// One cycle of a sine at amplitude 30000: entry i = round(30000 sin(2 pi i / 256)).
inline constexpr std::array<std::int16_t, 256> kToneTable = {{
    0, 736, 1472, 2207, 2941, 3672, 4402, 5129, 5853, 6573, 7289, 8001, 8709, 9410, 10107, 10797,
    11481, 12157, 12827, 13488, 14142, 14787, 15423, 16050, 16667, 17274, 17871, 18457, 19032, 19595, 20147, 20686,
    21213, 21727, 22229, 22716, 23190, 23650, 24096, 24528, 24944, 25346, 25732, 26103, 26458, 26797, 27120, 27426,
    27716, 27990, 28246, 28486, 28708, 28913, 29101, 29271, 29424, 29558, 29675, 29774, 29856, 29919, 29964, 29991,
    30000, 29991, 29964, 29919, 29856, 29774, 29675, 29558, 29424, 29271, 29101, 28913, 28708, 28486, 28246, 27990,
    27716, 27426, 27120, 26797, 26458, 26103, 25732, 25346, 24944, 24528, 24096, 23650, 23190, 22716, 22229, 21727,
    21213, 20686, 20147, 19595, 19032, 18457, 17871, 17274, 16667, 16050, 15423, 14787, 14142, 13488, 12827, 12157,
    11481, 10797, 10107, 9410, 8709, 8001, 7289, 6573, 5853, 5129, 4402, 3672, 2941, 2207, 1472, 736,
    0, -736, -1472, -2207, -2941, -3672, -4402, -5129, -5853, -6573, -7289, -8001, -8709, -9410, -10107, -10797,
    -11481, -12157, -12827, -13488, -14142, -14787, -15423, -16050, -16667, -17274, -17871, -18457, -19032, -19595, -20147, -20686,
    -21213, -21727, -22229, -22716, -23190, -23650, -24096, -24528, -24944, -25346, -25732, -26103, -26458, -26797, -27120, -27426,
    -27716, -27990, -28246, -28486, -28708, -28913, -29101, -29271, -29424, -29558, -29675, -29774, -29856, -29919, -29964, -29991,
    -30000, -29991, -29964, -29919, -29856, -29774, -29675, -29558, -29424, -29271, -29101, -28913, -28708, -28486, -28246, -27990,
    -27716, -27426, -27120, -26797, -26458, -26103, -25732, -25346, -24944, -24528, -24096, -23650, -23190, -22716, -22229, -21727,
    -21213, -20686, -20147, -19595, -19032, -18457, -17871, -17274, -16667, -16050, -15423, -14787, -14142, -13488, -12827, -12157,
    -11481, -10797, -10107, -9410, -8709, -8001, -7289, -6573, -5853, -5129, -4402, -3672, -2941, -2207, -1472, -736,
}};

/// Full-scale multiplier of a format: 2^15 - 1 for "L16", else 2^23 - 1.
[[nodiscard]] inline double sample_scale(const Profile& profile) {
  return profile.format == "L16" ? 32767.0 : 8388607.0;
}

/// The sample value of a channel at a media frame, in the range of the
/// profile's sample width (16 bits for "L16", 24 bits otherwise). Resolves the
/// recipe and its gain on every call: per-packet and per-stream code uses a
/// SignalPlan (core/signal_plan.h), which gives the same integers.
[[nodiscard]] std::int32_t sample(const Profile& profile, std::uint64_t frame, std::uint64_t channel);

namespace detail {

/// Tone table index: (channel x 29 + frame x 5 + seed) mod 256, 32-bit wrapping.
[[nodiscard]] inline std::uint32_t tone_index(std::uint64_t channel_term, std::uint64_t frame, std::uint32_t seed) {
  return (static_cast<std::uint32_t>(channel_term) * 29u + static_cast<std::uint32_t>(frame) * 5u + seed) & 0xffu;
}

/// Block gain times the noise value of the programme at frame f (already
/// reduced when repeating): b x n, with b = 0.25 in odd 100 ms blocks.
[[nodiscard]] inline double noise_term(std::uint32_t seed, std::uint64_t f, std::uint64_t channel) {
  std::uint32_t g = seed + static_cast<std::uint32_t>(f) - static_cast<std::uint32_t>(channel) * 0x61c88647u;
  g ^= g >> 16;
  g *= 0x7feb352du;
  g ^= g >> 15;
  g *= 0x846ca68bu;
  g ^= g >> 16;
  const double n = static_cast<double>(static_cast<std::int32_t>(g)) / 2147483647.0;
  const double b = (f / 4800) % 2 == 1 ? 0.25 : 1.0;
  return b * n;
}

/// round(y) with halves away from zero, saturated to the signed 32-bit range.
/// Gives exactly std::round's result; the common case avoids the library call.
[[nodiscard]] inline std::int32_t round_sample(double y) {
  if (y > -2147483648.0 && y < 2147483647.0) {
    const auto i = static_cast<std::int64_t>(y);   // truncation toward zero
    const double frac = y - static_cast<double>(i);  // exact
    if (frac >= 0.5) return static_cast<std::int32_t>(std::min<std::int64_t>(i + 1, 2147483647));
    if (frac <= -0.5) return static_cast<std::int32_t>(i - 1);
    return static_cast<std::int32_t>(i);
  }
  if (y != y) return 0;  // NaN only from a level no validated profile has
  return y > 0 ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min();
}

/// kToneTable[i] / 30000, divided once (the division is exact IEEE, so the
/// values are those every per-sample division would give).
inline constexpr std::array<double, 256> kToneFractions = [] {
  std::array<double, 256> out{};
  for (std::size_t i = 0; i < 256; ++i) out[i] = kToneTable[i] / 30000.0;
  return out;
}();

}  // namespace detail
}  // namespace tonvik
