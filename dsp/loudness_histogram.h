#pragma once
// Gating-block histories as fixed 0.1 LU histograms from -70 to +30 LUFS, so
// that integrated loudness and loudness range cost the same after a minute
// or after a day.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tonvik::dsp {

inline constexpr std::size_t kHistogramBins = 1000;

/// Lower boundary energies of the bins, 10^((i/10 - 70 + 0.691)/10), i = 0..1000.
[[nodiscard]] const std::array<double, kHistogramBins + 1>& histogram_boundaries();
/// Representative (bin-centre) energies, 10^((i/10 - 69.95 + 0.691)/10).
[[nodiscard]] const std::array<double, kHistogramBins>& histogram_energies();

/// Loudness of a mean-square energy: 10·log10(E) - 0.691.
[[nodiscard]] double energy_to_loudness(double energy);
/// Energy of a loudness: 10^((L + 0.691)/10).
[[nodiscard]] double loudness_to_energy(double lufs);

/// Bin of an energy: the last lower boundary not above it (the top bin for
/// anything beyond); none below the absolute gate of -70 LUFS.
[[nodiscard]] std::optional<std::size_t> histogram_bin(double energy);

class LoudnessHistogram {
 public:
  /// Counts one block energy; energies below -70 LUFS are dropped.
  void add(double energy);

  /// Gated integrated loudness in LUFS; -infinity when no block counts.
  [[nodiscard]] double integrated() const;

  /// Loudness range in LU (10th to 95th percentile above the -20 LU
  /// relative gate); 0 when nothing counts.
  [[nodiscard]] double range() const;

  [[nodiscard]] std::uint64_t count(std::size_t bin) const { return counts_[bin]; }
  [[nodiscard]] std::uint64_t total() const;

 private:
  // First bin at or above a relative gate energy.
  [[nodiscard]] static std::size_t first_gated_bin(double gate);

  std::array<std::uint64_t, kHistogramBins> counts_{};
};

}  // namespace tonvik::dsp
