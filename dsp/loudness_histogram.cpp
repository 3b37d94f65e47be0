/*
 * Keeps gating-block energies as counts in 1000 bins of 0.1 LU starting at -70 LUFS. add() finds a
 * bin by binary search over a boundary table built once. integrated() and range() read every bin's
 * centre energy, so their cost does not depend on how many blocks were counted.
 */
#include "dsp/loudness_histogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tonvik::dsp {

const std::array<double, kHistogramBins + 1>& histogram_boundaries() {
  // Built once on first use. Boundary i sits at i/10 - 70 LUFS, so index 470 is -23 LUFS.
  static const auto table = [] {
    std::array<double, kHistogramBins + 1> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      t[i] = std::pow(10.0, (static_cast<double>(i) / 10.0 - 70.0 + 0.691) / 10.0);
    }
    return t;
  }();
  return table;
}

const std::array<double, kHistogramBins>& histogram_energies() {
  static const auto table = [] {
    std::array<double, kHistogramBins> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      // Each centre lies 0.05 LU above its bin's lower boundary.
      t[i] = std::pow(10.0, (static_cast<double>(i) / 10.0 - 69.95 + 0.691) / 10.0);
    }
    return t;
  }();
  return table;
}

double energy_to_loudness(double energy) { return 10.0 * std::log10(energy) - 0.691; }

double loudness_to_energy(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }

std::optional<std::size_t> histogram_bin(double energy) {
  const auto& b = histogram_boundaries();
  // The negated test also drops NaN.
  if (!(energy >= b[0])) return std::nullopt;
  // Last boundary <= energy; the 1001st boundary only closes bin 999.
  const auto it = std::upper_bound(b.begin(), b.end(), energy);
  // Energies at or above boundary 1000 give index 1000 here and are clamped into bin 999.
  const auto bin = static_cast<std::size_t>(it - b.begin()) - 1;
  return std::min(bin, kHistogramBins - 1);
}

void LoudnessHistogram::add(double energy) {
  if (const auto bin = histogram_bin(energy)) ++counts_[*bin];
}

std::uint64_t LoudnessHistogram::total() const {
  std::uint64_t n = 0;
  for (const auto c : counts_) n += c;
  return n;
}

std::size_t LoudnessHistogram::first_gated_bin(double gate) {
  const auto bin = histogram_bin(gate);
  if (!bin) return 0;
  // A bin passes the gate when its centre energy is at least the gate. A gate below -70 LUFS
  // passes every bin.
  return gate > histogram_energies()[*bin] ? *bin + 1 : *bin;
}

double LoudnessHistogram::integrated() const {
  const auto& e = histogram_energies();
  double sum = 0.0;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < kHistogramBins; ++i) {
    sum += static_cast<double>(counts_[i]) * e[i];
    count += counts_[i];
  }
  if (count == 0) return -std::numeric_limits<double>::infinity();
  // Works in two passes. The mean of all counted blocks sets a relative gate 10 LU lower, and the
  // mean over the bins from that gate gives the result. For example, if every block is in bin 470,
  // the result is -22.95 LUFS, that bin's centre.
  const double gate = 0.1 * (sum / static_cast<double>(count));
  sum = 0.0;
  count = 0;
  for (std::size_t i = first_gated_bin(gate); i < kHistogramBins; ++i) {
    sum += static_cast<double>(counts_[i]) * e[i];
    count += counts_[i];
  }
  if (count == 0) return -std::numeric_limits<double>::infinity();
  return energy_to_loudness(sum / static_cast<double>(count));
}

double LoudnessHistogram::range() const {
  const auto& e = histogram_energies();
  double sum = 0.0;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < kHistogramBins; ++i) {
    sum += static_cast<double>(counts_[i]) * e[i];
    count += counts_[i];
  }
  if (count == 0) return 0.0;
  const double gate = 0.01 * (sum / static_cast<double>(count));
  const std::size_t first = first_gated_bin(gate);
  std::uint64_t n = 0;
  for (std::size_t i = first; i < kHistogramBins; ++i) n += counts_[i];
  if (n == 0) return 0.0;
  // Nearest-rank percentile positions among the n gated blocks, counted from 0 in rising loudness:
  // n = 21 gives positions 2 and 19.
  const auto low_index = static_cast<std::uint64_t>(std::floor(static_cast<double>(n - 1) * 0.1 + 0.5));
  const auto high_index = static_cast<std::uint64_t>(std::floor(static_cast<double>(n - 1) * 0.95 + 0.5));
  std::size_t low = first;
  std::size_t high = first;
  std::uint64_t accumulated = 0;
  bool low_found = false;
  for (std::size_t i = first; i < kHistogramBins; ++i) {
    accumulated += counts_[i];
    // A bin is chosen when the cumulative count first passes the position, which makes it the bin
    // holding that block.
    if (!low_found && accumulated > low_index) {
      low = i;
      low_found = true;
    }
    if (accumulated > high_index) {
      high = i;
      break;
    }
  }
  return energy_to_loudness(e[high]) - energy_to_loudness(e[low]);
}

}  // namespace tonvik::dsp
