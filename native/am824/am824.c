/*
 * Formats 48 frames of 24-bit PCM into AES3 subframe words. Each word is a label byte followed by
 * the three audio bytes unchanged. Each call first checks the context, key, enable flag, frame
 * range, buffer sizes, address wrap and overlap, and writes nothing unless all of them pass. The
 * channel-status bit for each frame is read from a constant 24-byte block. Its position is the
 * frame's offset from base_frame modulo 192, taken least significant bit first within each byte.
 * Callers can also copy that block and compute its CRC.
 */
#include "am824.h"

#include <string.h>

#define FRAMES_PER_CALL 48u
#define BLOCK_FRAMES 192u

/* The channel-status block every stream carries; byte 23 is its CRC over bytes
 * 0..22. Constant data, so the formatter keeps no state. */
static const uint8_t channel_status[AM824_CHANNEL_STATUS_BYTES] = {
    0xa5, 0x08, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0xfe,
};

/* This is true when the range would run past the top of the address space, so the end addresses
   used by ranges_overlap cannot wrap. */
static int range_wraps(const void* p, size_t len) {
  return len > UINTPTR_MAX - (uintptr_t)p;
}

/* The ranges are treated as half-open. The callers check range_wraps first, so the sums here do
   not overflow. */
static int ranges_overlap(const void* a, size_t a_len, const void* b, size_t b_len) {
  uintptr_t a0 = (uintptr_t)a;
  uintptr_t b0 = (uintptr_t)b;
  return a0 < b0 + b_len && b0 < a0 + a_len;
}

/* Folding the bits leaves the XOR of all eight low bits in bit 0. For example, 0x07 gives 1 and
   0x03 gives 0. */
static unsigned parity8(unsigned v) {
  v ^= v >> 4;
  v ^= v >> 2;
  v ^= v >> 1;
  return v & 1u;
}

int32_t am824_tx_format(const am824_tx_context* context, uint64_t key, uint64_t frame_index, int32_t enable,
                        const uint8_t* pcm, size_t pcm_len, uint8_t* out, size_t out_len) {
  if (context == NULL || context->key == 0 || context->sample_rate != 48000u ||
      context->frames_per_call != FRAMES_PER_CALL ||
      (context->channels != 2u && context->channels != 4u && context->channels != 6u)) {
    return AM824_REFUSED;
  }
  if (key != context->key) return AM824_KEY_MISMATCH;
  if (enable == 0) return AM824_REFUSED;
  /* The first bound keeps frame_index + 47 within 64 bits. The second keeps the subtraction used
     for the channel-status position from wrapping. */
  if (frame_index > UINT64_MAX - FRAMES_PER_CALL + 1u || frame_index < context->base_frame) return AM824_REFUSED;

  const size_t channels = context->channels;
  const size_t out_needed = channels * FRAMES_PER_CALL * 4u;
  /* For 2 channels the PCM must be exactly 288 bytes and out at least 384 bytes; extra out space
     is left untouched. */
  if (pcm_len != channels * FRAMES_PER_CALL * 3u || out_len < out_needed) return AM824_REFUSED;

  if (pcm == NULL || range_wraps(pcm, pcm_len) || range_wraps(context, sizeof *context) || out == NULL ||
      range_wraps(out, out_len)) {
    return AM824_REFUSED;
  }
  if (ranges_overlap(out, out_len, pcm, pcm_len) || ranges_overlap(out, out_len, context, sizeof *context) ||
      ranges_overlap(pcm, pcm_len, context, sizeof *context)) {
    return AM824_REFUSED;
  }

  /* For example, with base_frame 1000 and frame_index 1200, pos is 200 mod 192 = 8, so this call
     starts at byte 1, bit 0 of the block. */
  unsigned pos = (unsigned)((frame_index - context->base_frame) % BLOCK_FRAMES);
  const uint8_t* in = pcm;
  uint8_t* w = out;
  for (unsigned f = 0; f < FRAMES_PER_CALL; ++f) {
    const unsigned cs = (channel_status[pos >> 3] >> (pos & 7u)) & 1u;
    for (size_t c = 0; c < channels; ++c) {
      const uint8_t b0 = in[0], b1 = in[1], b2 = in[2];
      /* The parity bit is the XOR of all 24 audio bits and the channel-status bit. */
      const unsigned p = parity8((unsigned)(b0 ^ b1 ^ b2)) ^ cs;
      const unsigned even = (c & 1u) == 0;
      const unsigned block_start = pos == 0 && even;
      /* Label bit 5 marks the block start on every even-indexed channel of frame 0 of the block.
         Bit 4 marks even channels, bit 3 is the parity and bit 2 is the channel-status bit. */
      w[0] = (uint8_t)((block_start << 5) | (even << 4) | (p << 3) | (cs << 2));
      w[1] = b0;
      w[2] = b1;
      w[3] = b2;
      in += 3;
      w += 4;
    }
    /* The position wraps at 192, so a call can cross a block boundary and start a new block
       partway through. */
    pos = pos + 1 == BLOCK_FRAMES ? 0 : pos + 1;
  }
  return AM824_OK;
}

void am824_channel_status_block(uint8_t out[AM824_CHANNEL_STATUS_BYTES]) {
  memcpy(out, channel_status, sizeof channel_status);
}

uint8_t am824_channel_status_crc(const uint8_t* bytes, size_t len) {
  /* This is the reflected form of the register: 0xb8 is the bit reversal of 0x1d, the generator's
     low eight bits, and the register is shifted right. */
  unsigned crc = 0xffu;
  for (size_t i = 0; i < len; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xb8u : crc >> 1;
  }
  return (uint8_t)crc;
}
