/*
 * Tracks per-channel absolute sample peaks and, when the rate has a true-peak factor, interpolated
 * true peaks. add_frames decodes each channel in pieces into a stack buffer and folds them into
 * per-call maxima, which are cleared at the start of each non-empty call and then merged into
 * running maxima. The prev_ readers expose the per-call values and the others the running ones,
 * all through peak.
 */
#include "dsp/peak_only_meter.h"

#include <algorithm>
#include <cmath>

#include "dsp/gated_meter.h"
#include "dsp/pcm_view.h"

namespace tonvik::dsp {

namespace {
constexpr std::size_t kPiece = 512;
}

std::variant<PeakOnlyMeter, MeterError> PeakOnlyMeter::create(std::size_t channels, std::uint32_t rate) {
  if (channels < 1 || channels > kMaxMeterChannels || rate < kMinMeterRate || rate > kMaxMeterRate) {
    return MeterError::no_mem;
  }
  return PeakOnlyMeter(channels, rate);
}

// frames_per_block_ is rate/10 rounded, e.g. 44100 gives 4410. chunk_left_ starts at four blocks
// and is then refilled one block at a time. When true_peak_factor returns 0, no interpolator is
// made and true peaks stay at 0, so readers fall back to the sample peak.
PeakOnlyMeter::PeakOnlyMeter(std::size_t channels, std::uint32_t rate)
    : channels_(channels),
      rate_(rate),
      frames_per_block_((static_cast<std::size_t>(rate) + 5) / 10),
      chunk_left_(4 * frames_per_block_),
      call_sample_peak_(channels, 0.0),
      call_true_peak_(channels, 0.0),
      sample_peak_(channels, 0.0),
      true_peak_(channels, 0.0) {
  if (const unsigned f = true_peak_factor(rate); f != 0) interpolator_.emplace(f, channels);
}

MeterError PeakOnlyMeter::add_frames(const PcmView& pcm) {
  // A channel mismatch is rejected before anything changes. An empty view returns before the
  // per-call maxima are cleared, so the prev_ readers keep the previous call's values.
  if (pcm.channels != channels_) return MeterError::invalid_channel_index;
  if (pcm.frames == 0) return MeterError::none;
  std::fill(call_sample_peak_.begin(), call_sample_peak_.end(), 0.0);
  std::fill(call_true_peak_.begin(), call_true_peak_.end(), 0.0);
  double x[kPiece];
  std::uint64_t done = 0;
  while (done < pcm.frames) {
    // A piece never crosses the end of the input, a chunk_left_ boundary or the 512-frame buffer;
    // e.g. 480 frames with chunk_left_ at 300 give pieces of 300 and 180.
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>({pcm.frames - done, chunk_left_, kPiece}));
    for (std::size_t c = 0; c < channels_; ++c) {
      pcm.decode_channel(c, done, piece, x);
      double sp = call_sample_peak_[c];
      for (std::size_t i = 0; i < piece; ++i) sp = std::max(sp, std::fabs(x[i]));
      call_sample_peak_[c] = sp;
      // Each channel's pieces reach the interpolator in frame order, with the channel index.
      if (interpolator_) {
        call_true_peak_[c] = std::max(call_true_peak_[c], static_cast<double>(interpolator_->process(c, x, piece)));
      }
    }
    done += piece;
    chunk_left_ -= piece;
    if (chunk_left_ == 0) chunk_left_ = frames_per_block_;
  }
  // Running maxima only grow; nothing here lowers them.
  for (std::size_t c = 0; c < channels_; ++c) {
    sample_peak_[c] = std::max(sample_peak_[c], call_sample_peak_[c]);
    true_peak_[c] = std::max(true_peak_[c], call_true_peak_[c]);
  }
  return MeterError::none;
}

// Peaks start at 0, so a silent channel reads 0.0 linear. A true peak is never reported below the
// sample peak of the same span.
MeterReading PeakOnlyMeter::peak(std::size_t channel, bool running, bool true_peak) const {
  if (channel >= channels_) return MeterReading::fail(MeterError::invalid_channel_index);
  const double sp = running ? sample_peak_[channel] : call_sample_peak_[channel];
  if (!true_peak) return {sp};
  return {std::max(running ? true_peak_[channel] : call_true_peak_[channel], sp)};
}

MeterReading PeakOnlyMeter::sample_peak(std::size_t channel) const { return peak(channel, true, false); }
MeterReading PeakOnlyMeter::true_peak(std::size_t channel) const { return peak(channel, true, true); }
MeterReading PeakOnlyMeter::prev_sample_peak(std::size_t channel) const { return peak(channel, false, false); }
MeterReading PeakOnlyMeter::prev_true_peak(std::size_t channel) const { return peak(channel, false, true); }

}  // namespace tonvik::dsp
