// SAP commands through the harness in a namespace, with a peer namespace on
// the same link that captures with tshark and sends crafted datagrams.

#include <gtest/gtest.h>

#include "tests/desktop/sap_link.h"

namespace tonvik::test {
namespace {

using SapHarness = SapLinkFixture;

// Polls the per-leg status (sap_enable of an unchanged leg keeps the owner)
// until `pred` holds; the last status.
template <class P>
Value poll_status(Harness& h, const Value& profile, P pred, std::chrono::seconds timeout = 10s) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    Value s = h.ok("sap_enable", {{"profile", profile}, {"leg", 0}});
    if (!s.is_object() || pred(s) || Clock::now() > until) return s;
    std::this_thread::sleep_for(100ms);
  }
}

// The set status as the state feed shows it now, read without touching the
// set: a fresh subscription gets one frame at once, and no other until it is
// acknowledged, so unsubscribing right after leaves no stray lines behind.
Value feed_discovery_set(Harness& h) {
  const Value req = {{"cmd", "observe_state"}, {"args", {{"channel", {{"__channel__", 7}}}}}};
  if (!h.send_line(req.dump())) {
    ADD_FAILURE() << "harness input closed at observe_state";
    return Value();
  }
  Value answer, frame;
  while (answer.is_null() || frame.is_null()) {
    const auto line = h.read_line();
    if (!line) {
      ADD_FAILURE() << "no answer or no frame after observe_state";
      return Value();
    }
    Value v = Value::parse(*line, nullptr, false);
    if (v.is_object() && v.contains("channel")) {
      frame = v["message"];
    } else {
      answer = v.is_object() ? v : Value::object();
    }
  }
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(frame["subscription"], answer["ok"]) << frame.dump();
  EXPECT_TRUE(h.ok("unobserve_state", {{"subscription", answer["ok"]}}).is_null());
  return frame["data"]["discovery_set"];
}

TEST_F(SapHarness, EnableJoinsTheGroupDisableLeavesAndNothingIsAnnouncedEarly) {
  TempDir dir;
  const std::string pcap = dir.file("igmp.pcap");
  LinkCapture capture(b, "igmp or udp port 9875", pcap, dir.file("tshark.log"), sender_b);
  ASSERT_TRUE(capture.started());
  Harness h(in(a));
  const Value p = sap_profile(h);
  const Value s = h.ok("sap_enable", {{"profile", p}, {"leg", 0}});
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(s["phase"], "pending");
  EXPECT_EQ(s["interface_id"], kIdA);
  EXPECT_EQ(s["source_ipv4"], "10.79.0.1");
  EXPECT_EQ(s["media_state"], "not_transmitting");
  EXPECT_EQ(s["observed_sessions"], 1);
  // The kernel repeats unsolicited reports; give the first ones time to leave.
  std::this_thread::sleep_for(1500ms);
  const Value off = h.ok("sap_disable");
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["phase"], "disabled");
  EXPECT_EQ(off["deletion"], "not_needed");
  EXPECT_EQ(off["next_announcement_unix_ms"], nullptr);
  std::this_thread::sleep_for(1500ms);
  capture.finish();

  // IGMPv3 group records: 4 = change to exclude (join), 3 = change to include (leave).
  bool joined = false, left_after_join = false;
  for (const auto& line : read_capture(pcap, "igmp && ip.src==10.79.0.1", {"igmp.version", "igmp.record_type", "igmp.maddr"})) {
    const auto f = split_tabs(line);
    if (f.size() < 3 || f[2].find("239.255.255.255") == std::string::npos) continue;
    if (f[1].find('4') != std::string::npos) joined = true;
    if (joined && f[1].find('3') != std::string::npos) left_after_join = true;
  }
  EXPECT_TRUE(joined);
  EXPECT_TRUE(left_after_join);
  EXPECT_TRUE(read_capture(pcap, "udp.port==9875", {"frame.number"}).empty()) << "a SAP datagram left before its time";
}

TEST_F(SapHarness, CraftedAnnouncementsAreCountedDeletionsAndForeignVersionsAreNot) {
  Harness h(in(a));
  const Value p = sap_profile(h);
  ASSERT_EQ(h.ok("sap_enable", {{"profile", p}, {"leg", 0}})["enabled"], true);
  send_from_b(sap_datagram(0x20, 0x5151, kAddrB, "v=0\r\no=- 1 1 IN IP4 10.79.0.2\r\n"));
  send_from_b(sap_datagram(0x24, 0x5252, kAddrB, "o=- 2 1 IN IP4 10.79.0.2\r\n"));
  send_from_b(sap_datagram(0x40, 0x5353, kAddrB, "v=0\r\n"));
  send_from_b(sap_datagram(0x20, 0x5454, {0, 0, 0, 0}, "v=0\r\n"));
  // Another group on the same port is never heard.
  send_from_b(sap_datagram(0x20, 0x5555, kAddrB, "v=0\r\n"), {239, 255, 3, 3});
  const Value s = poll_status(h, p, [](const Value& v) { return v["observed_sessions"] != 1; });
  EXPECT_EQ(s["observed_sessions"], 2) << s.dump();
  std::this_thread::sleep_for(600ms);
  const Value later = poll_status(h, p, [](const Value&) { return true; });
  EXPECT_EQ(later["observed_sessions"], 2);
  EXPECT_EQ(later["phase"], "pending");
  EXPECT_EQ(later["announcements"], 0);
}

TEST_F(SapHarness, ABurstOverTheReceiveBudgetStopsAdvertising) {
  Harness h(in(a));
  const Value p = sap_profile(h);
  ASSERT_EQ(h.ok("sap_enable", {{"profile", p}, {"leg", 0}})["enabled"], true);
  Value s;
  // A pass may start in the middle of a burst; bursts repeat until one lands whole.
  for (int burst = 0; burst < 10; ++burst) {
    for (std::uint16_t i = 0; i < 150; ++i) send_from_b(sap_datagram(0x20, static_cast<std::uint16_t>(i + 1), kAddrB, "v=0\r\n"));
    std::this_thread::sleep_for(400ms);
    s = h.ok("sap_disable");  // does not stop an owner that ended already; reads its status
    if (s["phase"] == "error") break;
    ASSERT_EQ(h.ok("sap_enable", {{"profile", p}, {"leg", 0}})["enabled"], true);
  }
  EXPECT_EQ(s["phase"], "error") << s.dump();
  EXPECT_EQ(s["error"], "SAP listener receive budget exceeded; advertising stopped");
  EXPECT_EQ(s["enabled"], false);
  EXPECT_EQ(s["deletion"], "not_needed");
}

TEST_F(SapHarness, OneDiscoveryOwnerAtATimeAndChangesStopTheSetsTheyConcern) {
  Harness h(in(a));
  const Value p = sap_profile(h);
  Value set = h.ok("sap_set_enable", {{"scope", "editor"}, {"profile", p}});
  ASSERT_EQ(set["enabled"], true) << set.dump();
  EXPECT_EQ(set["scope"], "editor");
  EXPECT_EQ(set["interfaces"], 1);
  ASSERT_EQ(set["sessions"].size(), 1u);
  EXPECT_EQ(set["sessions"][0]["media_state"], "not_transmitting");
  EXPECT_EQ(set["sessions"][0]["item_id"], nullptr);
  // The same plan keeps the running set.
  const Value again = h.ok("sap_set_enable", {{"scope", "editor"}, {"profile", p}});
  EXPECT_EQ(again["sessions"][0]["next_announcement_unix_ms"], set["sessions"][0]["next_announcement_unix_ms"]);
  // The per-leg owner stops the set.
  ASSERT_EQ(h.ok("sap_enable", {{"profile", p}, {"leg", 0}})["enabled"], true);
  const Value replaced = feed_discovery_set(h);
  EXPECT_EQ(replaced["enabled"], false) << replaced.dump();
  EXPECT_EQ(replaced["phase"], "disabled");

  // A workload-scope set follows the applied workload, not the editor.
  Value workload = {{"name", "w"},
                    {"mode", "manual"},
                    {"items", Value::array({{{"id", "m"}, {"start_ms", 0}, {"test", {{"kind", "media"}, {"profile", p}}}}})}};
  ASSERT_TRUE(h.ok("workload_configure", {{"workload", workload}}).is_null());
  set = h.ok("sap_set_enable", {{"scope", "workload"}});
  ASSERT_EQ(set["enabled"], true) << set.dump();
  EXPECT_EQ(set["scope"], "workload");
  EXPECT_EQ(set["sessions"][0]["item_id"], "m");
  EXPECT_EQ(set["sessions"][0]["media_state"], "not_transmitting");
  Value changed = p;
  changed["name"] = "changed";
  ASSERT_TRUE(h.ok("describe_sdp", {{"profile", changed}, {"leg", 0}}).is_object());
  // Still the same running set: its schedule is unchanged.
  EXPECT_EQ(h.ok("sap_set_enable", {{"scope", "workload"}})["sessions"][0]["next_announcement_unix_ms"],
            set["sessions"][0]["next_announcement_unix_ms"]);
  // Re-applying the same workload keeps it; a changed one stops it.
  ASSERT_TRUE(h.ok("workload_configure", {{"workload", workload}}).is_null());
  EXPECT_EQ(h.ok("sap_set_enable", {{"scope", "workload"}})["sessions"][0]["next_announcement_unix_ms"],
            set["sessions"][0]["next_announcement_unix_ms"]);
  workload["items"][0]["test"]["profile"]["name"] = "renamed";
  ASSERT_TRUE(h.ok("workload_configure", {{"workload", workload}}).is_null());
  // Read through the feed: disabling the set here would stop it whatever the rule.
  const Value stopped = feed_discovery_set(h);
  EXPECT_EQ(stopped["enabled"], false) << stopped.dump();
  EXPECT_EQ(stopped["phase"], "disabled");
  EXPECT_EQ(stopped["scope"], "workload");
  EXPECT_EQ(stopped["error"], nullptr);
}

TEST_F(SapHarness, AnEditorSetStopsWhenTheEditorDescriptionChanges) {
  Harness h(in(a));
  const Value p = sap_profile(h);
  ASSERT_EQ(h.ok("sap_set_enable", {{"scope", "editor"}, {"profile", p}})["enabled"], true);
  ASSERT_TRUE(h.ok("describe_sdp", {{"profile", p}, {"leg", 0}}).is_object());  // unchanged: still running
  Value changed = p;
  changed["name"] = "changed";
  const Value set_before = h.ok("sap_set_enable", {{"scope", "editor"}, {"profile", p}});
  EXPECT_EQ(set_before["enabled"], true);
  ASSERT_TRUE(h.ok("describe_sdp", {{"profile", changed}, {"leg", 0}}).is_object());
  // The set's status after the change, read through the feed so that nothing
  // else stops it: ended without error, nothing was announced.
  const Value after = feed_discovery_set(h);
  EXPECT_EQ(after["enabled"], false) << after.dump();
  EXPECT_EQ(after["phase"], "disabled");
  EXPECT_EQ(after["scope"], "editor");
  EXPECT_EQ(after["error"], nullptr);
  EXPECT_EQ(after["sessions"][0]["deletion"], "not_needed");
}

}  // namespace
}  // namespace tonvik::test
