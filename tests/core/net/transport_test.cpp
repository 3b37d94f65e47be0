/*
 * Exercises opening UDP leg transports on IPv4 loopback and the error texts for failed selection,
 * binding, pinning and sending. A Receiver binds a loopback socket to a port the system chooses
 * and polls it, so a test can send toward that port and check the bytes and the source port that
 * arrive. Real send failures are passed to send_error::record_submit to tie a SubmitResult to the
 * recorded kind, number and message. The last tests cover switching multicast-all off, the refusal
 * of interface index 0, and an Fd that closes its descriptor once after a move.
 */
#include "core/net/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "core/net/socket_options.h"

namespace tonvik {
namespace {

// A loopback receiver on a port of the system's choosing.
struct Receiver {
  // Members are initialized before the constructor body runs, so the socket already exists when it
  // is bound there.
  Fd socket = platform::open_udp_socket();
  std::uint16_t port = 0;
  Receiver() {
    // Port 0 lets the system pick a free port, which is then read back through local_address.
    EXPECT_EQ(platform::bind_ipv4(socket, {127, 0, 0, 1}, 0), 0);
    std::optional<platform::Ipv4Endpoint> local;
    EXPECT_EQ(platform::local_address(socket, local), 0);
    port = local->port;
  }
  // One datagram and the port it came from; -1 when none is waiting.
  ssize_t receive(std::vector<std::uint8_t>& bytes, std::uint16_t& from_port) {
    // 70000 bytes is more than any UDP payload, so an arriving datagram is never cut short.
    bytes.assign(70000, 0);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // A failed recvfrom is retried after a 1 ms sleep, up to 100 times, before -1 is returned.
    for (int tries = 0; tries < 100; ++tries) {
      const ssize_t n =
          ::recvfrom(socket.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n >= 0) {
        bytes.resize(static_cast<std::size_t>(n));
        from_port = ntohs(from.sin_port);
        return n;
      }
      ::usleep(1000);
    }
    return -1;
  }
};

Leg loopback_leg(std::uint16_t port) {
  Leg leg;
  leg.enabled = true;
  leg.port = port;
  return leg;
}

TEST(Transport, LoopbackLegIsBoundNonBlockingCloseOnExecAndSends) {
  Receiver receiver;
  // The second argument is false here; with true, the next test shows a non-loopback destination
  // being refused.
  Result<Transport> transport = platform::open_leg_transport(loopback_leg(receiver.port), false);
  ASSERT_TRUE(transport.ok()) << transport.error();
  EXPECT_EQ(transport->interface_index, std::nullopt);
  EXPECT_EQ(transport->destination, (Ipv4{127, 0, 0, 1}));
  // The source port is chosen by the system, so only non-zero is checked here; the receiver later
  // confirms it as the sender.
  EXPECT_NE(transport->source_port, 0);
  const int fd = transport->socket.get();
  // Both the non-blocking status flag and the close-on-exec descriptor flag must be set on the
  // opened socket.
  EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

  const std::vector<std::uint8_t> datagram(300, 0x5A);
  const SubmitResult sent = transport->send_to(datagram, transport->destination, receiver.port);
  EXPECT_FALSE(sent.error);
  // Success means no error and the full 300 bytes accepted.
  EXPECT_EQ(sent.accepted, 300u);
  std::vector<std::uint8_t> got;
  std::uint16_t from = 0;
  ASSERT_EQ(receiver.receive(got, from), 300);
  EXPECT_EQ(got, datagram);
  EXPECT_EQ(from, transport->source_port);
}

TEST(Transport, SelectionMessagesPassThrough) {
  Leg leg = loopback_leg(5004);
  leg.destination_ip = "10.0.0.1";
  Result<Transport> refused = platform::open_leg_transport(leg, true);
  ASSERT_FALSE(refused.ok());
  // The selection text comes back unchanged, with no prefix added.
  EXPECT_EQ(refused.error(), "Logical loopback binding requires loopback source and destination");

  // An interface id naming no existing device makes selection fail with the refresh-and-reselect
  // text.
  leg.interface = {"os-name:nosuch0|link:none", {10, 0, 0, 1}};
  refused = platform::open_leg_transport(leg, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Selected interface/address is unavailable or changed; refresh and reselect");
}

TEST(Transport, BindFailuresAreLabelled) {
  // An address this host does not have (nothing is sent).
  Result<Transport> foreign =
      platform::bind_udp_source({"source-address", std::nullopt, {198, 51, 100, 7}, {198, 51, 100, 8}});
  // Binding to an address the host lacks fails, and the system text and number follow the "UDP
  // source bind failed:" label.
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "UDP source bind failed: Cannot assign requested address (os error 99)");

  // Pinning to an index that cannot exist; the pinning text is not cut or labelled.
  Result<Transport> pinned =
      platform::bind_udp_source({"os-name:x|link:none", 0xFFFFFFFFu, {127, 0, 0, 1}, {127, 0, 0, 1}});
  ASSERT_FALSE(pinned.ok());
  // A pinning failure is reported under the option's own name rather than the bind label.
  EXPECT_EQ(pinned.error(), "IP_BOUND_IF failed: Invalid argument (os error 22)");

  // Index 0 would unpin the socket while the binding claims an interface.
  Result<Transport> zero = platform::bind_udp_source({"os-name:x|link:none", 0u, {127, 0, 0, 1}, {127, 0, 0, 1}});
  ASSERT_FALSE(zero.ok());
  // Index 0 is refused with the selection text, not with a system error.
  EXPECT_EQ(zero.error(), "Selected interface/address is unavailable or changed; refresh and reselect");
}

TEST(Transport, SystemSendFailuresAreRecorded) {
  Result<Transport> transport = platform::open_leg_transport(loopback_leg(5004), false);
  ASSERT_TRUE(transport.ok()) << transport.error();
  LegCounters counters;
  const auto start = std::chrono::steady_clock::now();

  // Port 0 is no destination.
  const std::vector<std::uint8_t> small(40, 1);
  // Sending to port 0 fails with EINVAL, which is recorded as InvalidInput.
  SubmitResult result = transport->send_to(small, {127, 0, 0, 1}, 0);
  send_error::record_submit(counters, result, small.size(), 3, start);
  ASSERT_TRUE(counters.last_send_error);
  EXPECT_EQ(counters.last_send_error->kind, "InvalidInput");
  EXPECT_EQ(counters.last_send_error->raw_os_error, EINVAL);
  EXPECT_EQ(counters.last_send_error->message, "Invalid argument (os error 22)");

  // Larger than any UDP datagram.
  const std::vector<std::uint8_t> huge(65508, 1);
  // 65508 bytes is one more than the IPv4 UDP payload limit of 65507 (65535 minus 20 IP and 8 UDP
  // header bytes), so the send fails with EMSGSIZE.
  result = transport->send_to(huge, {127, 0, 0, 1}, 5004);
  send_error::record_submit(counters, result, huge.size(), 4, start);
  EXPECT_EQ(counters.last_send_error->kind, "Uncategorized");
  EXPECT_EQ(counters.last_send_error->raw_os_error, EMSGSIZE);
  EXPECT_EQ(counters.last_send_error->message, "Message too long (os error 90)");
  EXPECT_EQ(counters.last_send_error->expected_bytes, 65508u);
  EXPECT_EQ(counters.send_errors, 2u);
  // The first record still belongs to packet 3 after the second failure.
  EXPECT_EQ(counters.first_send_error->packet_index, 3u);
}

TEST(SocketOptions, MulticastAllCanBeSwitchedOff) {
  Fd socket = platform::open_udp_socket();
  ASSERT_EQ(platform::set_multicast_all(socket, false), 0);
  int value = -1;
  socklen_t length = sizeof value;
  ASSERT_EQ(::getsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_ALL, &value, &length), 0);
  EXPECT_EQ(value, 0);
  // pin_to_interface returns the error number itself rather than -1.
  EXPECT_EQ(platform::pin_to_interface(socket, 0), EINVAL);  // 0 would unpin: refused
}

TEST(Fd, MovesAndClosesOnce) {
  Fd a = platform::open_udp_socket();
  ASSERT_TRUE(a);
  const int raw = a.get();
  Fd b = std::move(a);
  // Moving out leaves the source empty, so it tests false.
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  EXPECT_EQ(b.get(), raw);
  // Assigning an empty Fd closes the old descriptor, so fcntl on the raw number then fails with
  // EBADF.
  b = Fd();
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace tonvik
