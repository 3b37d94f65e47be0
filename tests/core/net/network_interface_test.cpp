/*
 * Checks how the interface inventory is built from a list shaped like getifaddrs output. FakeList
 * links hand-built ifaddrs nodes, fake_naming supplies the name-to-index and index-to-name
 * lookups, and platform::inventory_from plus sort_inventory turn them into Interface rows that are
 * compared whole. Link-layer records give each interface its id, and IPv4 records give its rows.
 * Further tests cover the host's own loopback, trimming of system failure texts, link address
 * formatting and the JSON form of an inventory.
 */
#include "core/net/network_interface.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/net/interface_json.h"

namespace tonvik {
namespace {

// glibc's own link-layer record in its address list: sockaddr_ll's fields
// with room for 24 address bytes.
struct GlibcLinkRecord {
  unsigned short sll_family;
  unsigned short sll_protocol;
  int sll_ifindex;
  unsigned short sll_hatype;
  unsigned char sll_pkttype;
  unsigned char sll_halen;
  // sockaddr_ll declares only eight address bytes, so this record lets a test store link addresses
  // up to 24 bytes long.
  unsigned char sll_addr[24];
};
// Matching offsets let code that reads sll_halen and sll_addr through sockaddr_ll find them in
// this record.
static_assert(offsetof(GlibcLinkRecord, sll_halen) == offsetof(sockaddr_ll, sll_halen));
static_assert(offsetof(GlibcLinkRecord, sll_addr) == offsetof(sockaddr_ll, sll_addr));

// A hand-made address list in the shape getifaddrs gives.
class FakeList {
 public:
  // `stated` overrides the length field (a record claiming more than its room).
  void packet(const char* name, int index, std::vector<std::uint8_t> address, int stated = -1) {
    GlibcLinkRecord& ll = lls_.emplace_back();
    ll = {};
    ll.sll_family = AF_PACKET;
    ll.sll_ifindex = index;
    // A non-negative stated value replaces the true length, so halen can claim more bytes than
    // were copied.
    ll.sll_halen = static_cast<unsigned char>(stated >= 0 ? stated : static_cast<int>(address.size()));
    // The copy stops at the 24 bytes of room even when the address is longer.
    for (std::size_t i = 0; i < address.size() && i < sizeof ll.sll_addr; ++i) ll.sll_addr[i] = address[i];
    add(name, reinterpret_cast<sockaddr*>(&ll), IFF_UP);
  }
  void inet(const char* name, Ipv4 address, unsigned flags) {
    sockaddr_in& in = ins_.emplace_back();
    in.sin_family = AF_INET;
    // getifaddrs gives addresses in network byte order, hence htonl.
    in.sin_addr.s_addr = htonl(ipv4_to_u32(address));
    add(name, reinterpret_cast<sockaddr*>(&in), flags);
  }
  void bare(const char* name, unsigned flags) { add(name, nullptr, flags); }
  void inet6(const char* name) {
    sockaddr_in6& in6 = in6s_.emplace_back();
    in6.sin6_family = AF_INET6;
    add(name, reinterpret_cast<sockaddr*>(&in6), IFF_UP | IFF_RUNNING);
  }
  const ifaddrs* head() {
    // Nodes are linked only here, after every add. The last node keeps the null ifa_next it got
    // from value initialisation, and an empty list yields nullptr.
    for (std::size_t i = 0; i + 1 < nodes_.size(); ++i) nodes_[i].ifa_next = &nodes_[i + 1];
    return nodes_.empty() ? nullptr : &nodes_.front();
  }

 private:
  void add(const char* name, sockaddr* address, unsigned flags) {
    ifaddrs& node = nodes_.emplace_back();
    node.ifa_name = const_cast<char*>(names_.emplace_back(name).c_str());
    node.ifa_addr = address;
    node.ifa_flags = flags;
  }
  // Deques keep their elements in place on emplace_back, so the ifa_name, ifa_addr and ifa_next
  // pointers into these stores stay valid as entries are added.
  std::deque<ifaddrs> nodes_;
  std::deque<std::string> names_;
  std::deque<GlibcLinkRecord> lls_;
  std::deque<sockaddr_in> ins_;
  std::deque<sockaddr_in6> in6s_;
};

// Both lookups are static tables. "en2:1" resolves to en2's index 3, and any name not listed, such
// as "bad\xFF", resolves to 0.
platform::InterfaceNaming fake_naming() {
  static const std::map<std::string, std::uint32_t> indexes = {
      {"lo", 1}, {"en2", 3}, {"en2:1", 3}, {"en10", 4}, {"tun0", 5}};
  static const std::map<std::uint32_t, std::string> names = {{1, "lo"}, {3, "en2"}, {4, "en10"}, {5, "tun0"}};
  return {[](const char* name) -> std::uint32_t {
            auto it = indexes.find(name);
            return it == indexes.end() ? 0 : it->second;
          },
          [](std::uint32_t index) -> std::optional<std::string> {
            auto it = names.find(index);
            if (it == names.end()) return std::nullopt;
            return it->second;
          }};
}

// The expected rows show the rules at work. en2 ends in :0d because its later link record wins.
// en10's empty address and tun0's missing record both give link:none, and lo's row is "loopback"
// whatever its link bytes. The IPv6 entry and the node with no address add no rows, and the en2:1
// label folds into en2. Entries that are up but not running are unavailable, and the bad name byte
// becomes U+FFFD with index 0.
TEST(Inventory, BuildsIdsFromLinkEntriesMatchedByIndexAndSorts) {
  const unsigned up = IFF_UP | IFF_RUNNING;
  FakeList list;
  list.packet("lo", 1, {0, 0, 0, 0, 0, 0});
  list.packet("en2", 3, {0x02, 0xAB, 0x00, 0x10, 0xFE, 0x0c});
  list.packet("en2", 3, {0x02, 0xAB, 0x00, 0x10, 0xFE, 0x0d});  // the last entry wins
  list.packet("en10", 4, {});                                     // no address
  list.bare("tun0", up);                                          // no address record at all
  list.inet6("en2");
  list.inet("en2", {10, 0, 0, 2}, up);
  list.inet("en2:1", {10, 0, 0, 1}, up);
  list.inet("en10", {192, 168, 1, 1}, IFF_UP);
  list.inet("lo", {127, 0, 0, 1}, up | IFF_LOOPBACK);
  list.inet("lo", {127, 0, 0, 2}, IFF_UP | IFF_LOOPBACK);
  list.inet("bad\xFF", {10, 1, 1, 1}, up);
  list.inet("tun0", {10, 2, 2, 2}, IFF_UP | IFF_RUNNING | IFF_POINTOPOINT);

  auto inv = platform::inventory_from(list.head(), fake_naming());
  platform::sort_inventory(inv);

  const std::string en2 = "os-name:en2|link:02:ab:00:10:fe:0d";
  const std::vector<Interface> want = {
      {"os-name:bad\xEF\xBF\xBD|link:none", "bad\xEF\xBF\xBD", {10, 1, 1, 1}, true, false, true, 0},
      {"os-name:en10|link:none", "en10", {192, 168, 1, 1}, false, false, true, 4},
      {en2, "en2", {10, 0, 0, 1}, true, false, true, 3},
      {en2, "en2", {10, 0, 0, 2}, true, false, true, 3},
      {"loopback", "lo", {127, 0, 0, 1}, true, true, true, 1},
      {"loopback", "lo", {127, 0, 0, 2}, false, true, true, 1},
      {"os-name:tun0|link:none", "tun0", {10, 2, 2, 2}, true, false, true, 5},
  };
  EXPECT_EQ(inv, want);
}

// ib0's 20 bytes and ip6tnl0's 16 both exceed sockaddr_ll's eight, and the ids show every byte up
// to halen is used. odd0 states 25, more than its 24 bytes of room, and falls back to link:none.
TEST(Inventory, LinkAddressesLongerThanSockaddrLlHolds) {
  std::vector<std::uint8_t> ib(20);
  for (std::size_t i = 0; i < ib.size(); ++i) ib[i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::vector<std::uint8_t> tunnel = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0x0b, 0x0c, 0x0d};
  FakeList list;
  list.packet("ib0", 3, ib);
  list.packet("ip6tnl0", 4, tunnel);
  list.packet("odd0", 5, {1, 2, 3}, 25);  // states more than the record's room
  const unsigned up = IFF_UP | IFF_RUNNING;
  list.inet("ib0", {10, 0, 0, 3}, up);
  list.inet("ip6tnl0", {10, 0, 0, 4}, up);
  list.inet("odd0", {10, 0, 0, 5}, up);
  // The at() lookups throw for any name or index other than these three.
  const platform::InterfaceNaming naming = {
      [](const char* name) -> std::uint32_t {
        const std::map<std::string, std::uint32_t> m = {{"ib0", 3}, {"ip6tnl0", 4}, {"odd0", 5}};
        return m.at(name);
      },
      [](std::uint32_t index) -> std::optional<std::string> {
        return std::vector<std::string>{"", "", "", "ib0", "ip6tnl0", "odd0"}.at(index);
      }};
  const auto inv = platform::inventory_from(list.head(), naming);
  ASSERT_EQ(inv.size(), 3u);
  EXPECT_EQ(inv[0].id, "os-name:ib0|link:a0:a1:a2:a3:a4:a5:a6:a7:a8:a9:aa:ab:ac:ad:ae:af:b0:b1:b2:b3");
  EXPECT_EQ(inv[1].id, "os-name:ip6tnl0|link:fe:80:00:00:00:00:00:00:00:00:00:00:0a:0b:0c:0d");
  EXPECT_EQ(inv[2].id, "os-name:odd0|link:none");
}

TEST(Inventory, SortIsByNameBytesThenNumericAddressAndStable) {
  std::vector<Interface> inv = {
      {"b", "en2", {192, 168, 1, 1}, true, false, true, 2},  {"c", "en10", {10, 0, 0, 9}, true, false, true, 3},
      {"a", "en2", {10, 0, 0, 2}, true, false, true, 2},     {"d", "en", {9, 9, 9, 9}, true, false, true, 4},
      {"e", "en2", {10, 0, 0, 2}, true, false, true, 2},     {"f", "\xC3\xA9n", {1, 1, 1, 1}, true, false, true, 5},
  };
  platform::sort_inventory(inv);
  std::string order;
  for (const auto& e : inv) order += e.id;
  EXPECT_EQ(order, "dcaebf");
}

TEST(Inventory, TheHostListsItsLoopback) {
  auto inv = platform::interfaces();
  ASSERT_TRUE(inv.ok()) << inv.error();
  bool found = false;
  for (const Interface& e : *inv) {
    if (e.local_ip == Ipv4{127, 0, 0, 1}) {
      found = true;
      EXPECT_EQ(e.id, "loopback");
      EXPECT_EQ(e.name, "lo");
      EXPECT_TRUE(e.loopback);
      EXPECT_TRUE(e.available);
      EXPECT_EQ(e.index, if_nametoindex("lo"));
    }
    if (!e.loopback) {
      // rfind from position 0 can only match at the start, which makes this a prefix test.
      EXPECT_EQ(e.id.rfind("os-name:" + e.name + "|link:", 0), 0u) << e.id;
    }
  }
  EXPECT_TRUE(found);
}

// The errno form appends "failed: <text> (os error N)" to the subject. The 300-byte text is cut
// after the 190 'x' bytes, so the three-byte character at bytes 190 to 192 is dropped whole rather
// than split, and a three-byte marker is appended.
TEST(Inventory, FailureTextsCutLongSystemTexts) {
  EXPECT_EQ(platform::system_failure_text("UDP source bind", EADDRNOTAVAIL),
            "UDP source bind failed: Cannot assign requested address (os error 99)");
  const std::string long_text = std::string(190, 'x') + "\xE2\x82\xAC" + std::string(107, 'y');  // 300 bytes
  EXPECT_EQ(platform::system_failure_text("Interface inventory (getifaddrs)", long_text),
            "Interface inventory (getifaddrs) failed: " + std::string(190, 'x') + "\xE2\x80\xA6");
}

TEST(Inventory, LinkAddressText) {
  const std::uint8_t mac[] = {0x00, 0x1B, 0x21, 0xAA, 0x0F, 0xF0};
  // Each byte becomes two lowercase hex digits, joined by colons, so six bytes give 6 × 2 + 5 = 17
  // characters and an empty span gives an empty string.
  EXPECT_EQ(platform::link_address_text(mac), "00:1b:21:aa:0f:f0");
  EXPECT_EQ(platform::link_address_text(std::span(mac, 6)).size(), 17u);
  EXPECT_EQ(platform::link_address_text({}), "");
}

TEST(Inventory, JsonValueTree) {
  const std::vector<Interface> inv = {{"os-name:en0|link:none", "en0", {10, 0, 0, 2}, true, false, true, 7}};
  // Members come out in key order with local_ip as dotted text, and an empty inventory is written
  // as [].
  EXPECT_EQ(inventory_json(inv).dump(),
            R"([{"available":true,"id":"os-name:en0|link:none","index":7,"local_ip":"10.0.0.2",)"
            R"("loopback":false,"name":"en0","physical_binding_supported":true}])");
  EXPECT_EQ(inventory_json({}).dump(), "[]");
}

}  // namespace
}  // namespace tonvik
