/*
 * Designs the two K-weighting biquads for a sample rate with the bilinear transform. It merges
 * them into one fourth-order filter by multiplying their numerator polynomials and their
 * denominator polynomials, and KWeightingState::step runs the result.
 */
#include "dsp/k_weighting.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace tonvik::dsp {

FilterCoefficients<3> k_weighting_shelf(double rate) {
  const double f0 = 1681.974450955533;
  const double g = 3.999843853973347;
  const double q = 0.7071752369554196;
  // k is the prewarped tangent of f0 at this rate. Dividing by a0 normalises the filter so that
  // a[0] is 1.
  const double k = std::tan(std::numbers::pi * f0 / rate);
  const double vh = std::pow(10.0, g / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / q + k * k;
  FilterCoefficients<3> c;
  c.b = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0};
  c.a = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  return c;
}

FilterCoefficients<3> k_weighting_highpass(double rate) {
  const double f0 = 38.13547087602444;
  const double q = 0.5003270373238773;
  const double k = std::tan(std::numbers::pi * f0 / rate);
  FilterCoefficients<3> c;
  // The high-pass numerator is left unnormalised; only its denominator terms are divided.
  c.b = {1.0, -2.0, 1.0};
  c.a = {1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k), (1.0 - k / q + k * k) / (1.0 + k / q + k * k)};
  return c;
}

namespace {

// Polynomial product of two 3-term coefficient lists: out[i] sums x[k]·y[i−k] over the valid k,
// which gives 5 terms. The product's a[0] stays 1·1 = 1.
std::array<double, 5> convolve(const std::array<double, 3>& x, const std::array<double, 3>& y) {
  std::array<double, 5> out{};
  for (std::size_t i = 0; i < 5; ++i) {
    double sum = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
      if (i >= k && i - k < 3) sum += x[k] * y[i - k];
    }
    out[i] = sum;
  }
  return out;
}

}  // namespace

FilterCoefficients<5> k_weighting(double rate) {
  const auto shelf = k_weighting_shelf(rate);
  const auto highpass = k_weighting_highpass(rate);
  FilterCoefficients<5> c;
  c.b = convolve(shelf.b, highpass.b);
  c.a = convolve(shelf.a, highpass.a);
  return c;
}

void KWeightingState::flush_tiny() {
  for (auto& s : v) {
    if (std::fabs(s) < std::numeric_limits<double>::epsilon()) s = 0.0;
  }
}

}  // namespace tonvik::dsp
