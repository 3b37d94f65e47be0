// The pooled twins must give exactly the integers and bytes of the single-run
// code for every recipe, format, channel count and frame, boundaries included.
#include "core/signal/signal_plan.h"

#include <gtest/gtest.h>

#include <bit>

#include "core/base/decibel.h"
#include "core/packet/packet.h"
#include "core/signal/signal.h"
#include "core/packet/verified_decode.h"

namespace tonvik {
namespace {

// Every loop in this file walks these recipes. "not-a-recipe" names none of them, so the path for
// unknown text is compared as well.
const std::vector<std::string> kRecipes = {"tone",          "channel-id",   "silence",   "missing-channel",
                                           "imbalance",     "phase-inversion", "near-full-scale",
                                           "loudness-high", "loudness-low", "true-peak", "repeated-audio",
                                           "not-a-recipe"};

// Window edges (100 ms blocks, seconds, 2 s repeats, every stimulus end), the
// AM824 block, the end of a 60 s run and 32-bit wraps of the index arithmetic.
const std::vector<std::uint64_t> kFrames = {
    0,          1,          2,          3,          4,          5,          47,         48,         49,
    191,        192,        193,        255,        256,        4799,       4800,       4801,       9599,
    9600,       47999,      48000,      48001,      95999,      96000,      96001,      143999,     144000,
    144001,     383999,     384000,     384001,     479999,     480000,     480001,     575999,     576000,
    576001,     671999,     672000,     2879999,    858993459,  858993460,  4294967295, 4294967296, 4294967297,
    4295063296, 9223372036854775807ull};

// Starts from the default profile and sets only the six fields the tests vary. Sequence,
// timestamp, SSRC and payload type keep their defaults, which reference_packet reads. frames
// defaults to 48.
Profile make(const std::string& recipe, const std::string& format, std::uint64_t channels, double level,
             std::uint32_t seed, std::uint64_t frames = 48) {
  Profile p = Profile::default_profile();
  p.recipe = recipe;
  p.format = format;
  p.channels = channels;
  p.level_dbfs = level;
  p.seed = seed;
  p.frames = frames;
  return p;
}

// Gains are compared for exact equality with db_to_gain of a single level, so any other way of
// deriving them must give the same double bit for bit. In both cases the attenuated gain sits 24
// dB under the recipe gain: -6 gives -30 and -20 gives -44. 480000 and 576000 frames are 10 s and
// 12 s at 48 frames per millisecond.
TEST(SignalPlan, FieldsOfAPlan) {
  const SignalPlan plan = sample_plan::signal_plan(make("loudness-high", "L16", 2, -20.0, 9));
  EXPECT_EQ(plan.stimulus_frames, 480000u);
  EXPECT_EQ(plan.channels, 2u);
  EXPECT_EQ(plan.scale, 32767.0);
  EXPECT_EQ(plan.tone_gain, db_to_gain(-20.0));
  EXPECT_EQ(plan.recipe_gain, db_to_gain(-6.0));
  EXPECT_EQ(plan.attenuated_gain, db_to_gain(-30.0));
  EXPECT_EQ(plan.seed, 9u);
  EXPECT_EQ(plan.code, 7);
  const SignalPlan imbalance = sample_plan::signal_plan(make("imbalance", "AM824", 2, -20.0, 0));
  EXPECT_EQ(imbalance.scale, 8388607.0);
  EXPECT_EQ(imbalance.recipe_gain, db_to_gain(-20.0));
  EXPECT_EQ(imbalance.attenuated_gain, db_to_gain(-44.0));
  EXPECT_EQ(sample_plan::signal_plan(make("near-full-scale", "L24", 1, -3.0, 0)).recipe_gain, db_to_gain(-0.05));
  EXPECT_EQ(sample_plan::signal_plan(make("loudness-low", "L24", 1, -3.0, 0)).recipe_gain, db_to_gain(-48.0));
  // Text that names no recipe gets code 0.
  EXPECT_EQ(sample_plan::signal_plan(make("odd", "L24", 1, -3.0, 0)).code, 0);
  EXPECT_EQ(sample_plan::signal_plan(make("silence", "L24", 1, -3.0, 0)).stimulus_frames, 576000u);
}

// Compares the pooled sample with the single-run sample for 12 recipes, 3 formats, 1 to 8
// channels, 4 seeds, 5 levels and 47 frames. That is 12 × 3 × 36 channel slots × 4 × 5 × 47 =
// 1,218,240 comparisons, which the last check requires to exceed a million.
TEST(SignalPlan, TwinSamplesEqualSampleEverywhere) {
  std::uint64_t compared = 0;
  for (const std::string& recipe : kRecipes) {
    for (const char* format : {"L16", "L24", "AM824"}) {
      for (std::uint64_t channels = 1; channels <= 8; ++channels) {
        // The seeds include both ends of the 32-bit range, and the levels include full scale, a
        // very low level and a fractional one.
        for (std::uint32_t seed : {0u, 1u, 0x9e3779b9u, 0xffffffffu}) {
          for (double level : {-18.0, 0.0, -90.0, -0.05, -37.3}) {
            const Profile p = make(recipe, format, channels, level, seed);
            const SignalPlan plan = sample_plan::signal_plan(p);
            for (std::uint64_t f : kFrames) {
              for (std::uint64_t c = 0; c < channels; ++c) {
                ASSERT_EQ(sample_plan::sample(plan, f, c), sample(p, f, c))
                    << recipe << " " << format << " ch " << channels << "/" << c << " seed " << seed << " level "
                    << level << " frame " << f;
                ++compared;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 1'000'000u);
}

// The packet written out independently from `sample` and the layout rules.
std::vector<std::uint8_t> reference_packet(const Profile& p, std::uint64_t n) {
  // These 24 bytes hold 192 bits, one per frame of the 192-frame AM824 block, read
  // least-significant bit first by the lookup below.
  static const std::uint8_t kStatus[24] = {0xa5, 0x08, 0x2c, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0xe0, 0xfe};
  std::vector<std::uint8_t> b;
  // The sequence wraps at 16 bits and the timestamp at 32. The timestamp steps by the frames per
  // packet, so with 48-frame packets packet 3 starts 144 ticks after packet 0.
  const std::uint16_t seq = static_cast<std::uint16_t>(p.sequence + n);
  const std::uint32_t ts = static_cast<std::uint32_t>(p.timestamp + n * p.frames);
  b.insert(b.end(), {0x80, p.payload_type, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                     static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
                     static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts),
                     static_cast<std::uint8_t>(p.ssrc >> 24), static_cast<std::uint8_t>(p.ssrc >> 16),
                     static_cast<std::uint8_t>(p.ssrc >> 8), static_cast<std::uint8_t>(p.ssrc)});
  for (std::uint64_t t = 0; t < p.frames; ++t) {
    const std::uint64_t f = n * p.frames + t;
    for (std::uint64_t c = 0; c < p.channels; ++c) {
      // The signed sample is reinterpreted as 32 bits, so a negative value keeps its
      // two's-complement low bytes: -1 is written as ff ff in L16 and ff ff ff in L24.
      const auto v = static_cast<std::uint32_t>(sample(p, f, c));
      const std::uint8_t hi = static_cast<std::uint8_t>(v >> 16), mid = static_cast<std::uint8_t>(v >> 8),
                         lo = static_cast<std::uint8_t>(v);
      if (p.format == "L16") {
        b.insert(b.end(), {mid, lo});
      } else if (p.format == "L24") {
        b.insert(b.end(), {hi, mid, lo});
      } else {
        // Taken from the absolute frame number, so the 192-frame block runs on across packet
        // boundaries.
        const unsigned pos = f % 192;
        const unsigned cs = (kStatus[pos / 8] >> (pos % 8)) & 1u;
        const unsigned parity = (std::popcount(v & 0xffffffu) & 1u) ^ cs;
        const unsigned block = pos == 0 && c % 2 == 0;
        // Bits 5, 4, 3 and 2 hold block start, channel oddness, parity and status, and then bit 4
        // is flipped. Away from a block start, with parity and status both 0, channel 1 gives 0x10
        // ^ 0x10 = 0x00 and channel 0 gives 0x10.
        const std::uint8_t label = static_cast<std::uint8_t>(((block << 5) | ((c & 1) << 4) | (parity << 3) | (cs << 2)) ^ 0x10);
        b.insert(b.end(), {label, hi, mid, lo});
      }
    }
  }
  return b;
}

// For each shape a run can use, the run packet must match the hand-built reference and the pooled
// packet must match the run packet. The run verifier must accept the packet, and the pooled
// verifier must return the same PCM.
TEST(SignalPlan, TwinPacketsAndSelfChecksEqualTheRunCode) {
  std::uint64_t packets = 0;
  for (const std::string& recipe : kRecipes) {
    for (const char* format : {"L16", "L24", "AM824"}) {
      for (std::uint64_t channels = 1; channels <= 8; ++channels) {
        for (std::uint64_t frames : {6ul, 12ul, 24ul, 48ul}) {
          Profile p = make(recipe, format, channels, -12.5, 0x12345678u, frames);
          // Only shapes a run can have; recipe channel rules do not matter here.
          const bool legal = p.payload_bytes() <= kMaxPayloadBytes &&
                             (p.format != "AM824" || (frames == 48 && channels % 2 == 0 && channels <= 6));
          if (!legal) continue;
          const SignalPlan plan = sample_plan::signal_plan(p);
          // Starts with fixed small packet numbers, then adds, for each listed frame, the packet
          // holding it and the next one, so every window edge lands in a compared packet. For
          // example, frame 48000 with 6-frame packets gives packets 8000 and 8001.
          std::vector<std::uint64_t> indices = {0, 1, 3, 4, 35, 36, 85, 86, 87};
          for (std::uint64_t f : kFrames) {
            // Only frames up to 2^40 add packet numbers, which leaves out the largest entry of
            // kFrames.
            if (f > (std::uint64_t{1} << 40)) continue;
            indices.push_back(f / frames);
            indices.push_back(f / frames + 1);
          }
          for (std::uint64_t n : indices) {
            const auto run = packet(p, n);
            ASSERT_EQ(run, reference_packet(p, n)) << recipe << " " << format << " " << channels << "x" << frames
                                                   << " packet " << n;
            ASSERT_EQ(sample_plan::packet(p, n, plan), run);
            const auto pcm = verified_decode::verify_run_packet(p, n, run);
            ASSERT_TRUE(pcm.has_value()) << recipe << " " << format << " packet " << n;
            ASSERT_EQ(verified_decode::verify_pooled_packet(p, n, run, plan), pcm);
            ++packets;
          }
        }
      }
    }
  }
  EXPECT_GT(packets, 10'000u);
}

}  // namespace
}  // namespace tonvik
