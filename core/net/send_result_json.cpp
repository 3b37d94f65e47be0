/*
 * Serialises a leg's send counters and its failure records to JSON through a streaming writer. The
 * counters writer emits each counter and, through optional_record, the first and last failure
 * records as nested objects or null, so a leg that never failed still carries both keys. The two
 * *_json functions hand a record or a counter set to json::to_value to get a value tree.
 */
#include "core/net/send_result_json.h"

namespace tonvik {
namespace {

// An absent record is written as null rather than skipped, so the key written just before it
// always gets a value.
void optional_record(json::Writer& w, const std::optional<SendErrorRecord>& r) {
  if (r) {
    write_json(w, *r);
  } else {
    w.null();
  }
}

}  // namespace

void write_json(json::Writer& w, const SendErrorRecord& r) {
  w.begin_object();
  w.key("submission_attempt");
  w.u64(r.submission_attempt);
  w.key("packet_index");
  w.u64(r.packet_index);
  w.key("elapsed_ms");
  w.u64(r.elapsed_ms);
  w.key("kind");
  w.string(r.kind);
  w.key("raw_os_error");
  // A present OS error number is written as a signed integer widened from 32 bits. Absence is
  // null, not 0, so a missing number stays distinct from any numeric value.
  if (r.raw_os_error) {
    w.i64(*r.raw_os_error);
  } else {
    w.null();
  }
  w.key("message");
  w.string(r.message);
  w.key("message_truncated");
  w.boolean(r.message_truncated);
  w.key("expected_bytes");
  w.u64(r.expected_bytes);
  w.key("submitted_bytes");
  // Null here separates an OS error from a short acceptance, including one of 0 bytes.
  w.u64_or_null(r.submitted_bytes);
  w.end_object();
}

// Any reader that depends on key order must follow this write sequence, where the binding fields
// sit between the two error records and the later injected counters.
void write_json(json::Writer& w, const LegCounters& c) {
  w.begin_object();
  w.key("submitted");
  w.u64(c.submitted);
  w.key("injected_drops");
  w.u64(c.injected_drops);
  w.key("injected_duplicates");
  w.u64(c.injected_duplicates);
  w.key("send_errors");
  w.u64(c.send_errors);
  w.key("first_send_error");
  optional_record(w, c.first_send_error);
  w.key("last_send_error");
  optional_record(w, c.last_send_error);
  w.key("source_port");
  w.u64_or_null(c.source_port);
  w.key("bound_interface_index");
  w.u64_or_null(c.bound_interface_index);
  w.key("bound_interface_id");
  w.string_or_null(c.bound_interface_id);
  w.key("bound_local_ip");
  w.string_or_null(c.bound_local_ip);
  w.key("injected_burst_drops");
  w.u64(c.injected_burst_drops);
  w.key("injected_delayed");
  w.u64(c.injected_delayed);
  w.key("injected_reordered");
  w.u64(c.injected_reordered);
  w.key("injected_sequence_offsets");
  w.u64(c.injected_sequence_offsets);
  w.key("injected_timestamp_offsets");
  w.u64(c.injected_timestamp_offsets);
  w.key("pending_packets");
  w.u64(c.pending_packets);
  w.key("discarded_pending");
  w.u64(c.discarded_pending);
  w.end_object();
}

json::Value send_error_record_json(const SendErrorRecord& record) { return json::to_value(record); }
json::Value leg_counters_json(const LegCounters& counters) { return json::to_value(counters); }

}  // namespace tonvik
