#pragma once
// Inventory entries in JSON: written directly in declaration order (id, name,
// local_ip, available, loopback, physical_binding_supported, index), or as
// value trees with keys in ascending byte order.

#include <span>

#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/net/network_interface.h"

namespace tonvik {

void write_json(json::Writer& w, const Interface& entry);
/// The inventory as an array, in inventory order.
void write_json(json::Writer& w, std::span<const Interface> inventory);

[[nodiscard]] json::Value interface_json(const Interface& entry);
[[nodiscard]] json::Value inventory_json(std::span<const Interface> inventory);

}  // namespace tonvik
