// The network layer against a real kernel, in namespaces the tests create:
//
//   tx namespace                         rx namespace
//   ta1 10.201.1.1/24  <--- veth --->    rb1 10.201.1.2/24
//   ta2 10.201.2.1/24  <--- veth --->    rb2 10.201.2.2/24
//                                        lo  10.201.9.9/32 (the destination)
//   route 10.201.9.9 via 10.201.1.2 (ta1)

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/net/leg_binding.h"
#include "core/net/network_interface.h"
#include "core/net/socket_options.h"
#include "core/net/transport.h"
#include "tests/core/net/netns.h"
#include "native/udp_batch/udp_batch.h"

namespace tonvik {
namespace {

using testing::Netns;

// These are the addresses in the diagram: kTa1 and kTa2 are the tx ends of the links, and
// kDestination sits on rx's loopback.
constexpr Ipv4 kTa1{10, 201, 1, 1};
constexpr Ipv4 kTa2{10, 201, 2, 1};
constexpr Ipv4 kDestination{10, 201, 9, 9};
// SetUp gives ta1 and ta2 these MACs, so their inventory ids are known in advance.
constexpr const char* kMacTa1 = "02:00:00:00:01:01";
constexpr const char* kMacTa2 = "02:00:00:00:02:01";
// The receiver binds this port, and every leg sends to it.
constexpr std::uint16_t kPort = 6100;

// Filled by receive(): interface_index comes from IP_PKTINFO, and ttl stays -1 unless an IP_TTL
// control message arrives.
struct Arrival {
  std::vector<std::uint8_t> bytes;
  int interface_index = 0;
  int ttl = -1;
};

// Each test gets two new namespaces joined by two veth pairs, as drawn above, plus a receiver
// socket inside rx. Without root or iproute2 the test is skipped before any link is made.
class TwoLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testing::netns_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(tx.ok() && rx.ok());
    for (const char* n : {"1", "2"}) {
      const std::string a = std::string("ta") + n, b = std::string("rb") + n;
      // The peer end is created directly in rx, so each pair spans both namespaces.
      ASSERT_TRUE(tx.ip("link add " + a + " type veth peer name " + b + " netns " + rx.name()));
      ASSERT_TRUE(tx.ip("link set " + a + " address " + (n[0] == '1' ? kMacTa1 : kMacTa2)));
      ASSERT_TRUE(tx.ip(std::string("addr add 10.201.") + n + ".1/24 dev " + a));
      ASSERT_TRUE(rx.ip(std::string("addr add 10.201.") + n + ".2/24 dev " + b));
      ASSERT_TRUE(tx.ip("link set " + a + " up"));
      ASSERT_TRUE(rx.ip("link set " + b + " up"));
    }
    ASSERT_TRUE(rx.ip("addr add 10.201.9.9/32 dev lo"));
    // This route makes ta1 the path to the destination, so traffic goes through ta2 only when a
    // leg is pinned to it.
    ASSERT_TRUE(tx.ip("route add 10.201.9.9/32 via 10.201.1.2 dev ta1"));
    // Interface indexes are per namespace, so rb1 and rb2 are looked up from a thread inside rx.
    rx_index = rx.run([] {
      return std::map<std::string, int>{{"rb1", static_cast<int>(if_nametoindex("rb1"))},
                                        {"rb2", static_cast<int>(if_nametoindex("rb2"))}};
    });
    // A socket created inside rx stays in rx, so receive() can use it from the test thread.
    receiver = rx.run([] { return open_receiver(); });
    ASSERT_TRUE(receiver);
  }

  // A wildcard receiver that reports the arrival interface and TTL.
  static Fd open_receiver() {
    Fd fd = platform::open_udp_socket();
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    ::setsockopt(fd.get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    if (platform::bind_ipv4(fd, {0, 0, 0, 0}, kPort) != 0) return Fd();
    return fd;
  }

  // The next datagram within two seconds, or nothing.
  std::optional<Arrival> receive() const {
    pollfd p{receiver.get(), POLLIN, 0};
    // Waits at most 2000 ms for a readable datagram, so a lost packet fails the test instead of
    // hanging it.
    if (::poll(&p, 1, 2000) != 1) return std::nullopt;
    Arrival a;
    // 2048 bytes is more than any datagram received here; the vector is cut to the received length
    // afterwards.
    a.bytes.resize(2048);
    iovec v{a.bytes.data(), a.bytes.size()};
    // The buffer is aligned for cmsghdr so that the CMSG macros can walk it.
    alignas(cmsghdr) char control[256];
    msghdr m{};
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(receiver.get(), &m, 0);
    if (n < 0) return std::nullopt;
    a.bytes.resize(static_cast<std::size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != IPPROTO_IP) continue;
      if (c->cmsg_type == IP_PKTINFO) a.interface_index = reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_ifindex;
      // IP_RECVTTL delivers its value as an int under type IP_TTL.
      if (c->cmsg_type == IP_TTL) a.ttl = *reinterpret_cast<int*>(CMSG_DATA(c));
    }
    return a;
  }

  // The mode defaults to unicast, and the port is always kPort so the one receiver sees every
  // leg's traffic.
  static Leg leg_from(const std::string& id, Ipv4 source, const std::string& destination,
                      const std::string& mode = "unicast") {
    Leg leg;
    leg.enabled = true;
    leg.port = kPort;
    leg.interface = {id, source};
    leg.destination_ip = destination;
    leg.destination_mode = mode;
    return leg;
  }

  // Members are built in declaration order and destroyed in reverse, so the receiver is closed
  // before either namespace is deleted.
  Netns tx{"tx"};
  Netns rx{"rx"};
  std::map<std::string, int> rx_index;
  Fd receiver;
};

// These ids match what the inventory builds from the MACs set in SetUp.
const std::string kTa1Id = std::string("os-name:ta1|link:") + kMacTa1;
const std::string kTa2Id = std::string("os-name:ta2|link:") + kMacTa2;

TEST_F(TwoLinks, InventoryListsTheVethsWithTheirLinkLayerIds) {
  ASSERT_TRUE(tx.ip("addr add 10.201.1.5/24 dev ta1 label ta1:7"));
  ASSERT_TRUE(tx.ip("tuntap add dev tt0 mode tun"));
  ASSERT_TRUE(tx.ip("addr add 10.201.3.1/24 dev tt0"));
  ASSERT_TRUE(tx.ip("link set tt0 up"));  // no reader attached: up but not running

  // interfaces() reads the calling thread's namespace, so the inventory and the indexes it is
  // compared with are both taken inside tx.
  const auto [inventory, indexes] = tx.run([] {
    return std::pair(platform::interfaces(),
                     std::vector<std::uint32_t>{if_nametoindex("lo"), if_nametoindex("ta1"), if_nametoindex("ta2"),
                                                if_nametoindex("tt0")});
  });
  ASSERT_TRUE(inventory.ok()) << inventory.error();
  // Rows are sorted by name, then address. ta1's labelled address appears under ta1's name and id,
  // and tt0 is marked unavailable.
  const std::vector<Interface> want = {
      {"loopback", "lo", {127, 0, 0, 1}, true, true, true, indexes[0]},
      {kTa1Id, "ta1", kTa1, true, false, true, indexes[1]},
      {kTa1Id, "ta1", {10, 201, 1, 5}, true, false, true, indexes[1]},
      {kTa2Id, "ta2", kTa2, true, false, true, indexes[2]},
      {"os-name:tt0|link:none", "tt0", {10, 201, 3, 1}, false, false, true, indexes[3]},
  };
  EXPECT_EQ(*inventory, want);

  // The labelled address is selectable under the interface's id, with its own address only.
  const auto second = platform::check_leg_selection(leg_from(kTa1Id, {10, 201, 1, 5}, "10.201.9.9"), true, *inventory);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->interface_index, indexes[1]);
  const auto down = platform::check_leg_selection(leg_from("os-name:tt0|link:none", {10, 201, 3, 1}, "10.201.9.9"),
                                                  true, *inventory);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error(), "Selected interface is down");
}

TEST_F(TwoLinks, PinnedLegLeavesThroughItsInterfaceAgainstTheRoute) {
  // The socket opened inside tx stays in tx, so later sends from the test thread still leave
  // through tx's links.
  auto pinned = tx.run([] { return platform::open_leg_transport(leg_from(kTa2Id, kTa2, "10.201.9.9"), true); });
  ASSERT_TRUE(pinned.ok()) << pinned.error();
  const std::uint32_t ta2 = tx.run([] { return if_nametoindex("ta2"); });
  EXPECT_EQ(pinned->interface_index, ta2);
  // A nonzero source port shows the socket was bound before any send.
  EXPECT_NE(pinned->source_port, 0);

  // The same source without pinning follows the route through ta1.
  auto unpinned = tx.run([] { return platform::open_leg_transport(leg_from("source-address", kTa2, "10.201.9.9"), true); });
  ASSERT_TRUE(unpinned.ok()) << unpinned.error();
  EXPECT_EQ(unpinned->interface_index, std::nullopt);

  const std::vector<std::uint8_t> a(100, 'p'), b(100, 'u');
  EXPECT_EQ(pinned->send_to(a, kDestination, kPort).accepted, 100u);
  std::optional<Arrival> first = receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, a);
  // Arrival on rb2 shows the pinned leg used ta2 even though the route points at ta1.
  EXPECT_EQ(first->interface_index, rx_index["rb2"]);

  EXPECT_EQ(unpinned->send_to(b, kDestination, kPort).accepted, 100u);
  std::optional<Arrival> second = receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, b);
  // The unpinned datagram, carrying ta2's source address, still arrives on rb1.
  EXPECT_EQ(second->interface_index, rx_index["rb1"]);
}

TEST_F(TwoLinks, MulticastLegUsesItsInterfaceWithTimeToLiveOne) {
  const int rb2 = rx_index["rb2"];
  // The group is joined on rb2 from inside rx, using rx's own index for rb2.
  ASSERT_EQ(rx.run([&] {
    return platform::join_multicast_group(receiver, {239, 201, 1, 1}, {10, 201, 2, 2}, static_cast<std::uint32_t>(rb2));
  }), 0);
  auto transport =
      tx.run([] { return platform::open_leg_transport(leg_from(kTa2Id, kTa2, "239.201.1.1", "multicast"), true); });
  ASSERT_TRUE(transport.ok()) << transport.error();
  const std::vector<std::uint8_t> datagram(200, 'm');
  EXPECT_EQ(transport->send_to(datagram, transport->destination, kPort).accepted, 200u);
  std::optional<Arrival> got = receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, datagram);
  EXPECT_EQ(got->interface_index, rb2);
  // The datagram is delivered straight across one veth link without forwarding, so the TTL seen is
  // the one the sender set.
  EXPECT_EQ(got->ttl, 1);
}

TEST_F(TwoLinks, SystemSendFailuresAreRecordedWithKindNumberAndText) {
  auto transport = tx.run([] { return platform::open_leg_transport(leg_from(kTa2Id, kTa2, "10.201.9.9"), true); });
  ASSERT_TRUE(transport.ok()) << transport.error();
  LegCounters counters;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::uint8_t> datagram(300, 'x');
  // Each submit sends the same 300-byte datagram and records the outcome as packet n, with start
  // as the time base.
  const auto submit = [&](std::uint64_t n) {
    send_error::record_submit(counters, transport->send_to(datagram, kDestination, kPort), datagram.size(), n, start);
  };

  submit(0);
  // The first send succeeds and is only counted as submitted.
  EXPECT_EQ(counters.submitted, 1u);

  // A firewall drop on the way out is refused to the sender.
  ASSERT_TRUE(tx.exec("nft add table ip tvk"));
  ASSERT_TRUE(tx.exec("nft add chain ip tvk out '{ type filter hook output priority 0; }'"));
  // An nftables output rule that drops UDP to kPort makes the send call itself fail with EPERM.
  ASSERT_TRUE(tx.exec("nft add rule ip tvk out udp dport " + std::to_string(kPort) + " drop"));
  submit(1);
  ASSERT_TRUE(counters.last_send_error);
  EXPECT_EQ(counters.last_send_error->kind, "PermissionDenied");
  EXPECT_EQ(counters.last_send_error->raw_os_error, EPERM);
  EXPECT_EQ(counters.last_send_error->message, "Operation not permitted (os error 1)");
  // Here submission_attempt is one above the packet index: packet 1 is the second attempt.
  EXPECT_EQ(counters.last_send_error->submission_attempt, 2u);
  EXPECT_EQ(counters.last_send_error->packet_index, 1u);
  // The table is removed so that the next failure comes only from the link state.
  ASSERT_TRUE(tx.exec("nft delete table ip tvk"));

  // The pinned interface taken down: no route is left through it.
  ASSERT_TRUE(tx.ip("link set ta2 down"));
  submit(2);
  // send_errors counts both failures. last_send_error moves to the newest one, while
  // first_send_error keeps the EPERM record.
  EXPECT_EQ(counters.send_errors, 2u);
  EXPECT_EQ(counters.last_send_error->kind, "NetworkUnreachable");
  EXPECT_EQ(counters.last_send_error->raw_os_error, ENETUNREACH);
  EXPECT_EQ(counters.last_send_error->message, "Network is unreachable (os error 101)");
  EXPECT_EQ(counters.first_send_error->kind, "PermissionDenied");
}

TEST_F(TwoLinks, BatchSenderReportsPartialAcceptancePerDatagram) {
  // A slow queue on ta2 keeps accepted datagrams charged to the socket, so a
  // small send buffer fills within one batch.
  ASSERT_TRUE(tx.exec("tc qdisc add dev ta2 root tbf rate 8kbit burst 1600 latency 60s"));
  auto transport = tx.run([] { return platform::open_leg_transport(leg_from(kTa2Id, kTa2, "10.201.9.9"), true); });
  ASSERT_TRUE(transport.ok()) << transport.error();
  const int small = 4096;
  // At 4096 bytes the send buffer holds only a handful of 1000-byte datagrams, far fewer than 64.
  ASSERT_EQ(::setsockopt(transport->socket.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

  std::vector<std::uint8_t> payload(1000, 'b');
  std::vector<tonvik_udp_message> batch(64);
  for (auto& m : batch) {
    // Zeroing each message first starts its sent field at 0. Every message points at the same
    // payload, and the address is the four bytes of kDestination with the port in network byte
    // order.
    m = {};
    m.data = payload.data();
    m.length = payload.size();
    std::memcpy(m.address, kDestination.data(), 4);
    m.port = htons(kPort);
  }
  std::int32_t error = -1;
  const std::int32_t k = tonvik_udp_batch(transport->socket.get(), batch.data(), batch.size(), &error);
  ASSERT_GT(k, 0);
  ASSERT_LT(k, 64);
  // A partial batch counts as success: k is the number of accepted messages, and error stays 0.
  EXPECT_EQ(error, 0);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // Each accepted message reports 1000 bytes sent; every message after the first refusal reports
    // 0.
    EXPECT_EQ(batch[i].sent, i < static_cast<std::size_t>(k) ? 1000u : 0u) << i;
  }

  // Nothing more fits: the whole call fails with the system's would-block.
  error = 0;
  // The retry starts at the first unsent message. With the buffer still full, none is accepted, so
  // the call returns -1 and error holds EAGAIN.
  EXPECT_EQ(tonvik_udp_batch(transport->socket.get(), batch.data() + k, batch.size() - k, &error), -1);
  EXPECT_EQ(error, EAGAIN);
}

}  // namespace
}  // namespace tonvik
