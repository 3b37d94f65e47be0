/* Packet ingest: parsing and classification, source attribution, sequence
 * and arrival-interval tracking, two-step Sync/Follow_Up pairing. */
#include "native/ptp/ptp_state.h"

#include <string.h>

/* HEADER_LENGTH and the body lengths are byte counts within a message, and each body length
   includes the header. TIMESTAMP_BLOCK_* index the packet descriptor itself: 48 raw bytes starting
   at 112, with rx_extra 40 bytes into them. */
enum {
    HEADER_LENGTH = 34,
    EVENT_BODY_LENGTH = 44,    /* Sync, Follow_Up */
    ANNOUNCE_BODY_LENGTH = 64,
    TIMESTAMP_BLOCK_OFFSET = 112, /* rx_seconds .. rx_extra of the descriptor */
    TIMESTAMP_BLOCK_LENGTH = 48,
    RX_EXTRA_IN_BLOCK = 40,
};

static uint16_t be16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }

static uint32_t be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* This reads n big-endian bytes, with n at most 8. The callers use it for the 6-byte origin
   seconds and the 8-byte correction field. */
static uint64_t be_n(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

static bool nonzero(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return true;
    return false;
}

/* ---- checking the call ------------------------------------------------ */

static bool descriptor_valid(const tonvik_ptp_packet *p)
{
    const uint32_t f = p->flags;
    /* A flags value above 63 sets a bit beyond bit 5, and such a descriptor is refused. */
    if (p->struct_size < sizeof(tonvik_ptp_packet) || p->reserved != 0 || f > 63) return false;
    /* Null data is accepted only when nothing was captured, so classify never reads through null. */
    if (p->data == NULL && p->captured_length != 0) return false;
    if (p->interface > 2) return false;
    if (p->address_family != 0 && p->address_family != 4 && p->address_family != 6) return false;
    if (p->destination_kind > 2) return false;
    if ((f & TONVIK_PTP_FLAG_ORIGINAL_LENGTH) && p->original_length < p->captured_length) return false;
    if ((f & (TONVIK_PTP_FLAG_SOURCE_ADDRESS | TONVIK_PTP_FLAG_DESTINATION)) && p->address_family == 0)
        return false;
    if ((f & TONVIK_PTP_FLAG_DESTINATION) && p->destination_kind == 0) return false;
    /* IPv4 addresses use the first 4 of the 16 address bytes. The rest must be zero, because
       source keys copy all 16 bytes and are compared with memcmp. */
    if (p->address_family == 4) {
        if ((f & TONVIK_PTP_FLAG_SOURCE_ADDRESS) && nonzero(p->source_address + 4, 12)) return false;
        if ((f & TONVIK_PTP_FLAG_DESTINATION) && nonzero(p->destination_address + 4, 12)) return false;
    }
    if ((f & TONVIK_PTP_FLAG_RX_EXTRA) && !(f & TONVIK_PTP_FLAG_RX_TIMESTAMP)) return false;
    if (f & TONVIK_PTP_FLAG_RX_TIMESTAMP) {
        if (p->rx_nanoseconds > 999999999u || p->rx_timestamp_kind > 3) return false;
        if (p->rx_source < 1 || p->rx_source > 3) return false;
    }
    return true;
}

/* ---- classification ----------------------------------------------------- */

/* Outcome for a message shorter than it needs to be: the original length
 * tells truncation by the capture from a message that was short on the wire. */
static uint32_t short_outcome(const tonvik_ptp_packet *p)
{
    /* With the original length known, capturing 20 of 60 bytes gives TRUNCATED. An original length
       equal to the captured one means the sender's message itself was short, which gives
       MALFORMED. */
    if (!(p->flags & TONVIK_PTP_FLAG_ORIGINAL_LENGTH)) return TONVIK_PTP_OUTCOME_TOO_SHORT;
    return p->original_length > p->captured_length ? TONVIK_PTP_OUTCOME_TRUNCATED
                                                   : TONVIK_PTP_OUTCOME_MALFORMED;
}

/* Reads the message into r and answers its outcome. *tlv_oversized tells an
 * outcome 7 that came from the TLV limits (the header is then trustworthy). */
static uint32_t classify(const tonvik_ptp_packet *p, tonvik_ptp_ingest_result *r, bool *tlv_oversized)
{
    *tlv_oversized = false;
    /* The checks run in order: encapsulation, size limits, then header length. The first failure
       decides the outcome, and nothing is parsed before the header fits. */
    if (p->encapsulation != TONVIK_PTP_ENCAPSULATION_UDP) return TONVIK_PTP_OUTCOME_NOT_UDP;
    if (p->captured_length > TONVIK_PTP_MAX_MESSAGE ||
        ((p->flags & TONVIK_PTP_FLAG_ORIGINAL_LENGTH) && p->original_length > TONVIK_PTP_MAX_MESSAGE))
        return TONVIK_PTP_OUTCOME_OVERSIZED;
    if (p->captured_length < HEADER_LENGTH) return short_outcome(p);

    const uint8_t *d = (const uint8_t *)p->data;
    /* parsed is set as soon as the header fits. The header fields, and the message-type count in
       ingest, are then reported even when a later check fails. */
    r->parsed = 1;
    r->major_sdo_id = d[0] >> 4;
    r->message_type = d[0] & 0x0F;
    r->minor_version_ptp = d[1] >> 4;
    r->version_ptp = d[1] & 0x0F;
    r->message_length = be16(d + 2);
    r->domain_number = d[4];
    r->flag_field = be16(d + 6);
    r->correction_field = (int64_t)be_n(d + 8, 8);
    memcpy(r->clock_identity, d + 20, 8);
    /* The port number is kept in wire byte order, whereas sequence_id is converted with be16. */
    memcpy(&r->port_number, d + 28, 2);
    r->sequence_id = be16(d + 30);
    r->control_field = d[32];
    r->log_message_interval = (int8_t)d[33];

    /* The whole byte must be 0x02, that is version 2 with minor version 0. A message with minor
       version 1 (0x12) is therefore NOT_PTP_V2. */
    if (d[1] != 0x02) return TONVIK_PTP_OUTCOME_NOT_PTP_V2;
    if (r->message_length < HEADER_LENGTH) return TONVIK_PTP_OUTCOME_MALFORMED;
    /* A declared length beyond the capture is treated as a short message, so the original length
       decides between TRUNCATED, TOO_SHORT and MALFORMED. */
    if (r->message_length > p->captured_length) return short_outcome(p);

    uint32_t body;
    switch (r->message_type) {
    case TONVIK_PTP_TYPE_SYNC:
    case TONVIK_PTP_TYPE_FOLLOW_UP: body = EVENT_BODY_LENGTH; break;
    case TONVIK_PTP_TYPE_ANNOUNCE: body = ANNOUNCE_BODY_LENGTH; break;
    default: return TONVIK_PTP_OUTCOME_UNSUPPORTED_TYPE;
    }
    /* Any other message type has already returned UNSUPPORTED_TYPE, so only Sync, Follow_Up and
       Announce reach the body checks. */
    if (r->message_length < body) return TONVIK_PTP_OUTCOME_MALFORMED;

    r->origin_seconds = be_n(d + 34, 6);
    r->origin_nanoseconds = be32(d + 40);
    if (r->origin_nanoseconds > 999999999u) return TONVIK_PTP_OUTCOME_MALFORMED;

    if (r->message_type == TONVIK_PTP_TYPE_ANNOUNCE) {
        r->current_utc_offset = (int16_t)be16(d + 44);
        r->grandmaster_priority1 = d[47];
        r->clock_class = d[48];
        r->clock_accuracy = d[49];
        r->offset_scaled_log_variance = be16(d + 50);
        r->grandmaster_priority2 = d[52];
        memcpy(r->grandmaster_identity, d + 53, 8);
        r->steps_removed = be16(d + 61);
        r->time_source = d[63];
    }

    /* TLVs run from the end of the body to message_length; anything the
     * capture holds beyond message_length is not part of the message. */
    uint32_t pos = body;
    const uint32_t end = r->message_length;
    uint32_t total = 0;
    while (pos < end) {
        /* The limits are checked before each TLV: the count has reached the maximum, or the bytes
           already taken have reached the byte limit. */
        if (r->tlv_count == TONVIK_PTP_MAX_TLVS || total > TONVIK_PTP_MAX_TLV_BYTES - 1) {
            *tlv_oversized = true;
            return TONVIK_PTP_OUTCOME_OVERSIZED;
        }
        const uint32_t left = end - pos;
        /* Fewer than 4 bytes cannot hold a TLV's type and length, so the message is malformed. */
        if (left < 4) return TONVIK_PTP_OUTCOME_MALFORMED;
        const uint16_t type = be16(d + pos);
        const uint32_t length = be16(d + pos + 2);
        /* The byte limit is checked before the structural check, so an oversized TLV reports
           OVERSIZED even if it would also overrun the message. In that case tlv_oversized lets
           ingest still credit the source. */
        if (total + 4 + length > TONVIK_PTP_MAX_TLV_BYTES) {
            *tlv_oversized = true;
            return TONVIK_PTP_OUTCOME_OVERSIZED;
        }
        /* Besides overrunning the message, an odd TLV length is also treated as malformed. */
        if (4 + length > left || (length & 1)) return TONVIK_PTP_OUTCOME_MALFORMED;
        r->tlv_type[r->tlv_count] = type;
        r->tlv_length[r->tlv_count] = (uint16_t)length;
        r->tlv_count++;
        total += 4 + length;
        pos += 4 + length;
    }
    return TONVIK_PTP_OUTCOME_ACCEPTED;
}

/* ---- sources ------------------------------------------------------------ */

static void source_key(const tonvik_ptp_packet *p, const tonvik_ptp_ingest_result *r,
                       tonvik_ptp_source_key *k)
{
    /* Zeroing the whole key, padding and destination included, makes memcmp in
       tonvik_ptp_find_source compare equal keys as equal. */
    memset(k, 0, sizeof *k);
    k->domain_number = r->domain_number;
    k->major_sdo_id = r->major_sdo_id;
    memcpy(k->clock_identity, r->clock_identity, 8);
    k->port_number = r->port_number;
    k->interface = p->interface;
    if (p->flags & TONVIK_PTP_FLAG_DESTINATION) {
        k->has_destination = 1;
        k->address_family = p->address_family;
        k->destination_kind = p->destination_kind;
        memcpy(k->destination_address, p->destination_address, 16);
    }
}

/* Index of the source with this key, adding it when there is room; -1 when
 * the table is full. */
static int32_t tonvik_ptp_find_source(tonvik_ptp_state *s, const tonvik_ptp_source_key *key)
{
    for (uint32_t i = 0; i < s->source_count; ++i) {
        if (memcmp(&s->sources[i].key, key, sizeof *key) == 0) return (int32_t)i;
    }
    /* Each message from an unknown source is counted while the table is full; that source is not
       tracked. */
    if (s->source_count >= s->config.max_sources) {
        ptp_inc(s, &s->source_table_full);
        return -1;
    }
    ptp_source *src = &s->sources[s->source_count];
    memset(src, 0, sizeof *src);
    src->key = *key;
    tonvik_ptp_init_source_health(s, src);
    return (int32_t)s->source_count++;
}

static uint32_t class_of(uint32_t message_type)
{
    switch (message_type) {
    case TONVIK_PTP_TYPE_SYNC: return TONVIK_PTP_CLASS_SYNC;
    case TONVIK_PTP_TYPE_FOLLOW_UP: return TONVIK_PTP_CLASS_FOLLOW_UP;
    /* Only Sync, Follow_Up and Announce reach this point, so the default case means Announce. */
    default: return TONVIK_PTP_CLASS_ANNOUNCE;
    }
}

/* ---- sequence tracking -------------------------------------------------- */

static uint32_t tonvik_ptp_track_sequence(tonvik_ptp_state *s, ptp_class *c, uint16_t id)
{
    tonvik_ptp_class_stats *st = &c->stats;
    ptp_inc(s, &st->received);
    if (!c->has_sequence) {
        c->has_sequence = 1;
        c->last_sequence = id;
        c->window = 1;
        c->missing = 0;
        return TONVIK_PTP_SEQUENCE_FIRST;
    }
    /* d is the forward distance modulo 65536. For example, last 65535 and id 2 give d = 3. */
    const uint32_t d = (uint16_t)(id - c->last_sequence);
    if (d == 0) {
        ptp_inc(s, &st->duplicates);
        return TONVIK_PTP_SEQUENCE_DUPLICATE;
    }
    /* Forward distances below half the sequence space count d - 1 skipped ids. Bit i of window
       means id last - i was seen, and bit i of missing means it was skipped. */
    if (d < 32768) {
        ptp_add(s, &st->sequence_gaps, d - 1);
        if (d >= 64) {
            /* A jump of 64 or more cannot be shifted into the 64-bit masks. The history restarts
               with every older position marked missing. */
            c->window = 1;
            c->missing = ~(uint64_t)1;
        } else {
            /* For d = 3, window gains three zero bits under a new bit 0, and missing gains 0b110
               for the two skipped ids. */
            c->window = (c->window << d) | 1;
            c->missing = (c->missing << d) | (((uint64_t)1 << d) - 2);
        }
        c->last_sequence = id;
        return TONVIK_PTP_SEQUENCE_FORWARD;
    }
    const uint32_t b = (uint16_t)(c->last_sequence - id);
    /* A distance of exactly 32768 is ambiguous and counts as too old, as does anything at 64 or
       more behind, which falls outside the window. */
    if (d == 32768 || b >= 64) {
        ptp_inc(s, &st->too_old);
        return TONVIK_PTP_SEQUENCE_TOO_OLD;
    }
    const uint64_t bit = (uint64_t)1 << b;
    if (c->window & bit) {
        ptp_inc(s, &st->duplicates);
        return TONVIK_PTP_SEQUENCE_DUPLICATE;
    }
    c->window |= bit;
    ptp_inc(s, &st->late);
    /* A late arrival of an id that had been marked missing clears its bit and counts as a
       recovered gap. */
    if (c->missing & bit) {
        c->missing &= ~bit;
        ptp_inc(s, &st->gaps_recovered);
    }
    return TONVIK_PTP_SEQUENCE_LATE;
}

/* ---- arrival intervals -------------------------------------------------- */

/* The difference of the class's previous receive timestamp and this one, when
 * both come from the same usable clock, in order, and fit in 64 bits. */
static bool tonvik_ptp_timestamp_delta(const ptp_class *c, const tonvik_ptp_packet *p, uint64_t *delta)
{
    if (c->prev_clock0 != p->rx_clock_id0 || c->prev_clock1 != p->rx_clock_id1) return false;
    /* A kind of 0 is never usable. Both timestamps must come from the same clock identifiers with
       the same kind. */
    if (c->prev_kind == 0 || c->prev_kind != p->rx_timestamp_kind) return false;
    if (p->rx_seconds < c->prev_seconds) return false;
    uint64_t seconds = p->rx_seconds - c->prev_seconds;
    uint64_t nanos;
    /* The nanoseconds borrow from the seconds. For example, 5.900000000 to 6.100000000 gives 0
       seconds and 200000000 ns. */
    if (p->rx_nanoseconds >= c->prev_nanoseconds) {
        nanos = p->rx_nanoseconds - c->prev_nanoseconds;
    } else {
        if (seconds == 0) return false;
        seconds -= 1;
        nanos = 1000000000u + p->rx_nanoseconds - c->prev_nanoseconds;
    }
    uint64_t whole;
    /* An interval that would overflow 64 bits of nanoseconds is reported as unusable rather than
       wrapped. */
    if (__builtin_mul_overflow(seconds, (uint64_t)1000000000u, &whole)) return false;
    return !__builtin_add_overflow(whole, nanos, delta);
}

static void timestamp_break(tonvik_ptp_state *s, ptp_class *c)
{
    /* Clearing prev_valid means the next timestamped message starts a new chain instead of being
       measured across the gap. */
    c->prev_valid = 0;
    c->timestamp_break = 1;
    ptp_inc(s, &c->stats.timestamp_breaks);
}

static void tonvik_ptp_track_interval(tonvik_ptp_state *s, ptp_class *c, const tonvik_ptp_packet *p)
{
    tonvik_ptp_class_stats *st = &c->stats;
    ptp_inc(s, &st->accepted);
    /* first_seen_ns is set only once, on the class's first accepted message; last_seen_ns follows
       every one. */
    if (!st->seen) st->first_seen_ns = p->monotonic_ns;
    st->last_seen_ns = p->monotonic_ns;
    st->seen = 1;
    ptp_inc(s, &c->period_messages);

    const bool has_timestamp = (p->flags & TONVIK_PTP_FLAG_RX_TIMESTAMP) != 0;
    st->timestamp_flags = p->flags & (TONVIK_PTP_FLAG_RX_TIMESTAMP | TONVIK_PTP_FLAG_RX_EXTRA);
    if (has_timestamp) {
        memcpy(st->last_timestamp, (const uint8_t *)p + TIMESTAMP_BLOCK_OFFSET, TIMESTAMP_BLOCK_LENGTH);
        /* Without the extra flag the rx_extra bytes are zeroed, so stale descriptor bytes are not
           reported. */
        if (!(p->flags & TONVIK_PTP_FLAG_RX_EXTRA)) memset(st->last_timestamp + RX_EXTRA_IN_BLOCK, 0, 8);
    } else {
        memset(st->last_timestamp, 0, TIMESTAMP_BLOCK_LENGTH);
        /* A message without a timestamp ends the chain and leaves the previous timestamp
           unchanged. */
        timestamp_break(s, c);
        return;
    }

    if (c->prev_valid) {
        uint64_t interval;
        if (tonvik_ptp_timestamp_delta(c, p, &interval)) {
            /* The first interval of a period sets both min and max. */
            if (st->period_interval_count == 0) {
                c->period_min = interval;
                c->period_max = interval;
            } else {
                if (interval < c->period_min) c->period_min = interval;
                if (interval > c->period_max) c->period_max = interval;
            }
            ptp_inc(s, &st->period_interval_count);
            /* The sum saturates instead of wrapping, and the saturation is flagged on both the
               class and the state. */
            if (c->period_sum > UINT64_MAX - interval) {
                c->period_sum = UINT64_MAX;
                c->period_saturated = 1;
                s->saturated = 1;
            } else {
                c->period_sum += interval;
            }
        } else {
            /* Unlike timestamp_break, this keeps prev_valid set. The fields below are then
               replaced, so the next interval is measured from this message. */
            ptp_inc(s, &st->timestamp_breaks);
            c->timestamp_break = 1;
        }
    }
    c->prev_seconds = p->rx_seconds;
    c->prev_nanoseconds = p->rx_nanoseconds;
    c->prev_kind = p->rx_timestamp_kind;
    c->prev_clock0 = p->rx_clock_id0;
    c->prev_clock1 = p->rx_clock_id1;
    c->prev_valid = 1;
}

/* A duplicate or a too-old message measures nothing, but still tells whether
 * the receive clock stayed continuous. */
static void check_timestamp_continuity(tonvik_ptp_state *s, ptp_class *c, const tonvik_ptp_packet *p)
{
    /* The previous timestamp is left unchanged here, so only a break, not a new interval, can come
       from this message. */
    if (!c->prev_valid) return;
    uint64_t ignored;
    if (!(p->flags & TONVIK_PTP_FLAG_RX_TIMESTAMP) || !tonvik_ptp_timestamp_delta(c, p, &ignored))
        timestamp_break(s, c);
}

/* ---- recently unpaired messages ---------------------------------------- */

static bool younger(const tonvik_ptp_state *s, uint64_t then_ns)
{
    /* The unsigned age is never negative, because ingest refuses time that goes backwards. An
       entry exactly window_ns old no longer counts as younger. */
    return s->now_ns - then_ns < s->config.window_ns;
}

static void tonvik_ptp_note_unpaired(tonvik_ptp_state *s, uint32_t source, uint16_t id)
{
    /* The first pass drops expired entries and refreshes the entry for this source and id if one
       exists. */
    for (uint32_t i = 0; i < TONVIK_PTP_RECENT_ENTRIES; ++i) {
        ptp_recent *e = &s->recent[i];
        if (!e->in_use) continue;
        if (!younger(s, e->last_ns)) {
            memset(e, 0, sizeof *e);
        } else if (e->source == source && e->sequence_id == id) {
            e->last_ns = s->now_ns;
            return;
        }
    }
    /* The second pass takes the first free entry, which may be one the first pass just expired. */
    for (uint32_t i = 0; i < TONVIK_PTP_RECENT_ENTRIES; ++i) {
        ptp_recent *e = &s->recent[i];
        if (e->in_use) continue;
        e->in_use = 1;
        e->source = source;
        e->sequence_id = id;
        e->first_ns = s->now_ns;
        e->last_ns = s->now_ns;
        return;
    }
    /* With no free entry, the per-source marker stands in for the id. For one window it makes
       every sequence id of this source count as recently unpaired. */
    ptp_source *src = &s->sources[source];
    src->unpaired_marker = 1;
    src->unpaired_marker_ns = s->now_ns;
    ptp_inc(s, &s->recent_table_full);
}

static bool tonvik_ptp_recently_unpaired(const tonvik_ptp_state *s, uint32_t source, uint16_t id)
{
    const ptp_source *src = &s->sources[source];
    if (src->unpaired_marker && younger(s, src->unpaired_marker_ns)) return true;
    for (uint32_t i = 0; i < TONVIK_PTP_RECENT_ENTRIES; ++i) {
        const ptp_recent *e = &s->recent[i];
        if (e->in_use && e->source == source && e->sequence_id == id && younger(s, e->last_ns))
            return true;
    }
    return false;
}

/* ---- pairing ------------------------------------------------------------ */

static void summarise(const tonvik_ptp_ingest_result *r, ptp_summary *m)
{
    m->correction_field = r->correction_field;
    m->origin_seconds = r->origin_seconds;
    m->origin_nanoseconds = r->origin_nanoseconds;
    /* flag_field fills bits 0..15, message_length bits 16..31, the log interval's byte bits 32..39
       and control_field bits 40..47. */
    m->packed = (uint64_t)r->flag_field | ((uint64_t)r->message_length << 16) |
                ((uint64_t)(uint8_t)r->log_message_interval << 32) | ((uint64_t)r->control_field << 40);
}

static bool tonvik_ptp_same_message(const ptp_summary *a, const ptp_summary *b)
{
    return a->correction_field == b->correction_field && a->origin_seconds == b->origin_seconds &&
           a->origin_nanoseconds == b->origin_nanoseconds && a->packed == b->packed;
}

static uint32_t tonvik_ptp_pair(tonvik_ptp_state *s, uint32_t source, uint32_t cls,
                                const tonvik_ptp_ingest_result *r, uint32_t sequence_result)
{
    if (cls == TONVIK_PTP_CLASS_ANNOUNCE) return TONVIK_PTP_PAIRING_ANNOUNCE;
    ptp_source *src = &s->sources[source];
    const bool two_step = (r->flag_field & TONVIK_PTP_FLAG_TWO_STEP) != 0;
    uint32_t fallback = TONVIK_PTP_PAIRING_NOT_PAIRED;
    if (cls == TONVIK_PTP_CLASS_SYNC && !two_step) {
        /* Duplicates and too-old messages are not counted as one-step Syncs, but they still get
           the ONE_STEP fallback. */
        if (sequence_result != TONVIK_PTP_SEQUENCE_DUPLICATE && sequence_result != TONVIK_PTP_SEQUENCE_TOO_OLD)
            ptp_inc(s, &src->one_step_syncs);
        fallback = TONVIK_PTP_PAIRING_ONE_STEP;
    }
    /* Without a destination two streams of one port cannot be told apart. */
    if (!src->key.has_destination) return fallback;

    ptp_pair_slot *slot = NULL;
    ptp_pair_slot *free_slot = NULL;
    for (uint32_t i = 0; i < s->config.pair_slots; ++i) {
        ptp_pair_slot *p = &s->pairs[i];
        if (p->in_use) {
            if (p->source == source && p->sequence_id == r->sequence_id) {
                slot = p;
                break;
            }
        } else if (free_slot == NULL) {
            free_slot = p;
        }
    }
    if (slot == NULL) {
        /* A duplicate whose slot is already gone does not open a new slot. */
        if (sequence_result == TONVIK_PTP_SEQUENCE_DUPLICATE) return TONVIK_PTP_PAIRING_REJECTED;
        if (free_slot == NULL) {
            ptp_inc(s, &s->pair_table_full);
            /* Recording the id as unpaired makes a slot opened for it later start out tainted. */
            tonvik_ptp_note_unpaired(s, source, r->sequence_id);
            return TONVIK_PTP_PAIRING_TABLE_FULL;
        }
        slot = free_slot;
        memset(slot, 0, sizeof *slot);
        slot->in_use = 1;
        slot->source = source;
        slot->sequence_id = r->sequence_id;
        slot->created_ns = s->now_ns;
        /* Before the first tick nothing says the capture was complete. */
        slot->tainted = !s->ticked || tonvik_ptp_recently_unpaired(s, source, r->sequence_id);
    }
    /* A slot older than the window is not reopened here; the message is only rejected. */
    if (!younger(s, slot->created_ns)) return TONVIK_PTP_PAIRING_REJECTED;
    /* A too-old message or one carrying TLVs taints the slot and is not stored in it. */
    if (sequence_result == TONVIK_PTP_SEQUENCE_TOO_OLD || r->tlv_count > 0) {
        slot->tainted = 1;
        return TONVIK_PTP_PAIRING_REJECTED;
    }

    ptp_summary m;
    summarise(r, &m);
    const bool is_sync = cls == TONVIK_PTP_CLASS_SYNC;
    uint8_t *has = is_sync ? &slot->has_sync : &slot->has_follow_up;
    ptp_summary *side = is_sync ? &slot->sync : &slot->follow_up;
    /* A second copy of the same side that differs marks a conflict, which is counted only once per
       slot. */
    if (*has && !tonvik_ptp_same_message(side, &m)) {
        if (!slot->conflict) ptp_inc(s, &src->pair_conflicts);
        slot->tainted = 1;
        slot->conflict = 1;
    }
    *side = m;
    *has = 1;
    /* Only the Sync's two-step flag decides one_step; a Follow_Up leaves it as it is. */
    if (is_sync) slot->one_step = !two_step;

    /* The results take precedence in this order: conflict, then one-step, then complete, then
       half. For example, a two-step Sync followed by its matching Follow_Up gives COMPLETE. */
    if (slot->conflict) return TONVIK_PTP_PAIRING_REJECTED;
    if (slot->one_step) return TONVIK_PTP_PAIRING_ONE_STEP;
    if (slot->has_sync && slot->has_follow_up) return TONVIK_PTP_PAIRING_COMPLETE;
    return TONVIK_PTP_PAIRING_HALF;
}

/* ---- ingest ------------------------------------------------------------- */

static void note_grandmaster(tonvik_ptp_state *s, uint32_t source, const tonvik_ptp_ingest_result *r)
{
    ptp_source *src = &s->sources[source];
    /* A change is reported only when a grandmaster was already known and differs. The event
       payload holds the old identity at 72..79 and the new one at 80..87, with all other bytes
       zero. */
    if (src->grandmaster_known && memcmp(src->grandmaster_identity, r->grandmaster_identity, 8) != 0) {
        ptp_inc(s, &src->grandmaster_changes);
        uint8_t payload[88] = {0};
        memcpy(payload + 72, src->grandmaster_identity, 8);
        memcpy(payload + 80, r->grandmaster_identity, 8);
        tonvik_ptp_push_event(s, TONVIK_PTP_EVENT_GRANDMASTER_CHANGE, source, TONVIK_PTP_CLASS_ANNOUNCE, payload);
    }
    memcpy(src->grandmaster_identity, r->grandmaster_identity, 8);
    src->grandmaster_known = 1;
}

static void accept(tonvik_ptp_state *s, const tonvik_ptp_packet *p, tonvik_ptp_ingest_result *r)
{
    tonvik_ptp_source_key key;
    source_key(p, r, &key);
    const int32_t index = tonvik_ptp_find_source(s, &key);
    /* When the source table is full, the result keeps source_index -1 and zero sequence and
       pairing results. */
    if (index < 0) return;
    r->source_index = index;
    const uint32_t source = (uint32_t)index;
    const uint32_t cls = class_of(r->message_type);
    ptp_class *c = &s->sources[source].classes[cls];

    r->sequence_result = tonvik_ptp_track_sequence(s, c, r->sequence_id);
    /* Duplicates and too-old messages do not add intervals; they are only checked for clock
       continuity. */
    if (r->sequence_result != TONVIK_PTP_SEQUENCE_DUPLICATE && r->sequence_result != TONVIK_PTP_SEQUENCE_TOO_OLD)
        tonvik_ptp_track_interval(s, c, p);
    else
        check_timestamp_continuity(s, c, p);

    r->pairing_result = tonvik_ptp_pair(s, source, cls, r, r->sequence_result);

    /* Only first or forward Announces update the grandmaster, so a late or duplicate one cannot
       swing the identity back. */
    if (cls == TONVIK_PTP_CLASS_ANNOUNCE &&
        (r->sequence_result == TONVIK_PTP_SEQUENCE_FIRST || r->sequence_result == TONVIK_PTP_SEQUENCE_FORWARD))
        note_grandmaster(s, source, r);
}

/* An oversized message with a sound header still says its source spoke: the
 * period of its class cannot be judged, and a pair it belongs to is suspect. */
static void note_oversized(tonvik_ptp_state *s, const tonvik_ptp_packet *p, const tonvik_ptp_ingest_result *r)
{
    tonvik_ptp_source_key key;
    source_key(p, r, &key);
    const int32_t index = tonvik_ptp_find_source(s, &key);
    if (index < 0) return;
    const uint32_t source = (uint32_t)index;
    const uint32_t cls = class_of(r->message_type);
    ptp_class *c = &s->sources[source].classes[cls];
    /* Clearing prev_valid keeps the next interval from spanning the oversized message. */
    c->prev_valid = 0;
    c->armed = 0;
    c->oversized_seen = 1;
    /* Announces and sources without a destination take no part in pairing, so there is nothing to
       taint. */
    if (cls == TONVIK_PTP_CLASS_ANNOUNCE || !key.has_destination) return;
    tonvik_ptp_note_unpaired(s, source, r->sequence_id);
    /* Any live slot for the same source and id is tainted, since one of its messages could not be
       read. */
    for (uint32_t i = 0; i < s->config.pair_slots; ++i) {
        ptp_pair_slot *slot = &s->pairs[i];
        if (slot->in_use && slot->source == source && slot->sequence_id == r->sequence_id &&
            younger(s, slot->created_ns))
            slot->tainted = 1;
    }
}

int32_t tonvik_ptp_ingest(tonvik_ptp_state *state, const tonvik_ptp_packet *packet,
                          tonvik_ptp_ingest_result *result)
{
    /* On this and each later refusal, the state and the caller's result are left unchanged. */
    if (!tonvik_ptp_live(state) || packet == NULL || !descriptor_valid(packet))
        return TONVIK_PTP_INVALID_ARGUMENT;
    if (result == NULL || result->struct_size < sizeof(tonvik_ptp_ingest_result))
        return TONVIK_PTP_INVALID_ARGUMENT;
    tonvik_ptp_state *s = state;
    if (packet->binding0 != s->config.binding0 || packet->binding1 != s->config.binding1)
        return TONVIK_PTP_INVALID_ARGUMENT;
    /* An equal time is allowed; only a time earlier than the last one is refused. */
    if (s->has_time && packet->monotonic_ns < s->now_ns) return TONVIK_PTP_TIME_WENT_BACKWARDS;

    /* Work on a copy: the caller may keep more than 176 bytes, which stay untouched. */
    tonvik_ptp_ingest_result r;
    memset(&r, 0, sizeof r);
    r.struct_size = result->struct_size;
    r.source_index = -1;
    bool tlv_oversized;
    /* The message is classified before the clock moves, but now_ns is updated before accept.
       Pairing windows and the unpaired entries therefore use this packet's time. */
    r.outcome = classify(packet, &r, &tlv_oversized);

    s->now_ns = packet->monotonic_ns;
    s->has_time = 1;
    ptp_inc(s, &s->outcome_count[r.outcome]);
    /* The type count is indexed by the 4-bit message type and is kept only for messages whose
       header was parsed. */
    if (r.parsed) ptp_inc(s, &s->message_type_count[r.message_type]);
    /* The capture is also marked truncated when an accepted message arrived with fewer bytes than
       the original length. */
    if (r.outcome == TONVIK_PTP_OUTCOME_TRUNCATED || r.outcome == TONVIK_PTP_OUTCOME_TOO_SHORT ||
        ((packet->flags & TONVIK_PTP_FLAG_ORIGINAL_LENGTH) && packet->original_length > packet->captured_length))
        s->truncated = 1;

    if (r.outcome == TONVIK_PTP_OUTCOME_ACCEPTED)
        accept(s, packet, &r);
    else if (tlv_oversized)
        note_oversized(s, packet, &r);

    memcpy(result, &r, sizeof r);
    return TONVIK_PTP_OK;
}
