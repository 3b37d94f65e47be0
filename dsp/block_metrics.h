#pragma once
// Level, balance and tonality figures of one 100 ms block.

#include <optional>
#include <vector>

namespace tonvik::dsp {

struct BlockMetrics {
  std::optional<double> correlation;   // two channels only, -1..1
  std::optional<double> imbalance_db;  // two channels only
  std::optional<double> level_db;      // overall AC level
  std::vector<std::optional<double>> peak_dbfs;
  std::vector<std::optional<double>> rms_dbfs;
  double hf_ratio = 0.0;
  bool tone_like = false;

  friend bool operator==(const BlockMetrics&, const BlockMetrics&) = default;
};

}  // namespace tonvik::dsp
