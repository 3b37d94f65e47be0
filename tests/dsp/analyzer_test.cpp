#include <gtest/gtest.h>

#include "dsp/analyzer.h"
#include "dsp/wiped_bytes.h"
#include "tests/dsp/pcm_fixture.h"

namespace tonvik::dsp {
namespace {

using json::Value;

Analyzer make(std::uint64_t channels = 2, std::optional<std::string_view> layout = std::nullopt) {
  auto a = Analyzer::create(channels, layout);
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error());
  return std::move(a).value();
}

// Pushes `packets` packets of `frames` frames of the default tone from `first`.
void push_tone(Analyzer& a, std::uint64_t first, std::uint64_t packets, std::uint64_t frames = 48,
               std::size_t channels = 2, bool l16 = false) {
  for (std::uint64_t p = 0; p < packets; ++p) {
    const auto pcm = test::tone_pcm(first + p * frames, frames, channels, -18.0, l16);
    const Status s = a.push(first + p * frames, pcm);
    ASSERT_TRUE(s.ok()) << s.error();
  }
}

TEST(Analyzer, CreationChecks) {
  EXPECT_EQ(Analyzer::create(0, std::nullopt).error(), "DSP channel bound1..8");
  EXPECT_EQ(Analyzer::create(9, std::nullopt).error(), "DSP channel bound1..8");
  EXPECT_EQ(Analyzer::create(9, "stereo").error(), "DSP channel bound1..8");  // channels first
  EXPECT_EQ(Analyzer::create(2, "surround51").error(), "Declared layout channel count mismatch");
  EXPECT_EQ(Analyzer::create(2, "stereo").error(),
            "unknown variant `stereo`, expected one of `mono`, `stereo_left_right`, `lcr`, `quad`, `surround50`, "
            "`surround51`, `surround71`");
  EXPECT_TRUE(Analyzer::create(8, "surround71").ok());
  EXPECT_TRUE(Analyzer::create(1, "mono").ok());
  EXPECT_TRUE(Analyzer::create(5, std::nullopt).ok());
}

TEST(Analyzer, FreshStatus) {
  const auto s = make().status();
  EXPECT_EQ(s.measurement, nullptr);
  EXPECT_EQ(s.repeated, nullptr);
  EXPECT_EQ(s.measurement_frame_end + s.processed_frames + s.pending_partial_frames + s.discarded_partial_frames +
                s.continuity_resets,
            0u);
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(s.finished);
  EXPECT_EQ(s.scope, kAnalysisScope);
  EXPECT_EQ(kAnalysisScope.size(), 208u);

  const Value v = s.to_value();
  EXPECT_EQ(v, Value::parse(R"({"measurement":null,"repeated":null,"measurement_frame_end":0,
      "processed_frames":0,"pending_partial_frames":0,"discarded_partial_frames":0,"continuity_resets":0,
      "error":null,"finished":false,"scope":")" + std::string(kAnalysisScope) + "\"}"));
  // As a value tree the keys come out in byte order.
  EXPECT_EQ(v.dump().substr(0, 40), R"({"continuity_resets":0,"discarded_partia)");
  // The empty status of a run without verification.
  EXPECT_EQ(AnalysisStatus{}.to_value()["scope"], "");
  EXPECT_EQ(AnalysisStatus::kFieldOrder.front(), "measurement");
  EXPECT_EQ(AnalysisStatus::kFieldOrder.back(), "scope");
}

TEST(Analyzer, CarrierChecksChangeNothing) {
  auto a = make(2);
  push_tone(a, 0, 3);
  const auto before = a.status();
  const std::vector<std::uint8_t> bad_len(2 * 3 * 10 + 1);
  const std::vector<std::uint8_t> too_long(2 * 3 * 49);
  for (const auto& pcm : {std::vector<std::uint8_t>{}, bad_len, too_long}) {
    const Status s = a.push(144, pcm);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Invalid bounded DSP packet carrier");
  }
  // Not even the expected frame moved: the next packet continues.
  push_tone(a, 144, 1);
  EXPECT_EQ(a.status().continuity_resets, 0u);
  EXPECT_EQ(before.pending_partial_frames, 144u);
  EXPECT_EQ(a.status().pending_partial_frames, 192u);
}

TEST(Analyzer, PublishesEveryHundredMilliseconds) {
  auto a = make(2);
  push_tone(a, 1000, 99);
  auto s = a.status();
  EXPECT_EQ(s.measurement, nullptr);
  EXPECT_EQ(s.processed_frames, 4320u);
  EXPECT_EQ(s.pending_partial_frames, 432u);
  push_tone(a, 1000 + 99 * 48, 1);
  s = a.status();
  EXPECT_EQ(s.processed_frames, 4800u);
  EXPECT_EQ(s.pending_partial_frames, 0u);
  EXPECT_EQ(s.measurement_frame_end, 5800u);
  ASSERT_NE(s.measurement, nullptr);
  ASSERT_NE(s.repeated, nullptr);
  EXPECT_EQ((*s.measurement)["continuous_frames"], "4800");
  EXPECT_EQ((*s.measurement)["loudness_state"], "warming_up");
  EXPECT_EQ((*s.repeated)["observed_windows"], "1");
  // Copies share the published objects.
  const auto copy = s;
  EXPECT_EQ(copy.measurement.get(), s.measurement.get());
  EXPECT_EQ(copy, s);
  // The objects change only at the next 100 ms boundary.
  push_tone(a, 5800, 50);
  EXPECT_EQ(a.status().measurement.get(), s.measurement.get());
}

TEST(Analyzer, TonesAreMeasuredAndExcludedFromRepeatDetection) {
  auto a = make(2);
  push_tone(a, 0, 1000);  // 1 s
  const auto s = a.status();
  EXPECT_EQ((*s.measurement)["loudness_state"], "measured");
  // 937.5 Hz at -18 dBFS in both channels: about -18 LUFS (the K-weighting
  // is slightly below unity at this frequency).
  EXPECT_NEAR((*s.measurement)["momentary_lufs"].get<double>(), -18.1, 0.1);
  EXPECT_EQ((*s.repeated)["status"], "excluded_silence_dc_or_tone_like");
}

TEST(Analyzer, SixteenBitToneIsNotToneLike) {
  // A 16-bit stream's tone arrives as 24-bit samples with 16-bit noise: it is
  // not tone-like, so its four-window repetition reaches the detector and
  // fills the candidate budget.
  auto a = make(2);
  push_tone(a, 0, 6000, 48, 2, /*l16=*/true);  // 6 s
  EXPECT_EQ((*a.status().repeated)["status"], "limited_candidate_coverage");
}

TEST(Analyzer, ContinuityGapRestartsTheEpoch) {
  auto a = make(2);
  push_tone(a, 0, 1000);   // one second: measured
  EXPECT_EQ((*a.status().measurement)["loudness_state"], "measured");
  push_tone(a, 48000, 3);  // 144 frames pending
  auto s = a.status();
  ASSERT_NE(s.measurement, nullptr);
  EXPECT_EQ(s.pending_partial_frames, 144u);
  // Skip ahead: the pending frames are discarded.
  push_tone(a, 100000, 1);
  s = a.status();
  EXPECT_EQ(s.discarded_partial_frames, 144u);
  EXPECT_EQ(s.continuity_resets, 1u);
  EXPECT_EQ(s.measurement, nullptr);
  EXPECT_EQ(s.repeated, nullptr);
  EXPECT_EQ(s.measurement_frame_end, 0u);
  EXPECT_EQ(s.pending_partial_frames, 48u);
  EXPECT_EQ(s.processed_frames, 48000u);
  push_tone(a, 100048, 98);  // 4752 frames of the new epoch
  EXPECT_EQ(a.status().measurement, nullptr);
  push_tone(a, 100000 + 99 * 48, 1);
  s = a.status();
  ASSERT_NE(s.measurement, nullptr);
  // The gates start again: the new segment is warming up.
  EXPECT_EQ((*s.measurement)["continuous_frames"], "4800");
  EXPECT_EQ((*s.measurement)["loudness_state"], "warming_up");
  EXPECT_TRUE((*s.measurement)["momentary_lufs"].is_null());
  EXPECT_EQ((*s.repeated)["observed_windows"], "1");
  EXPECT_EQ((*s.repeated)["retained_windows"], 1);
  EXPECT_EQ(s.measurement_frame_end, 104800u);

  // The same first frame again counts as a gap, and so does an earlier one.
  push_tone(a, 104800, 1);
  push_tone(a, 104800, 1);
  EXPECT_EQ(a.status().continuity_resets, 2u);
  push_tone(a, 100, 1);
  EXPECT_EQ(a.status().continuity_resets, 3u);
  EXPECT_EQ(a.status().discarded_partial_frames, 144u + 48 + 48);
}

TEST(Analyzer, FinishDiscardsThePartialSlice) {
  auto a = make(1, "mono");
  push_tone(a, 0, 100, 48, 1);
  push_tone(a, 4800, 2, 48, 1);
  push_tone(a, 4896, 1, 4, 1);
  const auto before = a.status();
  EXPECT_EQ(before.pending_partial_frames, 100u);
  const auto s = a.finish();
  EXPECT_EQ(s.discarded_partial_frames, 100u);
  EXPECT_EQ(s.pending_partial_frames, 0u);
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.measurement.get(), before.measurement.get());
  EXPECT_EQ(a.status(), s);
}

TEST(Analyzer, OddPacketSizesCutTheSameSlices) {
  auto even = make(2);
  auto odd = make(2);
  push_tone(even, 0, 200);
  std::uint64_t f = 0;
  for (std::uint64_t n = 1; f < 9600; n = n % 48 + 1) {
    const std::uint64_t take = std::min<std::uint64_t>(n, 9600 - f);
    push_tone(odd, f, 1, take);
    f += take;
  }
  EXPECT_EQ(*even.status().measurement, *odd.status().measurement);
  EXPECT_EQ(*even.status().repeated, *odd.status().repeated);
}

TEST(WipedBytes, ReleasedBytesAreZeroed) {
  WipedBytes b(16);
  const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  b.append(data);
  const std::uint8_t* raw = b.data();
  b.truncate(3);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(raw[2], 3);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(raw[i], 0) << i;
  b.clear();
  EXPECT_EQ(raw[0], 0);
  b.append(data);
  WipedBytes other(4);
  other = std::move(b);  // the target's old contents go first
  EXPECT_EQ(other.size(), 8u);
  EXPECT_THROW(other.append(std::span<const std::uint8_t>(data, 16 - 8 + 1)), std::length_error);
}

}  // namespace
}  // namespace tonvik::dsp
