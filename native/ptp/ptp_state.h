/* Inside of the observer state block. Private to the library: callers see
 * only its size, its alignment and the leading magic. */
#ifndef TONVIK_PTP_STATE_H
#define TONVIK_PTP_STATE_H

#include "native/ptp/tonvik_ptp.h"

#include <stdbool.h>

/* What a health record keeps beyond its 72 visible bytes. */
typedef struct ptp_health_extra {
    uint64_t pending_since_ns;
    uint64_t evidence;
    uint32_t pending;
    uint32_t padding;
} ptp_health_extra;

/* One message class of one source. The visible statistics sit in their
 * snapshot form so that a snapshot is a plain copy. */
typedef struct ptp_class {
    tonvik_ptp_class_stats stats;
    ptp_health_extra silence_extra;
    ptp_health_extra interval_extra;
    uint64_t window;  /* bit k: the id k behind the newest was received */
    uint64_t missing; /* bit k: the id k behind the newest was skipped */
    /* previous receive timestamp */
    uint64_t prev_seconds;
    uint64_t prev_clock0;
    uint64_t prev_clock1;
    uint32_t prev_nanoseconds;
    uint32_t prev_kind;
    /* period since the last tick (the count is stats.period_interval_count) */
    uint64_t period_min;
    uint64_t period_max;
    uint64_t period_sum;
    uint64_t period_messages;
    uint16_t last_sequence;
    uint8_t has_sequence;
    uint8_t prev_valid;
    uint8_t period_saturated;
    uint8_t timestamp_break;
    uint8_t saturated; /* running intervals saturated for good */
    uint8_t armed;
    uint8_t oversized_seen;
    uint8_t padding[7];
} ptp_class;

typedef struct ptp_source {
    tonvik_ptp_source_key key;
    uint32_t grandmaster_known;
    ptp_class classes[3];
    uint64_t one_step_syncs;
    uint64_t matched_pairs;
    uint64_t tainted_pairs;
    uint64_t expired_half_pairs;
    uint64_t pair_conflicts;
    uint64_t grandmaster_changes;
    uint8_t grandmaster_identity[8];
    tonvik_ptp_health pairing_health;
    ptp_health_extra pairing_extra;
    uint64_t unpaired_marker_ns; /* fallback when the recent table is full */
    uint32_t unpaired_marker;
    uint32_t padding;
} ptp_source;

/* What pairing compares of a Sync or a Follow_Up. */
typedef struct ptp_summary {
    int64_t correction_field;
    uint64_t origin_seconds;
    uint64_t origin_nanoseconds;
    uint64_t packed; /* flag_field, message_length, log_message_interval, control_field */
} ptp_summary;

typedef struct ptp_pair_slot {
    uint64_t created_ns;
    ptp_summary sync;
    ptp_summary follow_up;
    uint32_t source;
    uint16_t sequence_id;
    uint8_t in_use;
    uint8_t has_sync;
    uint8_t has_follow_up;
    uint8_t tainted;
    uint8_t conflict;
    uint8_t counted;
    uint8_t one_step;
    uint8_t padding[7];
} ptp_pair_slot;

typedef struct ptp_recent {
    uint64_t first_ns;
    uint64_t last_ns;
    uint32_t source;
    uint16_t sequence_id;
    uint8_t in_use;
    uint8_t padding;
} ptp_recent;

struct tonvik_ptp_state {
    uint32_t magic;
    uint32_t padding0;
    tonvik_ptp_config config; /* verbatim copy */

    uint64_t now_ns;       /* observer time: the largest time seen */
    uint64_t last_tick_ns;
    uint32_t has_time;
    uint32_t ticked;
    uint32_t truncated;    /* a truncated packet since the last tick */
    uint32_t saturated;    /* counters_saturated */
    uint32_t capture_trusted;
    uint32_t source_count;

    uint64_t outcome_count[8];
    uint64_t message_type_count[16];
    uint64_t source_table_full;
    uint64_t pair_table_full;
    uint64_t recent_table_full;
    uint64_t events_dropped;
    uint64_t drops_total[3];
    uint64_t untrusted_ticks;

    uint64_t event_sequence;
    uint32_t event_head;
    uint32_t event_count;

    ptp_source sources[TONVIK_PTP_MAX_SOURCES];
    ptp_pair_slot pairs[TONVIK_PTP_MAX_PAIR_SLOTS];
    ptp_recent recent[TONVIK_PTP_RECENT_ENTRIES];
    tonvik_ptp_event events[TONVIK_PTP_MAX_EVENTS];
};

_Static_assert(sizeof(struct tonvik_ptp_state) <= TONVIK_PTP_STATE_SIZE,
               "observer state must fit the advertised block");
_Static_assert(_Alignof(struct tonvik_ptp_state) <= TONVIK_PTP_STATE_ALIGNMENT,
               "observer state must fit the advertised alignment");

/* A live handle: non-null, aligned, carrying the magic. */
bool tonvik_ptp_live(const tonvik_ptp_state *state);

/* Adds with saturation at the largest value; saturation sets the flag. */
static inline void ptp_add(tonvik_ptp_state *s, uint64_t *counter, uint64_t amount)
{
    if (*counter > UINT64_MAX - amount) {
        *counter = UINT64_MAX;
        s->saturated = 1;
    } else {
        *counter += amount;
    }
}

static inline void ptp_inc(tonvik_ptp_state *s, uint64_t *counter)
{
    ptp_add(s, counter, 1);
}

/* Stores one event in the ring (or counts it as dropped). */
void tonvik_ptp_push_event(tonvik_ptp_state *s, uint32_t type, uint32_t source_index,
                           uint32_t message_class, const uint8_t payload[88]);

/* Evaluates one health record and stores an event when it changes. */
void tonvik_ptp_update_health(tonvik_ptp_state *s, tonvik_ptp_health *health,
                              ptp_health_extra *extra, uint32_t source_index,
                              uint32_t message_class, uint32_t condition, uint32_t reason,
                              uint64_t evidence, uint32_t level, uint64_t measured,
                              uint64_t lower_limit, uint64_t upper_limit, uint64_t reference_ns);

/* Sets a new source's health records to switched off or nothing seen. */
void tonvik_ptp_init_source_health(tonvik_ptp_state *s, ptp_source *source);

#endif /* TONVIK_PTP_STATE_H */
