/*
 * Turns a snapshot into text with one "name value" line per field, so golden tests can compare
 * whole snapshots as strings. describe walks the snapshot in a fixed order and passes each field
 * to a Writer. The Writer appends decimal lines for integers and lowercase hex lines for byte
 * arrays, then hands back the accumulated text. Each class's two health records and the pairing
 * record go through one helper that prefixes every field name, so all of them print the same way.
 * Renaming or reordering any line here changes every golden text built from it.
 */
#include "tests/native/ptp/ptp_test_support.h"

#include <cstdio>

namespace ptptest {
namespace {

// Accumulates every line in out_, and text() returns a copy of it, so one Writer builds exactly
// one description.
class Writer {
public:
    // Every integer field is converted to uint64_t before printing, so a line shows that converted
    // value in decimal, for example "version 1".
    void u(const std::string& name, uint64_t v) { out_ += name + " " + std::to_string(v) + "\n"; }
    // Writes the bytes in memory order as two lowercase hex digits each, with no separators; with
    // n of zero the line is just the name, a space and a newline.
    void hex(const std::string& name, const uint8_t* p, size_t n)
    {
        out_ += name + " ";
        for (size_t i = 0; i < n; ++i) {
            // Three bytes hold two hex digits and the terminator; because p[i] is a uint8_t, %02x
            // always yields exactly two digits.
            char b[3];
            std::snprintf(b, sizeof b, "%02x", p[i]);
            out_ += b;
        }
        out_ += "\n";
    }
    // The prefix keeps the three class records and the pairing record apart, for example
    // "class_stats[sync].silence_health.raised 1" against "pairing_health.raised 0".
    void health(const std::string& prefix, const tonvik_ptp_health& h)
    {
        u(prefix + ".check", h.check);
        u(prefix + ".check_version", h.check_version);
        u(prefix + ".mode", h.mode);
        u(prefix + ".condition", h.condition);
        u(prefix + ".reason", h.reason);
        u(prefix + ".capture_state", h.capture_state);
        u(prefix + ".level", h.level);
        u(prefix + ".raised", h.raised);
        u(prefix + ".measured", h.measured);
        u(prefix + ".lower_limit", h.lower_limit);
        u(prefix + ".upper_limit", h.upper_limit);
        u(prefix + ".reference_ns", h.reference_ns);
        u(prefix + ".evaluated_ns", h.evaluated_ns);
    }
    std::string text() const { return out_; }

private:
    std::string out_;
};

} // namespace

std::string describe(const tonvik_ptp_snapshot& s)
{
    Writer w;
    w.u("struct_size", s.struct_size);
    w.u("version", s.version);
    w.u("user_tag0", s.user_tag0);
    w.u("user_tag1", s.user_tag1);
    w.u("now_ns", s.now_ns);
    w.u("source_count", s.source_count);
    w.u("source_index", s.source_index);
    w.u("counters_saturated", s.counters_saturated);
    w.u("capture_trusted", s.capture_trusted);
    // The loop bounds 8 and 16 are fixed here and must match the lengths of the snapshot's outcome
    // and message type arrays.
    for (int i = 0; i < 8; ++i) w.u("outcome_count[" + std::to_string(i) + "]", s.outcome_count[i]);
    for (int i = 0; i < 16; ++i) w.u("message_type_count[" + std::to_string(i) + "]", s.message_type_count[i]);
    w.u("source_table_full", s.source_table_full);
    w.u("pair_table_full", s.pair_table_full);
    w.u("recent_table_full", s.recent_table_full);
    w.u("recent_active", s.recent_active);
    w.u("events_dropped", s.events_dropped);
    w.u("drops0_total", s.drops0_total);
    w.u("drops1_total", s.drops1_total);
    w.u("drops2_total", s.drops2_total);
    w.u("untrusted_ticks", s.untrusted_ticks);
    w.u("pairs_pending", s.pairs_pending);
    w.u("layout_word0", s.layout_word0);
    w.u("layout_word1", s.layout_word1);
    w.u("mode", s.mode);
    w.u("layout_word2", s.layout_word2);
    w.u("wire_mapping_reason", s.wire_mapping_reason);
    // The length comes from sizeof, so this line follows the declared size of zero0 without any
    // count written here.
    w.hex("zero0", s.zero0, sizeof s.zero0);
    w.u("snapshot_time_ns", s.snapshot_time_ns);
    const auto& k = s.source_key;
    w.u("source_key.domain_number", k.domain_number);
    w.u("source_key.major_sdo_id", k.major_sdo_id);
    w.hex("source_key.clock_identity", k.clock_identity, 8);
    // The port is dumped as its two raw bytes in memory order rather than as a number, so the line
    // shows whatever byte order the key holds.
    w.hex("source_key.port_number", reinterpret_cast<const uint8_t*>(&k.port_number), 2);
    w.u("source_key.padding0", k.padding0);
    w.u("source_key.interface", k.interface);
    w.u("source_key.has_destination", k.has_destination);
    w.u("source_key.address_family", k.address_family);
    w.u("source_key.destination_kind", k.destination_kind);
    w.hex("source_key.destination_address", k.destination_address, 16);
    w.u("zero1", s.zero1);
    // Index order 0, 1, 2 is sync, follow_up, announce; the tick tests use the same order, with
    // class_stats[1] and the limit arrays' index 1 for follow-ups and index 2 for announces.
    const char* names[3] = {"sync", "follow_up", "announce"};
    for (int i = 0; i < 3; ++i) {
        const auto& c = s.class_stats[i];
        // For example, index 0 gives names like "class_stats[sync].interval_mean_ns".
        const std::string p = std::string("class_stats[") + names[i] + "]";
        w.u(p + ".received", c.received);
        w.u(p + ".accepted", c.accepted);
        w.u(p + ".duplicates", c.duplicates);
        w.u(p + ".late", c.late);
        w.u(p + ".too_old", c.too_old);
        w.u(p + ".sequence_gaps", c.sequence_gaps);
        w.u(p + ".gaps_recovered", c.gaps_recovered);
        w.u(p + ".interval_count", c.interval_count);
        w.u(p + ".interval_low_ns", c.interval_low_ns);
        w.u(p + ".interval_high_ns", c.interval_high_ns);
        w.u(p + ".interval_sum_ns", c.interval_sum_ns);
        w.u(p + ".interval_mean_ns", c.interval_mean_ns);
        w.u(p + ".period_interval_count", c.period_interval_count);
        w.u(p + ".timestamp_breaks", c.timestamp_breaks);
        w.u(p + ".first_seen_ns", c.first_seen_ns);
        w.u(p + ".last_seen_ns", c.last_seen_ns);
        w.u(p + ".seen", c.seen);
        w.u(p + ".interval_valid", c.interval_valid);
        w.u(p + ".timestamp_flags", c.timestamp_flags);
        w.u(p + ".zero0", c.zero0);
        w.hex(p + ".last_timestamp", c.last_timestamp, sizeof c.last_timestamp);
        w.health(p + ".silence_health", c.silence_health);
        w.health(p + ".interval_health", c.interval_health);
    }
    w.u("one_step_syncs", s.one_step_syncs);
    w.u("matched_pairs", s.matched_pairs);
    w.u("tainted_pairs", s.tainted_pairs);
    w.u("expired_half_pairs", s.expired_half_pairs);
    w.u("pair_conflicts", s.pair_conflicts);
    w.u("grandmaster_changes", s.grandmaster_changes);
    w.hex("grandmaster_identity", s.grandmaster_identity, 8);
    // The pairing record comes last and uses the same health layout as the class records.
    w.health("pairing_health", s.pairing_health);
    return w.text();
}

} // namespace ptptest
