/*
 * Implements `SapIo` over two UDP sockets per physical interface and provides a way to open them.
 * `open_sap_transport` first revalidates the selection against the current interface inventory. It
 * then sets up a send socket bound to the selected source and a receive socket bound to the
 * wildcard address on the SAP port, both pinned to the interface index. The resulting
 * `SapTransport` keeps that index, so later calls to `revalidate` can detect an interface that was
 * replaced under the same id.
 */
#include "core/sap/sap_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/base/os_error.h"
#include "core/net/socket_options.h"

namespace tonvik {

Status SapTransport::revalidate() {
  // Passing true makes the inventory entry's index match the one recorded at open time. An
  // interface that reappears with the same id and address but a new index fails here.
  auto entry = platform::revalidate_sap_selection({interface_id_, source_}, true, index_);
  if (!entry) return Error{entry.error()};
  return {};
}

SapReceive SapTransport::receive(std::span<std::uint8_t> buffer) {
  const ssize_t n = ::recv(receive_socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  // This call never blocks: when no datagram is waiting, it reports size 0 along with the captured
  // errno, and the caller tells "nothing yet" apart from real errors.
  if (n < 0) return {0, errno};
  return {static_cast<std::size_t>(n), 0};
}

Status SapTransport::send(std::span<const std::uint8_t> datagram) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kSapPort);
  to.sin_addr.s_addr = htonl(ipv4_to_u32(kSapGroup));
  ssize_t sent;
  // Only EINTR is retried. Because of MSG_DONTWAIT, a full send buffer surfaces as an error
  // instead of stalling the thread.
  do {
    sent = ::sendto(send_socket_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return Error{"SAP datagram submission failed: " + format_os_error(errno)};
  // A short write is reported separately from system errors.
  if (static_cast<std::size_t>(sent) != datagram.size()) return Error{"Incomplete SAP datagram submission"};
  return {};
}

namespace platform {
namespace {

Error system_error(int code) { return Error{format_os_error(code)}; }

}  // namespace

Result<Interface> check_sap_selection(std::span<const Interface> inventory, const InterfaceSelection& selection,
                                      bool check_index, std::uint32_t expected_index) {
  // The entry is matched by id and address together, so a changed address counts as a changed
  // selection.
  const Interface* entry = find_interface(inventory, selection.id, selection.local_ip);
  if (entry == nullptr) return Error{"Selected SAP interface/address changed; refresh and reselect"};
  const Ipv4& a = entry->local_ip;
  // Index 0 is refused because both sockets are pinned and joined by interface index. Loopback and
  // any address that cannot act as a unicast source are refused as well.
  if (!entry->available || entry->loopback || !entry->physical_binding_supported || entry->index == 0 ||
      (check_index && entry->index != expected_index) || is_unspecified(a) || is_broadcast(a) || is_multicast(a)) {
    return Error{"SAP requires the selected current, up, supported physical IPv4 interface"};
  }
  return *entry;
}

Result<Interface> revalidate_sap_selection(const InterfaceSelection& selection, bool check_index,
                                           std::uint32_t expected_index) {
  auto inventory = interfaces();
  if (!inventory) return Error{inventory.error()};
  return check_sap_selection(*inventory, selection, check_index, expected_index);
}

Result<SapTransport> open_sap_transport(const InterfaceSelection& selection) {
  // The index is not checked at open time; it is taken from the inventory here and recorded for
  // later revalidation.
  auto entry = revalidate_sap_selection(selection, false, 0);
  if (!entry) return Error{entry.error()};
  const std::uint32_t index = entry->index;
  const Ipv4& source = selection.local_ip;

  // An early return drops the sockets opened so far, which is how nothing stays open on failure.
  Fd send_socket = open_udp_socket();
  if (!send_socket) return system_error(errno);
  // Binding to the selected source with port 0 fixes the outgoing address while letting the system
  // pick the port.
  if (int e = bind_ipv4(send_socket, source, 0)) return system_error(e);
  if (int e = pin_to_interface(send_socket, index)) return system_error(e);
  if (int e = set_multicast_interface(send_socket, source, index)) return system_error(e);
  if (int e = set_multicast_ttl(send_socket, kSapMulticastTtl)) return system_error(e);

  Fd receive_socket = open_udp_socket();
  if (!receive_socket) return system_error(errno);
  const int on = 1;
  // Both reuse options let several sockets bind port 9875 on one host, for example one transport
  // per selected interface.
  if (::setsockopt(receive_socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return system_error(errno);
  if (::setsockopt(receive_socket.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) return system_error(errno);
  // Without this a wildcard-bound socket also gets every other group joined
  // on the host for this port, which would inflate the session count.
  if (int e = set_multicast_all(receive_socket, false)) return system_error(e);
  if (int e = pin_to_interface(receive_socket, index)) return system_error(e);
  // The wildcard bind is needed to receive group traffic. The interface pin and the
  // `set_multicast_all` setting above narrow what this socket actually hears.
  if (int e = bind_ipv4(receive_socket, Ipv4{0, 0, 0, 0}, kSapPort)) return system_error(e);
  // The group is joined only on the selected interface and source, so each transport observes its
  // own link.
  if (int e = join_multicast_group(receive_socket, kSapGroup, source, index)) return system_error(e);

  return SapTransport(selection.id, source, std::move(send_socket), std::move(receive_socket), index);
}

}  // namespace platform
}  // namespace tonvik
