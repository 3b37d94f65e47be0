#pragma once
// Plain sample statistics of one 100 ms block, gathered in one pass, from
// which the block's metrics are derived.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/block_metrics.h"

namespace tonvik::dsp {

struct PcmView;

class BlockAccumulator {
 public:
  /// Starts afresh for `channels` channels with the long predictor lag
  /// `lag` frames. Allocates only when the sizes grow.
  void reset(std::size_t channels, std::uint64_t lag);

  /// Adds every frame of `pcm` to the block.
  void add(const PcmView& pcm);

  /// Frames in the current block.
  [[nodiscard]] std::uint64_t frames() const { return n_; }

  /// Writes the block's metrics into `out` (quantisation step `q` of the
  /// source samples) and clears the block for the next one.
  void finish(double q, BlockMetrics& out);

 private:
  struct LagSums {
    double d1d1 = 0, d1d2 = 0, d2d2 = 0, d1 = 0, d2 = 0;
  };
  struct ChannelSums {
    double sum = 0, sum_sq = 0, max_abs = 0;
    double prev1 = 0, prev2 = 0;
    double diff_sq = 0;
    LagSums lag1, lag_l;
  };

  // Whether this lag's predictor leaves a residual above both floors.
  [[nodiscard]] static bool residual_exceeds(const LagSums& s, std::uint64_t n, double q);

  std::size_t channels_ = 0;
  std::uint64_t lag_ = 48;
  std::uint64_t n_ = 0;
  std::vector<ChannelSums> sums_;
  std::vector<double> history_;  // [channel][2L], slot n mod 2L holds x[n]
  double cross_ = 0;             // Σx0·x1 with exactly two channels
};

}  // namespace tonvik::dsp
