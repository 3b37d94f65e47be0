/*
 * Accumulates per-channel sums over one block of PCM and turns them into block metrics in finish.
 * add decodes up to 512 frames per channel at a time, updating sums, squares, peak and successive
 * differences. It also keeps paired-sample sums at lag 1 and at lag L, drawn from a ring of 2L
 * past samples, and for two channels a cross product. finish derives levels, stereo figures and
 * tone_like, then zeroes the sums; reset sizes the state and must come first.
 */
#include "dsp/block_accumulator.h"

#include <algorithm>
#include <cmath>

#include "dsp/pcm_view.h"

namespace tonvik::dsp {

namespace {

constexpr std::size_t kPiece = 512;

// Zero, negative, NaN or infinite power gives no dB value.
std::optional<double> positive_db(double power) {
  if (!(power > 0.0) || !std::isfinite(power)) return std::nullopt;
  return 10.0 * std::log10(power);
}

}  // namespace

void BlockAccumulator::reset(std::size_t channels, std::uint64_t lag) {
  channels_ = channels;
  lag_ = lag;
  n_ = 0;
  sums_.assign(channels, ChannelSums{});
  history_.assign(channels * 2 * lag, 0.0);
  cross_ = 0;
}

void BlockAccumulator::add(const PcmView& pcm) {
  const std::uint64_t lag = lag_;
  const std::uint64_t span = 2 * lag;
  double x0[kPiece];
  double x[kPiece];
  for (std::uint64_t done = 0; done < pcm.frames;) {
    // At most 512 frames per piece bounds the stack buffers: 1200 frames run as 512, 512, 176.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, pcm.frames - done));
    const std::uint64_t n0 = n_ + done;
    for (std::size_t c = 0; c < channels_; ++c) {
      // Each sum runs in frame order, so taking one channel at a time gives
      // the same values as going frame by frame.
      pcm.decode_channel(c, done, count, x);
      ChannelSums s = sums_[c];
      double* hist = history_.data() + c * span;
      std::uint64_t slot = n0 % span;
      // Since n−L ≡ n+L (mod 2L), this slot holds x[n−L]; hist[slot] still holds x[n−2L] until it
      // is overwritten below.
      std::uint64_t back = (n0 + lag) % span;  // slot of x[n - L]
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t n = n0 + i;
        const double v = x[i];
        s.sum += v;
        s.sum_sq += v * v;
        s.max_abs = std::max(s.max_abs, std::fabs(v));
        if (n >= 1) {
          const double d = v - s.prev1;
          s.diff_sq += d * d;
        }
        // A sinusoid satisfies x[n]+x[n−2] = 2cos(w)·x[n−1], so for a pure tone d2 is an exact
        // multiple of d1.
        if (n >= 2) {
          const double d1 = s.prev1;
          const double d2 = v + s.prev2;
          s.lag1.d1d1 += d1 * d1;
          s.lag1.d1d2 += d1 * d2;
          s.lag1.d2d2 += d2 * d2;
          s.lag1.d1 += d1;
          s.lag1.d2 += d2;
        }
        if (n >= span) {
          const double d1 = hist[back];
          const double d2 = v + hist[slot];
          s.lag_l.d1d1 += d1 * d1;
          s.lag_l.d1d2 += d1 * d2;
          s.lag_l.d2d2 += d2 * d2;
          s.lag_l.d1 += d1;
          s.lag_l.d2 += d2;
        }
        hist[slot] = v;
        s.prev2 = s.prev1;
        s.prev1 = v;
        slot = slot + 1 == span ? 0 : slot + 1;
        back = back + 1 == span ? 0 : back + 1;
      }
      sums_[c] = s;
      if (channels_ == 2) {
        if (c == 0) {
          std::copy(x, x + count, x0);
        } else {
          double cross = cross_;
          for (std::size_t i = 0; i < count; ++i) cross += x0[i] * x[i];
          cross_ = cross;
        }
      }
    }
    done += count;
  }
  n_ += pcm.frames;
}

bool BlockAccumulator::residual_exceeds(const LagSums& s, std::uint64_t n, double q) {
  const auto nd = static_cast<double>(n);
  // Centred sums for the regression of d2 on d1; a constant d1 (sxx 0) never counts against
  // tone_like.
  const double sxx = std::max(s.d1d1 - s.d1 * s.d1 / nd, 0.0);
  if (sxx <= 0.0) return false;
  const double syy = std::max(s.d2d2 - s.d2 * s.d2 / nd, 0.0);
  const double sxy = s.d1d2 - s.d1 * s.d2 / nd;
  const double residual = std::max(syy - sxy * sxy / sxx, 0.0);
  // The residual must exceed both an absolute floor, 16q² per pair plus a tiny allowance from the
  // larger raw sum, and 1e−5 of the centred energy of d2 − 2·d1.
  const double floor = 16.0 * (q * q) * nd + std::max(s.d1d1, s.d2d2) * 0x1p-46;
  const double relative = 1e-5 * std::max(4.0 * sxx + syy - 4.0 * sxy, 0.0);
  return residual > floor && residual > relative;
}

void BlockAccumulator::finish(double q, BlockMetrics& out) {
  const std::uint64_t big_n = n_;
  const auto nd = static_cast<double>(big_n);
  const std::size_t c_count = channels_;
  out.rms_dbfs.resize(c_count);
  out.peak_dbfs.resize(c_count);
  double ac_total = 0.0;
  double diff_total = 0.0;
  double ac[2] = {0.0, 0.0};
  for (std::size_t c = 0; c < c_count; ++c) {
    const ChannelSums& s = sums_[c];
    // The RMS keeps any DC offset, unlike level_db, which uses mean-removed energy.
    out.rms_dbfs[c] = positive_db(s.sum_sq / nd);
    // Squared, so the 10·log10 in positive_db gives 20·log10 of the peak.
    out.peak_dbfs[c] = s.max_abs == 0.0 ? std::nullopt : positive_db(s.max_abs * s.max_abs);
    const double a = std::max(s.sum_sq - s.sum * s.sum / nd, 0.0);
    if (c < 2) ac[c] = a;
    ac_total += a;
    diff_total += s.diff_sq;
  }
  out.correlation.reset();
  out.imbalance_db.reset();
  if (c_count == 2) {
    // Only when each channel has more than 1e−12 of AC energy per frame; otherwise the correlation
    // stays empty.
    if (ac[0] > nd * 1e-12 && ac[1] > nd * 1e-12) {
      const double r = (cross_ - sums_[0].sum * sums_[1].sum / nd) / std::sqrt(ac[0] * ac[1]);
      out.correlation = std::clamp(r, -1.0, 1.0);
    }
    if (out.rms_dbfs[0] && out.rms_dbfs[1]) out.imbalance_db = *out.rms_dbfs[0] - *out.rms_dbfs[1];
  }
  out.level_db = positive_db(ac_total / (nd * static_cast<double>(c_count)));
  out.hf_ratio = diff_total / std::max(ac_total, 1e-30);

  bool tone_like = true;
  for (std::size_t c = 0; c < c_count && tone_like; ++c) {
    // Lag-1 pairs start at frame 2 (n−2 pairs) and lag-L pairs at frame 2L (n−2L pairs); one
    // channel over its threshold clears tone_like.
    if (big_n >= 3 && residual_exceeds(sums_[c].lag1, big_n - 2, q)) tone_like = false;
    if (tone_like && big_n > 2 * lag_ && residual_exceeds(sums_[c].lag_l, big_n - 2 * lag_, q)) tone_like = false;
  }
  out.tone_like = tone_like;

  // The history is simply overwritten by the next block.
  n_ = 0;
  std::fill(sums_.begin(), sums_.end(), ChannelSums{});
  cross_ = 0;
}

}  // namespace tonvik::dsp
