#pragma once
// The machine's IPv4 interfaces, as the sources a leg can be sent from.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ipv4.h"
#include "core/base/result.h"

struct ifaddrs;

namespace tonvik {

/// One IPv4 address of one interface. An interface with several addresses
/// gives one entry per address, all with the same id.
struct Interface {
  /// "loopback", or "os-name:{name}|link:{link-layer address or none}".
  std::string id;
  /// The interface's base device name (labels such as "eth0:1" removed).
  std::string name;
  Ipv4 local_ip{};
  /// Up and running.
  bool available = false;
  bool loopback = false;
  /// Whether a socket can be pinned to it; always true here.
  bool physical_binding_supported = true;
  /// The system's interface index; 0 when the system knows none.
  std::uint32_t index = 0;

  friend bool operator==(const Interface&, const Interface&) = default;
};

namespace platform {

/// The current inventory, sorted by name (bytes) and then by address, or
/// "Interface inventory (getifaddrs) failed: {error}".
[[nodiscard]] Result<std::vector<Interface>> interfaces();

/// The first entry with this id and address, or null. An entry is known by
/// the two together: one interface may carry several addresses.
[[nodiscard]] const Interface* find_interface(std::span<const Interface> inventory, std::string_view id,
                                              const Ipv4& local_ip);

/// "{label} failed: {error}", the error being the system's text for
/// `os_error` cut to 192 bytes at a character boundary plus "…" when longer.
[[nodiscard]] std::string system_failure_text(std::string_view label, int os_error);
/// The same for an error text already at hand.
[[nodiscard]] std::string system_failure_text(std::string_view label, std::string_view error_text);

/// Link-layer bytes as lower-case hexadecimal pairs joined by ":".
[[nodiscard]] std::string link_address_text(std::span<const std::uint8_t> address);

/// How interface names and indexes are resolved while building an inventory.
struct InterfaceNaming {
  /// Index of a name as the address list gives it (0 when unknown).
  std::function<std::uint32_t(const char* name)> index_of;
  /// Base device name of an index.
  std::function<std::optional<std::string>(std::uint32_t index)> name_of;
};
/// The system's own resolution (if_nametoindex / if_indextoname).
[[nodiscard]] InterfaceNaming system_naming();

/// The unsorted inventory entries of an address list as getifaddrs gives it.
[[nodiscard]] std::vector<Interface> inventory_from(const ifaddrs* list, const InterfaceNaming& naming);
/// Stable sort by name bytes (a prefix first), then by address as a number.
void sort_inventory(std::vector<Interface>& inventory);

}  // namespace platform
}  // namespace tonvik
