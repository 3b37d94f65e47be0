/* Checks the AM824 formatter from C: context layout, channel-status block and
 * CRC, labels over whole blocks, and every refusal with its code. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "am824.h"

static int failures = 0;
static int checks = 0;

#define CHECK(cond)                                                   \
  do {                                                                \
    ++checks;                                                         \
    if (!(cond)) {                                                    \
      ++failures;                                                     \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                 \
  } while (0)

#define MAX_CH 6
#define PCM_MAX (MAX_CH * 48 * 3)
#define OUT_MAX (MAX_CH * 48 * 4)

static am824_tx_context make_context(uint32_t channels) {
  am824_tx_context c;
  memset(&c, 0, sizeof c);
  c.key = 1;
  c.base_frame = 0;
  c.sample_rate = 48000;
  c.frames_per_call = 48;
  c.channels = channels;
  return c;
}

/* Deterministic PCM with every byte value represented. */
static void fill_pcm(uint8_t* pcm, size_t len, unsigned salt) {
  uint32_t x = 0x12345678u ^ salt;
  for (size_t i = 0; i < len; ++i) {
    x = x * 1664525u + 1013904223u;
    pcm[i] = (uint8_t)(x >> 24);
  }
}

static int popcount8(unsigned v) {
  int n = 0;
  for (; v; v >>= 1) n += (int)(v & 1u);
  return n;
}

static void test_layout(void) {
  CHECK(sizeof(am824_tx_context) == 32);
  CHECK(offsetof(am824_tx_context, key) == 0);
  CHECK(offsetof(am824_tx_context, base_frame) == 8);
  CHECK(offsetof(am824_tx_context, sample_rate) == 16);
  CHECK(offsetof(am824_tx_context, frames_per_call) == 20);
  CHECK(offsetof(am824_tx_context, channels) == 24);
}

static void test_channel_status_block(void) {
  static const uint8_t expected[24] = {0xa5, 0x08, 0x2c, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0xe0, 0xfe};
  uint8_t block[24];
  am824_channel_status_block(block);
  CHECK(memcmp(block, expected, 24) == 0);
  CHECK(am824_channel_status_crc(block, 23) == 0xfe);
  /* The catalogue check value of this CRC-8 over "123456789". */
  CHECK(am824_channel_status_crc((const uint8_t*)"123456789", 9) == 0x97);
  /* A CRC over the whole block, its own CRC included, leaves no remainder. */
  CHECK(am824_channel_status_crc(block, 24) == 0x00);
}

/* Formats four calls of a stream (one full 192-frame block starting at `base`)
 * and checks every word's label and audio bytes. */
static void check_block(uint32_t channels, uint64_t base, uint64_t first) {
  am824_tx_context ctx = make_context(channels);
  ctx.base_frame = base;
  uint8_t block[24];
  am824_channel_status_block(block);
  uint8_t seen[24];
  memset(seen, 0, sizeof seen);
  for (unsigned call = 0; call < 4; ++call) {
    uint8_t pcm[PCM_MAX];
    uint8_t out[OUT_MAX];
    const size_t pcm_len = channels * 144u, out_len = channels * 192u;
    fill_pcm(pcm, pcm_len, call);
    CHECK(am824_tx_format(&ctx, 1, first + call * 48u, 1, pcm, pcm_len, out, out_len) == AM824_OK);
    for (unsigned f = 0; f < 48; ++f) {
      const unsigned pos = (unsigned)((first + call * 48u + f - base) % 192u);
      for (unsigned c = 0; c < channels; ++c) {
        const uint8_t* w = out + (f * channels + c) * 4u;
        const uint8_t* s = pcm + (f * channels + c) * 3u;
        const unsigned label = w[0];
        const unsigned cs = (label >> 2) & 1u;
        CHECK((label & 0xc3u) == 0);
        CHECK(((label >> 5) & 1u) == (pos == 0 && c % 2 == 0 ? 1u : 0u));
        CHECK(((label >> 4) & 1u) == (c % 2 == 0 ? 1u : 0u));
        CHECK((popcount8(w[1]) + popcount8(w[2]) + popcount8(w[3]) + popcount8(label & 0x0cu)) % 2 == 0);
        CHECK(memcmp(w + 1, s, 3) == 0);
        CHECK(cs == ((block[pos / 8] >> (pos % 8)) & 1u));
        if (c == 0) seen[pos / 8] |= (uint8_t)(cs << (pos % 8));
      }
    }
  }
  /* The 192 channel-status bits carried by the labels rebuild the block. */
  CHECK(memcmp(seen, block, 24) == 0);
}

static void test_labels(void) {
  uint8_t pcm[2 * 144];
  uint8_t out[2 * 192];
  am824_tx_context ctx = make_context(2);
  memset(pcm, 0, sizeof pcm);
  CHECK(am824_tx_format(&ctx, 1, 0, 1, pcm, sizeof pcm, out, sizeof out) == AM824_OK);
  /* Bits 5-4: 11 on channel 0 at block start, 00 on channel 1, 01 on channel 0 of frame 1. */
  CHECK(((out[0] >> 4) & 3u) == 3u);
  CHECK(((out[4] >> 4) & 3u) == 0u);
  CHECK(((out[8] >> 4) & 3u) == 1u);
  /* Channel-status bits of the first eight frames: 1,0,1,0,0,1,0,1 (0xa5). */
  static const unsigned first_bits[8] = {1, 0, 1, 0, 0, 1, 0, 1};
  for (unsigned f = 0; f < 8; ++f) CHECK(((out[f * 8] >> 2) & 1u) == first_bits[f]);
  /* Frame 192 starts a new block. */
  CHECK(am824_tx_format(&ctx, 1, 192, 1, pcm, sizeof pcm, out, sizeof out) == AM824_OK);
  CHECK(((out[0] >> 4) & 3u) == 3u);

  check_block(2, 0, 0);
  check_block(4, 0, 192 * 1000);
  check_block(6, 7, 7 + 192 * 3);
  /* A block that starts mid-call: base 10 with calls from frame 10 + 96. */
  check_block(2, 10, 106);
}

/* Runs one call on a sentinel-filled output and checks code and untouched output. */
static void expect_refusal(int line, int32_t expected, const am824_tx_context* ctx, uint64_t key, uint64_t frame,
                           int32_t enable, const uint8_t* pcm, size_t pcm_len, uint8_t* out, size_t out_len,
                           size_t guard_len) {
  uint8_t before[OUT_MAX + 64];
  if (out && guard_len) memcpy(before, out, guard_len);
  const int32_t r = am824_tx_format(ctx, key, frame, enable, pcm, pcm_len, out, out_len);
  ++checks;
  if (r != expected) {
    ++failures;
    fprintf(stderr, "line %d: expected %d, got %d\n", line, expected, r);
  }
  if (out && guard_len) {
    ++checks;
    if (memcmp(before, out, guard_len) != 0) {
      ++failures;
      fprintf(stderr, "line %d: output touched on refusal\n", line);
    }
  }
}

#define REFUSE(expected, ctx, key, frame, enable, pcm, pcm_len, out, out_len) \
  expect_refusal(__LINE__, expected, ctx, key, frame, enable, pcm, pcm_len, out, out_len, sizeof out_buf)

static void test_refusals(void) {
  uint8_t pcm[PCM_MAX];
  uint8_t out_buf[OUT_MAX + 64];
  uint8_t* out = out_buf;
  fill_pcm(pcm, sizeof pcm, 99);
  memset(out_buf, 0xcc, sizeof out_buf);
  const am824_tx_context good = make_context(2);
  am824_tx_context ctx;

  /* 1. Context checks come first, even before the key comparison. */
  REFUSE(AM824_REFUSED, NULL, 1, 0, 1, pcm, 288, out, 384);
  ctx = good; ctx.key = 0;
  REFUSE(AM824_REFUSED, &ctx, 0, 0, 1, pcm, 288, out, 384);
  ctx = good; ctx.sample_rate = 44100;
  REFUSE(AM824_REFUSED, &ctx, 2, 0, 1, pcm, 288, out, 384);
  ctx = good; ctx.frames_per_call = 24;
  REFUSE(AM824_REFUSED, &ctx, 2, 0, 1, pcm, 288, out, 384);
  for (uint32_t ch = 0; ch <= 8; ++ch) {
    if (ch == 2 || ch == 4 || ch == 6) continue;
    ctx = good; ctx.channels = ch;
    REFUSE(AM824_REFUSED, &ctx, 2, 0, 1, pcm, ch * 144u, out, ch * 192u);
  }
  /* 2. Key mismatch answers -2, before enable, frame, length and pointer checks. */
  REFUSE(AM824_KEY_MISMATCH, &good, 2, 0, 1, pcm, 288, out, 384);
  REFUSE(AM824_KEY_MISMATCH, &good, 2, 0, 0, NULL, 5, NULL, 0);
  /* 3. enable 0. */
  REFUSE(AM824_REFUSED, &good, 1, 0, 0, pcm, 288, out, 384);
  /* 4. Frame index bounds. */
  REFUSE(AM824_REFUSED, &good, 1, UINT64_MAX - 46, 1, pcm, 288, out, 384);
  REFUSE(AM824_REFUSED, &good, 1, UINT64_MAX, 1, pcm, 288, out, 384);
  ctx = good; ctx.base_frame = 100;
  REFUSE(AM824_REFUSED, &ctx, 1, 99, 1, pcm, 288, out, 384);
  /* 5. Lengths: 4 channels need 576 PCM bytes and 768 output bytes. */
  ctx = make_context(4);
  REFUSE(AM824_REFUSED, &ctx, 1, 0, 1, pcm, 432, out, 768);
  REFUSE(AM824_REFUSED, &ctx, 1, 0, 1, pcm, 577, out, 768);
  REFUSE(AM824_REFUSED, &ctx, 1, 0, 1, pcm, 576, out, 767);
  /* 6. Null or wrapping pointers. */
  REFUSE(AM824_REFUSED, &good, 1, 0, 1, NULL, 288, out, 384);
  REFUSE(AM824_REFUSED, &good, 1, 0, 1, pcm, 288, NULL, 384);
  REFUSE(AM824_REFUSED, &good, 1, 0, 1, (const uint8_t*)(UINTPTR_MAX - 100), 288, out, 384);
  REFUSE(AM824_REFUSED, &good, 1, 0, 1, pcm, 288, out, SIZE_MAX);
  /* 7. Overlaps: output over PCM, output over the context, PCM over the context. */
  {
    uint8_t shared[PCM_MAX + OUT_MAX];
    memset(shared, 0xcc, sizeof shared);
    uint8_t snapshot[sizeof shared];
    memcpy(snapshot, shared, sizeof shared);
    CHECK(am824_tx_format(&good, 1, 0, 1, shared, 288, shared + 287, 384) == AM824_REFUSED);
    CHECK(am824_tx_format(&good, 1, 0, 1, shared + 383, 288, shared, 384) == AM824_REFUSED);
    CHECK(memcmp(snapshot, shared, sizeof shared) == 0);
    /* Adjacent but not overlapping ranges are fine. */
    CHECK(am824_tx_format(&good, 1, 0, 1, shared + 384, 288, shared, 384) == AM824_OK);
  }
  {
    union {
      am824_tx_context ctx;
      uint8_t bytes[32 + OUT_MAX];
    } u;
    memset(&u, 0, sizeof u);
    u.ctx = good;
    uint8_t copy[sizeof u];
    memcpy(copy, &u, sizeof u);
    CHECK(am824_tx_format(&u.ctx, 1, 0, 1, pcm, 288, u.bytes + 31, 384) == AM824_REFUSED);
    CHECK(am824_tx_format(&u.ctx, 1, 0, 1, u.bytes + 16, 288, out, 384) == AM824_REFUSED);
    CHECK(memcmp(copy, &u, sizeof u) == 0);
  }
  /* A key mismatch hides every later failure at once. */
  REFUSE(AM824_KEY_MISMATCH, &good, 7, UINT64_MAX, 0, NULL, 0, NULL, 0);
}

static void test_success_bounds(void) {
  uint8_t pcm[PCM_MAX];
  uint8_t out[OUT_MAX + 8];
  fill_pcm(pcm, sizeof pcm, 5);
  /* An output of exactly channels x 192 bytes is enough; a larger one keeps its tail. */
  for (uint32_t ch = 2; ch <= 6; ch += 2) {
    const am824_tx_context ctx = make_context(ch);
    memset(out, 0xcc, sizeof out);
    CHECK(am824_tx_format(&ctx, 1, 0, 1, pcm, ch * 144u, out, ch * 192u) == AM824_OK);
    memset(out, 0xcc, sizeof out);
    CHECK(am824_tx_format(&ctx, 1, 0, 1, pcm, ch * 144u, out, ch * 192u + 8u) == AM824_OK);
    for (size_t i = ch * 192u; i < ch * 192u + 8u; ++i) CHECK(out[i] == 0xcc);
  }
  /* The highest accepted frame index is 2^64 - 48. */
  const am824_tx_context ctx = make_context(2);
  CHECK(am824_tx_format(&ctx, 1, UINT64_MAX - 47, 1, pcm, 288, out, 384) == AM824_OK);
  /* Any nonzero key and enable value are accepted. */
  am824_tx_context other = make_context(2);
  other.key = UINT64_MAX;
  CHECK(am824_tx_format(&other, UINT64_MAX, 0, -1, pcm, 288, out, 384) == AM824_OK);
}

int main(void) {
  test_layout();
  test_channel_status_block();
  test_labels();
  test_refusals();
  test_success_bounds();
  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
