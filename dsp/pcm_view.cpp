/*
 * Decodes little-endian interleaved 16- or 24-bit PCM into doubles. sample reads one value,
 * decode_channel walks one channel across consecutive frames by stepping a whole frame at a time,
 * and make_pcm_view builds a view with only the layout fields set, for callers outside the slice
 * analysis. Both readers add byte_offset and trust the view's fields, so callers must keep frame
 * and channel below frames and channels.
 */
#include "dsp/pcm_view.h"

namespace tonvik::dsp {

namespace {

// The three bytes land in bits 8..31, so the arithmetic shift back by 8 copies the sign: bytes 00
// 00 80 give 0x80000000, shift to -8388608 and divide to -1.0.
inline double read24(const std::uint8_t* p) {
  // Sign-extend through the top byte of a 32-bit word.
  const auto u = static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                 static_cast<std::uint32_t>(p[2]) << 24;
  return static_cast<double>(static_cast<std::int32_t>(u) >> 8) / 8388608.0;
}

inline double read16(const std::uint8_t* p) {
  // The casts through uint16_t and int16_t give the two's-complement value: FF 7F gives 32767
  // (just under 1.0), 00 80 gives -1.0.
  const auto u = static_cast<std::uint16_t>(p[0] | p[1] << 8);
  return static_cast<double>(static_cast<std::int16_t>(u)) / 32768.0;
}

}  // namespace

double PcmView::sample(std::uint64_t frame, std::uint64_t channel) const {
  const std::uint8_t* p = pcm.data() + byte_offset + frame * bytes_per_frame + channel * bytes_per_sample;
  return is_24bit ? read24(p) : read16(p);
}

void PcmView::decode_channel(std::uint64_t channel, std::uint64_t first_frame, std::size_t count,
                             double* out) const {
  const std::uint8_t* p =
      pcm.data() + byte_offset + first_frame * bytes_per_frame + channel * bytes_per_sample;
  // A whole-frame stride keeps the pointer on the same channel.
  const std::size_t stride = bytes_per_frame;
  if (is_24bit) {
    for (std::size_t i = 0; i < count; ++i, p += stride) out[i] = read24(p);
  } else {
    for (std::size_t i = 0; i < count; ++i, p += stride) out[i] = read16(p);
  }
}

PcmView make_pcm_view(std::span<const std::uint8_t> pcm, std::uint64_t channels, std::uint32_t sample_rate,
                      bool is_24bit) {
  PcmView v;
  v.pcm = pcm;
  v.channels = channels;
  v.bytes_per_sample = is_24bit ? 3 : 2;
  v.bytes_per_frame = channels * v.bytes_per_sample;
  // Frames is the floor of bytes over frame width, so a trailing partial frame is ignored; e.g. 2
  // channels at 24 bits are 6 bytes per frame, and 100 bytes give 16 frames. Zero channels give
  // zero frames instead of a division by zero.
  v.frames = v.bytes_per_frame == 0 ? 0 : pcm.size() / v.bytes_per_frame;
  v.next_index = 1;
  v.sample_rate = sample_rate;
  v.source_kind = 1;
  v.is_24bit = is_24bit;
  return v;
}

}  // namespace tonvik::dsp
