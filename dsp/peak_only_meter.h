#pragma once
// A meter that only tracks sample and true peaks, for channel layouts that
// have no loudness weights.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "dsp/meter_types.h"
#include "dsp/true_peak.h"

namespace tonvik::dsp {

struct PcmView;

class PeakOnlyMeter {
 public:
  /// A peak meter for 1..64 channels at 16..2,822,400 Hz; no_mem otherwise.
  static std::variant<PeakOnlyMeter, MeterError> create(std::size_t channels, std::uint32_t rate);

  /// Feeds every frame of `pcm`. Error: invalid_channel_index when its
  /// channel count differs. No frames changes nothing.
  MeterError add_frames(const PcmView& pcm);

  /// Running sample peak (linear); invalid_channel_index outside the meter.
  [[nodiscard]] MeterReading sample_peak(std::size_t channel) const;
  /// Larger of the running true peak and sample peak.
  [[nodiscard]] MeterReading true_peak(std::size_t channel) const;
  /// The same over the last feeding call.
  [[nodiscard]] MeterReading prev_sample_peak(std::size_t channel) const;
  [[nodiscard]] MeterReading prev_true_peak(std::size_t channel) const;

  [[nodiscard]] std::size_t channels() const { return channels_; }
  [[nodiscard]] std::uint32_t rate() const { return rate_; }

 private:
  PeakOnlyMeter(std::size_t channels, std::uint32_t rate);
  [[nodiscard]] MeterReading peak(std::size_t channel, bool running, bool true_peak) const;

  std::size_t channels_;
  std::uint32_t rate_;
  std::size_t frames_per_block_;
  std::size_t chunk_left_;  // feeding is split here; the peaks do not depend on it
  std::vector<double> call_sample_peak_, call_true_peak_;
  std::vector<double> sample_peak_, true_peak_;
  std::optional<TruePeakInterpolator> interpolator_;
};

}  // namespace tonvik::dsp
