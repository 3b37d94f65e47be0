/*
 * Measures loudness and peaks from PCM fed in chunks of any size. add_frames decodes each channel
 * in pieces of at most 512 frames, updates the peaks, K-weights the channels that are not excluded
 * and sums their squares into the current 100 ms sub-block, which close_sub_block then moves into
 * a per-channel ring. Whenever a gating block is due, energy() sums the last 4 or 30 ring slots,
 * weighted by channel role, into the block and short-term histograms. The read methods turn those
 * histograms into loudness figures.
 */
#include "dsp/gated_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/pcm_view.h"

namespace tonvik::dsp {

namespace {

// Frames decoded at once per channel.
constexpr std::size_t kPiece = 512;

// Default roles by channel count. Counts 1, 2, 4 and 5 get fixed maps. Any other count takes the
// 5.1 order for its first six channels and excludes the rest: 3 gives L, R, C, and 8 gives L, R,
// C, excluded, Ls, Rs, excluded, excluded.
std::vector<ChannelRole> default_map(std::size_t channels) {
  using R = ChannelRole;
  switch (channels) {
    case 1: return {R::left};
    case 2: return {R::left, R::right};
    case 4: return {R::left, R::right, R::left_surround, R::right_surround};
    case 5: return {R::left, R::right, R::centre, R::left_surround, R::right_surround};
    default: break;
  }
  std::vector<ChannelRole> map(channels, R::excluded);
  const R six[] = {R::left, R::right, R::centre, R::excluded, R::left_surround, R::right_surround};
  for (std::size_t c = 0; c < channels && c < 6; ++c) map[c] = six[c];
  return map;
}

// Zero energy, from silence or from every channel being excluded, maps to -infinity instead of
// taking the log of zero.
double loudness_of(double energy) {
  if (energy <= 0.0) return -std::numeric_limits<double>::infinity();
  return energy_to_loudness(energy);
}

}  // namespace

std::variant<GatedMeter, MeterError> GatedMeter::create(std::size_t channels, std::uint32_t rate,
                                                        unsigned modes) {
  if (channels < 1 || channels > kMaxMeterChannels || rate < kMinMeterRate || rate > kMaxMeterRate) {
    return MeterError::no_mem;
  }
  if ((modes & (meter_mode::momentary | meter_mode::short_term)) == 0) return MeterError::invalid_mode;
  const std::size_t s = (static_cast<std::size_t>(rate) + 5) / 10;
  const std::size_t window_ms = (modes & meter_mode::short_term) != 0 ? 3000 : 400;
  const std::size_t frames = window_ms * rate / 1000;
  // S is 100 ms rounded to the nearest frame, so 48000 Hz gives 4800. The ring length is rounded
  // up to cover the longest window asked for: 3 s at 48 kHz is 144000 frames, or 30 sub-blocks,
  // and 400 ms alone is 19200 frames, or 4.
  const std::size_t sub_blocks = (frames + s - 1) / s;
  return GatedMeter(channels, rate, modes, sub_blocks);
}

// The first gating block is due after 4·S frames (400 ms), which is where frames_needed_ starts.
// The ring, the partial sums and the peaks all start at zero.
GatedMeter::GatedMeter(std::size_t channels, std::uint32_t rate, unsigned modes, std::size_t sub_blocks)
    : channels_(channels),
      rate_(rate),
      modes_(modes),
      frames_per_block_((static_cast<std::size_t>(rate) + 5) / 10),
      sub_blocks_(sub_blocks),
      coeffs_(k_weighting(static_cast<double>(rate))),
      filters_(channels),
      sub_energy_(channels * sub_blocks, 0.0),
      partial_(channels, 0.0),
      frames_needed_(4 * frames_per_block_),
      call_sample_peak_(channels, 0.0),
      call_true_peak_(channels, 0.0),
      sample_peak_(channels, 0.0),
      true_peak_(channels, 0.0) {
  roles_ = default_map(channels);
  weights_.resize(channels);
  for (std::size_t c = 0; c < channels; ++c) weights_[c] = channel_weight(roles_[c]);
  if ((modes & meter_mode::true_peak) == meter_mode::true_peak) {
    // No interpolator is made when true_peak_factor gives 0 for this rate. call_true_peak_ then
    // stays 0, and true-peak reads fall back to the sample peak through the max in peak().
    if (const unsigned f = true_peak_factor(rate); f != 0) interpolator_.emplace(f, channels);
  }
}

MeterError GatedMeter::set_channel_map(std::span<const ChannelRole> roles) {
  if (roles.size() != channels_) return MeterError::invalid_channel_index;
  // A single-channel meter may use dual_mono. A multichannel map holding it is refused, and the
  // old map stays in place.
  if (channels_ > 1 && std::find(roles.begin(), roles.end(), ChannelRole::dual_mono) != roles.end()) {
    return MeterError::invalid_channel_index;
  }
  roles_.assign(roles.begin(), roles.end());
  for (std::size_t c = 0; c < channels_; ++c) weights_[c] = channel_weight(roles_[c]);
  return MeterError::none;
}

MeterError GatedMeter::add_frames(const PcmView& pcm) {
  if (pcm.channels != channels_) return MeterError::invalid_channel_index;
  if (pcm.frames == 0) return MeterError::none;
  // Per-call peaks restart only for non-empty calls, so after an empty call the prev_* reads still
  // report the previous call.
  std::fill(call_sample_peak_.begin(), call_sample_peak_.end(), 0.0);
  std::fill(call_true_peak_.begin(), call_true_peak_.end(), 0.0);
  const std::size_t s = frames_per_block_;
  std::uint64_t done = 0;
  while (done < pcm.frames) {
    // A chunk ends where the next gating block is due.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(pcm.frames - done, frames_needed_));
    std::size_t in_chunk = 0;
    while (in_chunk < chunk) {
      // Pieces stop at the end of the sub-block and at the 512-frame buffer of process(), so
      // close_sub_block runs exactly on each 100 ms boundary.
      const std::size_t piece = std::min({chunk - in_chunk, s - sub_fill_, kPiece});
      process(pcm, done + in_chunk, piece);
      in_chunk += piece;
      sub_fill_ += piece;
      if (sub_fill_ == s) close_sub_block();
    }
    // Runs once per chunk rather than once per sample.
    for (auto& f : filters_) f.flush_tiny();
    done += chunk;
    frames_needed_ -= chunk;
    short_term_frames_ += chunk;
    // The first gating block comes after 4·S frames and then one comes every S frames, so the 400
    // ms blocks overlap by 300 ms. At 48 kHz they fall at frames 19200, 24000, 28800 and so on.
    if (frames_needed_ == 0) {
      if ((modes_ & meter_mode::integrated) == meter_mode::integrated) block_history_.add(energy(4));
      // short_term_frames_ first reaches 30·S at 3 s, which is always a gating-block point, and is
      // then set back to 20·S. A short-term energy is therefore added every further 10·S frames (1
      // s): at 48 kHz at frames 144000, 192000 and so on.
      if (short_term_frames_ == 30 * s) {
        if (sub_blocks_ >= 30 && (modes_ & meter_mode::loudness_range) == meter_mode::loudness_range) {
          short_term_history_.add(energy(30));
        }
        short_term_frames_ = 20 * s;
      }
      frames_needed_ = s;
    }
  }
  for (std::size_t c = 0; c < channels_; ++c) {
    sample_peak_[c] = std::max(sample_peak_[c], call_sample_peak_[c]);
    true_peak_[c] = std::max(true_peak_[c], call_true_peak_[c]);
  }
  return MeterError::none;
}

void GatedMeter::process(const PcmView& pcm, std::uint64_t first, std::size_t count) {
  double x[kPiece];
  const bool peaks = (modes_ & meter_mode::sample_peak) != 0;
  for (std::size_t c = 0; c < channels_; ++c) {
    pcm.decode_channel(c, first, count, x);
    if (peaks) {
      double sp = call_sample_peak_[c];
      for (std::size_t i = 0; i < count; ++i) sp = std::max(sp, std::fabs(x[i]));
      call_sample_peak_[c] = sp;
    }
    if (interpolator_) {
      const double tp = interpolator_->process(c, x, count);
      call_true_peak_[c] = std::max(call_true_peak_[c], tp);
    }
    if (roles_[c] == ChannelRole::excluded) continue;
    // The filter state and the running sum are copied into locals for the loop and written back
    // after it.
    KWeightingState state = filters_[c];
    double sum = partial_[c];
    for (std::size_t i = 0; i < count; ++i) {
      const double y = state.step(coeffs_, x[i]);
      sum += y * y;
    }
    filters_[c] = state;
    partial_[c] = sum;
  }
}

void GatedMeter::close_sub_block() {
  for (std::size_t c = 0; c < channels_; ++c) {
    // Stores the finished sub-block in slot next_sub_ of each channel's ring, overwriting the
    // oldest sum.
    sub_energy_[c * sub_blocks_ + next_sub_] = partial_[c];
    partial_[c] = 0.0;
  }
  next_sub_ = next_sub_ + 1 == sub_blocks_ ? 0 : next_sub_ + 1;
  sub_fill_ = 0;
}

double GatedMeter::energy(std::size_t n) const {
  double total = 0.0;
  // next_sub_ is the slot of the unfinished sub-block, so the last n finished ones start n slots
  // before it. With 30 slots, next_sub_ 2 and n 4, they are slots 28, 29, 0 and 1. Slots not yet
  // written hold zero.
  const std::size_t oldest = (next_sub_ + sub_blocks_ - n) % sub_blocks_;
  for (std::size_t c = 0; c < channels_; ++c) {
    if (roles_[c] == ChannelRole::excluded) continue;
    const double* ring = sub_energy_.data() + c * sub_blocks_;
    double sum = 0.0;
    for (std::size_t k = 0, slot = oldest; k < n; ++k, slot = slot + 1 == sub_blocks_ ? 0 : slot + 1) {
      sum += ring[slot];
    }
    total += sum * weights_[c];
  }
  // Dividing by n·S frames turns the weighted sum of squares into a mean-square energy.
  return total / static_cast<double>(n * frames_per_block_);
}

MeterReading GatedMeter::loudness_momentary() const {
  if (sub_blocks_ < 4) return MeterReading::fail(MeterError::invalid_mode);
  return {loudness_of(energy(4))};
}

MeterReading GatedMeter::energy_shortterm() const {
  if (sub_blocks_ < 30) return MeterReading::fail(MeterError::invalid_mode);
  return {energy(30)};
}

MeterReading GatedMeter::loudness_shortterm() const {
  const auto e = energy_shortterm();
  if (!e.ok()) return e;
  return {loudness_of(e.value)};
}

MeterReading GatedMeter::loudness_global() const {
  if ((modes_ & meter_mode::integrated) != meter_mode::integrated) {
    return MeterReading::fail(MeterError::invalid_mode);
  }
  return {block_history_.integrated()};
}

MeterReading GatedMeter::loudness_range() const {
  if ((modes_ & meter_mode::loudness_range) != meter_mode::loudness_range) {
    return MeterReading::fail(MeterError::invalid_mode);
  }
  return {short_term_history_.range()};
}

MeterReading GatedMeter::peak(std::size_t channel, bool running, bool true_peak) const {
  const unsigned mode = true_peak ? meter_mode::true_peak : meter_mode::sample_peak;
  if ((modes_ & mode) != mode) return MeterReading::fail(MeterError::invalid_mode);
  if (channel >= channels_) return MeterReading::fail(MeterError::invalid_channel_index);
  const double sp = running ? sample_peak_[channel] : call_sample_peak_[channel];
  if (!true_peak) return {sp};
  const double tp = running ? true_peak_[channel] : call_true_peak_[channel];
  // The true peak is never reported below the sample peak.
  return {std::max(tp, sp)};
}

MeterReading GatedMeter::sample_peak(std::size_t channel) const { return peak(channel, true, false); }
MeterReading GatedMeter::true_peak(std::size_t channel) const { return peak(channel, true, true); }
MeterReading GatedMeter::prev_sample_peak(std::size_t channel) const { return peak(channel, false, false); }
MeterReading GatedMeter::prev_true_peak(std::size_t channel) const { return peak(channel, false, true); }

}  // namespace tonvik::dsp
