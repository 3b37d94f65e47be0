// SIGTERM while the window's page has SAP enabled on a leg: the window closes
// through the normal shutdown, which withdraws the announced session with a
// deletion before the process exits 0. The first announcement comes 200 to
// 400 seconds after enabling, so this test is slow; it runs beside others.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/desktop/host/host_support.h"
#include "tests/desktop/sap_link.h"

namespace tonvik::test {
namespace {

using SapWindow = SapLinkFixture;

TEST_F(SapWindow, SigtermWithdrawsTheAnnouncedSessionBeforeExit) {
  if (!shell("command -v Xvfb >/dev/null")) GTEST_SKIP() << "Xvfb missing";
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok());
  TempDir dir;
  {
    Harness h(in(a));
    write_text(dir.file("profile.json"), sap_profile(h).dump());
  }
  const std::string pcap = dir.file("sap.pcap");
  LinkCapture capture(b, "udp port 9875", pcap, dir.file("tshark.log"), sender_b);
  ASSERT_TRUE(capture.started());

  std::vector<std::string> argv = in(a);
  argv.insert(argv.end(), {probe_path(), "--sap", dir.file("profile.json")});
  Process probe(argv, xvfb.env(), dir.file("out"), dir.file("err"));
  // The page reports once the owner has announced.
  const auto until = Clock::now() + 600s;
  while (probe.out().find('\n') == std::string::npos && Clock::now() < until) std::this_thread::sleep_for(500ms);
  const auto line = nlohmann::json::parse(probe.out(), nullptr, false);
  ASSERT_FALSE(line.is_discarded()) << probe.out() << probe.err();
  const auto& sap = line["report"]["sap"]["value"];
  ASSERT_EQ(sap["phase"], "announced") << line;
  ASSERT_EQ(sap["deletion"], "not_needed");

  probe.signal(SIGTERM);
  const auto status = probe.wait(30s);
  ASSERT_TRUE(status) << "no exit after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << probe.err();
  capture.finish();

  // Announcements (type 0), then exactly one deletion (type 1), the last datagram.
  const auto lines = read_capture(pcap, "sap && ip.src==10.79.0.1", {"sap.flags.t"});
  ASSERT_GE(lines.size(), 2u);
  std::size_t deletions = 0;
  for (const auto& l : lines) deletions += l.find("1") != std::string::npos ? 1 : 0;
  EXPECT_EQ(deletions, 1u);
  EXPECT_NE(lines.back().find("1"), std::string::npos) << "the deletion is not the last SAP datagram";
  EXPECT_EQ(lines.front().find("1"), std::string::npos);
}

}  // namespace
}  // namespace tonvik::test
