/*
 * Tests the single-run sample function and its helpers. The tone table and round_sample are pinned
 * to std::round of exact formulas. Each recipe is then checked over time against a plain "tone"
 * profile of the same format, channels, level and seed, both inside its window and after it.
 * Window edges are written with ms(), at 48 frames per millisecond.
 */
#include "core/signal/signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/base/decibel.h"

namespace tonvik {
namespace {

// The defaults give 24-bit stereo at -18 dBFS with seed 0. Every other field, frames included,
// comes from the default profile.
Profile make(std::string recipe, std::string format = "L24", std::uint64_t channels = 2, double level = -18.0,
             std::uint32_t seed = 0) {
  Profile p = Profile::default_profile();
  p.recipe = std::move(recipe);
  p.format = std::move(format);
  p.channels = channels;
  p.level_dbfs = level;
  p.seed = seed;
  return p;
}

// ms(3000) = 144000, ms(8000) = 384000 and ms(12000) = 576000 frames.
constexpr std::uint64_t ms(std::uint64_t v) { return v * 48; }

// Entry 64 is the quarter-cycle peak and entry 192 the trough, which the tone tests below rely on.
TEST(ToneTable, IsOneSineCycleAtAmplitude30000) {
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(kToneTable[i], std::round(30000.0 * std::sin(2.0 * M_PI * i / 256.0))) << "entry " << i;
  }
  EXPECT_EQ(kToneTable[1], 736);
  EXPECT_EQ(kToneTable[2], 1472);
  EXPECT_EQ(kToneTable[3], 2207);
  EXPECT_EQ(kToneTable[64], 30000);
  EXPECT_EQ(kToneTable[192], -30000);
}

// The expected value is std::round, which rounds halves away from zero, clamped to the int32
// range. 0.49999999999999994 is the largest double below one half and must give 0, even though
// adding 0.5 to it in double arithmetic already yields 1.0.
TEST(RoundSample, HalvesAwayFromZeroAndSaturates) {
  const double cases[] = {0.0,     -0.0,       0.5,        -0.5,        1.5,          -1.5,        2.5,
                          -2.5,    0.49999999999999994,    -0.49999999999999994,     8388606.5,   -8388606.5,
                          8388607.0039, -8388607.0039,     4503599627370495.5,       2147483646.5, 2147483647.0,
                          -2147483648.0, -2147483647.5,    1e300,       -1e300,       26214.2,     -26213.6};
  for (double y : cases) {
    const double r = std::round(y);
    // The lower bound is written -2147483647 - 1 because 2147483648 does not fit in int.
    // 2147483646.5 rounds to 2147483647 and stays there, while 1e300 saturates to it.
    const std::int32_t expected = r > 2147483647.0 ? 2147483647 : r < -2147483648.0 ? -2147483647 - 1 : static_cast<std::int32_t>(r);
    EXPECT_EQ(detail::round_sample(y), expected) << y;
  }
  // Infinities saturate and NaN gives 0.
  EXPECT_EQ(detail::round_sample(std::numeric_limits<double>::infinity()), 2147483647);
  EXPECT_EQ(detail::round_sample(-std::numeric_limits<double>::infinity()), -2147483647 - 1);
  EXPECT_EQ(detail::round_sample(std::nan("")), 0);
  // Each fraction is the table entry over 30000, so entry 64 is exactly 1.0 and entry 192 is -1.0.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(detail::kToneFractions[i], kToneTable[i] / 30000.0);
}

TEST(Sample, ToneFollowsTableIndexOfChannelFrameAndSeed) {
  const Profile p = make("tone");
  const double g = db_to_gain(-18.0);
  // Frame 64 on channel 0 reads entry 5 × 64 mod 256 = 64, the peak. The sample is therefore the
  // -18 dB gain times 8388607, rounded to 1056063.
  EXPECT_EQ(sample(p, 64, 0), std::lround(g * 8388607));
  EXPECT_EQ(sample(p, 64, 0), 1056063);
  EXPECT_EQ(sample(p, 0, 0), 0);
  // Channel 1 is 29 table steps ahead; the seed shifts every channel.
  EXPECT_EQ(sample(p, 0, 1), std::lround(kToneTable[29] / 30000.0 * g * 8388607));
  EXPECT_EQ(sample(make("tone", "L24", 2, -18.0, 7), 0, 0), std::lround(kToneTable[7] / 30000.0 * g * 8388607));
  // 5 steps per frame: the table repeats every 256 frames (937.5 Hz).
  for (std::uint64_t f = 0; f < 300; ++f) EXPECT_EQ(sample(p, f, 1), sample(p, f + 256, 1));
  // L16 scales to 2^15 - 1; full scale reaches it exactly.
  EXPECT_EQ(sample(make("tone", "L16", 2, 0.0), 64, 0), 32767);
  // Frame 192 reads entry 5 × 192 mod 256 = 192, the trough.
  EXPECT_EQ(sample(make("tone", "L16", 2, 0.0), 192, 0), -32767);
  EXPECT_EQ(sample(make("tone", "AM824", 2, 0.0), 64, 0), 8388607);
  // Text outside the table behaves as "tone".
  for (std::uint64_t f : {0ul, 1ul, 64ul, 1000ul}) EXPECT_EQ(sample(make("no-such-recipe"), f, 1), sample(p, f, 1));
}

// For the first 3 s the output alternates two frames at +26214 and two at -26214, whatever the
// level. That is a 4-frame period at 48 kHz, and 26214 is round(0.8 × 32767). From frame 144000 on
// the output is the tone.
TEST(Sample, TruePeakIsA12kHzSquareThenTone) {
  for (double level : {-90.0, -18.0, 0.0}) {
    const Profile p = make("true-peak", "L16", 2, level);
    const Profile tone = make("tone", "L16", 2, level);
    const int expected[] = {26214, 26214, -26214, -26214, 26214, 26214, -26214, -26214};
    for (int f = 0; f < 8; ++f) {
      EXPECT_EQ(sample(p, f, 0), expected[f]);
      EXPECT_EQ(sample(p, f, 1), expected[f]);
    }
    EXPECT_EQ(sample(p, ms(3000) - 1, 0), -26214);  // frame 143999: bit 1 set
    for (std::uint64_t f = ms(3000); f < ms(3000) + 64; ++f) EXPECT_EQ(sample(p, f, 1), sample(tone, f, 1));
  }
  EXPECT_EQ(sample(make("true-peak", "L24"), 0, 0), 6710886);  // round(0.8 x 8388607)
}

// Each case is read from a 4-channel profile in both L24 and L16. Frame 5000 lies in the second
// 100 ms block (4800 to 9599), 101000 is the same point 96000 frames (2 s) later, and 700000 is
// past the 576000-frame window.
TEST(Sample, NoiseProgrammeValues) {
  // Values from an independent implementation of the programme.
  struct Case { std::uint32_t seed; double level; std::uint64_t frame, channel; int l24, l16; };
  const Case cases[] = {
      {1, -18.0, 0, 0, 862485, 3369},
      {1, -18.0, 5000, 1, -42516, -166},           // odd 100 ms block: quarter gain
      {1, -18.0, 96000 + 5000, 1, -42516, -166},   // repeated two seconds later
      {1, -18.0, 700000, 0, -193372, -755},        // after the window: not reduced
      {12345, -3.5, 4799, 3, -4643837, -18139},
      {12345, -3.5, 4800, 3, 904701, 3534},
      // The hash gives 0x80000000 here, so n is just below -1: the value stays
      // at negative full scale, within the sample width.
      {0xe8d54490u, 0.0, 0, 0, -8388607, -32767},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sample(make("repeated-audio", "L24", 4, c.level, c.seed), c.frame, c.channel), c.l24) << c.frame;
    EXPECT_EQ(sample(make("repeated-audio", "L16", 4, c.level, c.seed), c.frame, c.channel), c.l16) << c.frame;
  }
}

TEST(Sample, RepeatedAudioRepeatsEveryTwoSecondsForTwelveSeconds) {
  const Profile p = make("repeated-audio", "L24", 2, -18.0, 99);
  // Frame f must equal frame f + 96000. The last listed frame, 479999, pairs with 575999, the
  // final frame inside the 12 s window.
  for (std::uint64_t f : {0ul, 4799ul, 4800ul, 95999ul, 300000ul, ms(12000) - 96000 - 1}) {
    for (std::uint64_t c = 0; c < 2; ++c) EXPECT_EQ(sample(p, f, c), sample(p, f + 96000, c)) << f;
  }
  // Once past the window the programme no longer repeats.
  int equal = 0;
  // Past the window, at most 4 of 1000 frames may match the frame 2 s earlier.
  for (std::uint64_t f = ms(12000); f < ms(12000) + 1000; ++f) equal += sample(p, f, 0) == sample(p, f - 96000, 0);
  EXPECT_LT(equal, 5);
  // Not a tone: the channels differ and the level alternates in 100 ms blocks.
  double loud = 0, quiet = 0;
  for (std::uint64_t f = 0; f < 4800; ++f) loud += std::abs(sample(p, f, 0));
  for (std::uint64_t f = 4800; f < 9600; ++f) quiet += std::abs(sample(p, f, 0));
  // The mean magnitude of the second 100 ms block over that of the first must be the quarter gain,
  // within 0.02.
  EXPECT_NEAR(quiet / loud, 0.25, 0.02);
}

TEST(Sample, MissingChannelSilencesTheLastChannelForEightSeconds) {
  const Profile p = make("missing-channel");
  const Profile tone = make("tone");
  // Up to frame 383999, channel 1 (the last of two) is silent while channel 0 plays unchanged
  // tone.
  for (std::uint64_t f : {0ul, 64ul, 100ul, ms(8000) - 1}) {
    EXPECT_EQ(sample(p, f, 1), 0);
    EXPECT_EQ(sample(p, f, 0), sample(tone, f, 0));
  }
  for (std::uint64_t f = ms(8000); f < ms(8000) + 256; ++f) {
    EXPECT_EQ(sample(p, f, 0), sample(tone, f, 0));
    EXPECT_EQ(sample(p, f, 1), sample(tone, f, 1));
  }
}

TEST(Sample, PhaseInversionNegatesOddChannelsInPhase) {
  const Profile p = make("phase-inversion", "L24", 2, -18.0, 3);
  const Profile tone = make("tone", "L24", 2, -18.0, 3);
  for (std::uint64_t f = 0; f < 512; ++f) {
    // Channel 1 is the exact negative of channel 0, so during the 8 s window it drops its own
    // 29-step phase offset. Afterwards it is ordinary tone again.
    EXPECT_EQ(sample(p, f, 1), -sample(p, f, 0));
    EXPECT_EQ(sample(p, f, 0), sample(tone, f, 0));
  }
  EXPECT_EQ(sample(p, ms(8000) - 64, 1), -sample(p, ms(8000) - 64, 0));
  for (std::uint64_t f = ms(8000); f < ms(8000) + 256; ++f) EXPECT_EQ(sample(p, f, 1), sample(tone, f, 1));
  // Four channels: second and fourth inverted.
  const Profile quad = make("phase-inversion", "L24", 4);
  // Even channels follow channel 0 and odd ones are its negative.
  EXPECT_EQ(sample(quad, 64, 2), sample(quad, 64, 0));
  EXPECT_EQ(sample(quad, 64, 3), -sample(quad, 64, 0));
}

TEST(Sample, ImbalanceAttenuatesAllButTheFirstChannelBy24dB) {
  const Profile p = make("imbalance");
  const Profile tone = make("tone");
  // -42 dB is the -18 dB profile level less 24 dB.
  const Profile quiet = make("tone", "L24", 2, -42.0);
  for (std::uint64_t f = 0; f < 256; ++f) {
    EXPECT_EQ(sample(p, f, 0), sample(tone, f, 0));
    EXPECT_EQ(sample(p, f, 1), sample(quiet, f, 1));  // own 29-step phase offset kept
  }
  EXPECT_EQ(sample(p, ms(8000), 1), sample(tone, ms(8000), 1));
}

TEST(Sample, LevelOverridesHoldDuringTheirWindows) {
  struct Case { const char* recipe; double level; std::uint64_t window; };
  // Inside each window the recipe plays at its fixed level and ignores the profile's -30 dB. From
  // the window's first frame on it is tone at -30 dB.
  for (const Case& c : {Case{"near-full-scale", -0.05, ms(3000)}, Case{"loudness-high", -6.0, ms(10000)},
                        Case{"loudness-low", -48.0, ms(10000)}}) {
    const Profile p = make(c.recipe, "L24", 2, -30.0);
    const Profile inside = make("tone", "L24", 2, c.level);
    const Profile after = make("tone", "L24", 2, -30.0);
    for (std::uint64_t f : {0ul, 64ul, 77ul, c.window - 1}) {
      for (std::uint64_t ch = 0; ch < 2; ++ch) EXPECT_EQ(sample(p, f, ch), sample(inside, f, ch)) << c.recipe;
    }
    for (std::uint64_t f : {c.window, c.window + 51}) {
      for (std::uint64_t ch = 0; ch < 2; ++ch) EXPECT_EQ(sample(p, f, ch), sample(after, f, ch)) << c.recipe;
    }
  }
  EXPECT_EQ(sample(make("near-full-scale", "L24", 1, -30.0), 64, 0), std::lround(db_to_gain(-0.05) * 8388607));
}

TEST(Sample, SilenceThenTone) {
  const Profile p = make("silence");
  const Profile tone = make("tone");
  // Silence lasts through frame 575999, and then the tone starts.
  for (std::uint64_t f : {0ul, 64ul, ms(12000) - 1}) EXPECT_EQ(sample(p, f, 0), 0);
  for (std::uint64_t f : {ms(12000), ms(12000) + 13}) EXPECT_EQ(sample(p, f, 1), sample(tone, f, 1));
}

TEST(Sample, ChannelIdSoundsOneChannelPerSecondForTheWholeRun) {
  const Profile mono = make("channel-id", "L24", 1);
  const Profile mono_tone = make("tone", "L24", 1);
  for (std::uint64_t f : {0ul, 64ul, 48000ul, 500000ul, 2'000'000ul}) EXPECT_EQ(sample(mono, f, 0), sample(mono_tone, f, 0));

  const Profile p = make("channel-id", "L24", 3);
  const Profile tone = make("tone", "L24", 3);
  struct Case { std::uint64_t frame; std::uint64_t active; };
  // The active channel is the elapsed whole second modulo the channel count. Frame 144064 is in
  // second 3, so channel 0 sounds, and frame 2879999 is in second 59, so channel 2 sounds.
  for (const Case& c : {Case{64, 0}, Case{47999, 0}, Case{48000, 1}, Case{96064, 2}, Case{144064, 0},
                        Case{ms(60000) - 1, 2}}) {
    for (std::uint64_t ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(sample(p, c.frame, ch), ch == c.active ? sample(tone, c.frame, ch) : 0) << c.frame << " ch " << ch;
    }
  }
}

}  // namespace
}  // namespace tonvik
