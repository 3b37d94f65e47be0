/*
 * Validates one leg's destination and source selection and returns either a Binding or the message
 * of the first check that fails. The destination is parsed and then matched against its unicast or
 * multicast mode. The ids "loopback" and "source-address" are checked from their addresses alone,
 * while any other id must match an inventory entry by both id and address.
 */
#include "core/net/leg_binding.h"

namespace tonvik::platform {
namespace {

constexpr const char* kExternal = "External transmission requires explicit bounded-test authorization";
constexpr const char* kSourceKind =
    "Loopback destinations require loopback source; physical destinations require physical source";

}  // namespace

Result<Binding> check_leg_selection(const Leg& leg, bool allow_external, std::span<const Interface> inventory) {
  const std::optional<Ipv4> parsed = parse_ipv4(leg.destination_ip);
  if (!parsed) return Error{"Invalid IPv4 destination"};
  const Ipv4 destination = *parsed;

  const bool multicast = is_multicast(destination);
  const bool mode_ok = (leg.destination_mode == "multicast" && multicast) ||
                       (leg.destination_mode == "unicast" && !multicast);
  if (!mode_ok) return Error{"Destination mode does not match IPv4 destination"};

  const std::string& id = leg.interface.id;
  const Ipv4 source = leg.interface.local_ip;

  if (id == "loopback" || id == "source-address") {
    if (is_multicast(source) || is_unspecified(source) || is_broadcast(source) || is_unspecified(destination) ||
        is_broadcast(destination) || multicast) {
      return Error{"Address-only media binding requires explicit unicast IPv4 source and destination"};
    }
    if (id == "loopback" && !(is_loopback_net(source) && is_loopback_net(destination))) {
      return Error{"Logical loopback binding requires loopback source and destination"};
    }
    // Source and destination must both be loopback or both be non-loopback; a mix fails with
    // kSourceKind.
    if (is_loopback_net(source) == is_loopback_net(destination)) {
      // An address-only binding carries no interface index, so it is not pinned to a device.
      if (allow_external || is_loopback_net(destination)) return Binding{id, std::nullopt, source, destination};
      return Error{kExternal};
    }
    return Error{kSourceKind};
  }

  // An entry without an index cannot be pinned: pinning to 0 would unpin the
  // socket while the binding claims an interface, so it counts as changed.
  const Interface* entry = find_interface(inventory, id, source);
  if (entry == nullptr || entry->index == 0) {
    return Error{"Selected interface/address is unavailable or changed; refresh and reselect"};
  }
  if (!entry->available) return Error{"Selected interface is down"};
  // Loopback destinations are always allowed; any other destination needs allow_external.
  if (!allow_external && !is_loopback_net(destination)) return Error{kExternal};
  if (is_loopback_net(destination) != entry->loopback) return Error{kSourceKind};
  if (!entry->physical_binding_supported && !entry->loopback) {
    return Error{"Physical interface binding is not implemented on this platform"};
  }
  return Binding{entry->id, entry->index, source, destination};
}

}  // namespace tonvik::platform
