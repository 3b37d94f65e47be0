/*
 * Measures the per-channel RMS and peak level in dBFS, and a channel-0 waveform, over the last 256
 * frames up to packet n. The samples come from a signal plan, and the overload without a plan
 * builds one from the profile on each call.
 */
#include "core/signal/level_meter.h"

#include <algorithm>
#include <cmath>

namespace tonvik {

namespace sample_plan {

void rolling_level(const Profile& profile, std::uint64_t n, LevelLists lists, const SignalPlan& plan) {
  lists.rms_dbfs.clear();
  lists.peak_dbfs.clear();
  lists.waveform.clear();
  // With 48 frames per packet and n = 9, end is 480 and start is 224; until 256 frames exist, the
  // window starts at 0.
  const std::uint64_t end = profile.frames * (n + 1);
  const std::uint64_t start = end < 256 ? 0 : end - 256;
  const double window = static_cast<double>(end - start);
  // A power of two, so that v is the exact fraction of the integer sample.
  const double divisor = profile.format == "L16" ? 32768.0 : 8388608.0;
  for (std::uint64_t c = 0; c < profile.channels; ++c) {
    double peak = 0.0;
    double energy = 0.0;
    for (std::uint64_t f = start; f < end; ++f) {
      const double v = sample(plan, f, c) / divisor;
      peak = std::max(peak, std::abs(v));
      energy += v * v;
      if (c == 0 && f % 4 == 0) lists.waveform.push_back(v);
    }
    // Both levels are floored at 1e-6, so silence or an empty window gives -120.0 dB instead of
    // minus infinity.
    lists.rms_dbfs.push_back(20.0 * std::log10(std::max(std::sqrt(window > 0.0 ? energy / window : 0.0), 1e-6)));
    lists.peak_dbfs.push_back(20.0 * std::log10(std::max(peak, 1e-6)));
  }
}

}  // namespace sample_plan

void rolling_level(const Profile& profile, std::uint64_t n, LevelLists lists) {
  sample_plan::rolling_level(profile, n, lists, sample_plan::signal_plan(profile));
}

}  // namespace tonvik
