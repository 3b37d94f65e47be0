#pragma once
// Inventory entries as JSON value trees (keys in ascending byte order).

#include <span>

#include "core/json/value.h"
#include "core/network_interface.h"

namespace tonvik {

/// {"available", "id", "index", "local_ip" (dotted), "loopback", "name",
/// "physical_binding_supported"}.
[[nodiscard]] json::Value interface_json(const Interface& entry);
/// The inventory as an array of interface_json objects, in inventory order.
[[nodiscard]] json::Value inventory_json(std::span<const Interface> inventory);

}  // namespace tonvik
