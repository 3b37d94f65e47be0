/*
 * Checks that verify_run_packet turns a packet built by packet(p, n) into 24-bit little-endian
 * PCM. The same profile and packet index must be passed to both. The expected bytes are rebuilt
 * independently from sample(), and verify_pooled_packet with the profile's signal plan must give
 * the same answer. Any change to the length, a header byte, one sample, an AM824 label bit or the
 * signal itself must make the check return no value.
 */
#include "core/packet/verified_decode.h"

#include <gtest/gtest.h>

#include "core/packet/packet.h"
#include "core/signal/signal.h"

namespace tonvik {
namespace {

using verified_decode::verify_pooled_packet;
using verified_decode::verify_run_packet;

// Defaults of 2 channels and 48 frames give 96 samples, or 288 output bytes, per packet.
Profile make(std::string format, std::uint64_t channels = 2, std::uint64_t frames = 48) {
  Profile p = Profile::default_profile();
  p.format = std::move(format);
  p.channels = channels;
  p.frames = frames;
  return p;
}

// Little-endian 24-bit form of each sample value, as the analyser takes it.
std::vector<std::uint8_t> expected_pcm(const Profile& p, std::uint64_t n) {
  std::vector<std::uint8_t> out;
  for (std::uint64_t t = 0; t < p.frames; ++t) {
    for (std::uint64_t c = 0; c < p.channels; ++c) {
      // Packet n's frame t is global frame n * frames + t; packet 2 at 48 frames starts at global
      // frame 96.
      std::int32_t v = sample(p, n * p.frames + t, c);
      // L16 values are moved into the top 16 of 24 bits, so -2 becomes -512, stored as 00 fe ff.
      if (p.format == "L16") v *= 256;
      // The unsigned cast keeps the two's-complement bits, so the low three bytes are the 24-bit
      // form of a negative value.
      const auto u = static_cast<std::uint32_t>(v);
      out.insert(out.end(), {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                             static_cast<std::uint8_t>(u >> 16)});
    }
  }
  return out;
}

TEST(VerifiedDecode, CorrectPacketsYieldLittleEndian24BitPcm) {
  for (const char* format : {"L16", "L24", "AM824"}) {
    for (const char* recipe : {"tone", "repeated-audio", "phase-inversion"}) {
      Profile p = make(format);
      p.recipe = recipe;
      for (std::uint64_t n : {0ul, 1ul, 4ul, 36ul, 86ul, 4999ul}) {
        const auto pcm = verify_run_packet(p, n, packet(p, n));
        ASSERT_TRUE(pcm.has_value()) << format << " " << recipe << " " << n;
        // 48 frames × 2 channels × 3 bytes.
        EXPECT_EQ(pcm->size(), 288u);
        EXPECT_EQ(*pcm, expected_pcm(p, n));
        // Comparing the two optionals also requires the pooled check to succeed whenever the run
        // check does.
        EXPECT_EQ(verify_pooled_packet(p, n, packet(p, n), sample_plan::signal_plan(p)), pcm);
      }
    }
  }
}

TEST(VerifiedDecode, L16ValueMinusTwoBecomesMinus512) {
  Profile p = make("L16");
  p.recipe = "repeated-audio";
  // A very low level makes tiny values such as -2 likely; the seed loop tries up to 1000 signals
  // to find one.
  p.level_dbfs = -70.0;
  // Find a packet-0 sample of -2 (ff fe on the wire).
  for (p.seed = 0; p.seed < 1000; ++p.seed) {
    const auto b = packet(p, 0);
    // 96 samples of 2 bytes follow the 12-byte header, read high byte first.
    for (std::size_t k = 0; k < 96; ++k) {
      if (b[12 + 2 * k] == 0xff && b[13 + 2 * k] == 0xfe) {
        const auto pcm = verify_run_packet(p, 0, b);
        ASSERT_TRUE(pcm.has_value());
        EXPECT_EQ((*pcm)[3 * k], 0x00);
        EXPECT_EQ((*pcm)[3 * k + 1], 0xfe);
        EXPECT_EQ((*pcm)[3 * k + 2], 0xff);
        return;
      }
    }
  }
  // Reached only if no seed from 0 to 999 put a -2 in packet 0.
  FAIL() << "no sample of -2 found";
}

TEST(VerifiedDecode, HeaderMismatches) {
  const Profile p = make("L24");
  const auto good = packet(p, 10);
  ASSERT_TRUE(verify_run_packet(p, 10, good));
  EXPECT_FALSE(verify_run_packet(p, 11, good));  // sequence of packet 11 expected
  EXPECT_FALSE(verify_run_packet(p, 9, good));
  struct Edit { std::size_t at; std::uint8_t value; };
  // Each edit sets one header byte to a value the good packet does not have there.
  for (const Edit& e : {Edit{0, 0x81}, Edit{0, 0xa0}, Edit{0, 0x90}, Edit{0, 0x40}, Edit{1, 96 | 0x80}, Edit{1, 97},
                        Edit{3, 0}, Edit{7, 0}, Edit{4, 0}, Edit{11, 0}, Edit{8, 1}}) {
    auto b = good;
    // Guards against an edit that leaves the packet unchanged, which would make the expectation
    // vacuous.
    ASSERT_NE(b[e.at], e.value);
    b[e.at] = e.value;
    EXPECT_FALSE(verify_run_packet(p, 10, b)) << "byte " << e.at;
  }
  // Only the length is looked at first: one byte more or less, or a truncated
  // header, fails without reading past the end.
  auto longer = good;
  longer.push_back(0);
  EXPECT_FALSE(verify_run_packet(p, 10, longer));
  // Lengths 0, 7, 14 and so on, all below a full packet, including cuts inside the 12-byte header.
  for (std::size_t len = 0; len < good.size(); len += 7) {
    EXPECT_FALSE(verify_run_packet(p, 10, std::span(good.data(), len))) << len;
  }
  // A profile whose payload size would overflow never matches.
  Profile huge = p;
  huge.format = "AM824";
  // At 4 bytes per AM824 sample, 2^62 channels need 2^64 payload bytes, which wraps to 0 in 64
  // bits; a bare 12-byte header must still fail.
  huge.channels = std::uint64_t{1} << 62;
  huge.frames = 1;
  EXPECT_FALSE(verify_run_packet(huge, 0, std::span(good.data(), 12)));
}

TEST(VerifiedDecode, EverySampleIsCompared) {
  for (const char* format : {"L16", "L24", "AM824"}) {
    const Profile p = make(format, 2);
    const std::size_t w = p.bytes_per_sample();
    const auto good = packet(p, 3);
    // First, second, a middle and the last of the 96 samples.
    for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{50}, std::size_t{95}}) {
      auto b = good;
      // 12 + k * w is the start of sample k, so + w - 1 is its last byte.
      b[12 + k * w + w - 1] ^= 1;  // lowest audio bit
      if (w == 4) b[12 + k * w] ^= 0x08;  // keep the parity right: the value itself must fail
      EXPECT_FALSE(verify_run_packet(p, 3, b)) << format << " sample " << k;
    }
  }
}

TEST(VerifiedDecode, Am824LabelRules) {
  const Profile p = make("AM824", 2);
  const auto good = packet(p, 0);  // frame 0 starts a block
  ASSERT_TRUE(verify_run_packet(p, 0, good));
  struct Edit { std::size_t word; std::uint8_t flip; const char* what; };
  // With 2 channels, word 0 is frame 0 channel 0, word 1 is frame 0 channel 1 and word 2 is frame
  // 1 channel 0.
  for (const Edit& e : {Edit{0, 0x20, "bit 5 cleared at block start"}, Edit{1, 0x20, "bit 5 set on channel 1"},
                        Edit{2, 0x20, "bit 5 set on frame 1"}, Edit{0, 0x01, "validity bit"},
                        Edit{0, 0x02, "bit 1"}, Edit{0, 0x40, "bit 6"}, Edit{0, 0x80, "bit 7"},
                        Edit{0, 0x08, "parity flipped"}, Edit{3, 0x04, "channel-status bit alone"},
                        Edit{0, 0x10, "bit 4 cleared on channel 0"}, Edit{1, 0x10, "bit 4 set on channel 1"}}) {
    auto b = good;
    // Each word is 4 bytes, and its label is the byte at 12 + 4 * word.
    b[12 + e.word * 4] ^= e.flip;
    EXPECT_FALSE(verify_run_packet(p, 0, b)) << e.what;
  }
  // The channel-status bit is not compared with the block: flipping it with
  // the parity bit keeps the word valid.
  auto b = good;
  // Word 5 is frame 2 channel 1; 0x0c flips bits 2 and 3 together.
  b[12 + 5 * 4] ^= 0x0c;
  EXPECT_TRUE(verify_run_packet(p, 0, b));
  // Packets 1..3 carry no block start; bit 5 there fails.
  auto mid = packet(p, 1);
  ASSERT_TRUE(verify_run_packet(p, 1, mid));
  mid[12] ^= 0x20;
  EXPECT_FALSE(verify_run_packet(p, 1, mid));
  // Packet 4 starts a new block.
  auto next = packet(p, 4);
  ASSERT_EQ(next[12] & 0x20, 0x20);
  ASSERT_TRUE(verify_run_packet(p, 4, next));
}

TEST(VerifiedDecode, FormatsAreNotInterchangeable) {
  const Profile l24 = make("L24", 2);
  const Profile am = make("AM824", 2);
  // The same signal in the other format must not pass in either direction.
  EXPECT_FALSE(verify_run_packet(am, 0, packet(l24, 0)));
  EXPECT_FALSE(verify_run_packet(l24, 0, packet(am, 0)));
  Profile other_signal = l24;
  other_signal.seed = 2;
  // The headers can match, but the samples come from a different seed.
  EXPECT_FALSE(verify_run_packet(other_signal, 1, packet(l24, 1)));
}

}  // namespace
}  // namespace tonvik
