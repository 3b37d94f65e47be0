/*
 * Converts the three SAP status structs into JSON object values, with one key per field. Optional
 * fields become null through `or_null`, and IPv4 addresses are written as formatted text. A set
 * status nests each member's value in a "sessions" array, in vector order.
 */
#include "core/sap/sap_status.h"

namespace tonvik {
namespace {

template <class T>
json::Value or_null(const std::optional<T>& v) {
  // An empty optional yields a default `json::Value`, which serves as the null for absent values.
  return v ? json::Value(*v) : json::Value();
}

}  // namespace

json::Value to_value(const SapStatus& s) {
  json::Value v = json::Value::object();
  v["capacity"] = s.capacity;
  v["scope"] = s.scope;
  v["enabled"] = s.enabled;
  v["phase"] = s.phase;
  v["leg"] = s.leg;
  v["interface_id"] = s.interface_id;
  // The address goes out as formatted text, not as the raw `Ipv4` struct.
  v["source_ipv4"] = format_ipv4(s.source_ipv4);
  v["session_id"] = s.session_id;
  v["session_version"] = s.session_version;
  v["announcements"] = s.announcements;
  v["observed_sessions"] = s.observed_sessions;
  v["next_announcement_unix_ms"] = or_null(s.next_announcement_unix_ms);
  v["error"] = or_null(s.error);
  v["deletion"] = s.deletion;
  v["notice"] = s.notice;
  return v;
}

json::Value to_value(const SapMemberStatus& m) {
  json::Value v = json::Value::object();
  v["item_id"] = or_null(m.item_id);
  v["leg"] = m.leg;
  v["interface_id"] = m.interface_id;
  v["source_ipv4"] = format_ipv4(m.source_ipv4);
  v["session_id"] = m.session_id;
  v["session_version"] = m.session_version;
  v["session_name"] = m.session_name;
  v["phase"] = m.phase;
  v["announcements"] = m.announcements;
  v["observed_sessions"] = m.observed_sessions;
  v["next_announcement_unix_ms"] = or_null(m.next_announcement_unix_ms);
  v["deletion"] = m.deletion;
  return v;
}

json::Value to_value(const SapSetStatus& s) {
  json::Value v = json::Value::object();
  v["capacity"] = s.capacity;
  v["interface_capacity"] = s.interface_capacity;
  // `scope` is null in a set status that was never started.
  v["scope"] = or_null(s.scope);
  v["enabled"] = s.enabled;
  v["phase"] = s.phase;
  v["interfaces"] = s.interfaces;
  json::Value sessions = json::Value::array();
  // Members are appended in vector order, so clients see the sessions in the same order as the
  // plan's groups.
  for (const SapMemberStatus& m : s.sessions) sessions.push_back(to_value(m));
  v["sessions"] = std::move(sessions);
  v["error"] = or_null(s.error);
  v["notice"] = s.notice;
  return v;
}

}  // namespace tonvik
