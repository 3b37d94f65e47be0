#pragma once
// The analyser of one stream's generated PCM. Its owner feeds it packet by
// packet; it cuts the contiguous PCM into 10 ms slices for the slice analysis
// and the repeated-audio detector, and every 100 ms of an epoch refreshes the
// loudness measurement and repeated-audio objects.
//
// No threads, locks, input/output or clock: one thread owns an analyser and
// calls push, status and finish in sequence; others see only the
// AnalysisStatus copies that the owner publishes under its own lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/base/result.h"
#include "dsp/analysis_status.h"
#include "dsp/channel_layout.h"
#include "dsp/repeated_audio_detector.h"
#include "dsp/slice_analysis.h"
#include "dsp/wiped_bytes.h"

namespace tonvik::dsp {

/// The analyser's fixed scope text.
inline constexpr std::string_view kAnalysisScope =
    "Generated PCM decoded from pre-fault packet payload. Production Monitor DSP. Media-frame timeline; no "
    "receiver/on-wire/clock-lock evidence. Loudness warmup0.4s/3s; LRA30s; integration resets on analysis gaps.";

class Analyzer {
 public:
  static constexpr std::uint32_t kSampleRate = 48000;
  static constexpr std::uint64_t kSliceFrames = 480;
  static constexpr std::uint64_t kMaxPacketFrames = 48;
  static constexpr double kSilenceThresholdDb = -60.0;

  /// An analyser for 1..8 channels with an optional declared layout name.
  /// Errors: "DSP channel bound1..8"; the JSON reader's message for a name
  /// that is not a layout; "Declared layout channel count mismatch".
  static Result<Analyzer> create(std::uint64_t channels, std::optional<std::string_view> declared_layout);

  /// Appends one packet's PCM (interleaved signed 24-bit little-endian,
  /// 1..48 frames) whose first frame is media frame `first_frame`. A frame
  /// index other than the one expected restarts the analysis. Errors:
  /// "Invalid bounded DSP packet carrier" (nothing changes), or the slice
  /// analysis's message (the slice is dropped, counters keep their values).
  Status push(std::uint64_t first_frame, std::span<const std::uint8_t> pcm);

  /// A copy of everything the analyser reports; changes nothing.
  [[nodiscard]] AnalysisStatus status() const;

  /// Discards the pending partial slice, marks the analyser finished and
  /// answers its status.
  AnalysisStatus finish();

  [[nodiscard]] std::uint64_t channels() const { return channels_; }

 private:
  Analyzer(std::uint64_t channels, std::optional<ChannelLayout> layout);
  void restart();
  Status analyse_slice();

  std::uint64_t channels_;
  std::optional<ChannelLayout> layout_;
  std::size_t frame_bytes_;
  WipedBytes pending_;
  WipedBytes spare_;  // the released slice's storage, reused for the next remainder
  std::optional<std::uint64_t> expected_frame_;
  std::uint64_t slice_start_frame_ = 0;
  std::uint64_t slice_index_ = 0;
  // Boxed so that moving an analyser keeps its large state in place.
  std::unique_ptr<SliceAnalysis> analysis_;
  std::unique_ptr<RepeatedAudioDetector> detector_;
  std::shared_ptr<const json::Value> measurement_;
  std::shared_ptr<const json::Value> repeated_;
  std::uint64_t measurement_frame_end_ = 0;
  std::uint64_t processed_frames_ = 0;
  std::uint64_t pending_partial_frames_ = 0;
  std::uint64_t discarded_partial_frames_ = 0;
  std::uint64_t continuity_resets_ = 0;
  bool finished_ = false;
};

}  // namespace tonvik::dsp
