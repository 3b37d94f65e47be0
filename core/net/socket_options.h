#pragma once
// The few socket settings that media and SAP sockets need. Each answers 0 or
// the errno value of the failed call.

#include <cstdint>
#include <optional>

#include "core/base/fd.h"
#include "core/base/ipv4.h"

namespace tonvik::platform {

/// A new IPv4 UDP socket, non-blocking and close-on-exec; invalid with errno
/// set when the system refuses.
[[nodiscard]] Fd open_udp_socket();

/// Binds to (address, port); port 0 lets the system choose.
[[nodiscard]] int bind_ipv4(const Fd& socket, const Ipv4& address, std::uint16_t port);

/// Pins the socket to one interface, so its datagrams leave only there
/// whatever the routes say. `index` must not be 0 (0 would unpin).
[[nodiscard]] int pin_to_interface(const Fd& socket, std::uint32_t index);

/// Multicast datagrams leave from `source` on interface `index`.
[[nodiscard]] int set_multicast_interface(const Fd& socket, const Ipv4& source, std::uint32_t index);

/// Time-to-live of multicast datagrams.
[[nodiscard]] int set_multicast_ttl(const Fd& socket, int ttl);

/// Joins `group` on the interface of `source` / `index`.
[[nodiscard]] int join_multicast_group(const Fd& socket, const Ipv4& group, const Ipv4& source, std::uint32_t index);

/// With `all` false a socket bound to a wildcard address receives only the
/// groups it joined itself, not those joined by other sockets of the host.
[[nodiscard]] int set_multicast_all(const Fd& socket, bool all);

struct Ipv4Endpoint {
  Ipv4 address{};
  std::uint16_t port = 0;
};
/// Reads the socket's local address into `out`, left empty when it is not an
/// IPv4 address.
[[nodiscard]] int local_address(const Fd& socket, std::optional<Ipv4Endpoint>& out);

}  // namespace tonvik::platform
