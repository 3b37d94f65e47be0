/* Passive PTP (IEEE 1588-2008, version 2) observer with a flat C interface.
 *
 * The observer watches captured Sync, Follow_Up and Announce messages; it
 * never sends anything and never touches a clock. The caller owns all memory:
 * one state block of TONVIK_PTP_STATE_SIZE bytes, 8-byte aligned, initialised
 * in place. The library allocates nothing, keeps no global state, takes no
 * locks and does no input or output. Calls on one state must not overlap;
 * different states are independent.
 *
 * Every record begins with its own size as a 32-bit field. All integers are
 * host little-endian unless a field says "as on the wire" (bytes unconverted,
 * network order). The static assertions at the end pin every size and offset.
 *
 * Calling order: tonvik_ptp_requirements (optional) -> tonvik_ptp_init ->
 * any sequence of tonvik_ptp_ingest, tonvik_ptp_tick, tonvik_ptp_get_snapshot
 * -> tonvik_ptp_destroy. After destroy every call on the handle answers
 * TONVIK_PTP_INVALID_ARGUMENT.
 */
#ifndef TONVIK_PTP_H
#define TONVIK_PTP_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define TONVIK_PTP_API __attribute__((visibility("default")))
#else
#define TONVIK_PTP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of every call. */
#define TONVIK_PTP_OK 0
#define TONVIK_PTP_INVALID_ARGUMENT (-1)
#define TONVIK_PTP_UNSUPPORTED_VERSION (-2)
#define TONVIK_PTP_MEMORY_TOO_SMALL (-3) /* or misaligned */
#define TONVIK_PTP_TIME_WENT_BACKWARDS (-4)
#define TONVIK_PTP_SOURCE_OUT_OF_RANGE (-5)

/* The state block and its magic (the bytes "1PTP" at its start). */
#define TONVIK_PTP_STATE_SIZE 98568u
#define TONVIK_PTP_STATE_ALIGNMENT 8u
#define TONVIK_PTP_MAGIC 0x50545031u

/* Limits. */
#define TONVIK_PTP_MAX_SOURCES 32u
#define TONVIK_PTP_MAX_PAIR_SLOTS 128u
#define TONVIK_PTP_RECENT_ENTRIES 128u
#define TONVIK_PTP_MAX_EVENTS 64u
#define TONVIK_PTP_MAX_TLVS 16u
#define TONVIK_PTP_MAX_TLV_BYTES 4096u
#define TONVIK_PTP_MAX_MESSAGE 65535u

/* Snapshot index that asks for the global figures only. */
#define TONVIK_PTP_AGGREGATE 0xFFFFFFFFu

/* tonvik_ptp_packet.flags */
#define TONVIK_PTP_FLAG_ORIGINAL_LENGTH 0x01u
#define TONVIK_PTP_FLAG_SOURCE_ADDRESS 0x02u
#define TONVIK_PTP_FLAG_DESTINATION 0x04u
#define TONVIK_PTP_FLAG_UNUSED3 0x08u
#define TONVIK_PTP_FLAG_RX_TIMESTAMP 0x10u
#define TONVIK_PTP_FLAG_RX_EXTRA 0x20u

/* tonvik_ptp_packet.encapsulation */
#define TONVIK_PTP_ENCAPSULATION_UDP 1u

/* tonvik_ptp_ingest_result.outcome */
#define TONVIK_PTP_OUTCOME_ACCEPTED 0u
#define TONVIK_PTP_OUTCOME_MALFORMED 1u
#define TONVIK_PTP_OUTCOME_TRUNCATED 2u
#define TONVIK_PTP_OUTCOME_TOO_SHORT 3u
#define TONVIK_PTP_OUTCOME_NOT_UDP 4u
#define TONVIK_PTP_OUTCOME_NOT_PTP_V2 5u
#define TONVIK_PTP_OUTCOME_UNSUPPORTED_TYPE 6u
#define TONVIK_PTP_OUTCOME_OVERSIZED 7u

/* tonvik_ptp_ingest_result.sequence_result */
#define TONVIK_PTP_SEQUENCE_FIRST 0u
#define TONVIK_PTP_SEQUENCE_FORWARD 1u
#define TONVIK_PTP_SEQUENCE_DUPLICATE 2u
#define TONVIK_PTP_SEQUENCE_LATE 3u
#define TONVIK_PTP_SEQUENCE_TOO_OLD 4u

/* tonvik_ptp_ingest_result.pairing_result */
#define TONVIK_PTP_PAIRING_ANNOUNCE 0u
#define TONVIK_PTP_PAIRING_HALF 1u
#define TONVIK_PTP_PAIRING_COMPLETE 2u
#define TONVIK_PTP_PAIRING_ONE_STEP 3u
#define TONVIK_PTP_PAIRING_REJECTED 4u
#define TONVIK_PTP_PAIRING_TABLE_FULL 5u
#define TONVIK_PTP_PAIRING_NOT_PAIRED 6u

/* Message types the observer accepts, and the twoStep flag of flag_field. */
#define TONVIK_PTP_TYPE_SYNC 0u
#define TONVIK_PTP_TYPE_FOLLOW_UP 8u
#define TONVIK_PTP_TYPE_ANNOUNCE 11u
#define TONVIK_PTP_FLAG_TWO_STEP 0x0200u

/* Message classes: index of class_stats, and tonvik_ptp_event.message_class. */
#define TONVIK_PTP_CLASS_SYNC 0u
#define TONVIK_PTP_CLASS_FOLLOW_UP 1u
#define TONVIK_PTP_CLASS_ANNOUNCE 2u
#define TONVIK_PTP_CLASS_SOURCE 0xFFFFFFFFu

/* tonvik_ptp_health.check */
#define TONVIK_PTP_CHECK_SILENCE 2u
#define TONVIK_PTP_CHECK_PAIRING 3u
#define TONVIK_PTP_CHECK_INTERVAL 4u

/* tonvik_ptp_health.condition */
#define TONVIK_PTP_CONDITION_GOOD 0u
#define TONVIK_PTP_CONDITION_BAD 1u
#define TONVIK_PTP_CONDITION_UNKNOWN 2u
#define TONVIK_PTP_CONDITION_OFF 4u
#define TONVIK_PTP_CONDITION_NOTHING_SEEN 5u

/* tonvik_ptp_health.reason */
#define TONVIK_PTP_REASON_NONE 0u
#define TONVIK_PTP_REASON_NOT_DECISIVE 2u
#define TONVIK_PTP_REASON_CAPTURE_LOST 3u
#define TONVIK_PTP_REASON_NO_INTERVALS 4u
#define TONVIK_PTP_REASON_CHECK_OFF 5u
#define TONVIK_PTP_REASON_NOTHING_SEEN 6u
#define TONVIK_PTP_REASON_LIMIT_CROSSED 7u
#define TONVIK_PTP_REASON_AMBIGUOUS_PAIRING 8u
#define TONVIK_PTP_REASON_OVERSIZED 9u

/* tonvik_ptp_event.type */
#define TONVIK_PTP_EVENT_HEALTH_CHANGE 1u
#define TONVIK_PTP_EVENT_GRANDMASTER_CHANGE 2u

/* The opaque observer state; its handle is the address of the caller's block. */
typedef struct tonvik_ptp_state tonvik_ptp_state;

/* Filled by tonvik_ptp_requirements. 24 bytes. */
typedef struct tonvik_ptp_memory {
    uint32_t struct_size;     /* set by the caller, at least 24 */
    uint32_t reserved;        /* must be 0 */
    uint64_t state_size;      /* output: TONVIK_PTP_STATE_SIZE */
    uint64_t state_alignment; /* output: TONVIK_PTP_STATE_ALIGNMENT */
} tonvik_ptp_memory;

/* Observer configuration. 192 bytes. Index [0] Sync, [1] Follow_Up, [2] Announce. */
typedef struct tonvik_ptp_config {
    uint32_t struct_size;         /* at least 192 */
    uint32_t version;             /* must be 1 */
    uint32_t abi;                 /* must be 1 */
    uint32_t reserved0;           /* must be 0 */
    uint32_t mode;                /* 0 or 1; copied into health records and snapshots */
    uint32_t max_sources;         /* 1 to 32 */
    uint32_t pair_slots;          /* 1 to 128 */
    uint32_t event_capacity;      /* 1 to 64 */
    uint64_t user_tag0;           /* echoed in every snapshot */
    uint64_t user_tag1;
    uint64_t binding0;            /* every packet and tick must carry the same */
    uint64_t binding1;
    uint64_t silence_limit_ns[3]; /* longest silence per class; 0 switches the check off */
    uint64_t window_ns;           /* not 0: pairing window and memory of unpaired messages */
    uint32_t pairing_check;       /* 0 or 1 */
    uint32_t clear_count;         /* not 0: clean evidence needed to clear a raised check */
    uint64_t interval_min_ns[3];  /* lower bound of the arrival interval per class */
    uint64_t interval_max_ns[3];  /* upper bound, at least the lower; 0 switches the check off */
    uint64_t raise_holdoff_ns;    /* how long a bad condition persists before raising */
    uint64_t reserved1[4];        /* all must be 0 */
} tonvik_ptp_config;

/* Descriptor of one captured message. At least 160 bytes; bytes beyond are ignored. */
typedef struct tonvik_ptp_packet {
    uint32_t struct_size;            /* at least 160 */
    uint32_t flags;                  /* TONVIK_PTP_FLAG_*, at most 63 */
    const void *data;                /* the UDP payload; null only when captured_length is 0 */
    uint64_t captured_length;        /* bytes available at data */
    uint64_t original_length;        /* length on the wire, at least captured_length when flagged */
    uint32_t encapsulation;          /* 1 = UDP payload */
    uint32_t interface;              /* 0 to 2; part of the source identity */
    uint64_t monotonic_ns;           /* capture time; never earlier than the last packet or tick */
    uint64_t binding0;               /* must equal the configuration's */
    uint64_t binding1;
    uint32_t address_family;         /* 0, 4 or 6 */
    uint32_t destination_kind;       /* 0 to 2; part of the source identity */
    uint8_t source_address[16];      /* family 4: first 4 bytes, the rest 0 */
    uint8_t destination_address[16]; /* same rule; part of the source identity */
    uint32_t padding0;               /* not read */
    uint32_t reserved;               /* must be 0 */
    uint64_t rx_seconds;             /* receive timestamp (flag bit 4) */
    uint32_t rx_nanoseconds;         /* at most 999,999,999 */
    uint32_t rx_timestamp_kind;      /* at most 3; 0 cannot be used for intervals */
    uint64_t rx_clock_id0;           /* identity of the stamping clock */
    uint64_t rx_clock_id1;
    uint32_t rx_source;              /* 1 to 3; stored, not interpreted */
    uint32_t rx_attribute;           /* stored, not interpreted */
    uint64_t rx_extra;               /* stored when flag bit 5 is set */
} tonvik_ptp_packet;

/* What ingest found. The caller sets struct_size (at least 176); the library
 * writes the first 176 bytes and copies struct_size back. Fields a message
 * does not carry stay 0. */
typedef struct tonvik_ptp_ingest_result {
    uint32_t struct_size;
    uint32_t outcome;                     /* TONVIK_PTP_OUTCOME_* */
    uint32_t parsed;                      /* 1 when the 34-byte common header was read */
    int32_t source_index;                 /* source record, or -1 */
    uint32_t sequence_result;             /* TONVIK_PTP_SEQUENCE_* */
    uint32_t pairing_result;              /* TONVIK_PTP_PAIRING_* */
    uint32_t message_type;                /* low nibble of byte 0 */
    uint32_t version_ptp;                 /* low nibble of byte 1 */
    uint32_t minor_version_ptp;           /* high nibble of byte 1 */
    uint32_t domain_number;               /* byte 4 */
    uint32_t major_sdo_id;                /* high nibble of byte 0 */
    uint16_t message_length;              /* bytes 2-3 */
    uint16_t flag_field;                  /* bytes 6-7 */
    uint16_t sequence_id;                 /* bytes 30-31 */
    int8_t log_message_interval;          /* byte 33 */
    uint8_t control_field;                /* byte 32 */
    uint8_t clock_identity[8];            /* bytes 20-27, as on the wire */
    uint16_t port_number;                 /* bytes 28-29, as on the wire */
    uint16_t padding0;                    /* 0 */
    int64_t correction_field;             /* bytes 8-15 */
    uint64_t origin_seconds;              /* 48-bit seconds, bytes 34-39 */
    uint64_t origin_nanoseconds;          /* bytes 40-43 */
    int16_t current_utc_offset;           /* Announce: bytes 44-45 */
    uint8_t grandmaster_priority1;        /* Announce: byte 47 */
    uint8_t clock_class;                  /* Announce: byte 48 */
    uint8_t clock_accuracy;               /* Announce: byte 49 */
    uint8_t grandmaster_priority2;        /* Announce: byte 52 */
    uint16_t offset_scaled_log_variance;  /* Announce: bytes 50-51 */
    uint8_t grandmaster_identity[8];      /* Announce: bytes 53-60, as on the wire */
    uint16_t steps_removed;               /* Announce: bytes 61-62 */
    uint8_t time_source;                  /* Announce: byte 63 */
    uint8_t padding1;                     /* 0 */
    uint32_t tlv_count;                   /* TLVs read after the body, 0 to 16 */
    uint16_t tlv_type[16];
    uint16_t tlv_length[16];
} tonvik_ptp_ingest_result;

/* One clock beat with the health of the capture. At least 88 bytes. */
typedef struct tonvik_ptp_tick_input {
    uint32_t struct_size;      /* at least 88 */
    uint32_t kind;             /* 0 to 2; only 1 can mark the capture trusted */
    uint64_t monotonic_ns;     /* never earlier than the last packet or tick */
    uint64_t binding0;         /* must equal the configuration's */
    uint64_t binding1;
    uint64_t previous_tick_ns; /* the previous tick's time; for the first tick its own */
    uint32_t capture_flag0;    /* 0 or 1; both 1 for a trusted period */
    uint32_t capture_flag1;
    uint64_t drops0;           /* messages lost by the capture since the last tick */
    uint64_t drops1;
    uint64_t drops2;
    uint64_t reserved0;        /* must be 0 */
    uint64_t reserved1;        /* must be 0 */
} tonvik_ptp_tick_input;

/* Identity of one source (PTP port as seen). 52 bytes. Without a destination
 * the last four fields are 0. */
typedef struct tonvik_ptp_source_key {
    uint32_t domain_number;
    uint32_t major_sdo_id;
    uint8_t clock_identity[8];  /* as on the wire */
    uint16_t port_number;       /* as on the wire */
    uint16_t padding0;          /* 0 */
    uint32_t interface;
    uint32_t has_destination;   /* 1 when the descriptor flagged a destination */
    uint32_t address_family;
    uint32_t destination_kind;
    uint8_t destination_address[16];
} tonvik_ptp_source_key;

/* One health check as seen from outside. 72 bytes. */
typedef struct tonvik_ptp_health {
    uint32_t check;          /* TONVIK_PTP_CHECK_* */
    uint32_t check_version;  /* 1 */
    uint32_t mode;           /* from the configuration */
    uint32_t condition;      /* TONVIK_PTP_CONDITION_* of the last evaluation */
    uint32_t reason;         /* TONVIK_PTP_REASON_* */
    uint32_t capture_state;  /* bit 0 capture trusted, bit 1 counters saturated */
    uint32_t level;          /* 1 per message class, 2 per source */
    uint32_t raised;         /* 1 while raised */
    uint64_t measured;       /* the value judged */
    uint64_t lower_limit;
    uint64_t upper_limit;
    uint64_t reference_ns;   /* time the measurement refers to */
    uint64_t evaluated_ns;   /* observer time of the evaluation */
} tonvik_ptp_health;

/* Statistics of one message class of one source. 336 bytes. */
typedef struct tonvik_ptp_class_stats {
    uint64_t received;
    uint64_t accepted;              /* neither duplicates nor too old */
    uint64_t duplicates;
    uint64_t late;
    uint64_t too_old;
    uint64_t sequence_gaps;         /* ids skipped by forward jumps */
    uint64_t gaps_recovered;        /* skipped ids that arrived late */
    uint64_t interval_count;        /* intervals accumulated over trusted periods */
    uint64_t interval_low_ns;
    uint64_t interval_high_ns;
    uint64_t interval_sum_ns;
    uint64_t interval_mean_ns;      /* 0 when count is 0 or after saturation */
    uint64_t period_interval_count; /* intervals measured since the last tick */
    uint64_t timestamp_breaks;
    uint64_t first_seen_ns;
    uint64_t last_seen_ns;
    uint32_t seen;
    uint32_t interval_valid;
    uint32_t timestamp_flags;       /* bits 4 and 5 of the last accepted descriptor */
    uint32_t zero0;
    uint8_t last_timestamp[48];     /* bytes 112-159 of the last accepted descriptor */
    tonvik_ptp_health silence_health;
    tonvik_ptp_health interval_health;
} tonvik_ptp_class_stats;

/* Figures of the observer and of one source. The caller sets struct_size
 * (at least 1,584); the library writes bytes 4 to 1,583. For the aggregate
 * (TONVIK_PTP_AGGREGATE) everything from source_key on is 0. */
typedef struct tonvik_ptp_snapshot {
    uint32_t struct_size;
    uint32_t version;                 /* 1 */
    uint64_t user_tag0;
    uint64_t user_tag1;
    uint64_t now_ns;                  /* time of the last packet or tick */
    uint32_t source_count;
    uint32_t source_index;            /* asked for, or TONVIK_PTP_AGGREGATE */
    uint32_t counters_saturated;
    uint32_t capture_trusted;         /* the last tick found the capture trustworthy */
    uint64_t outcome_count[8];
    uint64_t message_type_count[16];
    uint64_t source_table_full;
    uint64_t pair_table_full;
    uint64_t recent_table_full;
    uint64_t recent_active;           /* of the source asked for, or all */
    uint64_t events_dropped;
    uint64_t drops0_total;
    uint64_t drops1_total;
    uint64_t drops2_total;
    uint64_t untrusted_ticks;
    uint64_t pairs_pending;           /* pair slots in use (of the source, or all) */
    uint32_t layout_word0;            /* 1 */
    uint32_t layout_word1;            /* 2 */
    uint32_t mode;
    uint32_t layout_word2;            /* 3 */
    uint32_t wire_mapping_reason;     /* 1 */
    uint8_t zero0[44];
    uint64_t snapshot_time_ns;        /* same as now_ns */
    tonvik_ptp_source_key source_key;
    uint32_t zero1;
    tonvik_ptp_class_stats class_stats[3];
    uint64_t one_step_syncs;
    uint64_t matched_pairs;
    uint64_t tainted_pairs;
    uint64_t expired_half_pairs;
    uint64_t pair_conflicts;
    uint64_t grandmaster_changes;
    uint8_t grandmaster_identity[8];  /* as on the wire */
    tonvik_ptp_health pairing_health;
} tonvik_ptp_snapshot;

/* One stored event. 120 bytes. No function reads events back; only
 * events_dropped of the snapshot shows what could not be stored.
 * (message_class is the event's "class"; renamed so that C++ can include it.) */
typedef struct tonvik_ptp_event {
    uint32_t struct_size;   /* 120 */
    uint32_t type;          /* TONVIK_PTP_EVENT_* */
    uint64_t sequence;      /* 1 for the first event */
    uint64_t time_ns;       /* observer time */
    uint32_t source_index;
    uint32_t message_class; /* TONVIK_PTP_CLASS_* */
    union {
        struct {
            tonvik_ptp_health health; /* after the evaluation */
            uint8_t zero[16];
        } health_change;
        struct {
            uint8_t zero[72];
            uint8_t previous_identity[8]; /* as on the wire */
            uint8_t new_identity[8];
        } grandmaster_change;
        uint8_t bytes[88];
    } payload;
} tonvik_ptp_event;

/* Checks a configuration and reports the state block it needs.
 * config: the configuration; memory: struct_size at least 24, reserved 0.
 * Returns 0 with state_size and state_alignment written; -1 or -2 for the
 * configuration (checked first), -1 for a null or invalid memory record. */
TONVIK_PTP_API int32_t tonvik_ptp_requirements(const tonvik_ptp_config *config,
                                               tonvik_ptp_memory *memory);

/* Initialises a state block in place.
 * memory: at least TONVIK_PTP_STATE_SIZE bytes, 8-byte aligned; memory_length
 * its length; config: the configuration, copied verbatim; out_state: where to
 * store the handle (the address of memory).
 * Returns 0; the configuration's -1 or -2; -1 for a null out_state; -3 for
 * null, short or misaligned memory. */
TONVIK_PTP_API int32_t tonvik_ptp_init(void *memory, size_t memory_length,
                                       const tonvik_ptp_config *config,
                                       tonvik_ptp_state **out_state);

/* Classifies one captured message and records what it shows.
 * Returns 0 with the outcome and findings in result; -1 for a null or unknown
 * state, an invalid descriptor, a null or short result or a foreign binding;
 * -4 when monotonic_ns is earlier than the observer time. A failed call
 * changes nothing, result included. */
TONVIK_PTP_API int32_t tonvik_ptp_ingest(tonvik_ptp_state *state,
                                         const tonvik_ptp_packet *packet,
                                         tonvik_ptp_ingest_result *result);

/* Settles one period: capture trust, pair slots, intervals, health checks.
 * Returns 0; -1 for invalid arguments (a previous_tick_ns that does not match
 * included); -4 when monotonic_ns is earlier than the observer time. */
TONVIK_PTP_API int32_t tonvik_ptp_tick(tonvik_ptp_state *state,
                                       const tonvik_ptp_tick_input *input);

/* Copies the global figures and, unless source_index is TONVIK_PTP_AGGREGATE,
 * one source's figures into snapshot (bytes 4 to 1,583).
 * Returns 0; -1 for a null or unknown state, a null snapshot or a struct_size
 * below 1,584; -5 for an index not below source_count. */
TONVIK_PTP_API int32_t tonvik_ptp_get_snapshot(const tonvik_ptp_state *state,
                                               uint32_t source_index,
                                               tonvik_ptp_snapshot *snapshot);

/* Zeroes the state block when state is a live handle; does nothing otherwise. */
TONVIK_PTP_API void tonvik_ptp_destroy(tonvik_ptp_state *state);

/* Built-in offline self-test: feeds a fixed synthetic Sync/Follow_Up sequence
 * through a private observer kept on the calling thread's stack (about
 * 256 KiB) and writes six figures: source_count, matched_pairs, pairs_pending,
 * the Sync class's sequence_gaps and interval_mean_ns, wire_mapping_reason.
 * domain: PTP domain number, 0 to 255; scenario: 0 baseline, 1 sync-gap,
 * 2 follow-up-gap (any other code behaves as 0); values: six uint64_t.
 * Returns 0 with the values written; -1 for a null values pointer or a domain
 * above 255 (nothing written); 1 when an observer call fails. */
TONVIK_PTP_API int32_t tonvik_test_ptp_replay(unsigned int domain, unsigned int scenario,
                                              uint64_t *values);

#ifdef __cplusplus
} /* extern "C" */
#define TONVIK_PTP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TONVIK_PTP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The layout is the interface: pin it. */
#define TONVIK_PTP_PIN(type, field, offset) \
    TONVIK_PTP_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset")

TONVIK_PTP_STATIC_ASSERT(sizeof(void *) == 8, "descriptor data pointer must be 8 bytes");

TONVIK_PTP_STATIC_ASSERT(sizeof(tonvik_ptp_memory) == 24, "tonvik_ptp_memory size");
TONVIK_PTP_PIN(tonvik_ptp_memory, reserved, 4);
TONVIK_PTP_PIN(tonvik_ptp_memory, state_size, 8);
TONVIK_PTP_PIN(tonvik_ptp_memory, state_alignment, 16);

TONVIK_PTP_STATIC_ASSERT(sizeof(tonvik_ptp_config) == 192, "tonvik_ptp_config size");
TONVIK_PTP_PIN(tonvik_ptp_config, version, 4);
TONVIK_PTP_PIN(tonvik_ptp_config, abi, 8);
TONVIK_PTP_PIN(tonvik_ptp_config, reserved0, 12);
TONVIK_PTP_PIN(tonvik_ptp_config, mode, 16);
TONVIK_PTP_PIN(tonvik_ptp_config, max_sources, 20);
TONVIK_PTP_PIN(tonvik_ptp_config, pair_slots, 24);
TONVIK_PTP_PIN(tonvik_ptp_config, event_capacity, 28);
TONVIK_PTP_PIN(tonvik_ptp_config, user_tag0, 32);
TONVIK_PTP_PIN(tonvik_ptp_config, user_tag1, 40);
TONVIK_PTP_PIN(tonvik_ptp_config, binding0, 48);
TONVIK_PTP_PIN(tonvik_ptp_config, binding1, 56);
TONVIK_PTP_PIN(tonvik_ptp_config, silence_limit_ns, 64);
TONVIK_PTP_PIN(tonvik_ptp_config, window_ns, 88);
TONVIK_PTP_PIN(tonvik_ptp_config, pairing_check, 96);
TONVIK_PTP_PIN(tonvik_ptp_config, clear_count, 100);
TONVIK_PTP_PIN(tonvik_ptp_config, interval_min_ns, 104);
TONVIK_PTP_PIN(tonvik_ptp_config, interval_max_ns, 128);
TONVIK_PTP_PIN(tonvik_ptp_config, raise_holdoff_ns, 152);
TONVIK_PTP_PIN(tonvik_ptp_config, reserved1, 160);

TONVIK_PTP_STATIC_ASSERT(sizeof(tonvik_ptp_packet) == 160, "tonvik_ptp_packet size");
TONVIK_PTP_PIN(tonvik_ptp_packet, flags, 4);
TONVIK_PTP_PIN(tonvik_ptp_packet, data, 8);
TONVIK_PTP_PIN(tonvik_ptp_packet, captured_length, 16);
TONVIK_PTP_PIN(tonvik_ptp_packet, original_length, 24);
TONVIK_PTP_PIN(tonvik_ptp_packet, encapsulation, 32);
TONVIK_PTP_PIN(tonvik_ptp_packet, interface, 36);
TONVIK_PTP_PIN(tonvik_ptp_packet, monotonic_ns, 40);
TONVIK_PTP_PIN(tonvik_ptp_packet, binding0, 48);
TONVIK_PTP_PIN(tonvik_ptp_packet, binding1, 56);
TONVIK_PTP_PIN(tonvik_ptp_packet, address_family, 64);
TONVIK_PTP_PIN(tonvik_ptp_packet, destination_kind, 68);
TONVIK_PTP_PIN(tonvik_ptp_packet, source_address, 72);
TONVIK_PTP_PIN(tonvik_ptp_packet, destination_address, 88);
TONVIK_PTP_PIN(tonvik_ptp_packet, padding0, 104);
TONVIK_PTP_PIN(tonvik_ptp_packet, reserved, 108);
TONVIK_PTP_PIN(tonvik_ptp_packet, rx_seconds, 112);
TONVIK_PTP_PIN(tonvik_ptp_packet, rx_nanoseconds, 120);
TONVIK_PTP_PIN(tonvik_ptp_packet, rx_timestamp_kind, 124);
TONVIK_PTP_PIN(tonvik_ptp_packet, rx_clock_id0, 128);
TONVIK_PTP_PIN(tonvik_ptp_packet, rx_clock_id1, 136);
TONVIK_PTP_PIN(tonvik_ptp_packet, rx_source, 144);
TONVIK_PTP_PIN(tonvik_ptp_packet, rx_attribute, 148);
TONVIK_PTP_PIN(tonvik_ptp_packet, rx_extra, 152);

TONVIK_PTP_STATIC_ASSERT(sizeof(tonvik_ptp_ingest_result) == 176, "tonvik_ptp_ingest_result size");
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, outcome, 4);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, parsed, 8);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, source_index, 12);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, sequence_result, 16);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, pairing_result, 20);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, message_type, 24);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, version_ptp, 28);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, minor_version_ptp, 32);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, domain_number, 36);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, major_sdo_id, 40);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, message_length, 44);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, flag_field, 46);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, sequence_id, 48);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, log_message_interval, 50);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, control_field, 51);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, clock_identity, 52);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, port_number, 60);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, padding0, 62);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, correction_field, 64);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, origin_seconds, 72);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, origin_nanoseconds, 80);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, current_utc_offset, 88);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, grandmaster_priority1, 90);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, clock_class, 91);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, clock_accuracy, 92);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, grandmaster_priority2, 93);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, offset_scaled_log_variance, 94);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, grandmaster_identity, 96);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, steps_removed, 104);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, time_source, 106);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, padding1, 107);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, tlv_count, 108);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, tlv_type, 112);
TONVIK_PTP_PIN(tonvik_ptp_ingest_result, tlv_length, 144);

TONVIK_PTP_STATIC_ASSERT(sizeof(tonvik_ptp_tick_input) == 88, "tonvik_ptp_tick_input size");
TONVIK_PTP_PIN(tonvik_ptp_tick_input, kind, 4);
TONVIK_PTP_PIN(tonvik_ptp_tick_input, monotonic_ns, 8);
TONVIK_PTP_PIN(tonvik_ptp_tick_input, binding0, 16);
TONVIK_PTP_PIN(tonvik_ptp_tick_input, binding1, 24);
TONVIK_PTP_PIN(tonvik_ptp_tick_input, previous_tick_ns, 32);
TONVIK_PTP_PIN(tonvik_ptp_tick_input, capture_flag0, 40);
TONVIK_PTP_PIN(tonvik_ptp_tick_input, capture_flag1, 44);
TONVIK_PTP_PIN(tonvik_ptp_tick_input, drops0, 48);
TONVIK_PTP_PIN(tonvik_ptp_tick_input, drops1, 56);
TONVIK_PTP_PIN(tonvik_ptp_tick_input, drops2, 64);
TONVIK_PTP_PIN(tonvik_ptp_tick_input, reserved0, 72);
TONVIK_PTP_PIN(tonvik_ptp_tick_input, reserved1, 80);

TONVIK_PTP_STATIC_ASSERT(sizeof(tonvik_ptp_source_key) == 52, "tonvik_ptp_source_key size");
TONVIK_PTP_PIN(tonvik_ptp_source_key, major_sdo_id, 4);
TONVIK_PTP_PIN(tonvik_ptp_source_key, clock_identity, 8);
TONVIK_PTP_PIN(tonvik_ptp_source_key, port_number, 16);
TONVIK_PTP_PIN(tonvik_ptp_source_key, padding0, 18);
TONVIK_PTP_PIN(tonvik_ptp_source_key, interface, 20);
TONVIK_PTP_PIN(tonvik_ptp_source_key, has_destination, 24);
TONVIK_PTP_PIN(tonvik_ptp_source_key, address_family, 28);
TONVIK_PTP_PIN(tonvik_ptp_source_key, destination_kind, 32);
TONVIK_PTP_PIN(tonvik_ptp_source_key, destination_address, 36);

TONVIK_PTP_STATIC_ASSERT(sizeof(tonvik_ptp_health) == 72, "tonvik_ptp_health size");
TONVIK_PTP_PIN(tonvik_ptp_health, check_version, 4);
TONVIK_PTP_PIN(tonvik_ptp_health, mode, 8);
TONVIK_PTP_PIN(tonvik_ptp_health, condition, 12);
TONVIK_PTP_PIN(tonvik_ptp_health, reason, 16);
TONVIK_PTP_PIN(tonvik_ptp_health, capture_state, 20);
TONVIK_PTP_PIN(tonvik_ptp_health, level, 24);
TONVIK_PTP_PIN(tonvik_ptp_health, raised, 28);
TONVIK_PTP_PIN(tonvik_ptp_health, measured, 32);
TONVIK_PTP_PIN(tonvik_ptp_health, lower_limit, 40);
TONVIK_PTP_PIN(tonvik_ptp_health, upper_limit, 48);
TONVIK_PTP_PIN(tonvik_ptp_health, reference_ns, 56);
TONVIK_PTP_PIN(tonvik_ptp_health, evaluated_ns, 64);

TONVIK_PTP_STATIC_ASSERT(sizeof(tonvik_ptp_class_stats) == 336, "tonvik_ptp_class_stats size");
TONVIK_PTP_PIN(tonvik_ptp_class_stats, accepted, 8);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, duplicates, 16);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, late, 24);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, too_old, 32);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, sequence_gaps, 40);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, gaps_recovered, 48);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, interval_count, 56);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, interval_low_ns, 64);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, interval_high_ns, 72);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, interval_sum_ns, 80);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, interval_mean_ns, 88);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, period_interval_count, 96);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, timestamp_breaks, 104);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, first_seen_ns, 112);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, last_seen_ns, 120);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, seen, 128);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, interval_valid, 132);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, timestamp_flags, 136);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, zero0, 140);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, last_timestamp, 144);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, silence_health, 192);
TONVIK_PTP_PIN(tonvik_ptp_class_stats, interval_health, 264);

TONVIK_PTP_STATIC_ASSERT(sizeof(tonvik_ptp_snapshot) == 1584, "tonvik_ptp_snapshot size");
TONVIK_PTP_PIN(tonvik_ptp_snapshot, version, 4);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, user_tag0, 8);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, user_tag1, 16);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, now_ns, 24);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, source_count, 32);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, source_index, 36);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, counters_saturated, 40);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, capture_trusted, 44);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, outcome_count, 48);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, message_type_count, 112);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, source_table_full, 240);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, pair_table_full, 248);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, recent_table_full, 256);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, recent_active, 264);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, events_dropped, 272);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, drops0_total, 280);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, drops1_total, 288);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, drops2_total, 296);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, untrusted_ticks, 304);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, pairs_pending, 312);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, layout_word0, 320);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, layout_word1, 324);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, mode, 328);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, layout_word2, 332);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, wire_mapping_reason, 336);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, zero0, 340);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, snapshot_time_ns, 384);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, source_key, 392);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, zero1, 444);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, class_stats, 448);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, one_step_syncs, 1456);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, matched_pairs, 1464);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, tainted_pairs, 1472);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, expired_half_pairs, 1480);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, pair_conflicts, 1488);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, grandmaster_changes, 1496);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, grandmaster_identity, 1504);
TONVIK_PTP_PIN(tonvik_ptp_snapshot, pairing_health, 1512);

TONVIK_PTP_STATIC_ASSERT(sizeof(tonvik_ptp_event) == 120, "tonvik_ptp_event size");
TONVIK_PTP_PIN(tonvik_ptp_event, type, 4);
TONVIK_PTP_PIN(tonvik_ptp_event, sequence, 8);
TONVIK_PTP_PIN(tonvik_ptp_event, time_ns, 16);
TONVIK_PTP_PIN(tonvik_ptp_event, source_index, 24);
TONVIK_PTP_PIN(tonvik_ptp_event, message_class, 28);
TONVIK_PTP_PIN(tonvik_ptp_event, payload, 32);
TONVIK_PTP_PIN(tonvik_ptp_event, payload.grandmaster_change.previous_identity, 104);
TONVIK_PTP_PIN(tonvik_ptp_event, payload.grandmaster_change.new_identity, 112);

#undef TONVIK_PTP_PIN

#endif /* TONVIK_PTP_H */
