#pragma once
// Test signals as interleaved signed 24-bit little-endian PCM.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace tonvik::dsp::test {

/// Appends one 24-bit sample value (already in range) to `out`.
inline void put24(std::vector<std::uint8_t>& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  out.push_back(static_cast<std::uint8_t>(u));
  out.push_back(static_cast<std::uint8_t>(u >> 8));
  out.push_back(static_cast<std::uint8_t>(u >> 16));
}

/// Rounds a float sample to 24 bits (full scale 2^23 - 1, saturating).
inline std::int32_t to24(double x) {
  const double v = std::round(x * 8388607.0);
  return static_cast<std::int32_t>(std::clamp(v, -8388608.0, 8388607.0));
}

/// `frames` frames of `channels` channels starting at frame `first`, each
/// sample given by fn(frame, channel) in [-1, 1].
inline std::vector<std::uint8_t> pcm24(std::uint64_t first, std::uint64_t frames, std::size_t channels,
                                       const std::function<double(std::uint64_t, std::size_t)>& fn) {
  std::vector<std::uint8_t> out;
  out.reserve(frames * channels * 3);
  for (std::uint64_t f = first; f < first + frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) put24(out, to24(fn(f, c)));
  }
  return out;
}

/// A sine of `hz` at linear `amplitude`.
inline std::function<double(std::uint64_t, std::size_t)> sine(double hz, double amplitude, double phase = 0.0) {
  return [=](std::uint64_t f, std::size_t) {
    return amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(f) / 48000.0 + phase);
  };
}

/// The engine's default test tone: 937.5 Hz from a 256-entry table, each
/// channel offset by 29 table steps, at `level_dbfs`, as 24-bit values.
inline std::int32_t default_tone(std::uint64_t frame, std::size_t channel, double level_dbfs,
                                 std::uint32_t seed = 0) {
  const auto index = static_cast<std::uint32_t>(channel * 29 + frame * 5 + seed) % 256;
  const double t = std::round(30000.0 * std::sin(2.0 * std::numbers::pi * index / 256.0));
  const double x = (t / 30000.0) * std::pow(10.0, level_dbfs / 20.0);
  return static_cast<std::int32_t>(std::round(x * 8388607.0));
}

/// The default tone as 24-bit PCM; with `l16` the 16-bit stream's values
/// shifted into 24 bits, as its self-check hands them on.
inline std::vector<std::uint8_t> tone_pcm(std::uint64_t first, std::uint64_t frames, std::size_t channels,
                                          double level_dbfs, bool l16 = false) {
  std::vector<std::uint8_t> out;
  out.reserve(frames * channels * 3);
  for (std::uint64_t f = first; f < first + frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) {
      if (l16) {
        const auto index = static_cast<std::uint32_t>(c * 29 + f * 5) % 256;
        const double t = std::round(30000.0 * std::sin(2.0 * std::numbers::pi * index / 256.0));
        const double x = (t / 30000.0) * std::pow(10.0, level_dbfs / 20.0);
        put24(out, static_cast<std::int32_t>(std::round(x * 32767.0)) * 256);
      } else {
        put24(out, default_tone(f, c, level_dbfs));
      }
    }
  }
  return out;
}

/// Deterministic white noise in [-1, 1) per frame and channel.
inline double noise(std::uint64_t frame, std::size_t channel, std::uint32_t seed = 1) {
  std::uint32_t g = seed + static_cast<std::uint32_t>(frame) - static_cast<std::uint32_t>(channel) * 0x61c88647u;
  g ^= g >> 16;
  g *= 0x7feb352du;
  g ^= g >> 15;
  g *= 0x846ca68bu;
  g ^= g >> 16;
  return static_cast<double>(static_cast<std::int32_t>(g)) / 2147483648.0;
}

}  // namespace tonvik::dsp::test
