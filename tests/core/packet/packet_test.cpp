/*
 * Pins the bytes packet() writes for a Profile and packet number: the total length per format, the
 * 12-byte RTP header and its wraps, frame-major big-endian samples as computed by sample(), and
 * AM824 words that wrap each L24 sample in a four-byte word. make() starts from the default
 * profile and changes only format, channels and frames, so every header field stays at its
 * default. A death test checks that a shape the AM824 formatter refuses ends the process with code
 * 101.
 */
#include "core/packet/packet.h"

#include <gtest/gtest.h>

#include "core/signal/signal.h"

namespace tonvik {
namespace {

Profile make(std::string format, std::uint64_t channels, std::uint64_t frames = 48) {
  Profile p = Profile::default_profile();
  p.format = std::move(format);
  p.channels = channels;
  p.frames = frames;
  return p;
}

std::uint32_t be16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] << 8 | b[at + 1]; }
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

TEST(Packet, LengthsPerFormat) {
  struct Case { const char* format; std::uint64_t channels, frames; std::size_t length; };
  // Length is 12 header bytes plus frames × channels × bytes per sample (2 for L16, 3 for L24, 4
  // for AM824), e.g. 12 + 48 × 6 × 4 = 1164.
  for (const Case& c : {Case{"L24", 2, 48, 300}, Case{"L16", 8, 48, 780}, Case{"AM824", 6, 48, 1164},
                        Case{"L16", 1, 6, 24}, Case{"L24", 8, 12, 300}, Case{"AM824", 2, 48, 396}}) {
    const Profile p = make(c.format, c.channels, c.frames);
    ASSERT_TRUE(p.validate().ok()) << p.validate().error();
    EXPECT_EQ(packet(p, 0).size(), c.length) << c.format << " " << c.channels;
  }
}

TEST(Packet, HeaderFieldsAndTheirWraps) {
  const Profile p = Profile::default_profile();  // sequence 65500, timestamp 0xfffff000, ssrc 1042, pt 96
  const auto first = packet(p, 0);
  // 0x80 is version 2 with padding, extension and CSRC count all clear.
  EXPECT_EQ(first[0], 0x80);
  EXPECT_EQ(first[1], 96);
  EXPECT_EQ(be16(first, 2), 65500u);
  EXPECT_EQ(be32(first, 4), 0xfffff000u);
  EXPECT_EQ(be32(first, 8), 1042u);
  // 65500 + 35 = 65535, and one packet more wraps to 0.
  EXPECT_EQ(be16(packet(p, 35), 2), 65535u);
  EXPECT_EQ(be16(packet(p, 36), 2), 0u);
  // 0xfffff000 + 85 × 48 = 0xfffffff0; 48 more frames wrap the timestamp to 32.
  EXPECT_EQ(be32(packet(p, 85), 4), 0xfffffff0u);
  EXPECT_EQ(be32(packet(p, 86), 4), 32u);
  // The marker bit is never set, whatever the payload type.
  Profile top = p;
  top.payload_type = 127;
  top.ssrc = 0xdeadbeef;
  const auto b = packet(top, 1000);
  EXPECT_EQ(b[1], 127);
  EXPECT_EQ(be32(b, 8), 0xdeadbeefu);
  // Packet 1000: sequence (65500 + 1000) mod 65536 = 964; the timestamp is 0xfffff000 + 48000
  // truncated to 32 bits.
  EXPECT_EQ(be16(b, 2), (65500u + 1000u) % 65536u);
  EXPECT_EQ(be32(b, 4), static_cast<std::uint32_t>(0xfffff000ull + 48000ul));
}

TEST(Packet, SamplesAreFrameMajorBigEndianTwosComplement) {
  for (const char* format : {"L16", "L24"}) {
    Profile p = make(format, 3, 12);
    p.recipe = "tone";
    const std::size_t w = p.format == "L16" ? 2 : 3;
    const std::uint64_t n = 7;
    const auto b = packet(p, n);
    for (std::uint64_t t = 0; t < 12; ++t) {
      for (std::uint64_t c = 0; c < 3; ++c) {
        // sample() is signed; the cast keeps the two's-complement bits, which are then masked to
        // the sample width.
        const std::uint32_t v = static_cast<std::uint32_t>(sample(p, n * 12 + t, c));
        // Frame-major offset: header 12 plus (frame × 3 channels + channel) × width.
        const std::size_t at = 12 + (t * 3 + c) * w;
        if (w == 2) {
          EXPECT_EQ(be16(b, at), v & 0xffffu);
        } else {
          EXPECT_EQ((b[at] << 16 | b[at + 1] << 8 | b[at + 2]), static_cast<int>(v & 0xffffffu));
        }
      }
    }
  }
}

TEST(Packet, NegativeOneIsAllOnes) {
  // Frame 0 of channel 0 of the noise programme with this seed is -1 in both
  // widths at -90 dBFS (found by search, pinned here).
  Profile p = make("L24", 1);
  p.recipe = "repeated-audio";
  p.level_dbfs = -90.0;
  std::uint32_t seed = 0;
  // Searches for a seed whose first sample is -1, so that its encoding can be checked byte by
  // byte.
  for (; seed < 100000; ++seed) {
    p.seed = seed;
    if (sample(p, 0, 0) == -1) break;
  }
  ASSERT_EQ(sample(p, 0, 0), -1);
  auto b = packet(p, 0);
  // -1 in L24 is three 0xff bytes.
  EXPECT_EQ(b[12], 0xff);
  EXPECT_EQ(b[13], 0xff);
  EXPECT_EQ(b[14], 0xff);
  p.format = "L16";
  p.level_dbfs = -70.0;
  for (seed = 0; seed < 100000; ++seed) {
    p.seed = seed;
    if (sample(p, 0, 0) == -1) break;
  }
  ASSERT_EQ(sample(p, 0, 0), -1);
  b = packet(p, 0);
  EXPECT_EQ(b[12], 0xff);
  EXPECT_EQ(b[13], 0xff);
}

TEST(Packet, Am824WordsCarryLabelsAndTheL24Sample) {
  const Profile p = make("AM824", 2);
  Profile l24 = p;
  l24.format = "L24";
  for (std::uint64_t n : {0ul, 1ul, 3ul, 4ul, 5000ul}) {
    const auto a = packet(p, n);
    const auto b = packet(l24, n);
    // 96 four-byte words: 48 frames × 2 channels, after the 12-byte header.
    ASSERT_EQ(a.size(), 12u + 96 * 4);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 12, b.begin()));
    for (std::size_t k = 0; k < 96; ++k) {
      // Bytes 1-3 of each AM824 word equal the matching 3-byte L24 sample.
      EXPECT_TRUE(std::equal(a.begin() + 12 + k * 4 + 1, a.begin() + 12 + k * 4 + 4, b.begin() + 12 + k * 3));
    }
  }
  // Bits 5-4: 11 at block start on channel 0, 00 on channel 1, 01 on channel 0 of frame 1.
  const auto first = packet(p, 0);
  // Label bits are read from the first byte of each word: offset 12 is frame 0 channel 0, offset
  // 16 frame 0 channel 1, offset 20 frame 1 channel 0.
  EXPECT_EQ((first[12] >> 4) & 3, 3);
  EXPECT_EQ((first[16] >> 4) & 3, 0);
  EXPECT_EQ((first[20] >> 4) & 3, 1);
  // Channel-status bits of frames 0..7: 1, 0, 1, 0, 0, 1, 0, 1.
  const int cs[] = {1, 0, 1, 0, 0, 1, 0, 1};
  // Frames are 8 bytes apart (two 4-byte words), so this reads bit 2 of channel 0's word in frames
  // 0-7.
  for (int f = 0; f < 8; ++f) EXPECT_EQ((first[12 + f * 8] >> 2) & 1, cs[f]) << f;
  // Packet 4 (frames 192..239) starts a new block; packets 1..3 do not.
  for (std::uint64_t n : {1ul, 2ul, 3ul}) EXPECT_EQ((packet(p, n)[12] >> 4) & 3, 1) << n;
  EXPECT_EQ((packet(p, 4)[12] >> 4) & 3, 3);
}

TEST(PacketDeathTest, FormatterRefusalIsFatal) {
  // AM824 with a shape the formatter refuses (validation keeps this out of runs).
  const Profile p = make("AM824", 3);
  // EXPECT_EXIT runs packet() in a child process, which must exit with code 101 and print the
  // quoted text.
  EXPECT_EXIT((void)packet(p, 0), testing::ExitedWithCode(101), "validated AM824 formatter rejected owned PCM");
  const Profile small = make("AM824", 2, 12);
  // Two channels with only 12 frames is refused in the same way.
  EXPECT_EXIT((void)packet(small, 0), testing::ExitedWithCode(101), "validated AM824 formatter rejected owned PCM");
}

}  // namespace
}  // namespace tonvik
