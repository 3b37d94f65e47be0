#pragma once
// The per-stream precomputation of the test signal. Recipe texts and decibel
// conversions are resolved once per stream, so that pooled runs serving
// hundreds of streams compute each sample with a few multiplications; every
// value equals what `sample` gives for the same profile, frame and channel.

#include <cstdint>

#include "core/profile/profile.h"
#include "core/signal/recipes.h"
#include "core/signal/signal.h"

namespace tonvik {

struct SignalPlan {
  std::uint64_t stimulus_frames = 0;  // stimulus_ms x 48
  std::uint64_t channels = 0;
  double scale = 0.0;                 // 2^15 - 1 for "L16", else 2^23 - 1
  double tone_gain = 0.0;             // 10^(level_dbfs / 20)
  double recipe_gain = 0.0;           // 10^(c / 20), c the recipe's level
  double attenuated_gain = 0.0;       // 10^((c - 24) / 20)
  std::uint32_t seed = 0;
  std::uint8_t code = 0;              // recipes::SignalCode

  friend bool operator==(const SignalPlan&, const SignalPlan&) = default;
};

namespace sample_plan {

/// Resolves the profile's recipe, format and level into a plan.
[[nodiscard]] SignalPlan signal_plan(const Profile& profile);

/// The sample value of a channel at a media frame, from the plan; equal to
/// `tonvik::sample` of the profile the plan was made from.
[[nodiscard]] inline std::int32_t sample(const SignalPlan& plan, std::uint64_t frame, std::uint64_t channel) {
  using recipes::SignalCode;
  const auto tone = [&](double gain, bool same_phase) {
    // t / 30000 from the table of quotients: the same double as dividing here.
    const double t_fraction = detail::kToneFractions[detail::tone_index(same_phase ? 0 : channel, frame, plan.seed)];
    return detail::round_sample(plan.scale * (gain * t_fraction));
  };
  const bool in_window = plan.stimulus_frames == 0 || frame < plan.stimulus_frames;
  switch (static_cast<SignalCode>(plan.code)) {
    case SignalCode::ChannelId:
      if (plan.channels == 0 || channel != (frame / 48000) % plan.channels) return 0;
      return tone(plan.recipe_gain, false);
    case SignalCode::RepeatedAudio:
      return detail::round_sample(
          plan.scale * (plan.tone_gain * detail::noise_term(plan.seed, in_window ? frame % 96000 : frame, channel)));
    case SignalCode::Silence:
      if (in_window) return 0;
      break;
    case SignalCode::MissingChannel:
      if (in_window) return channel == plan.channels - 1 ? 0 : tone(plan.recipe_gain, false);
      break;
    case SignalCode::Imbalance:
      if (in_window) return tone(channel == 0 ? plan.recipe_gain : plan.attenuated_gain, false);
      break;
    case SignalCode::PhaseInversion:
      if (in_window) {
        const std::int32_t v = tone(plan.recipe_gain, true);
        return channel % 2 == 1 ? -v : v;
      }
      break;
    case SignalCode::NearFullScale:
    case SignalCode::LoudnessHigh:
    case SignalCode::LoudnessLow:
      if (in_window) return tone(plan.recipe_gain, false);
      break;
    case SignalCode::TruePeak:
      if (in_window) return detail::round_sample(plan.scale * ((frame & 2u) == 0 ? 0.8 : -0.8));
      break;
    default:
      break;
  }
  return tone(plan.tone_gain, false);
}

}  // namespace sample_plan
}  // namespace tonvik
