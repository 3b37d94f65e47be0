#pragma once
// True-peak estimation by polyphase oversampling with a 48-tap windowed-sinc
// filter in 32-bit floats.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonvik::dsp {

inline constexpr std::size_t kTruePeakTaps = 48;

/// Oversampling factor for a rate: 4 below 96 kHz, 2 below 192 kHz, else 0
/// (no interpolation).
[[nodiscard]] unsigned true_peak_factor(std::uint32_t rate);

/// The 48 filter coefficients for oversampling `factor` (2 or 4).
[[nodiscard]] std::array<float, kTruePeakTaps> true_peak_coefficients(unsigned factor);

class TruePeakInterpolator {
 public:
  /// An interpolator for `channels` channels at oversampling `factor` (2 or 4).
  TruePeakInterpolator(unsigned factor, std::size_t channels);

  /// Feeds `count` samples of `channel` and answers the largest |output|
  /// among the factor outputs produced per input sample (0 for no input).
  float process(std::size_t channel, const double* samples, std::size_t count);

  [[nodiscard]] unsigned factor() const { return factor_; }

 private:
  template <unsigned F>
  float run(std::size_t channel, const double* samples, std::size_t count);

  unsigned factor_;
  std::size_t taps_;  // delay line length per channel: 48 / factor
  // Per channel a delay line stored twice over, so that the newest `taps_`
  // samples are always contiguous.
  std::vector<float> delay_;
  std::vector<std::size_t> pos_;
  // h[r·F + p]: tap r of phase p, so that one delay tap meets all phases
  // in consecutive coefficients.
  std::array<float, kTruePeakTaps> h_{};
};

}  // namespace tonvik::dsp
