/* Observer life cycle: configuration check, requirements, init, snapshot,
 * destroy. */
#include "native/ptp/ptp_state.h"

#include <string.h>

/* Each caller shown here checks this first: destroy, snapshot, tick and the event readers. Destroy
   zeroes the magic, so a pointer to a destroyed block fails this check from then on. */
bool tonvik_ptp_live(const tonvik_ptp_state *state)
{
    /* An unaligned address cannot be a block we initialised; checking it
     * first keeps the magic read well-defined. */
    return state != NULL && ((uintptr_t)state % TONVIK_PTP_STATE_ALIGNMENT) == 0 &&
           state->magic == TONVIK_PTP_MAGIC;
}

/* The checks run in order and the first failure decides the code. A struct_size larger than the
   struct is accepted, so a caller with a newer, longer config still passes. */
static int32_t check_config(const tonvik_ptp_config *c)
{
    if (c == NULL || c->struct_size < sizeof(tonvik_ptp_config)) return TONVIK_PTP_INVALID_ARGUMENT;
    /* Only a config that passed the null and size checks can get UNSUPPORTED_VERSION; a bad
       version never hides a null pointer. */
    if (c->version != 1 || c->abi != 1) return TONVIK_PTP_UNSUPPORTED_VERSION;
    if (c->reserved0 != 0 || c->mode > 1) return TONVIK_PTP_INVALID_ARGUMENT;
    if (c->max_sources < 1 || c->max_sources > TONVIK_PTP_MAX_SOURCES) return TONVIK_PTP_INVALID_ARGUMENT;
    if (c->pair_slots < 1 || c->pair_slots > TONVIK_PTP_MAX_PAIR_SLOTS) return TONVIK_PTP_INVALID_ARGUMENT;
    if (c->event_capacity < 1 || c->event_capacity > TONVIK_PTP_MAX_EVENTS) return TONVIK_PTP_INVALID_ARGUMENT;
    /* A zero window would make old() in the tick true for every entry at once, because now minus
       then is never below zero. A zero clear_count would let any GOOD evaluation clear a raise at
       once. */
    if (c->window_ns == 0 || c->pairing_check > 1 || c->clear_count == 0) return TONVIK_PTP_INVALID_ARGUMENT;
    /* The three entries are the three message classes judged per source. */
    for (int i = 0; i < 3; ++i) {
        /* An upper bound of 0 switches the check off, whatever the lower one. */
        if (c->interval_max_ns[i] != 0 && c->interval_max_ns[i] < c->interval_min_ns[i])
            return TONVIK_PTP_INVALID_ARGUMENT;
    }
    for (int i = 0; i < 4; ++i) {
        if (c->reserved1[i] != 0) return TONVIK_PTP_INVALID_ARGUMENT;
    }
    return TONVIK_PTP_OK;
}

/* The config is validated even though the answer does not depend on it. Size and alignment are
   fixed constants, because the state holds every table at its maximum count whatever max_sources,
   pair_slots or event_capacity say. */
int32_t tonvik_ptp_requirements(const tonvik_ptp_config *config, tonvik_ptp_memory *memory)
{
    int32_t rc = check_config(config);
    if (rc != TONVIK_PTP_OK) return rc;
    if (memory == NULL || memory->struct_size < sizeof(tonvik_ptp_memory) || memory->reserved != 0)
        return TONVIK_PTP_INVALID_ARGUMENT;
    memory->state_size = TONVIK_PTP_STATE_SIZE;
    memory->state_alignment = TONVIK_PTP_STATE_ALIGNMENT;
    return TONVIK_PTP_OK;
}

/* The record is zeroed first, so raised, level and the limits all start at zero. */
static void init_health(tonvik_ptp_health *h, uint32_t check, uint32_t mode, bool enabled)
{
    memset(h, 0, sizeof *h);
    h->check = check;
    h->check_version = 1;
    h->mode = mode;
    h->condition = enabled ? TONVIK_PTP_CONDITION_NOTHING_SEEN : TONVIK_PTP_CONDITION_OFF;
    h->reason = enabled ? TONVIK_PTP_REASON_NOTHING_SEEN : TONVIK_PTP_REASON_CHECK_OFF;
}

/* A check counts as enabled when its limit is nonzero, and as off when it is zero. The tick skips
   checks the same way, so an OFF record is never updated. Pairing is enabled only by
   pairing_check, which the tick tests for equality with 1. */
void tonvik_ptp_init_source_health(tonvik_ptp_state *s, ptp_source *source)
{
    const tonvik_ptp_config *c = &s->config;
    for (int k = 0; k < 3; ++k) {
        ptp_class *cls = &source->classes[k];
        init_health(&cls->stats.silence_health, TONVIK_PTP_CHECK_SILENCE, c->mode,
                    c->silence_limit_ns[k] != 0);
        init_health(&cls->stats.interval_health, TONVIK_PTP_CHECK_INTERVAL, c->mode,
                    c->interval_max_ns[k] != 0);
    }
    init_health(&source->pairing_health, TONVIK_PTP_CHECK_PAIRING, c->mode, c->pairing_check != 0);
}

/* Config errors come first, then a null out_state, then memory. A null, short or misaligned block
   all give MEMORY_TOO_SMALL. On any failure *out_state is left as it was. */
int32_t tonvik_ptp_init(void *memory, size_t memory_length, const tonvik_ptp_config *config,
                        tonvik_ptp_state **out_state)
{
    int32_t rc = check_config(config);
    if (rc != TONVIK_PTP_OK) return rc;
    if (out_state == NULL) return TONVIK_PTP_INVALID_ARGUMENT;
    if (memory == NULL || memory_length < TONVIK_PTP_STATE_SIZE ||
        ((uintptr_t)memory % TONVIK_PTP_STATE_ALIGNMENT) != 0)
        return TONVIK_PTP_MEMORY_TOO_SMALL;

    /* The configuration may live inside the block we are about to clear. */
    tonvik_ptp_config copy;
    memcpy(&copy, config, sizeof copy);
    /* The whole advertised block is cleared, not just sizeof the struct. Every counter, table,
       source_count, has_time and ticked therefore start at zero. */
    memset(memory, 0, TONVIK_PTP_STATE_SIZE);
    tonvik_ptp_state *s = (tonvik_ptp_state *)memory;
    s->magic = TONVIK_PTP_MAGIC;
    s->config = copy;
    *out_state = s;
    return TONVIK_PTP_OK;
}

void tonvik_ptp_destroy(tonvik_ptp_state *state)
{
    /* A pointer that is not live is ignored, so calling destroy twice is harmless. */
    if (!tonvik_ptp_live(state)) return;
    memset(state, 0, TONVIK_PTP_STATE_SIZE);
}

/* The unsigned subtraction relies on now_ns being the largest time seen. Example with a 1 s
   window: now 130 ms and last 2 ms differ by 128 ms, which is below the window, so the entry is
   younger. This is the exact complement of old() in the tick. */
static bool younger(const tonvik_ptp_state *s, uint64_t then_ns)
{
    return s->now_ns - then_ns < s->config.window_ns;
}

int32_t tonvik_ptp_get_snapshot(const tonvik_ptp_state *state, uint32_t source_index,
                                tonvik_ptp_snapshot *snapshot)
{
    if (!tonvik_ptp_live(state) || snapshot == NULL || snapshot->struct_size < sizeof(tonvik_ptp_snapshot))
        return TONVIK_PTP_INVALID_ARGUMENT;
    const tonvik_ptp_state *s = state;
    const bool aggregate = source_index == TONVIK_PTP_AGGREGATE;
    /* The bound is the number of sources seen so far, not max_sources. Before any source exists,
       only the aggregate index succeeds. */
    if (!aggregate && source_index >= s->source_count) return TONVIK_PTP_SOURCE_OUT_OF_RANGE;

    /* Built whole, then copied past the caller's struct_size, which is never written. */
    tonvik_ptp_snapshot out;
    /* Zeroing leaves every per-source field at zero for an aggregate snapshot. */
    memset(&out, 0, sizeof out);
    out.version = 1;
    out.user_tag0 = s->config.user_tag0;
    out.user_tag1 = s->config.user_tag1;
    out.now_ns = s->now_ns;
    out.source_count = s->source_count;
    out.source_index = source_index;
    out.counters_saturated = s->saturated;
    out.capture_trusted = s->capture_trusted;
    memcpy(out.outcome_count, s->outcome_count, sizeof out.outcome_count);
    memcpy(out.message_type_count, s->message_type_count, sizeof out.message_type_count);
    out.source_table_full = s->source_table_full;
    out.pair_table_full = s->pair_table_full;
    out.recent_table_full = s->recent_table_full;
    out.events_dropped = s->events_dropped;
    out.drops0_total = s->drops_total[0];
    out.drops1_total = s->drops_total[1];
    out.drops2_total = s->drops_total[2];
    out.untrusted_ticks = s->untrusted_ticks;
    /* Entries that have passed the window stay in_use until the next tick clears them, so the age
       test is needed to leave them out. */
    for (uint32_t i = 0; i < TONVIK_PTP_RECENT_ENTRIES; ++i) {
        const ptp_recent *r = &s->recent[i];
        if (r->in_use && younger(s, r->last_ns) && (aggregate || r->source == source_index))
            out.recent_active++;
    }
    /* Only the configured slots are scanned; slots past pair_slots are never used. */
    for (uint32_t i = 0; i < s->config.pair_slots; ++i) {
        const ptp_pair_slot *p = &s->pairs[i];
        if (p->in_use && (aggregate || p->source == source_index)) out.pairs_pending++;
    }
    out.layout_word0 = 1;
    out.layout_word1 = 2;
    out.mode = s->config.mode;
    out.layout_word2 = 3;
    out.wire_mapping_reason = 1;
    out.snapshot_time_ns = s->now_ns;
    if (!aggregate) {
        const ptp_source *src = &s->sources[source_index];
        out.source_key = src->key;
        for (int k = 0; k < 3; ++k) out.class_stats[k] = src->classes[k].stats;
        out.one_step_syncs = src->one_step_syncs;
        out.matched_pairs = src->matched_pairs;
        out.tainted_pairs = src->tainted_pairs;
        out.expired_half_pairs = src->expired_half_pairs;
        out.pair_conflicts = src->pair_conflicts;
        out.grandmaster_changes = src->grandmaster_changes;
        memcpy(out.grandmaster_identity, src->grandmaster_identity, 8);
        out.pairing_health = src->pairing_health;
    }
    memcpy((uint8_t *)snapshot + 4, (const uint8_t *)&out + 4, sizeof out - 4);
    return TONVIK_PTP_OK;
}
