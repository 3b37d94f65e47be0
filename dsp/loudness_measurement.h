#pragma once
// A snapshot of the current segment's loudness, peaks and latest block
// metrics, with the gates that withhold values until enough contiguous audio
// has been analysed.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace tonvik::dsp {

class SliceAnalysis;

struct LoudnessMeasurement {
  std::string_view layout;         // layout name, or "undeclared_multichannel_peak_only"
  std::string_view standard;       // "bs1770"
  std::string_view loudness_unit;  // "LUFS"
  // reference: always null
  std::uint64_t continuous_frames = 0;
  std::uint32_t sample_rate = 0;
  std::optional<double> momentary_lufs;
  std::optional<double> short_term_lufs;
  std::optional<double> integrated_lufs;
  std::optional<double> loudness_range_lu;
  std::vector<std::optional<double>> sample_peak_dbfs;
  std::vector<std::optional<double>> true_peak_dbtp;
  std::vector<std::optional<double>> block_true_peak_dbtp;
  std::vector<std::optional<double>> rms_dbfs;
  std::optional<double> correlation;
  std::optional<double> imbalance_db;
  std::string_view loudness_state;
  std::string_view integration_scope;

  /// The JSON object (a value tree: keys in ascending byte order);
  /// continuous_frames is a decimal string.
  [[nodiscard]] json::Value to_value() const;
};

/// Builds the measurement of the current segment, zeroing its block true
/// peaks; none when there is no segment.
[[nodiscard]] std::optional<LoudnessMeasurement> measure(SliceAnalysis& analysis);

}  // namespace tonvik::dsp
