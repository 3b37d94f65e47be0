// The SAP transport against a real kernel, in namespaces the tests create:
//
//   ns "a"                                   ns "b"
//   sa0 10.78.0.1/24 <------ veth ------>    sb0 10.78.0.2/24
//   sa1 10.78.1.1/24 <------ veth ------>    sb1 10.78.1.2/24

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/net/network_interface.h"
#include "core/net/socket_options.h"
#include "core/sap/sap_transport.h"
#include "tests/core/net/netns.h"

namespace tonvik {
namespace {

using tonvik::testing::Netns;
using namespace std::chrono_literals;

const std::string kMacA0 = "02:00:00:00:78:a0";
const std::string kMacA1 = "02:00:00:00:78:a1";
const std::string kMacB0 = "02:00:00:00:78:b0";

// Builds the selection id in the exact form the transport checks, so a changed name or link
// address in either part stops matching.
std::string id_of(const std::string& name, const std::string& mac) { return "os-name:" + name + "|link:" + mac; }

// Waits up to a second for one datagram; empty when none came.
std::vector<std::uint8_t> receive_one(SapIo& io) {
  // 65536 bytes holds any UDP datagram, and the vector is shrunk to the received length so callers
  // compare whole contents.
  std::vector<std::uint8_t> buffer(65536);
  for (int i = 0; i < 200; ++i) {
    const SapReceive r = io.receive(buffer);
    if (r.error == 0) {
      buffer.resize(r.bytes);
      return buffer;
    }
    // Any error other than EAGAIN (nothing queued yet) is flagged as a failure, but polling goes
    // on until the 200 × 5 ms budget runs out.
    EXPECT_EQ(r.error, EAGAIN);
    std::this_thread::sleep_for(5ms);
  }
  return {};
}

template <class F>
bool eventually_ok(F check) {
  // Retries for up to 150 × 20 ms, about three seconds, since link state settles asynchronously
  // after ip commands; check only needs a result with ok().
  for (int i = 0; i < 150; ++i) {
    if (check().ok()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool nothing_waiting(SapIo& io) {
  // Gives late datagrams 100 ms to arrive, then a single read must report EAGAIN, meaning nothing
  // is queued.
  std::this_thread::sleep_for(100ms);
  std::vector<std::uint8_t> buffer(65536);
  return io.receive(buffer).error == EAGAIN;
}

// Each test gets two fresh namespaces joined by two veth pairs; only the three selections the
// tests use are validated before a test runs.
class SapLink : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = tonvik::testing::netns_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    // Both namespaces must exist before any ip command can run in them.
    ASSERT_TRUE(a.ok() && b.ok());
    add_pair("sa0", kMacA0, "10.78.0.1", "sb0", kMacB0, "10.78.0.2");
    // The sb1 end gets a fixed link address but no selection, since no test opens a transport on
    // it.
    add_pair("sa1", kMacA1, "10.78.1.1", "sb1", "02:00:00:00:78:b1", "10.78.1.2");
    // A veth end runs only once its peer is up.
    for (const auto& [ns, sel] : {std::pair{&a, sel_a0}, std::pair{&a, sel_a1}, std::pair{&b, sel_b0}}) {
      // Runs the validation inside the namespace that owns the interface and retries until that
      // interface validates.
      ASSERT_TRUE(eventually_ok([&] { return ns->run([&] { return platform::revalidate_sap_selection(sel, false, 0); }); }));
    }
  }

  void add_pair(const std::string& na, const std::string& mac_a, const std::string& ip_a, const std::string& nb,
                const std::string& mac_b, const std::string& ip_b) {
    // The peer end is created directly in namespace b, so each end lives in its own namespace from
    // the start.
    ASSERT_TRUE(a.ip("link add " + na + " type veth peer name " + nb + " netns " + b.name()));
    // Link addresses are set explicitly so they match the ids built by id_of; otherwise the kernel
    // would pick random ones.
    ASSERT_TRUE(a.ip("link set " + na + " address " + mac_a));
    ASSERT_TRUE(b.ip("link set " + nb + " address " + mac_b));
    ASSERT_TRUE(a.ip("addr add " + ip_a + "/24 dev " + na));
    ASSERT_TRUE(b.ip("addr add " + ip_b + "/24 dev " + nb));
    ASSERT_TRUE(a.ip("link set " + na + " up"));
    ASSERT_TRUE(b.ip("link set " + nb + " up"));
  }

  Netns a{"sapa"};
  Netns b{"sapb"};
  // Each selection pairs the interface id with the IPv4 address add_pair gives that interface;
  // both must still match for a transport to open.
  const InterfaceSelection sel_a0{id_of("sa0", kMacA0), {10, 78, 0, 1}};
  const InterfaceSelection sel_a1{id_of("sa1", kMacA1), {10, 78, 1, 1}};
  const InterfaceSelection sel_b0{id_of("sb0", kMacB0), {10, 78, 0, 2}};
};

TEST_F(SapLink, AnnouncementsReachThePeerAndLoopBackToTheSender) {
  // Sockets keep their namespace: open in each, use from here.
  auto ta = a.run([&] { return platform::open_sap_transport(sel_a0); });
  ASSERT_TRUE(ta.ok()) << ta.error();
  auto tb = b.run([&] { return platform::open_sap_transport(sel_b0); });
  ASSERT_TRUE(tb.ok()) << tb.error();
  const std::vector<std::uint8_t> datagram = {0x20, 0, 1, 2, 10, 78, 0, 1, 'x'};
  ASSERT_TRUE(ta->send(datagram).ok());
  EXPECT_EQ(receive_one(*tb), datagram);
  EXPECT_EQ(receive_one(*ta), datagram);  // multicast loop-back stays on
  // Revalidation goes through a.run, like the selection checks in SetUp, so it looks at namespace
  // a's interfaces.
  EXPECT_TRUE(a.run([&] { return ta->revalidate().ok(); }));
}

TEST_F(SapLink, SelectionChecks) {
  struct Case {
    InterfaceSelection selection;
    std::string message;
  } cases[] = {
      // The namespace's loopback is in the inventory, but never a SAP interface.
      {{"loopback", {127, 0, 0, 1}}, "SAP requires the selected current, up, supported physical IPv4 interface"},
      {{"source-address", {10, 78, 0, 1}}, "Selected SAP interface/address changed; refresh and reselect"},
      {{id_of("sa0", kMacA0), {10, 78, 0, 9}}, "Selected SAP interface/address changed; refresh and reselect"},
      {{id_of("sa0", kMacA1), {10, 78, 0, 1}}, "Selected SAP interface/address changed; refresh and reselect"},
  };
  // Every case must be refused when the transport opens, with the exact message; the
  // "source-address" id, a wrong address for sa0 and sa0 with sa1's link address all count as a
  // changed selection, not an unsupported interface.
  for (const Case& c : cases) {
    auto t = a.run([&] { return platform::open_sap_transport(c.selection); });
    ASSERT_FALSE(t.ok()) << c.selection.id;
    EXPECT_EQ(t.error(), c.message) << c.selection.id;
  }
}

TEST_F(SapLink, RevalidationSeesDownRemovedAndRecreatedInterfaces) {
  auto t = a.run([&] { return platform::open_sap_transport(sel_a0); });
  ASSERT_TRUE(t.ok()) << t.error();
  auto check = [&] { return a.run([&] { return t->revalidate(); }); };
  ASSERT_TRUE(check().ok());

  ASSERT_TRUE(a.ip("link set sa0 down"));
  // A down link is reported with the unsupported-interface message, not as a changed selection.
  auto down = check();
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error(), "SAP requires the selected current, up, supported physical IPv4 interface");
  ASSERT_TRUE(a.ip("link set sa0 up"));
  // The peer end is up, so the pair comes back.
  ASSERT_TRUE(eventually_ok(check));

  // Deleting the address while the link stays up gives the changed-selection message instead.
  ASSERT_TRUE(a.ip("addr del 10.78.0.1/24 dev sa0"));
  auto removed = check();
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "Selected SAP interface/address changed; refresh and reselect");

  // Same name, address and link address, new index.
  ASSERT_TRUE(a.ip("link del sa0"));
  // Deleting sa0 also removes its veth peer sb0, so both ends are rebuilt with the same names,
  // link addresses and IPv4 addresses.
  add_pair("sa0", kMacA0, "10.78.0.1", "sb0", kMacB0, "10.78.0.2");
  auto current = [&] { return a.run([&] { return platform::revalidate_sap_selection(sel_a0, false, 0); }); };
  ASSERT_TRUE(eventually_ok(current));
  auto fresh = current();
  // The recreated link has a different index, so the selection validates again while the open
  // transport, still holding the old index, is refused.
  EXPECT_NE(fresh->index, t->index());
  auto recreated = check();
  ASSERT_FALSE(recreated.ok());
  EXPECT_EQ(recreated.error(), "SAP requires the selected current, up, supported physical IPv4 interface");
}

TEST_F(SapLink, TwoInterfacesEachHearTheirOwnGroupTraffic) {
  auto t0 = a.run([&] { return platform::open_sap_transport(sel_a0); });
  auto t1 = a.run([&] { return platform::open_sap_transport(sel_a1); });
  ASSERT_TRUE(t0.ok()) << t0.error();
  ASSERT_TRUE(t1.ok()) << t1.error();
  const std::vector<std::uint8_t> d0 = {0x20, 0, 0, 1, 10, 78, 0, 1, '0'};
  const std::vector<std::uint8_t> d1 = {0x20, 0, 0, 2, 10, 78, 1, 1, '1'};
  ASSERT_TRUE(t0->send(d0).ok());
  ASSERT_TRUE(t1->send(d1).ok());
  EXPECT_EQ(receive_one(*t0), d0);
  EXPECT_EQ(receive_one(*t1), d1);
  // Neither socket also received the datagram sent on the other interface.
  EXPECT_TRUE(nothing_waiting(*t0));
  EXPECT_TRUE(nothing_waiting(*t1));
}

TEST_F(SapLink, OtherGroupsOnThePortAreNotHeard) {
  auto t = a.run([&] { return platform::open_sap_transport(sel_a0); });
  ASSERT_TRUE(t.ok()) << t.error();
  // Another socket of the host joins another group on the SAP port and interface.
  Fd other = a.run([] {
    Fd fd = platform::open_udp_socket();
    // SO_REUSEADDR and SO_REUSEPORT let this socket bind the SAP port the transport's socket
    // already holds in the same namespace.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    // Bound to the wildcard address so it accepts the group's datagrams arriving on sa0.
    EXPECT_EQ(platform::bind_ipv4(fd, {0, 0, 0, 0}, kSapPort), 0);
    // Joins a different group on sa0 and its address, so datagrams to that group reach the shared
    // port on this host.
    EXPECT_EQ(platform::join_multicast_group(fd, {239, 255, 7, 7}, {10, 78, 0, 1}, if_nametoindex("sa0")), 0);
    return fd;
  });
  // The peer sends to that group.
  Fd sender = b.run([] {
    Fd fd = platform::open_udp_socket();
    // An ephemeral port on sb0's address, with sb0 chosen for outgoing multicast so the datagrams
    // cross the sa0 pair.
    EXPECT_EQ(platform::bind_ipv4(fd, {10, 78, 0, 2}, 0), 0);
    EXPECT_EQ(platform::set_multicast_interface(fd, {10, 78, 0, 2}, if_nametoindex("sb0")), 0);
    return fd;
  });
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kSapPort);
  // htonl puts the group address in the network byte order sockaddr_in needs.
  to.sin_addr.s_addr = htonl(ipv4_to_u32({239, 255, 7, 7}));
  const std::uint8_t d[] = {0x20, 0, 0, 3, 10, 78, 0, 2, 'z'};
  // Wait until the join is visible to the peer's sends (the other socket hears it).
  bool heard = false;
  // Each try sends a fresh datagram and polls 20 ms, up to 50 tries, because a datagram sent
  // before the join is visible is not held for later delivery.
  for (int i = 0; i < 50 && !heard; ++i) {
    ASSERT_EQ(::sendto(sender.get(), d, sizeof d, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(sizeof d));
    pollfd p{other.get(), POLLIN, 0};
    heard = ::poll(&p, 1, 20) == 1;
  }
  ASSERT_TRUE(heard);
  // Only once the other socket has heard the group does the transport's empty queue show that it
  // ignores other groups on the shared port.
  EXPECT_TRUE(nothing_waiting(*t));
}

}  // namespace
}  // namespace tonvik
