/*
 * Buffers a stream's 24-bit PCM packets until 480 frames (10 ms at 48 kHz) are pending, then feeds
 * each slice to the slice analysis and the repeated-audio detector. Every tenth slice republishes
 * the measurement and repeated-audio JSON. Two preallocated buffers swap roles at each cut. A
 * packet starting at an unexpected frame restarts into a new epoch.
 */
#include "dsp/analyzer.h"

#include "dsp/loudness_measurement.h"

namespace tonvik::dsp {

namespace {

constexpr std::string_view kSliceScope = "generated-tx";

std::uint64_t media_time_ns(std::uint64_t frame) {
  // 128-bit product: a 64-bit one would wrap after about 4.4 days of media.
  const auto ns = static_cast<unsigned __int128>(frame) * 1000000000u / Analyzer::kSampleRate;
  // Clamped to the largest 64-bit value instead of wrapping.
  return ns > ~std::uint64_t{0} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(ns);
}

}  // namespace

Result<Analyzer> Analyzer::create(std::uint64_t channels, std::optional<std::string_view> declared_layout) {
  if (channels < 1 || channels > 8) return Error{"DSP channel bound1..8"};
  std::optional<ChannelLayout> layout;
  if (declared_layout) {
    layout = parse_layout(*declared_layout);
    if (!layout) return Error{unknown_layout_message(*declared_layout)};
    if (layout_channels(*layout) != channels) return Error{"Declared layout channel count mismatch"};
  }
  return Analyzer(channels, layout);
}

Analyzer::Analyzer(std::uint64_t channels, std::optional<ChannelLayout> layout)
    : channels_(channels),
      layout_(layout),
      frame_bytes_(static_cast<std::size_t>(channels) * 3),
      // Room for one slice plus the largest packet, so appending never grows.
      pending_(frame_bytes_ * (kSliceFrames + kMaxPacketFrames)),
      spare_(frame_bytes_ * (kSliceFrames + kMaxPacketFrames)),
      analysis_(std::make_unique<SliceAnalysis>()),
      detector_(std::make_unique<RepeatedAudioDetector>()) {}

void Analyzer::restart() {
  // Whole frames still pending at a discontinuity are counted as discarded before the buffer is
  // cleared.
  discarded_partial_frames_ += pending_.size() / frame_bytes_;
  pending_.clear();
  analysis_->reset();
  detector_->reinitialise();
  slice_index_ = 0;
  measurement_.reset();
  measurement_frame_end_ = 0;
  repeated_.reset();
  ++continuity_resets_;
}

Status Analyzer::push(std::uint64_t first_frame, std::span<const std::uint8_t> pcm) {
  // A refused packet returns before any state changes.
  if (pcm.empty() || pcm.size() % frame_bytes_ != 0 || pcm.size() / frame_bytes_ > kMaxPacketFrames) {
    return Error{"Invalid bounded DSP packet carrier"};
  }
  const std::uint64_t frames = pcm.size() / frame_bytes_;
  // The first packet sets the expectation; after it, a gap or overlap restarts, e.g. expecting 960
  // but receiving 1000.
  if (expected_frame_ && *expected_frame_ != first_frame) restart();
  if (pending_.empty()) slice_start_frame_ = first_frame;
  pending_.append(pcm);
  expected_frame_ = first_frame + frames;

  // Less than 480 frames remain before the append and at most 48 are added, so at most one slice
  // is cut per push.
  while (pending_.size() >= kSliceFrames * frame_bytes_) {
    if (Status s = analyse_slice(); !s) return s;
  }
  pending_partial_frames_ = pending_.size() / frame_bytes_;
  return {};
}

Status Analyzer::analyse_slice() {
  // The pending storage becomes the slice; only the remainder moves.
  const std::size_t slice_bytes = kSliceFrames * frame_bytes_;
  WipedBytes slice = std::move(pending_);
  pending_ = std::move(spare_);
  // Only the bytes past the slice are copied into the swapped-in spare; the old storage keeps the
  // slice.
  pending_.append(slice.bytes().subspan(slice_bytes));
  slice.truncate(slice_bytes);

  AnalysisSlice cut;
  cut.scope = kSliceScope;
  cut.pcm = slice.bytes();
  cut.epoch = continuity_resets_ + 1;
  cut.index = slice_index_;
  cut.start_frame = slice_start_frame_;
  cut.media_time_ns = media_time_ns(slice_start_frame_);
  cut.frames = kSliceFrames;
  cut.channels = channels_;
  cut.sample_rate = kSampleRate;
  cut.source_kind = 1;
  cut.is_24bit = true;

  const auto layout_code = layout_ ? static_cast<std::uint8_t>(*layout_) : kUndeclaredLayout;
  const auto analysed = analysis_->analyse(cut, layout_code, Standard::bs1770);
  Status result;
  if (!analysed) {
    result = Error{analysed.error()};
  } else {
    detector_->step(cut, analysis_->latest_block_metrics(), kSilenceThresholdDb);
    // Start frame, index and counters advance only after a successful analysis.
    slice_start_frame_ += kSliceFrames;
    ++slice_index_;
    processed_frames_ += kSliceFrames;
    // The index restarts each epoch, so this fires at each 100 ms of an epoch; when measure gives
    // nothing, the measurement is cleared.
    if (slice_index_ % 10 == 0) {
      if (auto m = measure(*analysis_)) {
        measurement_ = std::make_shared<const json::Value>(m->to_value());
      } else {
        measurement_.reset();
      }
      repeated_ = std::make_shared<const json::Value>(detector_->status());
      // The frame just past the last analysed slice, e.g. 4800 after ten slices from frame 0.
      measurement_frame_end_ = slice_start_frame_;
    }
  }
  // Released: wiped, and kept for the next cut.
  slice.clear();
  // The two buffers alternate: this one takes the next remainder.
  spare_ = std::move(slice);
  return result;
}

AnalysisStatus Analyzer::status() const {
  AnalysisStatus s;
  s.measurement = measurement_;
  s.repeated = repeated_;
  s.measurement_frame_end = measurement_frame_end_;
  s.processed_frames = processed_frames_;
  s.pending_partial_frames = pending_partial_frames_;
  s.discarded_partial_frames = discarded_partial_frames_;
  s.continuity_resets = continuity_resets_;
  s.finished = finished_;
  s.scope = kAnalysisScope;
  return s;
}

AnalysisStatus Analyzer::finish() {
  discarded_partial_frames_ += pending_.size() / frame_bytes_;
  pending_.clear();
  pending_partial_frames_ = 0;
  finished_ = true;
  return status();
}

}  // namespace tonvik::dsp
