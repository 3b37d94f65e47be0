/*
 * Checks SliceAnalysis on generated 48 kHz, 10 ms slices. It covers the block metrics produced
 * after ten continuous slices, the choice of layout and meter kind, which malformed slices are
 * refused, how a slice is judged to continue the current segment, and how block true peaks
 * accumulate until measure takes them. In the tested cases, a refusal drops the meter and the
 * block metrics. A new segment drops the block metrics until it has run ten slices again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "dsp/loudness_measurement.h"
#include "dsp/slice_analysis.h"
#include "tests/dsp/slice_fixture.h"

namespace tonvik::dsp {
namespace {

using test::SliceSource;
using Fn = std::function<double(std::uint64_t, std::size_t)>;

// Layout code meaning none given; with it, the analysis picks a layout from the channel count, as
// the layout test shows.
constexpr std::uint8_t kNone = 255;

// Analyses `slices` slices of fn and answers the latest block metrics.
BlockMetrics block_of(std::size_t channels, const Fn& fn, std::uint8_t layout = kNone) {
  // Ten 10 ms slices make one 100 ms block, the first point at which block metrics exist.
  SliceAnalysis a;
  SliceSource src{channels};
  for (int i = 0; i < 10; ++i) {
    auto r = a.analyse(src.next(fn), layout, Standard::bs1770);
    EXPECT_TRUE(r.ok()) << r.error();
  }
  // Falls back to an empty BlockMetrics, so a missing block fails the EXPECT instead of
  // dereferencing null.
  EXPECT_NE(a.latest_block_metrics(), nullptr);
  return a.latest_block_metrics() ? *a.latest_block_metrics() : BlockMetrics{};
}

// A full-scale 1 kHz sine at 48 kHz has RMS 1/√2, i.e. 10·log10(0.5) ≈ -3.01 dBFS, and a sample
// peak of 0 dBFS.
const Fn kSine = test::sine(1000, 1.0);

TEST(BlockMetrics, InPhaseAndInvertedSines) {
  const auto in_phase = block_of(2, kSine);
  ASSERT_TRUE(in_phase.correlation);
  EXPECT_NEAR(*in_phase.correlation, 1.0, 1e-12);
  EXPECT_NEAR(*in_phase.imbalance_db, 0.0, 1e-12);
  EXPECT_TRUE(in_phase.tone_like);
  EXPECT_NEAR(*in_phase.rms_dbfs[0], 10.0 * std::log10(0.5), 1e-3);
  EXPECT_NEAR(*in_phase.peak_dbfs[1], 0.0, 1e-3);
  // The block level comes out at the same -3.01 dB as each channel's RMS.
  EXPECT_NEAR(*in_phase.level_db, 10.0 * std::log10(0.5), 1e-3);

  // Negating channel 0 alone flips the sign of the correlation.
  const auto inverted = block_of(2, [](std::uint64_t f, std::size_t c) { return (c == 0 ? 1 : -1) * kSine(f, c); });
  EXPECT_NEAR(*inverted.correlation, -1.0, 1e-12);
}

TEST(BlockMetrics, SilenceNoiseAndOneSilentChannel) {
  const auto silence = block_of(2, [](std::uint64_t, std::size_t) { return 0.0; });
  // Zero samples have no dB value, so every level is absent rather than minus infinity, and
  // correlation and imbalance are undefined. Silence still counts as tone-like.
  EXPECT_EQ(silence.rms_dbfs, (std::vector<std::optional<double>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(silence.peak_dbfs, (std::vector<std::optional<double>>{std::nullopt, std::nullopt}));
  EXPECT_FALSE(silence.level_db);
  EXPECT_FALSE(silence.correlation);
  EXPECT_FALSE(silence.imbalance_db);
  EXPECT_EQ(silence.hf_ratio, 0.0);
  EXPECT_TRUE(silence.tone_like);

  // A constant 0.25 is tone-like and has an absent level.
  const auto dc = block_of(1, [](std::uint64_t, std::size_t) { return 0.25; });
  EXPECT_TRUE(dc.tone_like);
  EXPECT_FALSE(dc.level_db);  // no AC energy

  // Independent noise per channel gives a correlation near zero, no tone-like flag and a
  // high-frequency ratio near 2.
  const auto noise = block_of(2, [](std::uint64_t f, std::size_t c) { return 0.5 * test::noise(f, c); });
  EXPECT_FALSE(noise.tone_like);
  EXPECT_NEAR(noise.hf_ratio, 2.0, 0.1);
  EXPECT_NEAR(*noise.correlation, 0.0, 0.05);

  // With one silent channel, correlation and imbalance are absent rather than extreme values,
  // while the live channel keeps its RMS.
  const auto one = block_of(2, [](std::uint64_t f, std::size_t c) { return c == 0 ? kSine(f, c) : 0.0; });
  EXPECT_FALSE(one.correlation);
  EXPECT_FALSE(one.imbalance_db);
  EXPECT_TRUE(one.rms_dbfs[0]);
  EXPECT_FALSE(one.rms_dbfs[1]);
}

TEST(BlockMetrics, ToneLikeFollowsTheSourceQuantisation) {
  // 24-bit tone: the predictor residual stays at the 24-bit quantisation level.
  const auto l24 = block_of(2, [](std::uint64_t f, std::size_t c) {
    // default_tone returns integers on the 24-bit scale. Dividing by 8388607 lets the rounding in
    // pcm24 reproduce exactly those integers.
    return test::default_tone(f, c, -18.0) / 8388607.0;
  });
  EXPECT_TRUE(l24.tone_like);
  // The same tone from a 16-bit stream reaches the analysis as 24-bit
  // samples; its 16-bit quantisation noise is far above the 24-bit floor,
  // so it is deliberately not classed as tone-like.
  SliceAnalysis a;
  SliceSource src{2};
  for (int i = 0; i < 10; ++i) {
    // Each slice is the 16-bit tone multiplied by 256 into 24-bit samples, so every low byte is
    // zero.
    src.bytes = test::tone_pcm(src.frame, 480, 2, -18.0, /*l16=*/true);
    ASSERT_TRUE(a.analyse(src.current(), kNone, Standard::bs1770).ok());
  }
  EXPECT_FALSE(a.latest_block_metrics()->tone_like);
  // The same 16-bit values read as 16-bit samples meet the 16-bit floor.
  SliceAnalysis b;
  SliceSource s16{2};
  for (int i = 0; i < 10; ++i) {
    std::vector<std::uint8_t> raw;
    const auto wide = test::tone_pcm(s16.frame, 480, 2, -18.0, true);
    // Keeping bytes 1 and 2 of each little-endian 3-byte sample drops the zero low byte and
    // recovers the 16-bit value.
    for (std::size_t k = 0; k < wide.size(); k += 3) {
      raw.push_back(wide[k + 1]);
      raw.push_back(wide[k + 2]);
    }
    s16.bytes = std::move(raw);
    auto slice = s16.current();
    // SliceSource always marks slices as 24-bit, so the flag is cleared by hand; frames stays 480,
    // now at 2 bytes per sample.
    slice.is_24bit = false;
    ASSERT_TRUE(b.analyse(slice, kNone, Standard::bs1770).ok());
  }
  EXPECT_TRUE(b.latest_block_metrics()->tone_like);

  // A sum of two unrelated tones is not a single sinusoid.
  const auto two = block_of(1, [](std::uint64_t f, std::size_t c) {
    // 1000 Hz and 1733 Hz at 0.4 each give a peak of at most 0.8, so nothing clips.
    return 0.4 * test::sine(1000, 1.0)(f, c) + 0.4 * test::sine(1733, 1.0)(f, c);
  });
  EXPECT_FALSE(two.tone_like);
}

TEST(SliceAnalysis, LayoutsAndMeterKinds) {
  // Analyses one slice and returns the chosen layout code and the meter's variant index.
  const auto first = [](std::size_t channels, std::uint8_t layout) {
    SliceAnalysis a;
    SliceSource src{channels};
    auto r = a.analyse(src.next(kSine), layout, Standard::bs1770);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.ok() && *r);  // a new segment
    return std::pair{a.identity()->layout, a.meter()->index()};
  };
  EXPECT_EQ(first(1, kNone), (std::pair<std::uint8_t, std::size_t>{0, 0}));
  EXPECT_EQ(first(2, kNone), (std::pair<std::uint8_t, std::size_t>{1, 0}));
  // Three channels with no layout given get code 255 and meter variant 1.
  EXPECT_EQ(first(3, kNone), (std::pair<std::uint8_t, std::size_t>{255, 1}));  // peak-only
  // A given code is kept when the channel count fits it: 6 channels for code 5, 8 for code 6.
  EXPECT_EQ(first(6, 5), (std::pair<std::uint8_t, std::size_t>{5, 0}));
  EXPECT_EQ(first(8, 6), (std::pair<std::uint8_t, std::size_t>{6, 0}));
  // Mono is metered as centre.
  SliceAnalysis mono;
  SliceSource src{1};
  ASSERT_TRUE(mono.analyse(src.next(kSine), kNone, Standard::bs1770).ok());
  // Variant 0 is the gated meter, which maps a mono stream's one channel to the centre role.
  EXPECT_EQ(std::get<GatedMeter>(*mono.meter()).channel_map(), (std::vector<ChannelRole>{ChannelRole::centre}));
}

TEST(SliceAnalysis, RefusalsResetTheSegment) {
  struct Case {
    const char* name;
    std::function<void(AnalysisSlice&)> spoil;
    std::uint8_t layout;
    const char* message;
  };
  // The first seven cases fail the extent check; the last three pass it but fail on source kind or
  // layout. "frame overflow" puts start_frame 100 below 2^64, so 480 frames would wrap, and "last
  // index" uses the largest index value.
  const Case cases[] = {
      {"short slice", [](AnalysisSlice& s) { s.frames = 479; }, kNone, "invalid analysis PCM extent"},
      {"short pcm", [](AnalysisSlice& s) { s.pcm = s.pcm.first(s.pcm.size() - 1); }, kNone,
       "invalid analysis PCM extent"},
      {"rate", [](AnalysisSlice& s) { s.sample_rate = 32000; }, kNone, "invalid analysis PCM extent"},
      {"no channels", [](AnalysisSlice& s) { s.channels = 0; }, kNone, "invalid analysis PCM extent"},
      {"65 channels", [](AnalysisSlice& s) { s.channels = 65; }, kNone, "invalid analysis PCM extent"},
      {"frame overflow", [](AnalysisSlice& s) { s.start_frame = ~std::uint64_t{0} - 100; }, kNone,
       "invalid analysis PCM extent"},
      {"last index", [](AnalysisSlice& s) { s.index = ~std::uint64_t{0}; }, kNone, "invalid analysis PCM extent"},
      {"source kind", [](AnalysisSlice& s) { s.source_kind = 2; }, kNone, "invalid or unavailable analysis PCM"},
      {"layout channels", [](AnalysisSlice&) {}, 5, "invalid or unavailable analysis PCM"},
      {"unknown layout code", [](AnalysisSlice&) {}, 7, "invalid or unavailable analysis PCM"},
  };
  for (const auto& c : cases) {
    SliceAnalysis a;
    SliceSource src{2};
    // Twelve good slices come first, so that a meter and block metrics exist to be dropped.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(a.analyse(src.next(kSine), kNone, Standard::bs1770).ok());
    ASSERT_NE(a.meter(), nullptr);
    auto slice = src.next(kSine);
    c.spoil(slice);
    const auto r = a.analyse(slice, c.layout, Standard::bs1770);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
    EXPECT_EQ(a.meter(), nullptr) << c.name;
    EXPECT_EQ(a.latest_block_metrics(), nullptr) << c.name;
    EXPECT_EQ(a.continuous_frames(), 0u) << c.name;
  }
  // Source kind 5 is accepted but never continues a segment.
  SliceAnalysis a;
  SliceSource src{2};
  src.source_kind = 5;
  // Both slices report a new segment, so the continuous frame count never grows beyond one slice.
  EXPECT_TRUE(*a.analyse(src.next(kSine), kNone, Standard::bs1770));
  EXPECT_TRUE(*a.analyse(src.next(kSine), kNone, Standard::bs1770));
  EXPECT_EQ(a.continuous_frames(), 480u);
}

TEST(SliceAnalysis, ContinuationAndNewSegments) {
  const auto run = [](const std::function<void(AnalysisSlice&)>& spoil) {
    SliceAnalysis a;
    SliceSource src{2};
    // Of fifteen continuous slices, only the first reports a new segment.
    for (int i = 0; i < 15; ++i) EXPECT_FALSE(*a.analyse(src.next(kSine), kNone, Standard::bs1770) && i > 0);
    EXPECT_EQ(a.continuous_frames(), 15u * 480);
    EXPECT_NE(a.latest_block_metrics(), nullptr);
    auto slice = src.next(kSine);
    spoil(slice);
    const auto r = a.analyse(slice, kNone, Standard::bs1770);
    EXPECT_TRUE(r.ok());
    return std::tuple{*r, a.continuous_frames(), a.latest_block_metrics() != nullptr};
  };
  // An unchanged 16th slice continues the segment: 7680 frames, with block metrics kept.
  EXPECT_EQ(run([](AnalysisSlice&) {}), std::tuple(false, 16u * 480, true));
  const auto fresh = std::tuple(true, 480u, false);
  // Each of these starts a new segment of 480 frames with no block metrics: a changed epoch, a
  // skipped index, a 480-frame gap, a media time that no longer matches start_frame·10^9/48000 as
  // SliceSource sets it, or another scope.
  EXPECT_EQ(run([](AnalysisSlice& s) { s.epoch = 2; }), fresh);
  EXPECT_EQ(run([](AnalysisSlice& s) { s.index += 1; }), fresh);
  EXPECT_EQ(run([](AnalysisSlice& s) { s.start_frame += 480; }), fresh);
  EXPECT_EQ(run([](AnalysisSlice& s) { s.media_time_ns = 0; }), fresh);
  EXPECT_EQ(run([](AnalysisSlice& s) { s.scope = "other"; }), fresh);

  // After a new segment the block metrics come back with its tenth slice.
  SliceAnalysis a;
  SliceSource src{2};
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(a.analyse(src.next(kSine), kNone, Standard::bs1770).ok());
  src.epoch = 2;
  // The new segment needs its own ten slices; block metrics from the old one are not carried over.
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(a.analyse(src.next(kSine), kNone, Standard::bs1770).ok());
    EXPECT_EQ(a.latest_block_metrics(), nullptr);
  }
  ASSERT_TRUE(a.analyse(src.next(kSine), kNone, Standard::bs1770).ok());
  EXPECT_NE(a.latest_block_metrics(), nullptr);
  // Ten slices of 480 frames give 4800 frames since the epoch change.
  EXPECT_EQ(a.continuous_frames(), 4800u);
}

TEST(SliceAnalysis, BlockTruePeaksRiseUntilTaken) {
  SliceAnalysis a;
  SliceSource src{2};
  const auto at = [](double amp) { return test::sine(1000, amp); };
  // With amplitude 0.5 and then 0.25, the block true peak holds the larger value.
  ASSERT_TRUE(a.analyse(src.next(at(0.5)), kNone, Standard::bs1770).ok());
  ASSERT_TRUE(a.analyse(src.next(at(0.25)), kNone, Standard::bs1770).ok());
  EXPECT_NEAR(a.block_true_peaks()[0], 0.5, 0.01);
  auto m = measure(a);
  ASSERT_TRUE(m);
  // measure takes the accumulated block true peaks and zeroes them for each channel.
  EXPECT_EQ(a.block_true_peaks(), (std::vector<double>{0.0, 0.0}));
  // The next measurement covers only what came after the previous one,
  // except that the interpolator's group delay (six input samples) carries
  // the previous slice's tail into the first outputs.
  const auto lin = [](const std::optional<double>& dbv) { return std::pow(10.0, dbv.value() / 20); };
  ASSERT_TRUE(a.analyse(src.next(at(0.125)), kNone, Standard::bs1770).ok());
  const auto tail = measure(a);
  // The peak is above 0.125 because the 0.25 slice's tail carries over, and below 0.25 because
  // only part of it does.
  EXPECT_GT(lin(tail->block_true_peak_dbtp[1]), 0.13);
  EXPECT_LT(lin(tail->block_true_peak_dbtp[1]), 0.25);
  ASSERT_TRUE(a.analyse(src.next(at(0.125)), kNone, Standard::bs1770).ok());
  const auto next = measure(a);
  // Once a whole 0.125 slice follows another, the block peak is 0.125. sample_peak_dbfs still
  // shows 0.5 from the first slice, so measure does not reset it.
  EXPECT_NEAR(lin(next->block_true_peak_dbtp[1]), 0.125, 0.001);
  EXPECT_NEAR(lin(next->sample_peak_dbfs[1]), 0.5, 0.001);
  EXPECT_GE(next->true_peak_dbtp[1].value(), next->sample_peak_dbfs[1].value());
}

}  // namespace
}  // namespace tonvik::dsp
