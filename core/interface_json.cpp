/*
 * Turns inventory entries into JSON value trees, one object per interface, collected into an array
 * in inventory order.
 */
#include "core/interface_json.h"

namespace tonvik {

json::Value interface_json(const Interface& entry) {
  json::Value out = json::Value::object();
  out["id"] = entry.id;
  out["name"] = entry.name;
  // The address is stored as dotted text from format_ipv4, not as four numbers.
  out["local_ip"] = format_ipv4(entry.local_ip);
  out["available"] = entry.available;
  out["loopback"] = entry.loopback;
  out["physical_binding_supported"] = entry.physical_binding_supported;
  out["index"] = entry.index;
  return out;
}

json::Value inventory_json(std::span<const Interface> inventory) {
  json::Value out = json::Value::array();
  for (const Interface& entry : inventory) out.push_back(interface_json(entry));
  return out;
}

}  // namespace tonvik
