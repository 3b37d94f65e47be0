/*
 * Opens and uses a leg's UDP socket. open_leg_transport takes a fresh interface inventory when the
 * leg names a physical interface. It has check_leg_selection turn the leg into a Binding and
 * passes that to bind_udp_source. bind_udp_source opens, binds, pins and configures the socket and
 * confirms the bound address before it fills in the Transport. Transport::send_to then submits
 * each datagram without blocking and reports the bytes accepted or the errno.
 */
#include "core/net/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "core/net/network_interface.h"
#include "core/base/os_error.h"
#include "core/net/socket_options.h"

namespace tonvik {

SubmitResult Transport::send_to(std::span<const std::uint8_t> datagram, const Ipv4& address,
                                std::uint16_t port) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(ipv4_to_u32(address));
  const ssize_t sent = ::sendto(socket.get(), datagram.data(), datagram.size(), MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A negative return never reaches SubmitResult::bytes; errno is taken at once and classified by
  // IoError::from_os.
  if (sent < 0) return SubmitResult::os_error(errno);
  // The count is reported as is, even when it is shorter than the datagram; comparing it with the
  // length is left to the caller.
  return SubmitResult::bytes(static_cast<std::uint64_t>(sent));
}

namespace platform {

Result<Transport> bind_udp_source(const Binding& binding) {
  // A present index of 0 is refused before any socket exists, since pin_to_interface rejects 0.
  if (binding.interface_index && *binding.interface_index == 0) {
    return Error{"Selected interface/address is unavailable or changed; refresh and reselect"};
  }
  // Created non-blocking and close-on-exec in one step, so the separate
  // non-blocking switch cannot fail.
  Transport transport;
  transport.socket = open_udp_socket();
  if (!transport.socket) return Error{system_failure_text("UDP source bind", errno)};
  // Port 0 lets the system pick the source port, which local_address reads back below.
  if (const int error = bind_ipv4(transport.socket, binding.source, 0)) {
    return Error{system_failure_text("UDP source bind", error)};
  }

  if (binding.interface_index) {
    const std::uint32_t index = *binding.interface_index;
    if (const int error = pin_to_interface(transport.socket, index)) {
      return Error{"IP_BOUND_IF failed: " + format_os_error(error)};
    }
    if (is_multicast(binding.destination)) {
      if (const int error = set_multicast_interface(transport.socket, binding.source, index)) {
        return Error{"IP_MULTICAST_IF failed: " + format_os_error(error)};
      }
      // A multicast time-to-live of 1 keeps datagrams on the local link; a failure here is
      // reported with only the OS error text.
      if (const int error = set_multicast_ttl(transport.socket, 1)) return Error{format_os_error(error)};
    }
  }

  std::optional<Ipv4Endpoint> local;
  if (const int error = local_address(transport.socket, local)) {
    return Error{system_failure_text("UDP local-address query", error)};
  }
  // Reading the address back confirms that the bind kept the selected source; the port read back
  // with it is the one the system picked.
  if (!local || local->address != binding.source) return Error{"UDP source bind did not retain the selected address"};

  // The fields are filled only after every step has succeeded, so a returned Transport always
  // carries its source port and pin state.
  transport.interface_index = binding.interface_index;
  transport.destination = binding.destination;
  transport.source_port = local->port;
  return transport;
}

Result<Transport> open_leg_transport(const Leg& leg, bool allow_external) {
  std::vector<Interface> inventory;
  const std::string& id = leg.interface.id;
  // The two pseudo-selections need no interface list, so no inventory is taken and an empty one
  // goes to check_leg_selection.
  if (id != "loopback" && id != "source-address") {
    Result<std::vector<Interface>> current = interfaces();
    if (!current) return Error{current.error()};
    inventory = std::move(*current);
  }
  Result<Binding> binding = check_leg_selection(leg, allow_external, inventory);
  if (!binding) return Error{binding.error()};
  return bind_udp_source(*binding);
}

}  // namespace platform
}  // namespace tonvik
