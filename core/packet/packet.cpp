/*
 * Builds the bytes of packet n of a media profile: a 12-byte RTP header followed by frames x
 * channels samples from the signal plan, frame-major. L16 and L24 samples are written directly in
 * big-endian order. AM824 samples are first written as L24 into a stack buffer, and the am824
 * formatter then writes them into the packet at 4 bytes per sample. The one-argument packet
 * derives the plan from the profile on every call.
 */
#include "core/packet/packet.h"

#include "core/base/fatal.h"

#include "native/am824/am824.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace tonvik {
namespace {

// Only the low 16 bits of v are written; higher bits are dropped.
void put_be16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

void put_be24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 16);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v);
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  put_be16(p, v >> 16);
  put_be16(p + 2, v);
}

// Big-endian L24 of frames x channels samples into `out` (3 bytes each).
void write_l24(const Profile& p, std::uint64_t first_frame, const SignalPlan& plan, std::uint8_t* out) {
  for (std::uint64_t t = 0; t < p.frames; ++t) {
    for (std::uint64_t c = 0; c < p.channels; ++c) {
      // The sample is cast to unsigned and its low 24 bits are kept, so -1 becomes FF FF FF in
      // two's complement.
      put_be24(out, static_cast<std::uint32_t>(sample_plan::sample(plan, first_frame + t, c)));
      out += 3;
    }
  }
}

}  // namespace

namespace sample_plan {

std::vector<std::uint8_t> packet(const Profile& p, std::uint64_t n, const SignalPlan& plan) {
  const bool l16 = p.format == "L16";
  const bool am824 = p.format == "AM824";
  const std::uint64_t samples = p.frames * p.channels;
  // Payload width is 2 bytes for L16, 4 for AM824 and 3 otherwise; for example, 48 frames of 2
  // channels in L24 give 12 + 96 x 3 = 300 bytes.
  std::vector<std::uint8_t> bytes(kRtpHeaderBytes + samples * (l16 ? 2 : am824 ? 4 : 3));
  std::uint8_t* h = bytes.data();
  // 0x80 is RTP version 2 with padding, extension and CSRC count all zero.
  h[0] = 0x80;
  h[1] = p.payload_type;
  // The cast wraps the sum, so sequence 65535 at n 1 gives 0.
  put_be16(h + 2, static_cast<std::uint16_t>(p.sequence + n));
  // The timestamp advances by frames per packet: timestamp 0, 48 frames and n 3 give 144, wrapping
  // at 2^32.
  put_be32(h + 4, static_cast<std::uint32_t>(p.timestamp + n * p.frames));
  put_be32(h + 8, p.ssrc);

  const std::uint64_t first_frame = n * p.frames;
  std::uint8_t* out = h + kRtpHeaderBytes;
  if (l16) {
    for (std::uint64_t t = 0; t < p.frames; ++t) {
      for (std::uint64_t c = 0; c < p.channels; ++c) {
        put_be16(out, static_cast<std::uint32_t>(sample(plan, first_frame + t, c)));
        out += 2;
      }
    }
  } else if (!am824) {
    write_l24(p, first_frame, plan, out);
  } else {
    // The formatter takes exactly 48 frames of 2, 4 or 6 channels; anything
    // larger than that could never be accepted.
    std::array<std::uint8_t, 6 * 48 * 3> pcm;
    // The buffer holds 6 x 48 x 3 = 864 bytes; a larger payload ends the process before anything
    // is written into it.
    if (samples * 3 > pcm.size()) fatal(kAm824FormatterFatal);
    write_l24(p, first_frame, plan, pcm.data());
    const am824_tx_context context{1, 0, 48000, static_cast<std::uint32_t>(p.frames),
                                   static_cast<std::uint32_t>(p.channels), 0};
    // The output capacity passed is samples x 4, exactly the payload area sized above; any result
    // other than AM824_OK ends the process.
    if (am824_tx_format(&context, 1, first_frame, 1, pcm.data(), samples * 3, out, samples * 4) != AM824_OK) {
      fatal(kAm824FormatterFatal);
    }
  }
  return bytes;
}

}  // namespace sample_plan

std::vector<std::uint8_t> packet(const Profile& profile, std::uint64_t n) {
  return sample_plan::packet(profile, n, sample_plan::signal_plan(profile));
}

}  // namespace tonvik
