/* Offline self-test: a fixed synthetic Sync/Follow_Up sequence fed through a
 * private observer, answering six figures. */
#include "native/ptp/ptp_replay.h"

#include <string.h>

/* REPLAY_BUFFER_BYTES sizes the stack block for the state. MS is one millisecond in nanoseconds. */
enum {
    REPLAY_BUFFER_BYTES = 262144,
    MS = 1000000,
};

/* Every byte not set here stays zero. All messages therefore share one clock identity and port and
   differ only in type, sequence id and time. */
static void build(tonvik_ptp_replay_message *m, uint8_t domain, uint8_t type, uint16_t sequence_id,
                  uint64_t at_ns)
{
    uint8_t *b = m->bytes;
    memset(b, 0, sizeof m->bytes);
    b[0] = type;                        /* majorSdoId 0 */
    b[1] = 0x02;                        /* version 2.0 */
    b[3] = TONVIK_PTP_REPLAY_MESSAGE_LENGTH;
    b[4] = domain;
    b[6] = type == TONVIK_PTP_TYPE_SYNC ? 0x02 : 0x00; /* twoStep on Sync only */
    b[20] = 0x11;                       /* clockIdentity 11-00-00-00-00-00-00-00 */
    b[29] = 1;                          /* portNumber 1 */
    /* The sequence id is stored big-endian: id 2 gives b[30] = 0 and b[31] = 2. */
    b[30] = (uint8_t)(sequence_id >> 8);
    b[31] = (uint8_t)sequence_id;
    b[33] = 0xFD;                       /* logMessageInterval -3 */
    m->monotonic_ns = at_ns;
}

/* Baseline: Sync 0 at 1 ms, Follow_Up 0 at 2 ms, then the second Sync and Follow_Up at 126 and 127
   ms with id 1. Scenario 1 uses id 2 instead, so id 1 is skipped. Scenario 2 stops before the last
   Follow_Up. The out array must hold four entries even for scenario 2. */
unsigned tonvik_ptp_replay_messages(uint8_t domain, unsigned scenario,
                                    tonvik_ptp_replay_message out[TONVIK_PTP_REPLAY_MAX_MESSAGES])
{
    const uint16_t second = scenario == 1 ? 2 : 1;
    build(&out[0], domain, TONVIK_PTP_TYPE_SYNC, 0, 1 * MS);
    build(&out[1], domain, TONVIK_PTP_TYPE_FOLLOW_UP, 0, 2 * MS);
    build(&out[2], domain, TONVIK_PTP_TYPE_SYNC, second, 126 * MS);
    if (scenario == 2) return 3;
    build(&out[3], domain, TONVIK_PTP_TYPE_FOLLOW_UP, second, 127 * MS);
    return 4;
}

void tonvik_ptp_replay_descriptor(const tonvik_ptp_replay_message *m, tonvik_ptp_packet *p)
{
    memset(p, 0, sizeof *p);
    p->struct_size = sizeof *p;
    p->flags = TONVIK_PTP_FLAG_ORIGINAL_LENGTH | TONVIK_PTP_FLAG_DESTINATION | TONVIK_PTP_FLAG_RX_TIMESTAMP;
    p->data = m->bytes;
    p->captured_length = TONVIK_PTP_REPLAY_MESSAGE_LENGTH;
    p->original_length = TONVIK_PTP_REPLAY_MESSAGE_LENGTH;
    p->encapsulation = TONVIK_PTP_ENCAPSULATION_UDP;
    p->interface = 1;
    p->monotonic_ns = m->monotonic_ns;
    p->binding0 = 1;
    p->address_family = 4;
    p->destination_kind = 2;
    p->destination_address[0] = 224; /* 224.0.1.129, the PTP primary group */
    p->destination_address[1] = 0;
    p->destination_address[2] = 1;
    p->destination_address[3] = 129;
    p->rx_seconds = 0;
    /* The seconds part is 0, so the nanoseconds carry the whole time. The replay's times, at most
       127 ms, stay below one second. */
    p->rx_nanoseconds = (uint32_t)m->monotonic_ns;
    p->rx_timestamp_kind = 3;
    p->rx_clock_id0 = 3;
    p->rx_clock_id1 = 0;
    p->rx_source = 3;
    p->rx_attribute = 1;
}

/* The binding0 of 1 and the zero binding1 match the replay config, which tick_valid requires. With
   kind 1, both capture flags at 1 and no drops, the tick is trusted once an earlier tick has
   happened. */
static void replay_tick(tonvik_ptp_tick_input *t, uint64_t at_ns, uint64_t previous_ns)
{
    memset(t, 0, sizeof *t);
    t->struct_size = sizeof *t;
    t->kind = 1;
    t->monotonic_ns = at_ns;
    t->binding0 = 1;
    t->previous_tick_ns = previous_ns;
    t->capture_flag0 = 1;
    t->capture_flag1 = 1;
}

/* Every silence limit, interval bound and pairing check is left at zero. The only shown health
   checks therefore stay OFF, and the figures come from counters alone. */
int32_t tonvik_ptp_replay_run(uint8_t domain, unsigned scenario, void *memory, size_t memory_length,
                              tonvik_ptp_snapshot *snapshot)
{
    tonvik_ptp_config config;
    memset(&config, 0, sizeof config);
    config.struct_size = sizeof config;
    config.version = 1;
    config.abi = 1;
    config.mode = 1;
    config.max_sources = TONVIK_PTP_MAX_SOURCES;
    config.pair_slots = TONVIK_PTP_MAX_PAIR_SLOTS;
    config.event_capacity = TONVIK_PTP_MAX_EVENTS;
    config.user_tag0 = 1;
    config.user_tag1 = 1;
    config.binding0 = 1;
    config.window_ns = 1000000000u;
    config.clear_count = 1;
    /* every silence, interval and pairing check off; no hold-off */

    tonvik_ptp_memory requirements;
    memset(&requirements, 0, sizeof requirements);
    requirements.struct_size = sizeof requirements;
    if (tonvik_ptp_requirements(&config, &requirements) != TONVIK_PTP_OK) return 1;
    /* These tests repeat init's own memory checks, so a bad block fails here with 1 before init is
       called. */
    if (memory == NULL || requirements.state_size > memory_length || requirements.state_alignment == 0 ||
        ((uintptr_t)memory % requirements.state_alignment) != 0)
        return 1;

    tonvik_ptp_state *state = NULL;
    if (tonvik_ptp_init(memory, memory_length, &config, &state) != TONVIK_PTP_OK) return 1;

    int32_t answer = 1;
    tonvik_ptp_tick_input tick;
    /* On the first tick previous_tick_ns must equal monotonic_ns, hence 0 and 0. That tick is
       untrusted because nothing has ticked before it. */
    replay_tick(&tick, 0, 0);
    if (tonvik_ptp_tick(state, &tick) != TONVIK_PTP_OK) goto done;

    tonvik_ptp_replay_message messages[TONVIK_PTP_REPLAY_MAX_MESSAGES];
    const unsigned count = tonvik_ptp_replay_messages(domain, scenario, messages);
    for (unsigned i = 0; i < count; ++i) {
        tonvik_ptp_packet packet;
        tonvik_ptp_ingest_result result;
        tonvik_ptp_replay_descriptor(&messages[i], &packet);
        memset(&result, 0, sizeof result);
        result.struct_size = sizeof result;
        if (tonvik_ptp_ingest(state, &packet, &result) != TONVIK_PTP_OK) goto done;
    }

    /* Previous 0 matches last_tick_ns from the first tick. Anything stamped at 1 ms or later is at
       most 129 ms old at 130 ms, below the 1 s window, so old() holds for none of it. */
    replay_tick(&tick, 130 * (uint64_t)MS, 0);
    if (tonvik_ptp_tick(state, &tick) != TONVIK_PTP_OK) goto done;

    /* get_snapshot rejects a struct_size that is too small, so the size is set before the call. */
    memset(snapshot, 0, sizeof *snapshot);
    snapshot->struct_size = sizeof *snapshot;
    if (tonvik_ptp_get_snapshot(state, 0, snapshot) != TONVIK_PTP_OK) goto done;
    answer = 0;
/* Every path reaches here only after a successful init, so destroy always clears a live block. */
done:
    tonvik_ptp_destroy(state);
    return answer;
}

int32_t tonvik_test_ptp_replay(unsigned int domain, unsigned int scenario, uint64_t *values)
{
    /* The domain is narrowed to uint8_t below, so larger values are refused first. A failed replay
       returns the plain 1, not an observer code. */
    if (values == NULL || domain > 255) return TONVIK_PTP_INVALID_ARGUMENT;

    /* The state lives on the caller's stack: no shared buffer, so replays on
     * different threads stay independent. */
    uint64_t buffer[REPLAY_BUFFER_BYTES / sizeof(uint64_t)];
    tonvik_ptp_snapshot snapshot;
    if (tonvik_ptp_replay_run((uint8_t)domain, scenario, buffer, sizeof buffer, &snapshot) != 0) return 1;

    values[0] = snapshot.source_count;
    values[1] = snapshot.matched_pairs;
    values[2] = snapshot.pairs_pending;
    values[3] = snapshot.class_stats[TONVIK_PTP_CLASS_SYNC].sequence_gaps;
    values[4] = snapshot.class_stats[TONVIK_PTP_CLASS_SYNC].interval_mean_ns;
    /* get_snapshot always sets this to 1, so values[5] is constant whatever the scenario. */
    values[5] = snapshot.wire_mapping_reason;
    return 0;
}
