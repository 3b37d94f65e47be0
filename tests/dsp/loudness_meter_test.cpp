/*
 * Checks the metering blocks at 48 kHz: K-weighting coefficients and filter state, the loudness
 * histogram's bins and gates, true-peak oversampling, the GatedMeter that joins them into
 * momentary, short-term, integrated, range and peak readings, and the PeakOnlyMeter. Signals are
 * built as interleaved PCM by pcm24 and pushed by feed in calls of at most 480 frames. Results are
 * compared with closed-form levels, such as -3 for a full-scale sine in one of two channels. Meter
 * state accumulates across calls, so a later feed passes the frame number where the earlier one
 * stopped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/gated_meter.h"
#include "dsp/k_weighting.h"
#include "dsp/loudness_histogram.h"
#include "dsp/pcm_view.h"
#include "dsp/peak_only_meter.h"
#include "dsp/true_peak.h"
#include "tests/dsp/pcm_fixture.h"

namespace tonvik::dsp {
namespace {

using test::pcm24;
using test::sine;

// create returns either a GatedMeter or a MeterError; if it fails, std::get throws after EXPECT
// has recorded the failure.
GatedMeter make_meter(std::size_t channels, unsigned modes = meter_mode::all) {
  auto created = GatedMeter::create(channels, 48000, modes);
  EXPECT_TRUE(std::holds_alternative<GatedMeter>(created));
  return std::get<GatedMeter>(std::move(created));
}

// Feeds `seconds` of fn in 480-frame calls, continuing from frame `first`.
template <class Meter>
void feed(Meter& m, std::size_t channels, double seconds,
          const std::function<double(std::uint64_t, std::size_t)>& fn, std::uint64_t first = 0) {
  // Frames are rounded: 0.29 s gives 13920 frames, or 29 calls of 480; a count that is not a
  // multiple of 480 ends with a shorter call.
  const auto frames = static_cast<std::uint64_t>(std::llround(seconds * 48000));
  for (std::uint64_t f = first; f < first + frames; f += 480) {
    const auto n = std::min<std::uint64_t>(480, first + frames - f);
    const auto bytes = pcm24(f, n, channels, fn);
    ASSERT_EQ(m.add_frames(make_pcm_view(bytes, channels, 48000, true)), MeterError::none);
  }
}

double db(double linear) { return 20.0 * std::log10(linear); }

TEST(KWeighting, StagesAt48kHzMatchTheTabulatedCoefficients) {
  const auto shelf = k_weighting_shelf(48000);
  const auto hp = k_weighting_highpass(48000);
  const double tol = 1e-13;
  EXPECT_NEAR(shelf.b[0], 1.53512485958697, tol);
  EXPECT_NEAR(shelf.b[1], -2.69169618940638, tol);
  EXPECT_NEAR(shelf.b[2], 1.19839281085285, tol);
  EXPECT_EQ(shelf.a[0], 1.0);
  EXPECT_NEAR(shelf.a[1], -1.69065929318241, tol);
  EXPECT_NEAR(shelf.a[2], 0.73248077421585, tol);
  EXPECT_EQ(hp.b, (std::array<double, 3>{1.0, -2.0, 1.0}));
  EXPECT_NEAR(hp.a[1], -1.99004745483398, tol);
  EXPECT_NEAR(hp.a[2], 0.99007225036621, tol);
  // These two lines only pin double arithmetic on the constants to the last bit.
  EXPECT_DOUBLE_EQ(std::pow(10.0, 3.999843853973347 / 20.0), 1.5848647011308556);
  EXPECT_DOUBLE_EQ(std::pow(1.5848647011308556, 0.4996667741545416), 1.2587209302325617);

  // The combined filter is the product of the two stages.
  const auto k = k_weighting(48000);
  // The fourth-order filter multiplies the polynomials: b is shelf.b convolved with {1, -2, 1}, so
  // b1 = -2·b0 + b1 and b4 = b2. Both a0 are 1, so a1 is the sum of the stages' a1 and a4 the
  // product of their a2.
  EXPECT_EQ(k.b[0], shelf.b[0]);
  EXPECT_EQ(k.b[1], shelf.b[0] * -2.0 + shelf.b[1]);
  EXPECT_EQ(k.b[4], shelf.b[2]);
  EXPECT_EQ(k.a[1], shelf.a[1] + hp.a[1]);
  EXPECT_EQ(k.a[4], shelf.a[2] * hp.a[2]);
}

TEST(KWeighting, DirectFormTwoStepAndTinyStateFlush) {
  const auto k = k_weighting(48000);
  KWeightingState s;
  // An impulse: first output b0, state holds w = 1.
  EXPECT_EQ(s.step(k, 1.0), k.b[0]);
  EXPECT_EQ(s.v[1], 1.0);
  // On the next zero input, only the fed-back a1 term is non-zero, so the output is b0·w plus b1
  // times the stored 1.
  const double w = 0.0 - k.a[1] * 1.0;
  EXPECT_EQ(s.step(k, 0.0), k.b[0] * w + k.b[1] * 1.0);
  // Entries of magnitude 2e-16 and below are zeroed while 3e-16 survives, so the flush threshold
  // lies between them.
  s.v = {1e-17, -2e-16, 3e-16, 0.5, -1e-300};
  s.flush_tiny();
  EXPECT_EQ(s.v, (std::array<double, 5>{0.0, 0.0, 3e-16, 0.5, 0.0}));
}

TEST(LoudnessHistogram, BoundariesEnergiesAndBins) {
  const auto& b = histogram_boundaries();
  const auto& e = histogram_energies();
  // Boundaries are 0.1 LU apart from -70 LUFS, so b[230] = -70 + 23 = -47; energies sit at bin
  // centres 0.05 LU higher and include the 0.691 offset.
  EXPECT_DOUBLE_EQ(b.front(), 1.1724653045822981e-7);
  EXPECT_DOUBLE_EQ(b.back(), 1172.4653045822956);
  EXPECT_DOUBLE_EQ(e[0], std::pow(10.0, (-69.95 + 0.691) / 10.0));
  EXPECT_NEAR(energy_to_loudness(e[230]), -46.95, 1e-9);
  EXPECT_NEAR(energy_to_loudness(b[230]), -47.0, 1e-9);

  // Zero, values below b[0] and NaN fall in no bin; anything at or above the top edge clamps into
  // bin 999.
  EXPECT_FALSE(histogram_bin(0.0));
  EXPECT_FALSE(histogram_bin(std::nextafter(b[0], 0.0)));
  EXPECT_EQ(histogram_bin(b[0]), 0u);
  EXPECT_EQ(histogram_bin(b[1]), 1u);
  EXPECT_EQ(histogram_bin(std::nextafter(b[1], 0.0)), 0u);
  EXPECT_EQ(histogram_bin(b[999]), 999u);
  EXPECT_EQ(histogram_bin(b[1000]), 999u);
  EXPECT_EQ(histogram_bin(1e9), 999u);
  EXPECT_FALSE(histogram_bin(std::numeric_limits<double>::quiet_NaN()));
}

TEST(LoudnessHistogram, IntegratedUsesBinCentresAndTheRelativeGate) {
  LoudnessHistogram h;
  // An empty histogram reads -inf integrated and 0 range.
  EXPECT_EQ(h.integrated(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(h.range(), 0.0);
  // -75 LUFS is below the lowest boundary, so it is not counted.
  h.add(loudness_to_energy(-75.0));  // below the absolute gate
  EXPECT_EQ(h.total(), 0u);

  // -23.0x LUFS lands in bin 470, whose centre is -22.95.
  h.add(loudness_to_energy(-22.97));
  EXPECT_EQ(h.count(470), 1u);
  EXPECT_NEAR(h.integrated(), -22.95, 1e-9);

  // Three blocks at -20 and one at -40: the -40 block is more than 10 LU
  // below the mean and is gated out.
  LoudnessHistogram g;
  // Bins 500 and 300: the mean of the energies, about -21.2, puts the relative gate near -31.2,
  // which drops the -39.95 block.
  for (int i = 0; i < 3; ++i) g.add(loudness_to_energy(-19.97));
  g.add(loudness_to_energy(-39.97));
  EXPECT_NEAR(g.integrated(), -19.95, 1e-9);
  // One block at -20 and one at -25 are both kept: mean of the centres.
  LoudnessHistogram two;
  two.add(loudness_to_energy(-19.97));
  two.add(loudness_to_energy(-24.97));
  // Keeping both blocks means averaging energies, not loudness values, so the result is not simply
  // -22.45.
  const double mean = (histogram_energies()[500] + histogram_energies()[450]) / 2.0;
  EXPECT_NEAR(two.integrated(), energy_to_loudness(mean), 1e-12);
}

TEST(LoudnessHistogram, RangeTakesTheTenthAndNinetyFifthPercentiles) {
  // 20 values from -30 to -11 LUFS, one per LU: n = 20, low index
  // floor(19*0.1+0.5) = 2, high index floor(19*0.95+0.5) = 18.
  LoudnessHistogram h;
  // The +0.03 keeps each value clear of a bin edge, so it falls in the bin that starts at the
  // integer below it.
  for (int i = 0; i < 20; ++i) h.add(loudness_to_energy(-30.0 + i + 0.03));
  // Accumulated count exceeds 2 at the third value (-28) and 18 at the
  // nineteenth (-12).
  EXPECT_NEAR(h.range(), 16.0, 1e-9);

  // A single value: range 0.
  LoudnessHistogram one;
  one.add(loudness_to_energy(-20.0));
  EXPECT_EQ(one.range(), 0.0);

  // Values more than 20 LU below the mean are gated out.
  LoudnessHistogram gated;
  // The mean energy of the two groups is about -23, so the gate near -43 removes the -60 group and
  // the remaining equal values give zero range.
  for (int i = 0; i < 10; ++i) gated.add(loudness_to_energy(-20.0 + 0.03));
  for (int i = 0; i < 10; ++i) gated.add(loudness_to_energy(-60.0 + 0.03));
  EXPECT_EQ(gated.range(), 0.0);
}

TEST(TruePeak, CoefficientsAndFactors) {
  // Oversampling is 4× below 96 kHz and 2× below 192 kHz; a factor of 0 means no oversampling at
  // or above 192 kHz.
  EXPECT_EQ(true_peak_factor(48000), 4u);
  EXPECT_EQ(true_peak_factor(95999), 4u);
  EXPECT_EQ(true_peak_factor(96000), 2u);
  EXPECT_EQ(true_peak_factor(191999), 2u);
  EXPECT_EQ(true_peak_factor(192000), 0u);
  for (unsigned f : {2u, 4u}) {
    // There are 49 taps, symmetric about the centre tap 24, which is 1; the window reaches 0 at
    // tap 0.
    const auto h = true_peak_coefficients(f);
    EXPECT_EQ(h[0], 0.0f);
    EXPECT_EQ(h[24], 1.0f);
    for (int k = 1; k < 24; ++k) EXPECT_EQ(h[24 - k], h[24 + k]) << k;
    // Zeros of the sinc fall on the original sample positions.
    EXPECT_NEAR(h[24 + f], 0.0f, 1e-7f);
  }
  const auto h4 = true_peak_coefficients(4);
  // Tap 25 is one input step divided by 4 from the centre: the Hann value at 25/48 times
  // sinc(π/4). The float comparison is exact, so the code must compute it the same way in double.
  const double w = (1.0 - std::cos(2.0 * std::numbers::pi * 25 / 48.0)) / 2.0;
  const double m = std::numbers::pi / 4.0;
  EXPECT_EQ(h4[25], static_cast<float>(w * std::sin(m) / m));
}

TEST(GatedMeter, CreationAndChannelMapErrors) {
  // Channel counts 1..64 and rates 16..2822400 are accepted; outside those bounds the error is
  // no_mem. The true_peak plus histogram mode set is rejected as invalid_mode.
  EXPECT_EQ(std::get<MeterError>(GatedMeter::create(0, 48000, meter_mode::all)), MeterError::no_mem);
  EXPECT_EQ(std::get<MeterError>(GatedMeter::create(65, 48000, meter_mode::all)), MeterError::no_mem);
  EXPECT_EQ(std::get<MeterError>(GatedMeter::create(2, 15, meter_mode::all)), MeterError::no_mem);
  EXPECT_EQ(std::get<MeterError>(GatedMeter::create(2, 2822401, meter_mode::all)), MeterError::no_mem);
  EXPECT_EQ(std::get<MeterError>(GatedMeter::create(2, 48000, meter_mode::true_peak | meter_mode::histogram)),
            MeterError::invalid_mode);
  EXPECT_TRUE(std::holds_alternative<GatedMeter>(GatedMeter::create(64, 2822400, meter_mode::all)));
  EXPECT_TRUE(std::holds_alternative<GatedMeter>(GatedMeter::create(1, 16, meter_mode::all)));

  using R = ChannelRole;
  EXPECT_EQ(make_meter(1).channel_map(), (std::vector<R>{R::left}));
  EXPECT_EQ(make_meter(2).channel_map(), (std::vector<R>{R::left, R::right}));
  EXPECT_EQ(make_meter(3).channel_map(), (std::vector<R>{R::left, R::right, R::centre}));
  EXPECT_EQ(make_meter(4).channel_map(), (std::vector<R>{R::left, R::right, R::left_surround, R::right_surround}));
  EXPECT_EQ(make_meter(5).channel_map(),
            (std::vector<R>{R::left, R::right, R::centre, R::left_surround, R::right_surround}));
  // With eight channels, channels 3, 6 and 7 are excluded from loudness.
  EXPECT_EQ(make_meter(8).channel_map(), (std::vector<R>{R::left, R::right, R::centre, R::excluded,
                                                         R::left_surround, R::right_surround, R::excluded,
                                                         R::excluded}));

  auto m = make_meter(2);
  const R one[] = {R::centre};
  const R dual[] = {R::dual_mono, R::right};
  // The map length must match the channel count, and dual_mono is accepted only on a one-channel
  // meter.
  EXPECT_EQ(m.set_channel_map(one), MeterError::invalid_channel_index);
  EXPECT_EQ(m.set_channel_map(dual), MeterError::invalid_channel_index);
  auto mono = make_meter(1);
  const R dm[] = {R::dual_mono};
  EXPECT_EQ(mono.set_channel_map(dm), MeterError::none);

  // Feeding and peak reading errors.
  const auto three = pcm24(0, 10, 3, sine(1000, 0.5));
  // The view must carry the meter's channel count; an empty view is accepted and changes nothing.
  EXPECT_EQ(m.add_frames(make_pcm_view(three, 3, 48000, true)), MeterError::invalid_channel_index);
  EXPECT_EQ(m.add_frames(make_pcm_view({}, 2, 48000, true)), MeterError::none);
  EXPECT_EQ(m.sample_peak(2).error, MeterError::invalid_channel_index);
  EXPECT_EQ(m.true_peak(2).error, MeterError::invalid_channel_index);
  EXPECT_TRUE(m.true_peak(1).ok());

  // Modes that are off answer invalid_mode.
  auto momentary_only = make_meter(2, meter_mode::momentary);
  EXPECT_TRUE(momentary_only.loudness_momentary().ok());
  EXPECT_EQ(momentary_only.loudness_shortterm().error, MeterError::invalid_mode);
  EXPECT_EQ(momentary_only.loudness_global().error, MeterError::invalid_mode);
  EXPECT_EQ(momentary_only.loudness_range().error, MeterError::invalid_mode);
  EXPECT_EQ(momentary_only.sample_peak(0).error, MeterError::invalid_mode);
  EXPECT_EQ(momentary_only.true_peak(0).error, MeterError::invalid_mode);
}

TEST(GatedMeter, SineReadsMinusThreeInOneChannelAndZeroInBoth) {
  auto left = make_meter(2);
  // A full-scale 1 kHz sine in one of two channels reads about -3; in both it reads about 0.
  feed(left, 2, 3.0, [](std::uint64_t f, std::size_t c) { return c == 0 ? sine(1000, 1.0)(f, c) : 0.0; });
  EXPECT_NEAR(left.loudness_momentary().value, -3.0, 0.1);
  EXPECT_NEAR(left.loudness_shortterm().value, -3.0, 0.1);
  EXPECT_NEAR(left.loudness_global().value, -3.0, 0.1);

  auto both = make_meter(2);
  feed(both, 2, 3.0, sine(1000, 1.0));
  EXPECT_NEAR(both.loudness_momentary().value, 0.0, 0.1);
  EXPECT_NEAR(both.loudness_shortterm().value, 0.0, 0.1);
  EXPECT_NEAR(both.loudness_global().value, 0.0, 0.1);
  EXPECT_NEAR(both.sample_peak(0).value, 1.0, 1e-6);
}

TEST(GatedMeter, SilenceIsMinusInfinityAndRangeZero) {
  auto m = make_meter(2);
  // Four seconds of zeros fill every window, yet every loudness stays at -inf.
  feed(m, 2, 4.0, [](std::uint64_t, std::size_t) { return 0.0; });
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(m.loudness_momentary().value, -inf);
  EXPECT_EQ(m.loudness_shortterm().value, -inf);
  EXPECT_EQ(m.loudness_global().value, -inf);
  EXPECT_EQ(m.loudness_range().value, 0.0);
  EXPECT_EQ(m.sample_peak(0).value, 0.0);
  EXPECT_EQ(m.true_peak(1).value, 0.0);
}

TEST(GatedMeter, GatingTimelineAndUnfilledWindowsCountAsSilence) {
  auto m = make_meter(2);
  const auto s = sine(1000, 0.5);
  // 100 ms in: no gating block yet; the momentary window is one quarter
  // filled, so it reads 10·log10(4) below the steady value.
  feed(m, 2, 0.1, s);
  EXPECT_EQ(m.block_history().total(), 0u);
  EXPECT_EQ(m.loudness_global().value, -std::numeric_limits<double>::infinity());
  const double quarter = m.loudness_momentary().value;
  // Frames 4800 to 18720 leave the first block unfinished; the next 480 frames reach 19200, which
  // is 400 ms.
  feed(m, 2, 0.3 - 0.01, s, 4800);
  EXPECT_EQ(m.block_history().total(), 0u);
  feed(m, 2, 0.01, s, 19200 - 480);
  EXPECT_EQ(m.block_history().total(), 1u);  // first block at 400 ms
  const double steady = m.loudness_momentary().value;
  EXPECT_NEAR(steady - quarter, 10.0 * std::log10(4.0), 0.01);
  feed(m, 2, 0.1, s, 19200);
  EXPECT_EQ(m.block_history().total(), 2u);  // then one per 100 ms
  // Short-term values enter once per second from 3 s on.
  feed(m, 2, 2.5, s, 24000);
  EXPECT_EQ(m.block_history().total(), 27u);
  EXPECT_EQ(m.short_term_history().total(), 1u);
  feed(m, 2, 0.9, s, 144000);
  EXPECT_EQ(m.short_term_history().total(), 1u);
  feed(m, 2, 0.1, s, 187200);
  EXPECT_EQ(m.short_term_history().total(), 2u);
}

TEST(GatedMeter, FeedingCallSizeDoesNotChangeTheResult) {
  auto a = make_meter(2);
  auto b = make_meter(2);
  const auto fn = [](std::uint64_t f, std::size_t c) { return 0.3 * test::noise(f, c); };
  const auto all = pcm24(0, 100000, 2, fn);
  ASSERT_EQ(a.add_frames(make_pcm_view(all, 2, 48000, true)), MeterError::none);
  // Part sizes of 1..2000 frames follow f·7919 mod 2000; one stereo frame of two 3-byte samples is
  // 6 bytes.
  for (std::uint64_t f = 0; f < 100000;) {
    const std::uint64_t n = std::min<std::uint64_t>(1 + (f * 7919) % 2000, 100000 - f);
    const std::span<const std::uint8_t> part(all.data() + f * 6, n * 6);
    ASSERT_EQ(b.add_frames(make_pcm_view(part, 2, 48000, true)), MeterError::none);
    f += n;
  }
  EXPECT_EQ(a.block_history().total(), b.block_history().total());
  EXPECT_NEAR(a.loudness_momentary().value, b.loudness_momentary().value, 1e-9);
  EXPECT_NEAR(a.loudness_global().value, b.loudness_global().value, 1e-12);
  EXPECT_EQ(a.true_peak(0).value, b.true_peak(0).value);
  EXPECT_EQ(a.sample_peak(1).value, b.sample_peak(1).value);
}

TEST(GatedMeter, TwoLevelsTenDecibelsApartGiveARangeOfTenLu) {
  auto m = make_meter(1);
  // The level switches every 10 s (480000 frames) between 0.1 and 0.1/√10, which is 10 dB lower;
  // the 0.3 tolerance covers the blocks that straddle each switch.
  feed(m, 1, 60.0, [](std::uint64_t f, std::size_t c) {
    const bool loud = (f / 480000) % 2 == 0;
    return sine(1000, loud ? 0.1 : 0.1 / std::sqrt(10.0))(f, c);
  });
  EXPECT_NEAR(m.loudness_range().value, 10.0, 0.3);
}

TEST(GatedMeter, SurroundLayoutWeightsAndExcludedChannel) {
  using R = ChannelRole;
  // Channel 3 is excluded, so a signal only there leaves momentary at -inf; the surround weight of
  // 1.41 reads 10·log10(1.41) ≈ 1.49 dB above a front channel.
  const R five_one[] = {R::left, R::right, R::centre, R::excluded, R::left_surround, R::right_surround};
  const auto only = [](std::size_t channel) {
    return [channel](std::uint64_t f, std::size_t c) { return c == channel ? sine(1000, 0.5)(f, c) : 0.0; };
  };
  auto front = make_meter(6);
  ASSERT_EQ(front.set_channel_map(five_one), MeterError::none);
  feed(front, 6, 1.0, only(0));
  auto lfe = make_meter(6);
  ASSERT_EQ(lfe.set_channel_map(five_one), MeterError::none);
  feed(lfe, 6, 1.0, only(3));
  auto surround = make_meter(6);
  ASSERT_EQ(surround.set_channel_map(five_one), MeterError::none);
  feed(surround, 6, 1.0, only(4));

  EXPECT_EQ(lfe.loudness_momentary().value, -std::numeric_limits<double>::infinity());
  EXPECT_GT(lfe.sample_peak(3).value, 0.49);  // peaks still cover every channel
  EXPECT_NEAR(surround.loudness_momentary().value - front.loudness_momentary().value, 10.0 * std::log10(1.41),
              1e-9);
}

TEST(GatedMeter, QuarterRateSineBetweenItsCrestsShowsTheTruePeak) {
  auto m = make_meter(1);
  // At fs/4 with phase π/4, every sample is ±0.5·sin(π/4) ≈ 0.354, which is 3.01 dB below the
  // crest; only the interpolated peak recovers the crest.
  feed(m, 1, 0.5, sine(12000, 0.5, std::numbers::pi / 4.0));
  EXPECT_NEAR(db(m.sample_peak(0).value), db(0.5) - 3.01, 0.05);
  EXPECT_NEAR(db(m.true_peak(0).value), db(0.5), 0.3);
  // The peaks of the last call cover only that call.
  auto bytes = pcm24(0, 480, 1, sine(1000, 0.01));
  ASSERT_EQ(m.add_frames(make_pcm_view(bytes, 1, 48000, true)), MeterError::none);
  EXPECT_NEAR(m.prev_sample_peak(0).value, 0.01, 1e-4);
  // The delay line still holds the loud tail during this call; the next
  // quiet call no longer sees it.
  ASSERT_EQ(m.add_frames(make_pcm_view(bytes, 1, 48000, true)), MeterError::none);
  EXPECT_NEAR(m.prev_true_peak(0).value, 0.01, 1e-4);
  EXPECT_NEAR(db(m.true_peak(0).value), db(0.5), 0.3);
}

TEST(PeakOnlyMeter, PeaksPerChannelWithoutLoudness) {
  EXPECT_EQ(std::get<MeterError>(PeakOnlyMeter::create(0, 48000)), MeterError::no_mem);
  EXPECT_EQ(std::get<MeterError>(PeakOnlyMeter::create(65, 48000)), MeterError::no_mem);
  EXPECT_EQ(std::get<MeterError>(PeakOnlyMeter::create(3, 15)), MeterError::no_mem);
  auto m = std::get<PeakOnlyMeter>(PeakOnlyMeter::create(3, 48000));
  feed(m, 3, 0.5, [](std::uint64_t f, std::size_t c) { return sine(1000, 0.1 * (c + 1))(f, c); });
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(m.sample_peak(c).value, 0.1 * (c + 1), 1e-4);
    EXPECT_GE(m.true_peak(c).value, m.sample_peak(c).value);
    EXPECT_NEAR(m.true_peak(c).value, 0.1 * (c + 1), 0.002);
  }
  EXPECT_EQ(m.sample_peak(3).error, MeterError::invalid_channel_index);
  const auto two = pcm24(0, 10, 2, sine(1000, 0.5));
  EXPECT_EQ(m.add_frames(make_pcm_view(two, 2, 48000, true)), MeterError::invalid_channel_index);
}

TEST(TruePeak, EveryChannelCountGivesTheValuesOfOneInterpolatorPerChannel) {
  // Splitting at 333 puts a call boundary inside the delay line; every channel fed the same data
  // must give bit-identical peaks, so no channel's history leaks into another's.
  std::vector<double> x(960);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.7 * test::noise(i, 0);
  for (unsigned factor : {2u, 4u}) {
    TruePeakInterpolator single(factor, 1);
    const float a = single.process(0, x.data(), 333);
    const float b = single.process(0, x.data() + 333, x.size() - 333);
    for (std::size_t channels : {1u, 2u, 3u, 8u}) {
      TruePeakInterpolator multi(factor, channels);
      // Channels interleaved call by call keep their own delay lines.
      for (std::size_t c = 0; c < channels; ++c) EXPECT_EQ(multi.process(c, x.data(), 333), a);
      for (std::size_t c = 0; c < channels; ++c) EXPECT_EQ(multi.process(c, x.data() + 333, x.size() - 333), b);
    }
  }
}

}  // namespace
}  // namespace tonvik::dsp
