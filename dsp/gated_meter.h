#pragma once
// Loudness meter with K-weighting, momentary (400 ms) and short-term (3 s)
// loudness, gated integrated loudness, loudness range and sample and true
// peaks.
//
// The K-weighted audio is kept as one sum of squares per channel and 100 ms
// sub-block rather than as samples: every window the meter reads (400 ms
// gating blocks, 3 s short-term windows) ends on the 100 ms grid that starts
// with the meter, so the sub-block sums give the same energies at a fraction
// of the memory. Momentary and short-term readings cover the window that ends
// with the last completed 100 ms sub-block.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "dsp/k_weighting.h"
#include "dsp/loudness_histogram.h"
#include "dsp/meter_types.h"
#include "dsp/true_peak.h"

namespace tonvik::dsp {

struct PcmView;

/// Measures a meter is asked to provide; each includes what it depends on.
namespace meter_mode {
inline constexpr unsigned momentary = 1u << 0;
inline constexpr unsigned short_term = 1u << 1;
inline constexpr unsigned integrated = (1u << 2) | momentary;
inline constexpr unsigned loudness_range = (1u << 3) | short_term;
inline constexpr unsigned sample_peak = 1u << 4;
inline constexpr unsigned true_peak = (1u << 5) | sample_peak;
inline constexpr unsigned histogram = 1u << 6;  // histories are always histograms
inline constexpr unsigned all = momentary | short_term | integrated | loudness_range | sample_peak |
                                true_peak | histogram;
}  // namespace meter_mode

inline constexpr std::size_t kMaxMeterChannels = 64;
inline constexpr std::uint32_t kMinMeterRate = 16;
inline constexpr std::uint32_t kMaxMeterRate = 2822400;

class GatedMeter {
 public:
  /// A meter for 1..64 channels at 16..2,822,400 Hz with the given modes.
  /// Errors: no_mem for refused parameters, invalid_mode when neither
  /// momentary nor short-term mode is asked for.
  static std::variant<GatedMeter, MeterError> create(std::size_t channels, std::uint32_t rate,
                                                     unsigned modes);

  /// Replaces the channel roles. Errors: invalid_channel_index when the
  /// length differs from the channel count or a multichannel map holds a
  /// dual-mono role.
  MeterError set_channel_map(std::span<const ChannelRole> roles);

  /// Feeds every frame of `pcm`. Error: invalid_channel_index when its
  /// channel count differs from the meter's. No frames changes nothing.
  MeterError add_frames(const PcmView& pcm);

  /// LUFS of the last 400 ms; -infinity for silence.
  [[nodiscard]] MeterReading loudness_momentary() const;
  /// LUFS of the last 3 s; invalid_mode when the meter keeps less than 3 s.
  [[nodiscard]] MeterReading loudness_shortterm() const;
  /// Mean-square energy of the last 3 s.
  [[nodiscard]] MeterReading energy_shortterm() const;
  /// Gated integrated loudness in LUFS; invalid_mode without integrated mode.
  [[nodiscard]] MeterReading loudness_global() const;
  /// Loudness range in LU; invalid_mode without loudness-range mode.
  [[nodiscard]] MeterReading loudness_range() const;

  /// Largest |sample| of `channel` since creation (linear).
  [[nodiscard]] MeterReading sample_peak(std::size_t channel) const;
  /// Larger of the true peak and the sample peak of `channel` since creation.
  [[nodiscard]] MeterReading true_peak(std::size_t channel) const;
  /// The same two values over the last feeding call only.
  [[nodiscard]] MeterReading prev_sample_peak(std::size_t channel) const;
  [[nodiscard]] MeterReading prev_true_peak(std::size_t channel) const;

  [[nodiscard]] std::size_t channels() const { return channels_; }
  [[nodiscard]] std::uint32_t rate() const { return rate_; }
  [[nodiscard]] const std::vector<ChannelRole>& channel_map() const { return roles_; }
  [[nodiscard]] const FilterCoefficients<5>& coefficients() const { return coeffs_; }
  [[nodiscard]] const LoudnessHistogram& block_history() const { return block_history_; }
  [[nodiscard]] const LoudnessHistogram& short_term_history() const { return short_term_history_; }

 private:
  GatedMeter(std::size_t channels, std::uint32_t rate, unsigned modes, std::size_t sub_blocks);

  void process(const PcmView& pcm, std::uint64_t first, std::size_t count);
  void close_sub_block();
  // Mean-square weighted energy of the last `n` sub-blocks.
  [[nodiscard]] double energy(std::size_t n) const;
  [[nodiscard]] MeterReading peak(std::size_t channel, bool running, bool true_peak) const;

  std::size_t channels_;
  std::uint32_t rate_;
  unsigned modes_;
  std::size_t frames_per_block_;  // S, 100 ms
  std::size_t sub_blocks_;        // sub-blocks kept (30 with short-term mode)
  FilterCoefficients<5> coeffs_;
  std::vector<ChannelRole> roles_;
  std::vector<double> weights_;
  std::vector<KWeightingState> filters_;
  std::vector<double> sub_energy_;  // [channel][sub-block], a ring per channel
  std::vector<double> partial_;     // current sub-block's sum per channel
  std::size_t next_sub_ = 0;        // ring slot the current sub-block goes to
  std::size_t sub_fill_ = 0;        // frames in the current sub-block
  std::size_t frames_needed_;       // until the next gating block
  std::size_t short_term_frames_ = 0;
  LoudnessHistogram block_history_;
  LoudnessHistogram short_term_history_;
  std::vector<double> call_sample_peak_, call_true_peak_;
  std::vector<double> sample_peak_, true_peak_;
  std::optional<TruePeakInterpolator> interpolator_;
};

}  // namespace tonvik::dsp
