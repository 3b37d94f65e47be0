/*
 * Computes one sample from scratch. It looks up the recipe, decides whether the frame lies inside
 * the stimulus window, and then shapes either a table tone or seeded noise, rounded through
 * detail::round_sample. sample_plan::sample must give the same integers, so any change to a gain,
 * window or branch here has to be mirrored there.
 */
#include "core/signal/signal.h"

#include "core/base/decibel.h"
#include "core/signal/recipes.h"

namespace tonvik {
namespace {

using recipes::SignalCode;

struct ToneShape {
  double level_db;
  double attenuation_db = 0.0;
  double polarity = 1.0;
  bool same_phase = false;  // channel term of the table index set to 0
};

std::int32_t tone(const Profile& p, std::uint64_t frame, std::uint64_t channel, const ToneShape& s, double scale) {
  const std::uint32_t index = detail::tone_index(s.same_phase ? 0 : channel, frame, p.seed);
  const double t = kToneTable[index];
  // The division maps the table onto ±1 before the gain: at -6 dB the gain is about 0.501.
  const double x = (t / 30000.0) * db_to_gain(s.level_db - s.attenuation_db) * s.polarity;
  return detail::round_sample(x * scale);
}

std::int32_t noise(const Profile& p, std::uint64_t f, std::uint64_t channel, double scale) {
  const double x = db_to_gain(p.level_dbfs) * detail::noise_term(p.seed, f, channel);
  return detail::round_sample(x * scale);
}

}  // namespace

std::int32_t sample(const Profile& p, std::uint64_t frame, std::uint64_t channel) {
  const recipes::Recipe& row = recipes::lookup(p.recipe);
  const double scale = sample_scale(p);
  // A stimulus_ms of 0 puts every frame in the window; for "silence", frames below 12000 x 48 =
  // 576000 are inside it.
  const bool in_window = row.stimulus_ms == 0 || frame < std::uint64_t{row.stimulus_ms} * kFramesPerMs;
  const ToneShape plain{p.level_dbfs};

  if (row.code == SignalCode::RepeatedAudio) {
    // Inside the window the frame wraps at 96000 (2 s), so the programme repeats; after the window
    // the raw frame is used and the programme does not repeat.
    return noise(p, in_window ? frame % 96000 : frame, channel, scale);
  }
  if (row.code == SignalCode::ChannelId) {
    // Its window is the whole run: each channel sounds alone for one second.
    if (p.channels == 0 || channel != (frame / 48000) % p.channels) return 0;
    return tone(p, frame, channel, plain, scale);
  }
  // After the stimulus window, every remaining recipe gives the plain tone at the profile level.
  if (!in_window) return tone(p, frame, channel, plain, scale);

  switch (row.code) {
    case SignalCode::Silence:
      return 0;
    case SignalCode::TruePeak: {
      // Bit 1 of the frame switches the sign every two frames (+,+,-,-), a 4-frame cycle, which is
      // 12 kHz at 48 kHz.
      const double x = (frame & 2u) == 0 ? 0.8 : -0.8;
      return detail::round_sample(x * scale);
    }
    case SignalCode::MissingChannel:
      if (channel == p.channels - 1) return 0;
      return tone(p, frame, channel, plain, scale);
    case SignalCode::PhaseInversion:
      // same_phase makes every channel read the same table entry, and odd channels are then
      // negated.
      return tone(p, frame, channel, {p.level_dbfs, 0.0, channel % 2 == 1 ? -1.0 : 1.0, true}, scale);
    case SignalCode::Imbalance:
      return tone(p, frame, channel, {p.level_dbfs, channel == 0 ? 0.0 : 24.0}, scale);
    case SignalCode::NearFullScale:
      return tone(p, frame, channel, {-0.05}, scale);
    case SignalCode::LoudnessHigh:
      return tone(p, frame, channel, {-6.0}, scale);
    case SignalCode::LoudnessLow:
      return tone(p, frame, channel, {-48.0}, scale);
    default:
      return tone(p, frame, channel, plain, scale);
  }
}

}  // namespace tonvik
