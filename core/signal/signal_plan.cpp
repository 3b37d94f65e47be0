/*
 * Resolves a profile into a SignalPlan once: the recipe's level override, its stimulus length in
 * frames, the format scale and three gains, which sample_plan::sample then reuses for every
 * sample.
 */
#include "core/signal/signal_plan.h"

#include "core/base/decibel.h"

namespace tonvik::sample_plan {

SignalPlan signal_plan(const Profile& profile) {
  using recipes::SignalCode;
  const recipes::Recipe& row = recipes::lookup(profile.recipe);
  // Only three recipes override the level. loudness-low gives a recipe_gain of about 0.00398,
  // while tone_gain keeps the profile level for frames after the window.
  double level = profile.level_dbfs;
  switch (row.code) {
    case SignalCode::LoudnessHigh: level = -6.0; break;
    case SignalCode::LoudnessLow: level = -48.0; break;
    case SignalCode::NearFullScale: level = -0.05; break;
    default: break;
  }
  SignalPlan plan;
  plan.stimulus_frames = std::uint64_t{row.stimulus_ms} * kFramesPerMs;
  plan.channels = profile.channels;
  plan.scale = sample_scale(profile);
  plan.tone_gain = db_to_gain(profile.level_dbfs);
  plan.recipe_gain = db_to_gain(level);
  // This gain is used by the imbalance recipe for every channel after the first.
  plan.attenuated_gain = db_to_gain(level - 24.0);
  plan.seed = profile.seed;
  plan.code = static_cast<std::uint8_t>(row.code);
  return plan;
}

}  // namespace tonvik::sample_plan
