#ifndef TONVIK_AM824_H
#define TONVIK_AM824_H
/* AM824 formatter: turns one 48-frame block of big-endian L24 PCM into AES3
 * subframe words (a label byte, then the three audio bytes). No allocation, no
 * state between calls, reentrant. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's fixed description of its stream; every call repeats it. */
typedef struct am824_tx_context {
  uint64_t key;             /* caller-chosen token, never 0 */
  uint64_t base_frame;      /* frame index at which the channel-status block starts */
  uint32_t sample_rate;     /* must be 48000 */
  uint32_t frames_per_call; /* must be 48 */
  uint32_t channels;        /* must be 2, 4 or 6 */
  uint32_t reserved;        /* padding, ignored */
} am824_tx_context;

#ifdef __cplusplus
static_assert(sizeof(am824_tx_context) == 32, "context is 32 bytes");
static_assert(offsetof(am824_tx_context, key) == 0, "key at 0");
static_assert(offsetof(am824_tx_context, base_frame) == 8, "base_frame at 8");
static_assert(offsetof(am824_tx_context, sample_rate) == 16, "sample_rate at 16");
static_assert(offsetof(am824_tx_context, frames_per_call) == 20, "frames_per_call at 20");
static_assert(offsetof(am824_tx_context, channels) == 24, "channels at 24");
#else
_Static_assert(sizeof(am824_tx_context) == 32, "context is 32 bytes");
_Static_assert(offsetof(am824_tx_context, key) == 0, "key at 0");
_Static_assert(offsetof(am824_tx_context, base_frame) == 8, "base_frame at 8");
_Static_assert(offsetof(am824_tx_context, sample_rate) == 16, "sample_rate at 16");
_Static_assert(offsetof(am824_tx_context, frames_per_call) == 20, "frames_per_call at 20");
_Static_assert(offsetof(am824_tx_context, channels) == 24, "channels at 24");
#endif

#define AM824_OK 0
#define AM824_REFUSED (-1)
#define AM824_KEY_MISMATCH (-2)

/* Bytes of the AES3 channel-status block. */
#define AM824_CHANNEL_STATUS_BYTES 24

/* Formats 48 frames of `channels` big-endian 24-bit samples (frame-major) into
 * 4-byte words [label, b0, b1, b2]. frame_index is the absolute index of the
 * first frame; the channel-status position is (frame_index - base_frame) mod 192.
 * Returns AM824_OK, AM824_KEY_MISMATCH when key differs from the context's key,
 * or AM824_REFUSED on any other refusal. Writes only the first channels * 192
 * bytes of out, and only on success. */
__attribute__((visibility("default"))) int32_t am824_tx_format(const am824_tx_context* context, uint64_t key,
                                                               uint64_t frame_index, int32_t enable,
                                                               const uint8_t* pcm, size_t pcm_len, uint8_t* out,
                                                               size_t out_len);

/* Writes the 24-byte channel-status block that the formatter sends, its last
 * byte being the block's CRC. */
__attribute__((visibility("default"))) void am824_channel_status_block(uint8_t out[AM824_CHANNEL_STATUS_BYTES]);

/* CRC-8 of AES3 channel status: generator x^8 + x^4 + x^3 + x^2 + 1, register
 * preset to all ones, bits taken least significant first. */
__attribute__((visibility("default"))) uint8_t am824_channel_status_crc(const uint8_t* bytes, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* TONVIK_AM824_H */
