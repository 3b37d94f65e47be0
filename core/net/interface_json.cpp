/*
 * Writes network interface entries as JSON objects with a fixed member order, either through any
 * Writer or into a value tree by way of ValueWriter.
 */
#include "core/net/interface_json.h"

namespace tonvik {

void write_json(json::Writer& w, const Interface& entry) {
  w.begin_object();
  w.key("id");
  w.string(entry.id);
  w.key("name");
  w.string(entry.name);
  w.key("local_ip");
  // The address is written as the text that format_ipv4 gives, not as a number.
  w.string(format_ipv4(entry.local_ip));
  w.key("available");
  w.boolean(entry.available);
  w.key("loopback");
  w.boolean(entry.loopback);
  w.key("physical_binding_supported");
  w.boolean(entry.physical_binding_supported);
  w.key("index");
  w.u64(entry.index);
  w.end_object();
}

void write_json(json::Writer& w, std::span<const Interface> inventory) {
  w.begin_array();
  for (const Interface& entry : inventory) write_json(w, entry);
  w.end_array();
}

json::Value interface_json(const Interface& entry) { return json::to_value(entry); }
json::Value inventory_json(std::span<const Interface> inventory) { return json::to_value(inventory); }

}  // namespace tonvik
