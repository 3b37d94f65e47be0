/*
 * Builds JSON value trees for a single send error record and for one leg's counters, with each
 * field under a key of the same name. An optional field that is absent becomes null rather than
 * being left out, so every key is always present. The counters' first and last error records are
 * nested through the same record builder.
 */
#include "core/send_result_json.h"

namespace tonvik {
namespace {

// A present value is wrapped as it stands; an absent one becomes JSON null.
template <class T>
json::Value or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

// An absent first or last error gives null here, not an empty object.
json::Value record_or_null(const std::optional<SendErrorRecord>& record) {
  return record ? send_error_record_json(*record) : json::Value(nullptr);
}

}  // namespace

json::Value send_error_record_json(const SendErrorRecord& record) {
  json::Value out = json::Value::object();
  out["submission_attempt"] = record.submission_attempt;
  out["packet_index"] = record.packet_index;
  out["elapsed_ms"] = record.elapsed_ms;
  out["kind"] = record.kind;
  out["raw_os_error"] = or_null(record.raw_os_error);
  out["message"] = record.message;
  out["message_truncated"] = record.message_truncated;
  out["expected_bytes"] = record.expected_bytes;
  out["submitted_bytes"] = or_null(record.submitted_bytes);
  return out;
}

// Counters are copied as they stand and no totals are derived, so injected_drops and
// injected_burst_drops remain separate keys.
json::Value leg_counters_json(const LegCounters& c) {
  json::Value out = json::Value::object();
  out["submitted"] = c.submitted;
  out["injected_drops"] = c.injected_drops;
  out["injected_duplicates"] = c.injected_duplicates;
  out["send_errors"] = c.send_errors;
  out["first_send_error"] = record_or_null(c.first_send_error);
  out["last_send_error"] = record_or_null(c.last_send_error);
  out["source_port"] = or_null(c.source_port);
  out["bound_interface_index"] = or_null(c.bound_interface_index);
  out["bound_interface_id"] = or_null(c.bound_interface_id);
  out["bound_local_ip"] = or_null(c.bound_local_ip);
  out["injected_burst_drops"] = c.injected_burst_drops;
  out["injected_delayed"] = c.injected_delayed;
  out["injected_reordered"] = c.injected_reordered;
  out["injected_sequence_offsets"] = c.injected_sequence_offsets;
  out["injected_timestamp_offsets"] = c.injected_timestamp_offsets;
  out["pending_packets"] = c.pending_packets;
  out["discarded_pending"] = c.discarded_pending;
  return out;
}

}  // namespace tonvik
