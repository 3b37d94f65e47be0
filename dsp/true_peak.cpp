/*
 * Estimates true peaks by oversampling each channel with a polyphase windowed-sinc filter and
 * keeping the largest absolute interpolated value. true_peak_factor picks the oversampling factor
 * from the rate, and true_peak_coefficients builds the 48 taps for that factor. The interpolator
 * keeps one delay line and write position per channel across process calls, so consecutive blocks
 * of a channel continue the same filter history. process runs the factor-4 instantiation when the
 * factor is 4 and the factor-2 instantiation otherwise.
 */
#include "dsp/true_peak.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tonvik::dsp {

// For example, 44100 and 48000 give 4, 96000 gives 2, and 192000 gives 0.
unsigned true_peak_factor(std::uint32_t rate) {
  if (rate < 96000) return 4;
  if (rate < 192000) return 2;
  return 0;
}

std::array<float, kTruePeakTaps> true_peak_coefficients(unsigned factor) {
  std::array<float, kTruePeakTaps> h{};
  for (std::size_t k = 0; k < kTruePeakTaps; ++k) {
    // Hann window of 49 points without its last (zero) point.
    const double w = (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / 48.0)) / 2.0;
    // At the centre tap the sinc argument is zero, so its limit of 1 is used instead and the tap
    // is the window value, which is 1 here.
    if (k == 24) {
      h[k] = static_cast<float>(w);
    } else {
      // Dividing by the factor puts the sinc's zero crossings every `factor` taps, so each phase
      // passes through its original samples.
      const double m = (static_cast<double>(k) - 24.0) * std::numbers::pi / static_cast<double>(factor);
      h[k] = static_cast<float>(w * std::sin(m) / m);
    }
  }
  return h;
}

// The delay lines start as zeros, so the first outputs of a channel are interpolated against
// silence.
TruePeakInterpolator::TruePeakInterpolator(unsigned factor, std::size_t channels)
    : factor_(factor), taps_(kTruePeakTaps / factor), delay_(channels * 2 * (kTruePeakTaps / factor), 0.0f),
      pos_(channels, 0),
      h_(true_peak_coefficients(factor)) {}

template <unsigned F>
float TruePeakInterpolator::run(std::size_t channel, const double* samples, std::size_t count) {
  constexpr std::size_t T = kTruePeakTaps / F;
  float* line = delay_.data() + channel * 2 * T;
  std::size_t pos = pos_[channel];
  float peak[F] = {};
  for (std::size_t n = 0; n < count; ++n) {
    // The position advances before the write and stays in 0..T-1.
    pos = pos + 1 == T ? 0 : pos + 1;
    const auto x = static_cast<float>(samples[n]);
    line[pos] = x;
    // The mirrored write keeps the newest T samples contiguous: from pos+T back to pos+1, no wrap
    // is needed.
    line[pos + T] = x;
    // newest[-r] is x[n - r]
    const float* newest = line + pos + T;
    float acc[F];
    // Phase p takes coefficients p, F+p, 2F+p and so on. With F = 4 and T = 12, the four phases
    // use all 48 taps between them.
    for (unsigned p = 0; p < F; ++p) acc[p] = h_[p] * newest[0];
    for (std::size_t r = 1; r < T; ++r) {
      const float xr = newest[-static_cast<std::ptrdiff_t>(r)];
      for (unsigned p = 0; p < F; ++p) acc[p] = acc[p] + h_[r * F + p] * xr;
    }
    for (unsigned p = 0; p < F; ++p) peak[p] = std::max(peak[p], std::fabs(acc[p]));
  }
  // The position is saved so the next call on this channel carries on from the same history.
  pos_[channel] = pos;
  float m = 0.0f;
  for (unsigned p = 0; p < F; ++p) m = std::max(m, peak[p]);
  return m;
}

float TruePeakInterpolator::process(std::size_t channel, const double* samples, std::size_t count) {
  return factor_ == 4 ? run<4>(channel, samples, count) : run<2>(channel, samples, count);
}

}  // namespace tonvik::dsp
