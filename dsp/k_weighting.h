#pragma once
// The K-weighting pre-filter: a high-frequency shelf followed by a high-pass,
// combined into one fourth-order filter run in direct form II.

#include <array>
#include <cstdint>

namespace tonvik::dsp {

/// Coefficients of one filter; a[0] is always 1.
template <std::size_t N>
struct FilterCoefficients {
  std::array<double, N> b{};
  std::array<double, N> a{};
};

/// The shelving stage designed for `rate` Hz.
[[nodiscard]] FilterCoefficients<3> k_weighting_shelf(double rate);
/// The high-pass stage designed for `rate` Hz.
[[nodiscard]] FilterCoefficients<3> k_weighting_highpass(double rate);
/// Both stages combined (numerators and denominators convolved).
[[nodiscard]] FilterCoefficients<5> k_weighting(double rate);

/// One channel's direct-form-II state.
struct KWeightingState {
  std::array<double, 5> v{};

  /// Filters one sample with `c` and shifts the state.
  double step(const FilterCoefficients<5>& c, double x) {
    const double w = x - c.a[1] * v[1] - c.a[2] * v[2] - c.a[3] * v[3] - c.a[4] * v[4];
    const double y = c.b[0] * w + c.b[1] * v[1] + c.b[2] * v[2] + c.b[3] * v[3] + c.b[4] * v[4];
    v[4] = v[3];
    v[3] = v[2];
    v[2] = v[1];
    v[1] = w;
    v[0] = w;
    return y;
  }

  /// Sets state values below the double epsilon to zero (no denormal tails
  /// after silence).
  void flush_tiny();
};

}  // namespace tonvik::dsp
