#pragma once
// Per-segment analysis of the analyser's 10 ms slices: the segment's loudness
// meter, block true peaks and 100 ms block metrics. A segment is a run of
// slices that continue each other on one timeline with one format and layout.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "dsp/analysis_slice.h"
#include "dsp/block_accumulator.h"
#include "dsp/block_metrics.h"
#include "dsp/loudness_meter.h"
#include "dsp/pcm_view.h"

namespace tonvik::dsp {

/// Loudness standard a slice is analysed under.
enum class Standard : std::uint8_t { bs1770 };

/// The view of a slice when it passes the extent checks (frames equal to a
/// hundredth of the rate, 1..64 channels, matching length, 44.1, 48 or
/// 96 kHz, no frame or index overflow); none otherwise.
[[nodiscard]] std::optional<PcmView> view_slice(const AnalysisSlice& slice);

struct SegmentIdentity {
  std::string scope;
  std::uint64_t epoch = 0;
  std::uint64_t view_channels = 0;
  std::uint64_t analysed_channels = 0;
  std::uint32_t sample_rate = 0;
  bool is_24bit = false;
  Standard standard = Standard::bs1770;
  std::uint8_t layout = 0;  // layout code, 255 for none
};

class SliceAnalysis {
 public:
  SliceAnalysis();

  /// Analyses one slice under the declared layout code (255 for none).
  /// Answers whether the slice began a new segment, or one of the texts
  /// "invalid analysis PCM extent", "invalid or unavailable analysis PCM",
  /// "analysis slice crosses observation boundary", "cannot initialize
  /// analysis", "invalid declared channel map", "audio analysis processing
  /// failed", "peak processing failed", "analysis duration overflow".
  Result<bool> analyse(const AnalysisSlice& slice, std::uint8_t declared_layout, Standard standard);

  /// Ends the segment and clears all state.
  void reset();

  /// The last completed 100 ms block of the segment, if any.
  [[nodiscard]] const BlockMetrics* latest_block_metrics() const {
    return latest_.has_value() ? &*latest_ : nullptr;
  }
  [[nodiscard]] const LoudnessMeter* meter() const { return meter_ ? &*meter_ : nullptr; }
  [[nodiscard]] const SegmentIdentity* identity() const { return identity_ ? &*identity_ : nullptr; }
  [[nodiscard]] std::uint64_t continuous_frames() const { return continuous_frames_; }
  /// Highest sample or true peak per channel since the last measurement;
  /// the measurement reads and zeroes them.
  [[nodiscard]] std::vector<double>& block_true_peaks() { return block_true_peaks_; }

 private:
  [[nodiscard]] bool continues(const AnalysisSlice& slice, std::uint8_t layout, Standard standard) const;
  Result<void> start_segment(const AnalysisSlice& slice, std::uint8_t layout, Standard standard);

  std::optional<std::uint64_t> next_start_frame_;
  std::optional<std::uint64_t> next_index_;
  std::optional<std::uint64_t> last_media_time_;
  std::optional<BlockMetrics> latest_;
  BlockMetrics scratch_;  // finished block, swapped into latest_
  std::optional<LoudnessMeter> meter_;
  std::vector<double> block_true_peaks_;
  BlockAccumulator accumulator_;
  std::optional<SegmentIdentity> identity_;
  std::uint64_t continuous_frames_ = 0;
};

}  // namespace tonvik::dsp
