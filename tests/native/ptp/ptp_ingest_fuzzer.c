/* libFuzzer target: drives one observer with a stream of ingests, ticks and
 * snapshots decoded from the input, and traps on any broken invariant. The
 * captured bytes sit in a buffer of exactly their length, so that any read
 * past captured_length is caught by the address sanitizer. */
#include "native/ptp/tonvik_ptp.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Cursor over the remaining fuzzer input. p advances and left shrinks as bytes are taken. */
typedef struct reader {
    const uint8_t *p;
    size_t left;
} reader;

/* Once the input is used up, every take returns 0, so the tail of the decoding reads as zero bytes
   and never runs past data. */
static uint8_t take8(reader *r)
{
    if (r->left == 0) return 0;
    r->left--;
    return *r->p++;
}

static uint16_t take16(reader *r) { return (uint16_t)(take8(r) | (take8(r) << 8)); }

static uint64_t take64(reader *r)
{
    uint64_t v = 0;
    /* Builds a 64-bit value with the first byte as the least significant. */
    for (int i = 0; i < 8; ++i) v |= (uint64_t)take8(r) << (8 * i);
    return v;
}

/* Traps rather than returning, so the fuzzer records the input as a crash. */
#define REQUIRE(cond)                \
    do {                             \
        if (!(cond)) __builtin_trap(); \
    } while (0)

/* A single static block is reused for every input. Each run initialises it afresh and destroys it
   at the end. */
static uint64_t block[TONVIK_PTP_STATE_SIZE / 8];

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reader in = {data, size};
    tonvik_ptp_config c;
    memset(&c, 0, sizeof c);
    c.struct_size = sizeof c;
    c.version = 1;
    c.abi = 1;
    /* In shape, bit 0 picks the mode, bit 1 turns on pairing_check and bit 2 decides whether the
       interval maxima are set. */
    const uint8_t shape = take8(&in);
    c.mode = shape & 1;
    /* The modulo plus one keeps every size non-zero: 1–32 sources, 1–128 pair slots and 1–64
       events. */
    c.max_sources = 1 + (take8(&in) % 32);
    c.pair_slots = 1 + (take8(&in) % 128);
    c.event_capacity = 1 + (take8(&in) % 64);
    c.binding0 = 3;
    /* The window runs from 1 ns up to 6553500001 ns, which comes from 65535 × 100000 + 1. */
    c.window_ns = 1 + (uint64_t)take16(&in) * 100000u;
    c.pairing_check = (shape >> 1) & 1;
    c.clear_count = 1 + (take8(&in) % 4);
    for (int k = 0; k < 3; ++k) {
        /* The silence limit takes 0–2.55 s in 10 ms steps. The interval minimum takes 0–255 ms in
           1 ms steps. */
        c.silence_limit_ns[k] = (uint64_t)take8(&in) * 10000000u;
        c.interval_min_ns[k] = (uint64_t)take8(&in) * 1000000u;
        /* With bit 2 set, the maximum lies at or above the minimum. Otherwise it is left at 0. */
        c.interval_max_ns[k] = (shape & 4) ? c.interval_min_ns[k] + (uint64_t)take8(&in) * 1000000u : 0;
    }
    /* The raise holdoff takes 0–12.75 s in 50 ms steps. */
    c.raise_holdoff_ns = (uint64_t)take8(&in) * 50000000u;

    tonvik_ptp_state *state = NULL;
    /* Every config built above must be accepted; a refusal traps. */
    REQUIRE(tonvik_ptp_init(block, sizeof block, &c, &state) == TONVIK_PTP_OK);

    /* now mirrors the observer's time for the now_ns check. accepted_calls counts ingests that
       returned 0, for the outcome total. last_tick and ticked feed previous_tick_ns. */
    uint64_t now = 0, last_tick = 0, accepted_calls = 0;
    int ticked = 0;
    while (in.left > 0) {
        const uint8_t op = take8(&in);
        /* With bit 7 set, the step is a 16-bit count of 100 µs units. Otherwise it is the low
           nibble in milliseconds, so 0x05 gives 5 ms. */
        const uint64_t step = (op & 0x80) ? (uint64_t)take16(&in) * 100000u : (uint64_t)(op & 0x0F) * 1000000u;
        const int backwards = (op & 0x70) == 0x70;
        const uint64_t at = backwards && now > step ? now - step : now + step;
        /* Bits 4–5 of op choose the call: 0 or 1 ingests, 2 ticks and 3 takes a snapshot. */
        switch ((op >> 4) & 3) {
        case 0:
        case 1: {
            tonvik_ptp_packet p;
            memset(&p, 0, sizeof p);
            p.struct_size = sizeof p;
            const uint8_t f = take8(&in);
            /* When both top bits are set, all eight flag bits pass through, including bits the
               descriptor tests refuse. Otherwise only the low six bits are kept. */
            p.flags = (f & 0xC0) == 0xC0 ? f : (f & 0x3F);
            const uint8_t lb = take8(&in);
            /* With bit 7 set, the length is a 16-bit value modulo 5000. Otherwise it is the byte
               itself, 0–127. */
            size_t length = (lb & 0x80) ? (size_t)take16(&in) % 5000 : lb;
            const uint8_t o = take8(&in);
            const uint8_t shape2 = take8(&in);
            /* Encapsulation 2, which the parse tests treat as not UDP, is chosen only when the low
               nibble is all ones. */
            p.encapsulation = (shape2 & 0x0F) == 0x0F ? 2 : 1;
            p.interface = (shape2 >> 4) % 3;
            p.address_family = (shape2 & 0x40) ? 6 : 4;
            p.destination_kind = 1 + (shape2 & 1);
            p.destination_address[0] = 224;
            p.destination_address[3] = (uint8_t)(shape2 & 0x30);
            p.monotonic_ns = at;
            /* A binding0 that differs from the config's 3, which the descriptor tests show is
               refused, is used only when shape2 is 0xEE. */
            p.binding0 = (shape2 == 0xEE) ? 4 : 3;
            /* With bit 5 set, the receive seconds take any 64-bit value. Otherwise they follow at. */
            p.rx_seconds = (shape2 & 0x20) ? take64(&in) : at / 1000000000u;
            p.rx_nanoseconds = (uint32_t)(at % 1000000000u);
            p.rx_timestamp_kind = take8(&in) & 3;
            p.rx_clock_id0 = take8(&in) & 1;
            p.rx_source = 1 + (shape2 & 1);
            p.rx_extra = 0x55;
            /* The length is cut to what input remains, so captured_length never exceeds the bytes
               copied. */
            if (length > in.left) length = in.left;
            p.captured_length = length;
            /* The original length is never below the captured length. It adds up to 127000 with
               bit 7 set, otherwise 0–3. */
            p.original_length = (o & 0x80) ? length + (o & 0x7F) * 1000u : length + (o & 3);
            /* 70000 is above 65535, the largest original length the parse tests accept. */
            if (o == 0xFF) p.original_length = 70000;

            uint8_t *bytes = length ? (uint8_t *)malloc(length) : NULL;
            if (length) {
                memcpy(bytes, in.p, length);
                in.p += length;
                in.left -= length;
                /* Often make it look like PTPv2 of a watched type, so the
                 * fuzzer spends its time past the header checks. */
                if ((f & 0x40) && length >= 34) {
                    static const uint8_t types[3] = {0, 8, 11};
                    /* Keeps the high nibble of byte 0 and sets the type nibble to 0, 8 or 11. Byte
                       1 becomes version 2. */
                    bytes[0] = (uint8_t)((bytes[0] & 0xF0) | types[bytes[0] % 3]);
                    bytes[1] = 0x02;
                    /* With bit 7 set, the declared message length is up to 3 bytes less than the
                       capture. Otherwise it equals the capture. */
                    const size_t declared = (f & 0x80) ? length - (bytes[2] & 3) : length;
                    bytes[2] = (uint8_t)(declared >> 8);
                    bytes[3] = (uint8_t)declared;
                    if (length > 40 && bytes[40] >= 0x3B) bytes[40] = 0; /* keep nanoseconds valid */
                }
            }
            p.data = bytes;

            tonvik_ptp_ingest_result r;
            memset(&r, 0, sizeof r);
            r.struct_size = sizeof r;
            const int32_t rc = tonvik_ptp_ingest(state, &p, &r);
            /* The only return codes allowed are 0, -1 and -4. The API tests pair -4 with time
               going backwards. */
            REQUIRE(rc == 0 || rc == -1 || rc == -4);
            if (rc == 0) {
                accepted_calls++;
                /* Observer time moves only on a successful call, matching the backwards test where
                   a refusal leaves now_ns alone. */
                now = at;
                REQUIRE(r.outcome <= 7);
                REQUIRE(r.tlv_count <= 16);
                REQUIRE(r.sequence_result <= 4);
                REQUIRE(r.pairing_result <= 6);
                /* The source index is either -1 or a slot inside max_sources. */
                REQUIRE(r.source_index >= -1 && r.source_index < (int32_t)c.max_sources);
                /* Only outcome 0 may carry a source index; every other outcome must report -1. */
                REQUIRE(r.outcome == 0 || r.source_index == -1);
                /* message_length may be non-zero only when the header was parsed. */
                REQUIRE(r.parsed || r.message_length == 0);
            } else {
                /* r was zeroed before the call, so this checks that a refused call writes no
                   outcome and no parse flag. */
                REQUIRE(r.outcome == 0 && r.parsed == 0);
            }
            free(bytes);
            break;
        }
        case 2: {
            tonvik_ptp_tick_input t;
            memset(&t, 0, sizeof t);
            t.struct_size = sizeof t;
            const uint8_t k = take8(&in);
            t.kind = k % 3;
            t.monotonic_ns = at;
            t.binding0 = 3;
            /* With bit 7 set, previous_tick_ns deliberately differs from at. Otherwise it is the
               last successful tick, or at itself before any tick has happened. */
            t.previous_tick_ns = (k & 0x80) ? at ^ 1 : (ticked ? last_tick : at);
            /* Bit 2 clears capture_flag0. */
            t.capture_flag0 = (k >> 2) & 1 ? 0 : 1;
            t.capture_flag1 = 1;
            t.drops0 = (k & 0x40) ? take64(&in) : 0;
            const int32_t rc = tonvik_ptp_tick(state, &t);
            REQUIRE(rc == 0 || rc == -1 || rc == -4);
            if (rc == 0) {
                now = at;
                /* Only successful ticks update last_tick, so the next tick reports the observer's
                   real previous tick. */
                last_tick = at;
                ticked = 1;
            }
            break;
        }
        default: {
            tonvik_ptp_snapshot s;
            memset(&s, 0, sizeof s);
            s.struct_size = sizeof s;
            const uint8_t i = take8(&in);
            /* 0xFF asks for the aggregate. Any other byte gives 0–39, which can exceed the up to
               32 sources. */
            const uint32_t index = i == 0xFF ? TONVIK_PTP_AGGREGATE : i % 40;
            const int32_t rc = tonvik_ptp_get_snapshot(state, index, &s);
            /* The only failure allowed here is -5. */
            REQUIRE(rc == 0 || rc == -5);
            if (rc == 0) {
                uint64_t outcomes = 0;
                for (int n = 0; n < 8; ++n) outcomes += s.outcome_count[n];
                /* The outcome counts in any snapshot must add up to the number of successful
                   ingests. Each counted ingest lands in exactly one outcome, and refused ones land
                   in none. */
                REQUIRE(outcomes == accepted_calls);
                REQUIRE(s.source_count <= c.max_sources);
                /* Pending pairs can never outnumber the configured pair slots. The recent table is
                   checked against 128, the size the pairing tests fill. */
                REQUIRE(s.pairs_pending <= c.pair_slots);
                REQUIRE(s.recent_active <= 128);
                REQUIRE(s.now_ns == now);
                REQUIRE(s.wire_mapping_reason == 1);
                for (int n = 0; n < 3; ++n) {
                    const tonvik_ptp_class_stats *cs = &s.class_stats[n];
                    REQUIRE(cs->accepted <= cs->received);
                    /* The low interval may exceed the high one only while no interval has been
                       counted. */
                    REQUIRE(cs->interval_low_ns <= cs->interval_high_ns || cs->interval_count == 0);
                    REQUIRE(cs->silence_health.raised <= 1 && cs->interval_health.raised <= 1);
                }
            }
            break;
        }
        }
    }
    /* The state is destroyed so the next input's init reuses the static block from scratch. */
    tonvik_ptp_destroy(state);
    return 0;
}
