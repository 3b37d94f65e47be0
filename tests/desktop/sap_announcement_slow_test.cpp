// The first SAP announcements on a real link: two harnesses, one in each
// namespace, announce leg A each. The first announcement comes 200 to 400 s
// after enabling, so this waits up to about seven minutes. tshark on the far
// end checks the bytes of one side's announcement and of the deletion that
// sap_disable sends before it answers.

#include <gtest/gtest.h>

#include <iomanip>
#include <optional>

#include "tests/desktop/sap_link.h"

namespace tonvik::test {
namespace {

using SapFirstAnnouncement = SapLinkFixture;

// tshark's form of a byte field: lower-case hexadecimal, no separators.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::ostringstream out;
  for (const std::uint8_t b : bytes) out << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(b);
  return out.str();
}

TEST_F(SapFirstAnnouncement, EachSideHearsTheOtherAndTheBytesAreRight) {
  TempDir dir;
  const std::string pcap = dir.file("sap.pcap");
  LinkCapture capture(b, "udp port 9875", pcap, dir.file("tshark.log"), sender_b);
  ASSERT_TRUE(capture.started());
  Harness ha(in(a));
  Harness hb(in(b));
  const Value pa = sap_profile(ha);
  Value pb = sap_profile(hb, kIdB, "10.79.0.2");
  pb["legs"][0]["destination_ip"] = "239.255.3.4";
  const auto enabled_at = Clock::now();
  ASSERT_EQ(ha.ok("sap_enable", {{"profile", pa}, {"leg", 0}})["enabled"], true);
  ASSERT_EQ(hb.ok("sap_enable", {{"profile", pb}, {"leg", 0}})["enabled"], true);
  const std::string sdp_a = ha.ok("describe_sdp", {{"profile", pa}, {"leg", 0}})["sdp"].get<std::string>();

  // Until both have announced and each has heard the other. Polled once a
  // second on a machine that may stall: the bounds carry some slack.
  Value sa, sb;
  std::optional<Clock::duration> first_a, first_b;
  for (;;) {
    sa = ha.ok("sap_enable", {{"profile", pa}, {"leg", 0}});
    sb = hb.ok("sap_enable", {{"profile", pb}, {"leg", 0}});
    ASSERT_EQ(sa["enabled"], true) << sa.dump();
    ASSERT_EQ(sb["enabled"], true) << sb.dump();
    const auto elapsed = Clock::now() - enabled_at;
    if (!first_a && sa["announcements"] >= 1) first_a = elapsed;
    if (!first_b && sb["announcements"] >= 1) first_b = elapsed;
    if (first_a && first_b && sa["observed_sessions"] == 2 && sb["observed_sessions"] == 2) break;
    ASSERT_LT(elapsed, 480s) << sa.dump() << "\n" << sb.dump();
    std::this_thread::sleep_for(1s);
  }
  for (const auto& first : {*first_a, *first_b}) {
    EXPECT_GE(first, 199s);  // never at once
    EXPECT_LE(first, 430s);
  }
  EXPECT_EQ(sa["phase"], "announced");

  const Value off = ha.ok("sap_disable");
  EXPECT_EQ(off["phase"], "disabled");
  EXPECT_EQ(off["deletion"], "best_effort_sent");
  capture.finish();

  const auto lines = read_capture(pcap, "ip.src==10.79.0.1 && udp.dstport==9875",
                                  {"ip.ttl", "ip.dst", "sap.flags.t", "sap.message_identifier_hash",
                                   "sap.originating_source", "sap.payload_type", "udp.payload"});
  ASSERT_GE(lines.size(), 2u);
  const auto first = split_tabs(lines.front());
  const auto last = split_tabs(lines.back());
  ASSERT_EQ(first.size(), 7u) << lines.front();
  ASSERT_EQ(last.size(), 7u) << lines.back();
  EXPECT_EQ(first[0], "255");
  EXPECT_EQ(first[1], "239.255.255.255");
  EXPECT_EQ(first[2], "0");  // announcement
  EXPECT_EQ(first[4], "10.79.0.1");
  EXPECT_EQ(first[5], "application/sdp");
  const auto hash = static_cast<std::uint16_t>(std::stoul(first[3], nullptr, 0));
  EXPECT_NE(hash, 0);
  std::vector<std::uint8_t> expected = sap_datagram(0x20, hash, kAddrA, sdp_a);
  EXPECT_EQ(first[6], hex(expected));

  EXPECT_EQ(last[0], "255");
  EXPECT_EQ(last[2], "1");  // deletion
  EXPECT_EQ(last[3], first[3]);
  const std::string origin_line = sdp_a.substr(0, sdp_a.find("\r\n", sdp_a.find("o="))).substr(sdp_a.find("o="));
  EXPECT_EQ(last[6], hex(sap_datagram(0x24, hash, kAddrA, origin_line + "\r\n")));
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(split_tabs(lines[i])[6], first[6]);
}

}  // namespace
}  // namespace tonvik::test
