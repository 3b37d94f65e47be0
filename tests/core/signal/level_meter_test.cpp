/*
 * Checks rolling_level, which fills a status record's per-channel RMS and peak in dBFS and a
 * channel-0 waveform from the last up to 256 frames ending with packet n. A direct reference
 * computation from sample serves as ground truth, compared with exact equality. The plan-based
 * twin in sample_plan must give identical lists for several recipes and packets.
 */
#include "core/signal/level_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/signal/signal.h"

namespace tonvik {
namespace {

// Any status record with the three lists.
struct FakeSnapshot {
  // Non-empty starting lists show that rolling_level replaces, rather than appends to, each list.
  std::vector<double> rms_dbfs{1.0, 2.0};
  std::vector<double> peak_dbfs{3.0};
  std::vector<double> waveform{4.0, 5.0, 6.0};
};

// The meter written out from `sample` directly.
FakeSnapshot reference(const Profile& p, std::uint64_t first, std::uint64_t end) {
  FakeSnapshot s;
  s.rms_dbfs.clear();
  s.peak_dbfs.clear();
  s.waveform.clear();
  // Samples are scaled by 2^15 or 2^23, and levels are floored at 1e-6, which is −120 dBFS.
  const double divisor = p.format == "L16" ? 32768.0 : 8388608.0;
  for (std::uint64_t c = 0; c < p.channels; ++c) {
    double peak = 0, energy = 0;
    for (std::uint64_t f = first; f < end; ++f) {
      const double v = sample(p, f, c) / divisor;
      peak = std::max(peak, std::abs(v));
      energy += v * v;
      // Waveform points are channel-0 frames whose absolute index is a multiple of 4, not every
      // fourth frame from the window start.
      if (c == 0 && f % 4 == 0) s.waveform.push_back(v);
    }
    s.rms_dbfs.push_back(20.0 * std::log10(std::max(std::sqrt(energy / static_cast<double>(end - first)), 1e-6)));
    s.peak_dbfs.push_back(20.0 * std::log10(std::max(peak, 1e-6)));
  }
  return s;
}

void expect_same(const FakeSnapshot& a, const FakeSnapshot& b) {
  EXPECT_EQ(a.rms_dbfs, b.rms_dbfs);
  EXPECT_EQ(a.peak_dbfs, b.peak_dbfs);
  EXPECT_EQ(a.waveform, b.waveform);
}

TEST(RollingLevel, WindowEndsWithThePacketAndHoldsAtMost256Frames) {
  Profile p = Profile::default_profile();  // L24, 2 channels, 48 frames, tone at -18
  struct Case { std::uint64_t frames, n, first, end; std::size_t points; };
  // The window ends at frames × (n + 1) and starts 256 frames earlier, clamped at 0: packet 42 of
  // 6 frames ends at 258, starts at 2 and yields the 64 points 4, 8, …, 256.
  const Case cases[] = {
      {48, 0, 0, 48, 12},      // packet 0: frames 0..47
      {48, 10, 272, 528, 64},  // packet 10: frames 272..527
      {48, 4, 0, 240, 60},
      {6, 5, 0, 36, 9},
      {6, 42, 2, 258, 64},     // a window that starts off a multiple of 4
      {12, 21, 8, 264, 64},
  };
  for (const Case& c : cases) {
    p.frames = c.frames;
    FakeSnapshot s;
    rolling_level(p, c.n, s);
    expect_same(s, reference(p, c.first, c.end));
    EXPECT_EQ(s.rms_dbfs.size(), 2u);
    EXPECT_EQ(s.waveform.size(), c.points) << c.frames << " " << c.n;
  }
}

TEST(RollingLevel, ReadsTheToneLevelAndSilence) {
  Profile p = Profile::default_profile();
  FakeSnapshot s;
  // Default 48-frame packets last 1 ms each, so packet 10 ends at frame 528 in the steady tone,
  // and a sine's RMS sits about 3.01 dB below its peak.
  rolling_level(p, 10, s);
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_NEAR(s.peak_dbfs[c], -18.0, 0.01);
    EXPECT_NEAR(s.rms_dbfs[c], -18.0 - 10.0 * std::log10(2.0), 0.01);  // 256 frames = 5 whole cycles
  }
  p.recipe = "silence";
  p.duration_ms = 16000;
  // The silence recipe's 12000 ms stimulus covers packets 0 through 11999, whose levels sit at the
  // −120 dBFS floor.
  for (std::uint64_t n : {0ul, 100ul, 11999ul}) {
    rolling_level(p, n, s);
    EXPECT_EQ(s.rms_dbfs, (std::vector<double>{-120.0, -120.0}));
    EXPECT_EQ(s.peak_dbfs, (std::vector<double>{-120.0, -120.0}));
    EXPECT_TRUE(std::all_of(s.waveform.begin(), s.waveform.end(), [](double v) { return v == 0.0; }));
  }
  rolling_level(p, 12010, s);  // recovered
  EXPECT_NEAR(s.peak_dbfs[1], -18.0, 0.01);
}

TEST(RollingLevel, DividesByAPowerOfTwoNotFullScale) {
  Profile p = Profile::default_profile();
  p.format = "L16";
  p.recipe = "true-peak";
  FakeSnapshot s;
  rolling_level(p, 3, s);
  // Exact equality checks that the divisor is 32768, not 32767.
  EXPECT_EQ(s.peak_dbfs[0], 20.0 * std::log10(26214.0 / 32768.0));
  EXPECT_EQ(s.rms_dbfs[1], 20.0 * std::log10(26214.0 / 32768.0));
  EXPECT_EQ(s.waveform.front(), 26214.0 / 32768.0);
}

TEST(RollingLevel, PlanTwinGivesTheSameLists) {
  for (const char* recipe : {"tone", "imbalance", "repeated-audio", "channel-id", "loudness-low"}) {
    Profile p = Profile::default_profile();
    p.recipe = recipe;
    p.seed = 77;
    const SignalPlan plan = sample_plan::signal_plan(p);
    for (std::uint64_t n : {0ul, 5ul, 999ul, 10000ul, 20000ul}) {
      FakeSnapshot a, b;
      rolling_level(p, n, a);
      sample_plan::rolling_level(p, n, b, plan);
      expect_same(a, b);
      // The window start is clamped at 0 while end < 256, matching the rule rolling_level keeps.
      const std::uint64_t end = p.frames * (n + 1);
      expect_same(a, reference(p, end < 256 ? 0 : end - 256, end));
    }
  }
}

}  // namespace
}  // namespace tonvik
