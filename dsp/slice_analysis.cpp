/*
 * Validates analysis slices and runs them through one segment's meter and block accumulator.
 * analyse checks a slice and resolves its layout. It continues the current segment when the slice
 * matches the segment's identity and follows on in start frame, index and media time; otherwise it
 * starts a new segment with a fresh meter. Each slice feeds the meter, raises the per-channel
 * block true peaks, and adds to the accumulator, which yields the latest block metrics every
 * rate/10 frames. Most rejections reset all state.
 */
#include "dsp/slice_analysis.h"

#include <algorithm>
#include <limits>

#include "dsp/channel_layout.h"

namespace tonvik::dsp {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

bool supported_rate(std::uint32_t rate) { return rate == 44100 || rate == 48000 || rate == 96000; }

// Rate over 1000, rounded: 44100 gives 44, 48000 gives 48, and 96000 gives 96.
std::uint64_t lag_for(std::uint32_t rate) { return (static_cast<std::uint64_t>(rate) + 500) / 1000; }

}  // namespace

std::optional<PcmView> view_slice(const AnalysisSlice& slice) {
  if (!supported_rate(slice.sample_rate)) return std::nullopt;
  // Only 10 ms slices pass, e.g. 480 frames at 48 kHz, and the byte size must match exactly.
  if (slice.frames != slice.sample_rate / 100) return std::nullopt;
  if (slice.channels < 1 || slice.channels > kMaxMeterChannels) return std::nullopt;
  const std::uint64_t bytes_per_sample = slice.is_24bit ? 3 : 2;
  if (slice.pcm.size() != slice.frames * slice.channels * bytes_per_sample) return std::nullopt;
  // These keep start_frame + frames and index + 1 from overflowing.
  if (slice.start_frame > kMaxU64 - slice.frames) return std::nullopt;
  if (slice.index >= kMaxU64) return std::nullopt;
  PcmView v;
  v.scope = slice.scope;
  v.pcm = slice.pcm;
  v.epoch = slice.epoch;
  v.index = slice.index;
  v.next_index = slice.index + 1;
  v.start_frame = slice.start_frame;
  v.media_time_ns = slice.media_time_ns;
  v.frames = slice.frames;
  v.channels = slice.channels;
  v.bytes_per_sample = bytes_per_sample;
  v.bytes_per_frame = slice.channels * bytes_per_sample;
  v.sample_rate = slice.sample_rate;
  v.source_kind = slice.source_kind;
  v.is_24bit = slice.is_24bit;
  return v;
}

SliceAnalysis::SliceAnalysis() { reset(); }

void SliceAnalysis::reset() {
  next_start_frame_.reset();
  next_index_.reset();
  last_media_time_.reset();
  latest_.reset();
  meter_.reset();
  block_true_peaks_.clear();
  // With no segment, the accumulator has zero channels; start_segment sizes it.
  accumulator_.reset(0, 48);
  identity_.reset();
  continuous_frames_ = 0;
}

// A slice continues only when every identity field matches and it follows on exactly: its start
// frame and index equal what the previous slice set, and media time does not go backwards. With
// identity_ empty, every slice starts a new segment.
bool SliceAnalysis::continues(const AnalysisSlice& s, std::uint8_t layout, Standard standard) const {
  if (!identity_) return false;
  const SegmentIdentity& id = *identity_;
  return id.scope == s.scope && id.epoch == s.epoch && id.view_channels == s.channels &&
         id.analysed_channels == s.channels && id.sample_rate == s.sample_rate && id.is_24bit == s.is_24bit &&
         id.layout == layout && id.standard == standard && next_start_frame_ == s.start_frame &&
         next_index_ == s.index && s.source_kind <= 3 && last_media_time_ && s.media_time_ns >= *last_media_time_;
}

Result<void> SliceAnalysis::start_segment(const AnalysisSlice& s, std::uint8_t layout, Standard standard) {
  // Resetting first means a failed start leaves no segment behind.
  reset();
  const auto channels = static_cast<std::size_t>(s.channels);
  // A layout code that layout_from_code resolves gets a gated meter mapped with that layout's
  // roles; any other code gets a peak-only meter.
  if (const auto declared = layout_from_code(layout)) {
    auto created = GatedMeter::create(channels, s.sample_rate, meter_mode::all);
    if (std::holds_alternative<MeterError>(created)) return Error{"cannot initialize analysis"};
    auto& meter = std::get<GatedMeter>(created);
    if (meter.set_channel_map(layout_roles(*declared)) != MeterError::none) {
      return Error{"invalid declared channel map"};
    }
    meter_.emplace(std::move(meter));
  } else {
    auto created = PeakOnlyMeter::create(channels, s.sample_rate);
    if (std::holds_alternative<MeterError>(created)) return Error{"cannot initialize analysis"};
    meter_.emplace(std::move(std::get<PeakOnlyMeter>(created)));
  }
  accumulator_.reset(channels, lag_for(s.sample_rate));
  block_true_peaks_.assign(channels, 0.0);
  identity_ = SegmentIdentity{std::string(s.scope), s.epoch,      s.channels, s.channels, s.sample_rate,
                              s.is_24bit,           standard,     layout};
  return {};
}

Result<bool> SliceAnalysis::analyse(const AnalysisSlice& slice, std::uint8_t declared_layout, Standard standard) {
  const auto view = view_slice(slice);
  if (!view) {
    reset();
    return Error{"invalid analysis PCM extent"};
  }
  std::uint8_t layout = declared_layout;
  // An undeclared layout is taken as code 0 for one channel and code 1 for two. Wider slices stay
  // undeclared and skip the layout channel check below.
  if (layout == kUndeclaredLayout) {
    layout = slice.channels == 1 ? 0 : slice.channels == 2 ? 1 : kUndeclaredLayout;
  }
  const auto rate = slice.sample_rate;
  // source_kind must be exactly 1 or 5. The frame bound allows up to rate/10, although view_slice
  // already requires rate/100.
  bool accepted = slice.channels >= 1 && slice.channels <= kMaxMeterChannels && supported_rate(rate) &&
                  slice.frames >= 1 && slice.frames <= rate / 10 &&
                  (slice.source_kind == 1 || slice.source_kind == 5) &&
                  slice.start_frame <= kMaxU64 - slice.frames && slice.index < kMaxU64;
  if (accepted && layout != kUndeclaredLayout) {
    const auto known = layout_from_code(layout);
    accepted = known && layout_channels(*known) == slice.channels;
  }
  if (!accepted) {
    reset();
    return Error{"invalid or unavailable analysis PCM"};
  }

  const std::uint64_t block_frames = rate / 10;
  bool new_segment = false;
  if (continues(slice, layout, standard)) {
    // Within a segment, a slice that would overfill the current 100 ms block resets everything;
    // ten 10 ms slices fill a block exactly.
    if (accumulator_.frames() + slice.frames > block_frames) {
      reset();
      return Error{"analysis slice crosses observation boundary"};
    }
  } else {
    if (auto started = start_segment(slice, layout, standard); !started) {
      reset();
      return Error{started.error()};
    }
    new_segment = true;
  }

  const MeterError fed = std::visit([&](auto& m) { return m.add_frames(*view); }, *meter_);
  // A meter failure returns without resetting the segment.
  if (fed != MeterError::none) return Error{"audio analysis processing failed"};

  // Block true peaks keep the larger of the meter's last-call sample and true peaks, per channel,
  // since the segment started.
  for (std::size_t c = 0; c < block_true_peaks_.size(); ++c) {
    const auto [sp, tp] = std::visit(
        [c](const auto& m) { return std::pair{m.prev_sample_peak(c), m.prev_true_peak(c)}; }, *meter_);
    if (!sp.ok() || !tp.ok()) return Error{"peak processing failed"};
    block_true_peaks_[c] = std::max(block_true_peaks_[c], std::max(sp.value, tp.value));
  }

  accumulator_.add(*view);
  // A full block is finished into scratch_ and swapped into latest_, so the previous latest_
  // becomes scratch for the next block. 0x1p-23 and 0x1p-15 scale 24- and 16-bit samples.
  if (accumulator_.frames() >= block_frames) {
    accumulator_.finish(slice.is_24bit ? 0x1p-23 : 0x1p-15, scratch_);
    if (latest_) {
      std::swap(*latest_, scratch_);
    } else {
      latest_ = scratch_;
    }
    accumulator_.reset(static_cast<std::size_t>(slice.channels), lag_for(rate));
  }

  // An overflow of the continuous count is reported before that count or the follow-on
  // expectations change.
  if (continuous_frames_ > kMaxU64 - slice.frames) return Error{"analysis duration overflow"};
  continuous_frames_ += slice.frames;
  // These set what continues() requires of the next slice.
  next_start_frame_ = slice.start_frame + slice.frames;
  next_index_ = slice.index + 1;
  last_media_time_ = slice.media_time_ns;
  // True only when this slice started a new segment.
  return new_segment;
}

}  // namespace tonvik::dsp
