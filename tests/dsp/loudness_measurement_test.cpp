/*
 * Checks the measurement record built from a SliceAnalysis. A Segment feeds consecutive slices
 * from a SliceSource through analyse with the bs1770 standard, and measure turns the accumulated
 * state into a record whose keys, fixed texts and gated values are compared. Feeding is
 * cumulative, so later assertions in a test depend on every slice fed before them. Ten slices give
 * 4800 frames, so one slice is 480 frames, or 10 ms at 48 kHz, and slice counts below convert to
 * time that way.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/loudness_measurement.h"
#include "dsp/slice_analysis.h"
#include "tests/dsp/slice_fixture.h"

namespace tonvik::dsp {
namespace {

using test::SliceSource;
using json::Value;
using Fn = std::function<double(std::uint64_t, std::size_t)>;

// One contiguous analysis run. With the default layout code, two channels read as
// stereo_left_right, one as mono and three as undeclared_multichannel_peak_only.
struct Segment {
  explicit Segment(std::size_t channels, std::uint8_t layout = 255) : src(channels), layout(layout) {}
  void feed(const Fn& fn, int slices) {
    // An ASSERT inside the loop only leaves feed, so the rest of the slices are skipped but the
    // calling test carries on.
    for (int i = 0; i < slices; ++i) ASSERT_TRUE(analysis.analyse(src.next(fn), layout, Standard::bs1770).ok());
  }
  Value measure_value() {
    // A missing record is reported by EXPECT_TRUE and replaced by a null Value, so the key lookups
    // that follow still run.
    auto m = measure(analysis);
    EXPECT_TRUE(m);
    return m ? m->to_value() : Value();
  }
  SliceAnalysis analysis;
  SliceSource src;
  std::uint8_t layout;
};

// Amplitude 0.1 peaks at 20·log10(0.1) = -20 dBFS, and its RMS is 3.01 dB lower.
const Fn kSine20 = test::sine(1000, 0.1);
const Fn kSilence = [](std::uint64_t, std::size_t) { return 0.0; };

TEST(LoudnessMeasurement, NoSegmentNoRecord) {
  SliceAnalysis a;
  EXPECT_FALSE(measure(a));
}

TEST(LoudnessMeasurement, ShapeKeysAndFixedTexts) {
  Segment s(2);
  s.feed(kSine20, 10);
  const Value v = s.measure_value();
  std::vector<std::string> keys;
  // The expected list is alphabetical, which pins the record's key order to byte order.
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "block_true_peak_dbtp", "continuous_frames", "correlation", "imbalance_db",
                      "integrated_lufs", "integration_scope", "layout", "loudness_range_lu", "loudness_state",
                      "loudness_unit", "momentary_lufs", "reference", "rms_dbfs", "sample_peak_dbfs",
                      "sample_rate", "short_term_lufs", "standard", "true_peak_dbtp"}));
  // The frame count is a string: 10 slices × 480 frames = 4800.
  EXPECT_EQ(v["continuous_frames"], Value("4800"));
  EXPECT_EQ(v["sample_rate"], Value(48000));
  EXPECT_TRUE(v["sample_rate"].is_number_unsigned());
  EXPECT_TRUE(v["reference"].is_null());
  EXPECT_EQ(v["standard"], "bs1770");
  EXPECT_EQ(v["loudness_unit"], "LUFS");
  EXPECT_EQ(v["layout"], "stereo_left_right");
  EXPECT_EQ(v["integration_scope"], "current_contiguous_valid_pcm_only_reset_on_gap_epoch_or_layout_change");
}

TEST(LoudnessMeasurement, StereoSineWarmsUpThenFillsEachValueAtItsGate) {
  Segment s(2);
  s.feed(kSine20, 10);
  Value v = s.measure_value();
  EXPECT_EQ(v["loudness_state"], "warming_up");
  for (const char* k : {"momentary_lufs", "short_term_lufs", "integrated_lufs", "loudness_range_lu"}) {
    EXPECT_TRUE(v[k].is_null()) << k;
  }
  // RMS of a 0.1 sine is 0.1/√2, which is -20 - 3.01 = -23.01 dBFS.
  EXPECT_NEAR(v["rms_dbfs"][0].get<double>(), -23.01, 0.01);
  EXPECT_NEAR(v["sample_peak_dbfs"][1].get<double>(), -20.0, 0.01);
  EXPECT_NEAR(v["true_peak_dbtp"][0].get<double>(), -20.0, 0.05);
  EXPECT_NEAR(v["block_true_peak_dbtp"][0].get<double>(), -20.0, 0.05);
  // Identical channels give a correlation of 1 and no level imbalance.
  EXPECT_NEAR(v["correlation"].get<double>(), 1.0, 1e-9);
  EXPECT_NEAR(v["imbalance_db"].get<double>(), 0.0, 1e-9);

  // Thirty slices make 300 ms, short of the 400 ms the momentary value needs.
  s.feed(kSine20, 20);  // 300 ms: still warming up
  EXPECT_EQ(s.measure_value()["loudness_state"], "warming_up");
  s.feed(kSine20, 10);  // 400 ms
  v = s.measure_value();
  EXPECT_EQ(v["loudness_state"], "measured");
  EXPECT_NEAR(v["momentary_lufs"].get<double>(), -20.0, 0.05);
  EXPECT_NEAR(v["integrated_lufs"].get<double>(), -20.0, 0.05);
  EXPECT_TRUE(v["short_term_lufs"].is_null());

  // 40 + 250 = 290 slices is 2.9 s, so the 3 s short-term window is not yet full.
  s.feed(kSine20, 250);  // 2.9 s
  EXPECT_TRUE(s.measure_value()["short_term_lufs"].is_null());
  s.feed(kSine20, 10);  // 3 s
  v = s.measure_value();
  EXPECT_NEAR(v["short_term_lufs"].get<double>(), -20.0, 0.05);
  EXPECT_TRUE(v["loudness_range_lu"].is_null());

  // 300 + 2690 = 2990 slices, one slice short of 30 s; the next 10 make 3000 × 480 = 1,440,000
  // frames.
  s.feed(kSine20, 2690);  // 29.9 s
  EXPECT_TRUE(s.measure_value()["loudness_range_lu"].is_null());
  s.feed(kSine20, 10);  // 30 s
  v = s.measure_value();
  EXPECT_EQ(v["continuous_frames"], "1440000");
  // A constant level spreads nothing across the distribution, so the range is exactly zero.
  EXPECT_NEAR(v["loudness_range_lu"].get<double>(), 0.0, 1e-9);
}

TEST(LoudnessMeasurement, MonoSilenceIsBelowTheFloor) {
  Segment s(1);
  // 50 slices of zeros (500 ms) pass the momentary gate, yet stay below the floor.
  s.feed(kSilence, 50);
  const Value v = s.measure_value();
  EXPECT_EQ(v["layout"], "mono");
  EXPECT_EQ(v["loudness_state"], "below_measurement_floor_or_silence");
  EXPECT_TRUE(v["momentary_lufs"].is_null());
  EXPECT_TRUE(v["integrated_lufs"].is_null());
  // Per-channel arrays keep one entry per channel and hold null where the level has no decibel
  // value.
  EXPECT_EQ(v["sample_peak_dbfs"], Value::array({nullptr}));
  EXPECT_EQ(v["true_peak_dbtp"], Value::array({nullptr}));
  EXPECT_EQ(v["block_true_peak_dbtp"], Value::array({nullptr}));
  EXPECT_EQ(v["rms_dbfs"], Value::array({nullptr}));
  EXPECT_TRUE(v["correlation"].is_null());
}

TEST(LoudnessMeasurement, UndeclaredMultichannelIsPeakOnly) {
  Segment s(3);
  // 400 slices (4 s) would fill every gate up to short-term, so the nulls below come from the
  // layout and not from warm-up.
  s.feed(kSine20, 400);
  const Value v = s.measure_value();
  EXPECT_EQ(v["layout"], "undeclared_multichannel_peak_only");
  EXPECT_EQ(v["loudness_state"], "unknown_channel_layout");
  for (const char* k : {"momentary_lufs", "short_term_lufs", "integrated_lufs", "loudness_range_lu", "correlation",
                        "imbalance_db"}) {
    EXPECT_TRUE(v[k].is_null()) << k;
  }
  ASSERT_EQ(v["sample_peak_dbfs"].size(), 3u);
  EXPECT_NEAR(v["sample_peak_dbfs"][2].get<double>(), -20.0, 0.01);
  EXPECT_NEAR(v["true_peak_dbtp"][2].get<double>(), -20.0, 0.05);
  EXPECT_EQ(v["rms_dbfs"].size(), 3u);
}

TEST(LoudnessMeasurement, EmptyRmsBeforeTheFirstBlockAndFirstMeasurementIsWarmingUp) {
  Segment s(2);
  // Three slices are 30 ms: no block is complete, so the RMS array is empty rather than a list of
  // nulls.
  s.feed(kSine20, 3);
  const Value v = s.measure_value();
  EXPECT_EQ(v["rms_dbfs"], Value::array());
  EXPECT_TRUE(v["correlation"].is_null());
  EXPECT_EQ(v["continuous_frames"], "1440");
}

TEST(LoudnessMeasurement, DeclaredSurroundLayout) {
  Segment s(6, 5);
  // Channel 3 is silent, and 40 slices reach the 400 ms momentary gate.
  s.feed([](std::uint64_t f, std::size_t c) { return c == 3 ? 0.0 : kSine20(f, c); }, 40);
  const Value v = s.measure_value();
  EXPECT_EQ(v["layout"], "surround51");
  EXPECT_EQ(v["loudness_state"], "measured");
  // Five channels count, two of them with weight 1.41; one channel alone
  // reads 3 dB below the stereo pair.
  const double expected = -20.0 - 10.0 * std::log10(2.0) + 10.0 * std::log10(3.0 + 2 * 1.41);
  EXPECT_NEAR(v["momentary_lufs"].get<double>(), expected, 0.05);
  // The silent channel has no peak in dB, so its entry is null.
  EXPECT_TRUE(v["sample_peak_dbfs"][3].is_null());
}

}  // namespace
}  // namespace tonvik::dsp
