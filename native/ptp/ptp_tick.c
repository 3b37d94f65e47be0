/* The tick: capture trust, pair-slot settlement, interval folding and the
 * health checks with their hold-off and clean-evidence rules; events. */
#include "native/ptp/ptp_events.h"
#include "native/ptp/ptp_state.h"

#include <string.h>

/* The sequence advances even when the ring is full, so a dropped event leaves a gap in the
   numbers. A full ring drops the new event and never overwrites the oldest. Example: capacity 4,
   head 2, count 1 puts the event in slot 3. */
void tonvik_ptp_push_event(tonvik_ptp_state *s, uint32_t type, uint32_t source_index,
                           uint32_t message_class, const uint8_t payload[88])
{
    if (s->event_sequence == UINT64_MAX) {
        s->saturated = 1;
        ptp_inc(s, &s->events_dropped);
        return;
    }
    s->event_sequence++;
    if (s->event_count >= s->config.event_capacity) {
        ptp_inc(s, &s->events_dropped);
        return;
    }
    tonvik_ptp_event *e = &s->events[(s->event_head + s->event_count) % s->config.event_capacity];
    memset(e, 0, sizeof *e);
    e->struct_size = sizeof *e;
    e->type = type;
    e->sequence = s->event_sequence;
    e->time_ns = s->now_ns;
    e->source_index = source_index;
    e->message_class = message_class;
    memcpy(e->payload.bytes, payload, sizeof e->payload.bytes);
    s->event_count++;
}

/* A handle that is not live reads as an empty ring. */
uint32_t tonvik_ptp_event_count(const tonvik_ptp_state *state)
{
    return tonvik_ptp_live(state) ? state->event_count : 0;
}

/* Index 0 is the event at event_head, the oldest one stored. */
int32_t tonvik_ptp_event_at(const tonvik_ptp_state *state, uint32_t index, tonvik_ptp_event *out)
{
    if (!tonvik_ptp_live(state) || out == NULL || index >= state->event_count) return TONVIK_PTP_INVALID_ARGUMENT;
    *out = state->events[(state->event_head + index) % state->config.event_capacity];
    return TONVIK_PTP_OK;
}

/* The record always takes the new values. Raised follows hold-off and clearing rules. BAD wipes
   any clean evidence. A raise happens on the first BAD when raise_holdoff_ns is 0; otherwise it
   happens on a later BAD at least that long after the first. Any other condition ends the pending
   raise. Example: clear_count 3 and evidence 2 per GOOD tick clear the raise on the second GOOD
   tick, since 4 >= 3. */
void tonvik_ptp_update_health(tonvik_ptp_state *s, tonvik_ptp_health *h, ptp_health_extra *x,
                              uint32_t source_index, uint32_t message_class, uint32_t condition,
                              uint32_t reason, uint64_t evidence, uint32_t level, uint64_t measured,
                              uint64_t lower_limit, uint64_t upper_limit, uint64_t reference_ns)
{
    const uint32_t previous_condition = h->condition;
    const uint32_t previous_raised = h->raised;
    h->condition = condition;
    h->reason = reason;
    h->level = level;
    h->measured = measured;
    h->lower_limit = lower_limit;
    h->upper_limit = upper_limit;
    h->reference_ns = reference_ns;
    h->evaluated_ns = s->now_ns;
    /* Bit 0 reports a trusted capture at this evaluation; bit 1 reports that some counter has
       saturated. */
    h->capture_state = (s->capture_trusted ? 1u : 0u) | (s->saturated ? 2u : 0u);

    const uint64_t holdoff = s->config.raise_holdoff_ns;
    if (condition == TONVIK_PTP_CONDITION_BAD) {
        x->evidence = 0;
        if (!x->pending) {
            x->pending = 1;
            x->pending_since_ns = s->now_ns;
            if (holdoff == 0) h->raised = 1;
        } else if (s->now_ns - x->pending_since_ns >= holdoff) {
            h->raised = 1;
        }
    } else {
        x->pending = 0;
        x->pending_since_ns = 0;
        if (condition == TONVIK_PTP_CONDITION_GOOD) {
            /* Evidence that saturates is overwhelming: it clears at once. */
            if (x->evidence > UINT64_MAX - evidence) {
                x->evidence = UINT64_MAX;
                h->raised = 0;
            } else {
                x->evidence += evidence;
            }
            if (x->evidence >= s->config.clear_count) h->raised = 0;
        } else {
            /* UNKNOWN, NOTHING_SEEN or OFF also reset the evidence, so clearing needs clear_count
               of unbroken GOOD evidence. */
            x->evidence = 0;
        }
    }

    /* An event is pushed only when the condition or the raised flag changes. Repeated equal
       results emit nothing. */
    if (h->condition != previous_condition || h->raised != previous_raised) {
        uint8_t payload[88] = {0};
        memcpy(payload, h, sizeof *h);
        tonvik_ptp_push_event(s, TONVIK_PTP_EVENT_HEALTH_CHANGE, source_index, message_class, payload);
    }
}

static bool tick_valid(const tonvik_ptp_state *s, const tonvik_ptp_tick_input *t)
{
    /* kind may be 0, 1 or 2. Only kind 1 can make a tick trusted. */
    if (t->struct_size < sizeof(tonvik_ptp_tick_input) || t->kind > 2) return false;
    if (t->capture_flag0 > 1 || t->capture_flag1 > 1) return false;
    if (t->reserved0 != 0 || t->reserved1 != 0) return false;
    return t->binding0 == s->config.binding0 && t->binding1 == s->config.binding1;
}

/* The return value tells the caller that saturation happened. Unlike ptp_add, it does not set the
   state flag itself. */
static bool saturating_add(uint64_t *value, uint64_t amount)
{
    if (*value > UINT64_MAX - amount) {
        *value = UINT64_MAX;
        return true;
    }
    *value += amount;
    return false;
}

static bool old(const tonvik_ptp_state *s, uint64_t then_ns)
{
    return s->now_ns - then_ns >= s->config.window_ns;
}

/* Per-tick scratch of one source. */
typedef struct tick_scratch {
    /* Sources whose pairing is ambiguous this tick: a suspect slot, a recent entry still inside
       the window, or a live unpaired marker. */
    uint8_t marked[TONVIK_PTP_MAX_SOURCES];
    /* Clean pairs counted for the first time this tick. judge_pairing reports GOOD only when this
       is nonzero. */
    uint64_t matched[TONVIK_PTP_MAX_SOURCES];
    /* Clean half pairs that expired this tick, which judge_pairing treats as BAD. */
    uint64_t expired[TONVIK_PTP_MAX_SOURCES];
} tick_scratch;

/* A tick that is not trusted taints every live slot for good. A complete two-step pair is counted
   once, thanks to the counted flag, and is kept until it ages out. A one-step slot is never
   counted and is only freed. A half pair counts only on expiry: as tainted if suspect, otherwise
   as expired. */
static void settle_pairs(tonvik_ptp_state *s, bool trusted, tick_scratch *w)
{
    for (uint32_t i = 0; i < s->config.pair_slots; ++i) {
        ptp_pair_slot *p = &s->pairs[i];
        if (!p->in_use) continue;
        ptp_source *src = &s->sources[p->source];
        if (!trusted) p->tainted = 1;
        const bool suspect = p->tainted || p->conflict;
        if (suspect) w->marked[p->source] = 1;
        if (p->one_step) {
            if (old(s, p->created_ns)) memset(p, 0, sizeof *p);
        } else if (p->has_sync && p->has_follow_up) {
            if (!p->counted) {
                p->counted = 1;
                if (suspect) {
                    ptp_inc(s, &src->tainted_pairs);
                } else {
                    ptp_inc(s, &src->matched_pairs);
                    w->matched[p->source]++;
                }
            }
            if (old(s, p->created_ns)) memset(p, 0, sizeof *p);
        } else if (old(s, p->created_ns)) {
            if (suspect) {
                ptp_inc(s, &src->tainted_pairs);
            } else {
                ptp_inc(s, &src->expired_half_pairs);
                w->expired[p->source]++;
            }
            memset(p, 0, sizeof *p);
        }
    }
}

/* A class is armed on a good tick that saw messages, and disarmed by any tick that is not good. A
   silence result of GOOD or BAD needs armed, so the first good tick after a bad one with no
   messages stays UNKNOWN. */
static void judge_class(tonvik_ptp_state *s, uint32_t source, uint32_t k, bool trusted,
                        uint32_t period_reason, uint64_t previous_tick_ns)
{
    const tonvik_ptp_config *cfg = &s->config;
    ptp_class *c = &s->sources[source].classes[k];
    tonvik_ptp_class_stats *st = &c->stats;
    const bool good = trusted && !c->oversized_seen;
    if (good) {
        if (c->period_messages > 0) c->armed = 1;
    } else {
        c->armed = 0;
        c->prev_valid = 0;
    }
    const uint32_t not_good_reason = c->oversized_seen ? TONVIK_PTP_REASON_OVERSIZED : period_reason;

    const uint64_t silence_limit = cfg->silence_limit_ns[k];
    if (silence_limit != 0) {
        uint32_t cond, reason;
        uint64_t measured = 0;
        if (!st->seen) {
            cond = TONVIK_PTP_CONDITION_NOTHING_SEEN;
            reason = TONVIK_PTP_REASON_NOTHING_SEEN;
        } else {
            /* The value is never below zero, because now_ns is the largest time seen. */
            measured = s->now_ns - st->last_seen_ns;
            if (good && c->armed) {
                const bool silent = measured >= silence_limit;
                cond = silent ? TONVIK_PTP_CONDITION_BAD : TONVIK_PTP_CONDITION_GOOD;
                reason = silent ? TONVIK_PTP_REASON_LIMIT_CROSSED : TONVIK_PTP_REASON_NONE;
            } else if (good) {
                cond = TONVIK_PTP_CONDITION_UNKNOWN;
                reason = period_reason;
            } else {
                cond = TONVIK_PTP_CONDITION_UNKNOWN;
                reason = not_good_reason;
            }
        }
        tonvik_ptp_update_health(s, &st->silence_health, &c->silence_extra, source, k, cond, reason,
                                 good ? c->period_messages : 0, 1, measured, 0, silence_limit,
                                 st->last_seen_ns);
    }

    const uint64_t lower = cfg->interval_min_ns[k];
    const uint64_t upper = cfg->interval_max_ns[k];
    const uint64_t count = st->period_interval_count;
    if (upper != 0) {
        uint32_t cond, reason;
        /* Example with lower 100 and upper 200: period_min 90 and period_max 150 give below, BAD,
           measured 90. Values 120 and 250 give BAD, measured 250. */
        const bool below = count > 0 && c->period_min < lower;
        const uint64_t measured = below ? c->period_min : (count > 0 ? c->period_max : 0);
        if (!st->seen) {
            cond = TONVIK_PTP_CONDITION_NOTHING_SEEN;
            reason = TONVIK_PTP_REASON_NOTHING_SEEN;
        } else if (!good) {
            cond = TONVIK_PTP_CONDITION_UNKNOWN;
            reason = not_good_reason;
        } else if (c->timestamp_break || count == 0) {
            cond = TONVIK_PTP_CONDITION_UNKNOWN;
            reason = TONVIK_PTP_REASON_NO_INTERVALS;
        } else if (below || c->period_max > upper) {
            cond = TONVIK_PTP_CONDITION_BAD;
            reason = TONVIK_PTP_REASON_LIMIT_CROSSED;
        } else {
            cond = TONVIK_PTP_CONDITION_GOOD;
            reason = TONVIK_PTP_REASON_NONE;
        }
        tonvik_ptp_update_health(s, &st->interval_health, &c->interval_extra, source, k, cond, reason,
                                 good ? count : 0, 1, measured, lower, upper, previous_tick_ns);
    }

    /* The running figures are only folded on good ticks. Once saturated, a class keeps
       interval_valid 0 and mean 0 for good. */
    if (good && count > 0) {
        if (st->interval_count == 0) {
            st->interval_low_ns = c->period_min;
            st->interval_high_ns = c->period_max;
        } else {
            if (c->period_min < st->interval_low_ns) st->interval_low_ns = c->period_min;
            if (c->period_max > st->interval_high_ns) st->interval_high_ns = c->period_max;
        }
        const bool count_over = saturating_add(&st->interval_count, count);
        const bool sum_over = saturating_add(&st->interval_sum_ns, c->period_sum);
        if (c->period_saturated || count_over || sum_over) {
            c->saturated = 1;
            s->saturated = 1;
        }
        st->interval_valid = c->saturated ? 0 : 1;
        /* Example: a sum of 250 ms over 2 intervals gives a mean of 125 ms. */
        st->interval_mean_ns = c->saturated ? 0 : st->interval_sum_ns / st->interval_count;
    }

    /* The period accumulators reset on every tick, whether good or not. */
    st->period_interval_count = 0;
    c->period_min = 0;
    c->period_max = 0;
    c->period_sum = 0;
    c->period_saturated = 0;
    c->period_messages = 0;
    c->timestamp_break = 0;
    c->oversized_seen = 0;
}

static void judge_pairing(tonvik_ptp_state *s, uint32_t source, bool trusted, uint32_t period_reason,
                          uint64_t previous_tick_ns, const tick_scratch *w)
{
    ptp_source *src = &s->sources[source];
    tonvik_ptp_health *h = &src->pairing_health;
    const uint64_t expired = w->expired[source];
    uint32_t cond, reason;
    /* The order decides priority: untrusted, then any expiry, then ambiguity, then clean matches. */
    if (!trusted) {
        cond = TONVIK_PTP_CONDITION_UNKNOWN;
        reason = period_reason;
    } else if (expired > 0) {
        cond = TONVIK_PTP_CONDITION_BAD;
        reason = TONVIK_PTP_REASON_LIMIT_CROSSED;
    } else if (w->marked[source]) {
        cond = TONVIK_PTP_CONDITION_UNKNOWN;
        reason = TONVIK_PTP_REASON_AMBIGUOUS_PAIRING;
    } else if (!src->key.has_destination &&
               (src->classes[TONVIK_PTP_CLASS_SYNC].stats.seen ||
                src->classes[TONVIK_PTP_CLASS_FOLLOW_UP].stats.seen)) {
        cond = TONVIK_PTP_CONDITION_UNKNOWN;
        reason = TONVIK_PTP_REASON_AMBIGUOUS_PAIRING;
    } else if (w->matched[source] > 0) {
        cond = TONVIK_PTP_CONDITION_GOOD;
        reason = TONVIK_PTP_REASON_NONE;
    } else {
        /* Nothing new: repeat the last judgement, so that a pending raise
         * can mature and nothing seen stays nothing seen. */
        tonvik_ptp_update_health(s, h, &src->pairing_extra, source, TONVIK_PTP_CLASS_SOURCE, h->condition,
                                 h->reason, 0, 2, h->measured, h->lower_limit, h->upper_limit,
                                 h->reference_ns);
        return;
    }
    tonvik_ptp_update_health(s, h, &src->pairing_extra, source, TONVIK_PTP_CLASS_SOURCE, cond, reason,
                             w->matched[source], 2, expired, 0, 0, previous_tick_ns);
}

/* Checks run in order: a live handle, then the input fields, then time that must not go back
   (equal is allowed), then previous_tick_ns. On the first tick previous_tick_ns must equal
   monotonic_ns; after that it must equal the last tick's time. A rejected tick changes nothing. */
int32_t tonvik_ptp_tick(tonvik_ptp_state *state, const tonvik_ptp_tick_input *input)
{
    if (!tonvik_ptp_live(state) || input == NULL) return TONVIK_PTP_INVALID_ARGUMENT;
    tonvik_ptp_state *s = state;
    if (!tick_valid(s, input)) return TONVIK_PTP_INVALID_ARGUMENT;
    if (s->has_time && input->monotonic_ns < s->now_ns) return TONVIK_PTP_TIME_WENT_BACKWARDS;
    const uint64_t expected_previous = s->ticked ? s->last_tick_ns : input->monotonic_ns;
    if (input->previous_tick_ns != expected_previous) return TONVIK_PTP_INVALID_ARGUMENT;

    const bool clean = input->drops0 == 0 && input->drops1 == 0 && input->drops2 == 0 && !s->truncated;
    /* A first tick is never trusted. A truncated packet since the last tick makes the tick unclean
       even when nothing was dropped. */
    const bool trusted = s->ticked && input->kind == 1 && input->capture_flag0 == 1 &&
                         input->capture_flag1 == 1 && clean;
    const uint32_t period_reason = clean ? TONVIK_PTP_REASON_NOT_DECISIVE : TONVIK_PTP_REASON_CAPTURE_LOST;
    s->now_ns = input->monotonic_ns;
    s->has_time = 1;
    s->capture_trusted = trusted ? 1 : 0;
    ptp_add(s, &s->drops_total[0], input->drops0);
    ptp_add(s, &s->drops_total[1], input->drops1);
    ptp_add(s, &s->drops_total[2], input->drops2);
    if (!trusted) ptp_inc(s, &s->untrusted_ticks);

    tick_scratch w;
    memset(&w, 0, sizeof w);
    /* Recent entries that have aged out are freed; the ones still live mark their source as
       ambiguous. */
    for (uint32_t i = 0; i < TONVIK_PTP_RECENT_ENTRIES; ++i) {
        ptp_recent *e = &s->recent[i];
        if (!e->in_use) continue;
        if (old(s, e->last_ns))
            memset(e, 0, sizeof *e);
        else
            w.marked[e->source] = 1;
    }
    for (uint32_t i = 0; i < s->source_count; ++i) {
        ptp_source *src = &s->sources[i];
        if (!src->unpaired_marker) continue;
        if (old(s, src->unpaired_marker_ns)) {
            src->unpaired_marker = 0;
            src->unpaired_marker_ns = 0;
        } else {
            w.marked[i] = 1;
        }
    }

    /* Pairs are settled before any judging, so the matched and expired counts are complete. */
    settle_pairs(s, trusted, &w);

    /* The previous tick's time; the first tick refers to itself. */
    const uint64_t previous_tick_ns = input->previous_tick_ns;
    for (uint32_t i = 0; i < s->source_count; ++i) {
        for (uint32_t k = 0; k < 3; ++k) judge_class(s, i, k, trusted, period_reason, previous_tick_ns);
    }
    if (s->config.pairing_check == 1) {
        for (uint32_t i = 0; i < s->source_count; ++i)
            judge_pairing(s, i, trusted, period_reason, previous_tick_ns, &w);
    }

    s->last_tick_ns = input->monotonic_ns;
    s->ticked = 1;
    /* Cleared only after clean was computed, so each truncation affects exactly one tick. */
    s->truncated = 0;
    return TONVIK_PTP_OK;
}
