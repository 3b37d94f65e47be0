/*
 * Builds the machine's IPv4 interface inventory from getifaddrs. A first pass over the list
 * collects link-layer addresses by interface index. A second pass makes one entry per IPv4
 * address: it resolves the index and base name through a replaceable InterfaceNaming and builds
 * the id from the name and the link address. interfaces() owns the list, frees it through
 * freeifaddrs and sorts the result, and find_interface looks up an entry by id and address
 * together.
 */
#include "core/net/network_interface.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "core/base/os_error.h"
#include "core/base/utf8.h"

namespace tonvik::platform {
namespace {

constexpr std::size_t kErrorTextBytes = 192;

// glibc stores a link-layer record with room for 24 address bytes (its
// sockaddr_ll_max) and states the real length in sll_halen, which may exceed
// the 8 bytes of struct sockaddr_ll (InfiniBand 20, IPv6 tunnels 16).
constexpr std::size_t kLinkAddressRoom = 24;

// The stated address of a link-layer record, or empty when none fits its room.
std::span<const std::uint8_t> link_address_of(const sockaddr* address) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(address);
  std::uint8_t length = 0;
  // memcpy reads the length byte without assuming the record is aligned as a sockaddr_ll.
  std::memcpy(&length, bytes + offsetof(sockaddr_ll, sll_halen), 1);
  // A length of zero or over 24 bytes yields no address; an Ethernet record states 6 and yields 6
  // bytes.
  if (length == 0 || length > kLinkAddressRoom) return {};
  return {bytes + offsetof(sockaddr_ll, sll_addr), length};
}

}  // namespace

std::string system_failure_text(std::string_view label, std::string_view error_text) {
  std::string out(label);
  out += " failed: ";
  out += utf8_ellipsize(error_text, kErrorTextBytes);
  return out;
}

std::string system_failure_text(std::string_view label, int os_error) {
  return system_failure_text(label, format_os_error(os_error));
}

std::string link_address_text(std::span<const std::uint8_t> address) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < address.size(); ++i) {
    // Bytes 0x00 0x1A 0x2b give "00:1a:2b".
    if (i > 0) out += ':';
    out += kHex[address[i] >> 4];
    out += kHex[address[i] & 0x0F];
  }
  return out;
}

const Interface* find_interface(std::span<const Interface> inventory, std::string_view id, const Ipv4& local_ip) {
  for (const Interface& entry : inventory) {
    // Both id and address must match, and the first such entry wins.
    if (entry.id == id && entry.local_ip == local_ip) return &entry;
  }
  return nullptr;
}

InterfaceNaming system_naming() {
  InterfaceNaming naming;
  naming.index_of = [](const char* name) -> std::uint32_t {
    // if_nametoindex returns 0 for a name it does not know.
    std::uint32_t index = ::if_nametoindex(name);
    if (index == 0) {
      // A labelled address ("eth0:1") belongs to its base device.
      const char* colon = std::strchr(name, ':');
      // For example, "eth0:1" is retried as "eth0".
      if (colon != nullptr) index = ::if_nametoindex(std::string(name, colon).c_str());
    }
    return index;
  };
  naming.name_of = [](std::uint32_t index) -> std::optional<std::string> {
    char buffer[IF_NAMESIZE] = {};
    // Index 0 names no interface, so it is not looked up.
    if (index == 0 || ::if_indextoname(index, buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
  };
  return naming;
}

std::vector<Interface> inventory_from(const ifaddrs* list, const InterfaceNaming& naming) {
  // Link-layer entries, by interface index; the last entry of an index wins.
  std::map<int, std::string> links;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const std::span<const std::uint8_t> address = link_address_of(entry->ifa_addr);
    // A record with no usable address is skipped, so that interface's id later ends in
    // "link:none".
    if (address.empty()) continue;
    int index = 0;
    // The index is copied out with memcpy for the same alignment reason as the length byte.
    std::memcpy(&index, reinterpret_cast<const char*>(entry->ifa_addr) + offsetof(sockaddr_ll, sll_ifindex),
                sizeof index);
    links[index] = link_address_text(address);
  }

  std::vector<Interface> inventory;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Only IPv4 records that carry a name produce entries.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    Interface item;
    item.index = naming.index_of(entry->ifa_name);
    // When there is an index, the name it resolves to replaces the listed name and drops any
    // label; without an index, the listed name is kept.
    std::optional<std::string> base = item.index != 0 ? naming.name_of(item.index) : std::nullopt;
    // utf8_lossy makes the name valid UTF-8 before it becomes part of the id.
    item.name = utf8_lossy(base ? *base : std::string(entry->ifa_name));
    // ntohl converts the network-order address to host order before the Ipv4 is built.
    item.local_ip = ipv4_from_u32(ntohl(in->sin_addr.s_addr));
    const unsigned flags = entry->ifa_flags;
    // Being up is not enough; the interface must also be running.
    item.available = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
    item.loopback = (flags & IFF_LOOPBACK) != 0;
    item.physical_binding_supported = true;
    if (item.loopback) {
      // Every loopback entry shares the id "loopback", so these entries differ only by address.
      item.id = "loopback";
    } else {
      const auto link = item.index != 0 ? links.find(static_cast<int>(item.index)) : links.end();
      // For example "os-name:eth0|link:00:1a:2b:3c:4d:5e", or "os-name:eth0|link:none" when no
      // link address is known.
      item.id = "os-name:" + item.name + "|link:" + (link != links.end() ? link->second : std::string("none"));
    }
    inventory.push_back(std::move(item));
  }
  return inventory;
}

void sort_inventory(std::vector<Interface>& inventory) {
  // The sort is stable, so entries with the same name and address keep their list order.
  std::stable_sort(inventory.begin(), inventory.end(), [](const Interface& a, const Interface& b) {
    if (a.name != b.name) return a.name < b.name;
    return ipv4_to_u32(a.local_ip) < ipv4_to_u32(b.local_ip);
  });
}

Result<std::vector<Interface>> interfaces() {
  ifaddrs* raw = nullptr;
  // errno is read right after the call that failed, before anything else can change it.
  if (::getifaddrs(&raw) != 0) return Error{system_failure_text("Interface inventory (getifaddrs)", errno)};
  // The list is freed on every return path, after inventory_from has copied what it needs.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
  std::vector<Interface> inventory = inventory_from(list.get(), system_naming());
  sort_inventory(inventory);
  return inventory;
}

}  // namespace tonvik::platform
