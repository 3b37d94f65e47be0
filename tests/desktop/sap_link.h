#pragma once
// Two network namespaces joined by one veth link, a harness in either, a
// tshark capture on the far end, and a raw sender of SAP datagrams:
//
//   ns a: sa0 10.79.0.1/24  <---- veth ---->  ns b: sb0 10.79.0.2/24

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/net/socket_options.h"
#include "tests/core/net/netns.h"
#include "tests/desktop/peer_support.h"

namespace tonvik::test {

inline const std::string kMacA = "02:00:00:00:79:a0";
inline const std::string kMacB = "02:00:00:00:79:b0";
inline const std::string kIdA = "os-name:sa0|link:" + kMacA;
inline const std::string kIdB = "os-name:sb0|link:" + kMacB;
inline constexpr Ipv4 kAddrA{10, 79, 0, 1};
inline constexpr Ipv4 kAddrB{10, 79, 0, 2};

class SapLinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = tonvik::testing::netns_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (!have_program("tshark")) GTEST_FAIL() << "tshark is required (scripts/setup installs it)";
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(a.ip("link add sa0 type veth peer name sb0 netns " + b.name()));
    ASSERT_TRUE(a.ip("link set sa0 address " + kMacA));
    ASSERT_TRUE(b.ip("link set sb0 address " + kMacB));
    ASSERT_TRUE(a.ip("addr add 10.79.0.1/24 dev sa0"));
    ASSERT_TRUE(b.ip("addr add 10.79.0.2/24 dev sb0"));
    ASSERT_TRUE(a.ip("link set sa0 up"));
    ASSERT_TRUE(b.ip("link set sb0 up"));
    // Both ends run once both are up.
    for (int i = 0; i < 200 && !(running(a, "sa0") && running(b, "sb0")); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(running(a, "sa0") && running(b, "sb0"));
    sender_b = b.run([] {
      Fd fd = platform::open_udp_socket();
      EXPECT_EQ(platform::bind_ipv4(fd, kAddrB, 0), 0);
      EXPECT_EQ(platform::set_multicast_interface(fd, kAddrB, if_nametoindex("sb0")), 0);
      return fd;
    });
    ASSERT_TRUE(sender_b);
  }

  static bool running(const tonvik::testing::Netns& ns, const std::string& dev) {
    return ns.exec("sh -c 'ip link show " + dev + " | grep -q LOWER_UP'");
  }

  std::vector<std::string> in(const tonvik::testing::Netns& ns) const { return {"ip", "netns", "exec", ns.name()}; }

  /// A profile whose leg A may be announced from `id` / `source`.
  static Value sap_profile(Harness& h, const std::string& id = kIdA, const std::string& source = "10.79.0.1") {
    Value p = h.ok("defaults");
    p["allow_external"] = true;
    p["legs"][0]["destination_ip"] = "239.255.3.3";
    p["legs"][0]["destination_mode"] = "multicast";
    p["legs"][0]["interface"] = {{"id", id}, {"local_ip", source}};
    return p;
  }

  /// Sends one datagram from ns b to a group and port.
  void send_from_b(const std::vector<std::uint8_t>& d, Ipv4 group = {239, 255, 255, 255}, std::uint16_t port = 9875) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ipv4_to_u32(group));
    EXPECT_EQ(::sendto(sender_b.get(), d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }

  /// A SAP datagram: flags, auth length 0, hash, IPv4 origin, payload type, payload.
  static std::vector<std::uint8_t> sap_datagram(std::uint8_t flags, std::uint16_t hash, Ipv4 origin,
                                                const std::string& payload) {
    std::vector<std::uint8_t> d = {flags, 0, static_cast<std::uint8_t>(hash >> 8), static_cast<std::uint8_t>(hash)};
    for (const std::uint8_t o : origin) d.push_back(o);
    for (const char c : std::string("application/sdp") + '\0' + payload) d.push_back(static_cast<std::uint8_t>(c));
    return d;
  }

  tonvik::testing::Netns a{"sapha"};
  tonvik::testing::Netns b{"saphb"};
  Fd sender_b;
};

/// tshark on sb0 in ns b, writing a file. A unicast datagram from b to a's
/// port 9 is the sentinel: once tshark prints it, everything before it is in.
class LinkCapture {
 public:
  LinkCapture(const tonvik::testing::Netns& ns, const std::string& filter, const std::string& pcap,
              const std::string& log, const Fd& sender)
      : sender_(sender),
        tshark_({"ip", "netns", "exec", ns.name(), "tshark", "-i", "sb0", "-B", "16", "-f",
                 "(" + filter + ") or (udp dst port 9)", "-w", pcap, "-P", "-l", "-T", "fields", "-e", "udp.dstport"},
                log) {
    started_ = sync();
    EXPECT_TRUE(started_) << "tshark did not start capturing:\n" << tshark_.log();
  }

  [[nodiscard]] bool started() const { return started_; }

  /// Waits until everything sent so far is in the file, then stops tshark.
  void finish() {
    EXPECT_TRUE(sync()) << "tshark never showed the sentinel:\n" << tshark_.log();
    tshark_.signal(SIGINT);
    EXPECT_TRUE(tshark_.wait_success(20s));
  }

 private:
  std::size_t sentinels() const {
    std::istringstream lines(tshark_.log());
    std::string line;
    std::size_t n = 0;
    while (std::getline(lines, line)) n += line == "9" ? 1 : 0;
    return n;
  }

  bool sync() {
    const std::size_t before = sentinels();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(ipv4_to_u32(kAddrA));
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
      ::sendto(sender_.get(), "sync", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(100ms);
      if (sentinels() > before) return true;
    }
    return false;
  }

  const Fd& sender_;
  Peer tshark_;
  bool started_ = false;
};

/// Lines of `tshark -r pcap` with a display filter and fields.
inline std::vector<std::string> read_capture(const std::string& pcap, const std::string& filter,
                                             const std::vector<std::string>& fields) {
  std::string cmd = "tshark -r " + pcap + " -Y '" + filter + "' -T fields -E separator=/t";
  for (const auto& f : fields) cmd += " -e " + f;
  const std::string out = run_command(cmd + " 2>/dev/null");
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  return out;
}

}  // namespace tonvik::test
