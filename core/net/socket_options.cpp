/*
 * Thin wrappers over the Linux calls that open, bind, pin and configure an IPv4 UDP socket and
 * read back its local address. Each wrapper converts the host-order Ipv4 value to network order
 * through to_in_addr. It then folds the call's return into 0 or the errno taken right after the
 * call by result_of, so callers test a single int. None of them closes the socket on failure.
 */
#include "core/net/socket_options.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tonvik::platform {
namespace {

in_addr to_in_addr(const Ipv4& address) {
  in_addr out{};
  out.s_addr = htonl(ipv4_to_u32(address));
  return out;
}

// Reads errno before anything else runs, so the caller gets this call's error; rc must be the
// call's own 0-or-minus-one result.
int result_of(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace

// The type flags make the socket non-blocking and close-on-exec as it is created, so no separate
// fcntl step exists that could fail.
Fd open_udp_socket() { return Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)); }

int bind_ipv4(const Fd& socket, const Ipv4& address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = to_in_addr(address);
  return result_of(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int pin_to_interface(const Fd& socket, std::uint32_t index) {
  // Returns EINVAL without touching the socket, in the same errno form that the other failures
  // use.
  if (index == 0) return EINVAL;
  const int value = static_cast<int>(index);
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_BINDTOIFINDEX, &value, sizeof value) == 0) return 0;
  const int error = errno;
  // Only ENOPROTOOPT, the kernel not knowing the option, leads to the by-name fallback; any other
  // error is returned as is.
  if (error != ENOPROTOOPT) return error;
  // Kernels before 5.0 know only the by-name form.
  char name[IF_NAMESIZE] = {};
  // This fails when no interface has this index, and its errno is returned.
  if (::if_indextoname(index, name) == nullptr) return errno;
  // The length counts the terminating NUL, so a four-letter name gives 5.
  return result_of(::setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, name,
                                static_cast<socklen_t>(std::strlen(name) + 1)));
}

int set_multicast_interface(const Fd& socket, const Ipv4& source, std::uint32_t index) {
  ip_mreqn request{};
  request.imr_address = to_in_addr(source);
  request.imr_ifindex = static_cast<int>(index);
  return result_of(::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request));
}

int set_multicast_ttl(const Fd& socket, int ttl) {
  return result_of(::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl));
}

int join_multicast_group(const Fd& socket, const Ipv4& group, const Ipv4& source, std::uint32_t index) {
  ip_mreqn request{};
  request.imr_multiaddr = to_in_addr(group);
  request.imr_address = to_in_addr(source);
  request.imr_ifindex = static_cast<int>(index);
  return result_of(::setsockopt(socket.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request));
}

int set_multicast_all(const Fd& socket, bool all) {
  const int value = all ? 1 : 0;
  return result_of(::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_ALL, &value, sizeof value));
}

int local_address(const Fd& socket, std::optional<Ipv4Endpoint>& out) {
  out.reset();
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  // For a bind to port 0, getsockname reports the port the system chose; that is how callers learn
  // it.
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return errno;
  // Any other family leaves out empty while still returning 0, so callers must check out as well
  // as the result.
  if (storage.ss_family == AF_INET) {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&storage);
    out = Ipv4Endpoint{ipv4_from_u32(ntohl(sa->sin_addr.s_addr)), ntohs(sa->sin_port)};
  }
  return 0;
}

}  // namespace tonvik::platform
