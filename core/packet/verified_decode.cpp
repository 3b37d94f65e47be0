/*
 * Checks that a byte buffer is exactly packet n of a profile and, when it is, returns its samples
 * as 3-byte little-endian PCM. verify_pooled_packet first proves that the length equals the header
 * plus frames x channels x width. It then compares each header field and each decoded sample with
 * the plan, stopping at the first mismatch; AM824 samples also have their label bits and parity
 * checked. verify_run_packet derives the plan from the profile and delegates.
 */
#include "core/packet/verified_decode.h"

#include <bit>

namespace tonvik::verified_decode {
namespace {

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// Big-endian 24-bit two's complement.
std::int32_t be24_signed(const std::uint8_t* p) {
  const std::int32_t v = static_cast<std::int32_t>(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
  // Sign-extends 24 bits: 0xFFFFFF becomes -1 and 0x800000 becomes -8388608.
  return v >= 0x800000 ? v - 0x1000000 : v;
}

}  // namespace

std::optional<Pcm> verify_pooled_packet(const Profile& p, std::uint64_t n, std::span<const std::uint8_t> packet,
                                        const SignalPlan& plan) {
  const std::uint64_t width = p.format == "AM824" ? 4 : p.format == "L16" ? 2 : 3;
  std::uint64_t samples = 0;
  std::uint64_t payload = 0;
  // Overflow here would let a wrapped length pass and the loop read past the
  // packet; a profile that large can never match.
  if (__builtin_mul_overflow(p.channels, p.frames, &samples) || __builtin_mul_overflow(samples, width, &payload) ||
      payload > packet.size() || packet.size() - payload != kRtpHeaderBytes) {
    // Both short and over-long buffers end here; L24 with 2 channels and 48 frames needs exactly
    // 300 bytes.
    return std::nullopt;
  }
  const std::uint8_t* b = packet.data();
  // Only 0x80 passes, which is version 2 with padding, extension and CSRC count all zero.
  if (b[0] != 0x80) return std::nullopt;
  if (b[1] != p.payload_type) return std::nullopt;
  // The expected sequence and timestamp wrap exactly as packet() writes them.
  if (be16(b + 2) != static_cast<std::uint16_t>(p.sequence + n)) return std::nullopt;
  if (be32(b + 4) != static_cast<std::uint32_t>(p.timestamp + n * p.frames)) return std::nullopt;
  if (be32(b + 8) != p.ssrc) return std::nullopt;

  const bool am824 = width == 4;
  const bool l16 = width == 2;
  // The output always uses 3 bytes per sample, whatever the wire width.
  Pcm pcm(samples * 3);
  std::uint8_t* out = pcm.data();
  const std::uint64_t first_frame = n * p.frames;
  const std::uint8_t* s = b + kRtpHeaderBytes;
  for (std::uint64_t t = 0; t < p.frames; ++t) {
    const std::uint64_t f = first_frame + t;
    for (std::uint64_t c = 0; c < p.channels; ++c, s += width) {
      std::int32_t value;
      if (am824) {
        const unsigned label = s[0];
        const bool even = c % 2 == 0;
        // Label bits 0, 1, 6 and 7 must be clear.
        if ((label & 0xc3u) != 0) return std::nullopt;
        // Bit 5 must be set only on even channels of frames that are multiples of 192, such as
        // frame 384 channel 0, and clear everywhere else.
        if (((label >> 5) & 1u) != (f % 192 == 0 && even ? 1u : 0u)) return std::nullopt;
        // Bit 4 must be set on even channels and clear on odd ones.
        if (((label >> 4) & 1u) != (even ? 1u : 0u)) return std::nullopt;
        // The XOR of the three sample bytes has the parity of their 24 bits together; adding label
        // bits 2 and 3, the count of ones must be even.
        const int ones = std::popcount(static_cast<unsigned>(s[1] ^ s[2] ^ s[3])) + std::popcount(label & 0x0cu);
        if (ones % 2 != 0) return std::nullopt;
        value = be24_signed(s + 1);
      } else if (l16) {
        // The 16-bit pattern is read as signed, so 0xFFFF gives -1.
        value = static_cast<std::int16_t>(be16(s));
      } else {
        value = be24_signed(s);
      }
      if (value != sample_plan::sample(plan, f, c)) return std::nullopt;
      // L16 values are scaled by 256 into the upper 16 of the 24 bits, so -1 becomes -256, then
      // written low byte first.
      const std::uint32_t u = static_cast<std::uint32_t>(l16 ? value * 256 : value);
      out[0] = static_cast<std::uint8_t>(u);
      out[1] = static_cast<std::uint8_t>(u >> 8);
      out[2] = static_cast<std::uint8_t>(u >> 16);
      out += 3;
    }
  }
  return pcm;
}

std::optional<Pcm> verify_run_packet(const Profile& profile, std::uint64_t n, std::span<const std::uint8_t> packet) {
  return verify_pooled_packet(profile, n, packet, sample_plan::signal_plan(profile));
}

}  // namespace tonvik::verified_decode

