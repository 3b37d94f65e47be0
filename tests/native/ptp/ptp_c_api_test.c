/* The observer's interface used from C: a whole session (requirements, init
 * on a stack block, ingest, tick, snapshot, destroy) and the replay. */
#include "native/ptp/tonvik_ptp.h"

#include <stdio.h>
#include <string.h>

/* Counters shared by every CHECK. main prints passed as checks minus failures and exits with 1
   when any check failed. */
static int failures;
static int checks;

/* Counts the check and, when it fails, prints file, line and the condition text without stopping,
   so one run reports every failing check. */
#define CHECK(cond)                                                        \
    do {                                                                   \
        ++checks;                                                          \
        if (!(cond)) {                                                     \
            ++failures;                                                    \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                  \
    } while (0)

/* Writes a PTPv2 common header into the first `length` bytes of b, so b must hold at least that
   many. Byte 0 is the type, byte 1 is version 2, bytes 2–3 are the big-endian length, byte 4 is
   domain 24, bytes 6–7 are the big-endian flags, byte 20 starts the clock identity, byte 29 is the
   port and bytes 30–31 are the big-endian sequence id. The memset zeroes every other byte,
   including the body. */
static void put_header(uint8_t *b, uint8_t type, uint16_t length, uint16_t flags, uint16_t seq)
{
    memset(b, 0, length);
    b[0] = type;
    b[1] = 0x02;
    b[2] = (uint8_t)(length >> 8);
    b[3] = (uint8_t)length;
    b[4] = 24;
    b[6] = (uint8_t)(flags >> 8);
    b[7] = (uint8_t)flags;
    b[20] = 0xAA;
    b[29] = 1;
    b[30] = (uint8_t)(seq >> 8);
    b[31] = (uint8_t)seq;
}

/* Equal captured and original lengths, with the ORIGINAL_LENGTH flag set, tell the observer the
   capture is whole. The receive stamp is split from at_ns: for example 135000000 gives 0 seconds
   and 135000000 nanoseconds. binding0 42 matches the config in session; the binding0 refusal case
   in the ingest tests shows a mismatch is rejected. */
static tonvik_ptp_packet describe(const uint8_t *bytes, uint64_t length, uint64_t at_ns)
{
    tonvik_ptp_packet p;
    memset(&p, 0, sizeof p);
    p.struct_size = sizeof p;
    p.flags = TONVIK_PTP_FLAG_ORIGINAL_LENGTH | TONVIK_PTP_FLAG_DESTINATION | TONVIK_PTP_FLAG_RX_TIMESTAMP;
    p.data = bytes;
    p.captured_length = length;
    p.original_length = length;
    p.encapsulation = TONVIK_PTP_ENCAPSULATION_UDP;
    p.monotonic_ns = at_ns;
    p.binding0 = 42;
    p.address_family = 4;
    p.destination_kind = 1;
    p.destination_address[0] = 224;
    p.destination_address[2] = 1;
    p.destination_address[3] = 129;
    p.rx_seconds = at_ns / 1000000000u;
    p.rx_nanoseconds = (uint32_t)(at_ns % 1000000000u);
    p.rx_timestamp_kind = 1;
    p.rx_clock_id0 = 1;
    p.rx_source = 2;
    return p;
}

/* The tick carries the same binding0 as the config. previous_ns is passed in by the caller rather
   than remembered here. */
static tonvik_ptp_tick_input tick_at(uint64_t at_ns, uint64_t previous_ns)
{
    tonvik_ptp_tick_input t;
    memset(&t, 0, sizeof t);
    t.struct_size = sizeof t;
    t.kind = 1;
    t.monotonic_ns = at_ns;
    t.binding0 = 42;
    t.previous_tick_ns = previous_ns;
    t.capture_flag0 = 1;
    t.capture_flag1 = 1;
    return t;
}

/* Walks the C entry points in order: requirements, init into caller memory, ticks and ingests,
   snapshot, destroy, then the init refusals. */
static void session(void)
{
    tonvik_ptp_config config;
    memset(&config, 0, sizeof config);
    config.struct_size = sizeof config;
    config.version = 1;
    config.abi = 1;
    config.max_sources = 4;
    config.pair_slots = 8;
    config.event_capacity = 8;
    config.binding0 = 42;
    /* Sets a pairing window of one second. The pairing tests show that half pairs and one-step
       slots live for this long after they open. */
    config.window_ns = 1000000000u;
    config.clear_count = 1;
    config.pairing_check = 1;
    /* Sync silence limit of 500 ms and an interval band of 100–150 ms. The 125 ms Sync spacing
       below falls inside the band, so both health conditions read GOOD. */
    config.silence_limit_ns[0] = 500000000u;
    config.interval_min_ns[0] = 100000000u;
    config.interval_max_ns[0] = 150000000u;

    /* struct_size is set and the three outputs are zeroed, so the checks below see only what
       requirements wrote. */
    tonvik_ptp_memory memory = {sizeof(tonvik_ptp_memory), 0, 0, 0};
    CHECK(tonvik_ptp_requirements(&config, &memory) == TONVIK_PTP_OK);
    CHECK(memory.state_size == TONVIK_PTP_STATE_SIZE);
    CHECK(memory.state_alignment == TONVIK_PTP_STATE_ALIGNMENT);

    /* A caller may keep the state on its stack. */
    _Static_assert(TONVIK_PTP_STATE_SIZE % 8 == 0, "whole words");
    /* An array of uint64_t gives the block 8-byte alignment. The static assert ensures dividing by
       8 loses no bytes. */
    uint64_t block[TONVIK_PTP_STATE_SIZE / 8];
    tonvik_ptp_state *state = NULL;
    CHECK(tonvik_ptp_init(block, sizeof block, &config, &state) == TONVIK_PTP_OK);
    /* init builds the state at the very start of the caller's block rather than somewhere inside
       it. */
    CHECK((void *)state == (void *)block);

    /* Ticking before any Sync arrives matters: the ingest tests show that slots opened before the
       first tick end up tainted, not matched. */
    tonvik_ptp_tick_input t = tick_at(0, 0);
    CHECK(tonvik_ptp_tick(state, &t) == TONVIK_PTP_OK);

    uint8_t bytes[44];
    tonvik_ptp_ingest_result r;
    for (uint16_t seq = 0; seq < 4; ++seq) {
        /* Syncs arrive at 10, 135, 260 and 385 ms. That gives three 125 ms gaps, which the
           snapshot checks as interval_count 3 with a mean of 125000000. */
        const uint64_t at = 10000000u + seq * 125000000u;
        put_header(bytes, TONVIK_PTP_TYPE_SYNC, 44, TONVIK_PTP_FLAG_TWO_STEP, seq);
        tonvik_ptp_packet p = describe(bytes, sizeof bytes, at);
        memset(&r, 0, sizeof r);
        r.struct_size = sizeof r;
        CHECK(tonvik_ptp_ingest(state, &p, &r) == TONVIK_PTP_OK);
        CHECK(r.outcome == TONVIK_PTP_OUTCOME_ACCEPTED);
        CHECK(r.pairing_result == TONVIK_PTP_PAIRING_HALF);
        CHECK(r.domain_number == 24);
        /* A Follow_Up with the same sequence id, 1 ms after its Sync, completes the pair. r is
           reused with the struct_size set above. */
        put_header(bytes, TONVIK_PTP_TYPE_FOLLOW_UP, 44, 0, seq);
        p = describe(bytes, sizeof bytes, at + 1000000u);
        CHECK(tonvik_ptp_ingest(state, &p, &r) == TONVIK_PTP_OK);
        CHECK(r.pairing_result == TONVIK_PTP_PAIRING_COMPLETE);
        CHECK(r.source_index == 0);
    }
    /* time going backwards is refused */
    tonvik_ptp_packet late = describe(bytes, sizeof bytes, 5);
    CHECK(tonvik_ptp_ingest(state, &late, &r) == TONVIK_PTP_TIME_WENT_BACKWARDS);

    /* Ticking at 500 ms folds the period's intervals and finished pairs into the figures the
       snapshot reads. */
    t = tick_at(500000000u, 0);
    CHECK(tonvik_ptp_tick(state, &t) == TONVIK_PTP_OK);

    tonvik_ptp_snapshot s;
    memset(&s, 0, sizeof s);
    s.struct_size = sizeof s;
    /* Only one source exists, so index 1 lies past it. */
    CHECK(tonvik_ptp_get_snapshot(state, 1, &s) == TONVIK_PTP_SOURCE_OUT_OF_RANGE);
    CHECK(tonvik_ptp_get_snapshot(state, 0, &s) == TONVIK_PTP_OK);
    CHECK(s.source_count == 1);
    CHECK(s.capture_trusted == 1);
    CHECK(s.matched_pairs == 4);
    CHECK(s.class_stats[TONVIK_PTP_CLASS_SYNC].interval_count == 3);
    CHECK(s.class_stats[TONVIK_PTP_CLASS_SYNC].interval_mean_ns == 125000000u);
    CHECK(s.class_stats[TONVIK_PTP_CLASS_SYNC].interval_health.condition == TONVIK_PTP_CONDITION_GOOD);
    CHECK(s.class_stats[TONVIK_PTP_CLASS_SYNC].silence_health.condition == TONVIK_PTP_CONDITION_GOOD);
    CHECK(s.pairing_health.condition == TONVIK_PTP_CONDITION_GOOD);
    CHECK(s.source_key.domain_number == 24);
    /* Eight accepted outcomes means four Syncs and four Follow_Ups. The refused backwards ingest
       adds nothing. */
    CHECK(s.outcome_count[TONVIK_PTP_OUTCOME_ACCEPTED] == 8);

    tonvik_ptp_destroy(state);
    /* Once destroyed, the state is refused as an argument, even for the aggregate index. */
    CHECK(tonvik_ptp_get_snapshot(state, TONVIK_PTP_AGGREGATE, &s) == TONVIK_PTP_INVALID_ARGUMENT);
    /* A block 8 bytes short of TONVIK_PTP_STATE_SIZE is refused. */
    CHECK(tonvik_ptp_init(block, sizeof block - 8, &config, &state) == TONVIK_PTP_MEMORY_TOO_SMALL);
    /* Any abi other than 1 makes init fail with UNSUPPORTED_VERSION. */
    config.abi = 2;
    CHECK(tonvik_ptp_init(block, sizeof block, &config, &state) == TONVIK_PTP_UNSUPPORTED_VERSION);
}

/* tonvik_test_ptp_replay returns 0 and fills six values for the arguments (127, 1) and (7, 2). It
   refuses a first argument of 300, and it refuses a NULL output array. */
static void replay(void)
{
    uint64_t v[6];
    CHECK(tonvik_test_ptp_replay(127, 1, v) == 0);
    CHECK(v[0] == 1 && v[1] == 2 && v[2] == 2 && v[3] == 1 && v[4] == 125000000u && v[5] == 1);
    CHECK(tonvik_test_ptp_replay(7, 2, v) == 0);
    CHECK(v[1] == 1);
    CHECK(tonvik_test_ptp_replay(300, 0, v) == TONVIK_PTP_INVALID_ARGUMENT);
    CHECK(tonvik_test_ptp_replay(0, 0, NULL) == TONVIK_PTP_INVALID_ARGUMENT);
}

int main(void)
{
    /* The session runs first, then the replay. Both feed the shared counters that main reports. */
    session();
    replay();
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
