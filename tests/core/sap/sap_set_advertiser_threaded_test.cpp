/*
 * Runs SapSetAdvertiser over a plan of several sessions spread across two fake interfaces, each
 * with its own FakeLink, sharing one FakeClock and one identity space. plan() builds SdpSessions
 * and hands them to SapSetPlan::from_sources, seams() scripts the random draws in order, and
 * start() joins both. Tests poll the set's status until the worker reaches a phase, then check
 * each member's counters and the announcement (0x20) and deletion (0x24) datagrams on each link.
 * One failed send or one collision puts every member in error.
 */
#include "core/sap/sap_set_advertiser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "tests/core/sap/sap_fakes.h"
#include "tests/core/sap/sap_profile.h"

namespace tonvik {
namespace {

using namespace std::chrono_literals;
using sap::testing::eventually;
using sap::testing::FakeClock;
using sap::testing::FakeLink;
using sap::testing::kIfaceA;
using sap::testing::kIfaceB;
using sap::testing::sap_profile;

struct SetFixture : ::testing::Test {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeLink> link_a = std::make_shared<FakeLink>();
  std::shared_ptr<FakeLink> link_b = std::make_shared<FakeLink>();
  sap::IdentitySpace identities{[] { return 0u; }};  // hashes 1, 2, 3, ...
  // A deque, because each source keeps a pointer to its session and push_back on a deque leaves
  // earlier elements in place, where a vector could move them.
  std::deque<SdpSession> sessions;
  std::atomic<int> notified{0};

  // `count` legs, alternating over the two interfaces when `two_nics`.
  SapSetPlan plan(std::size_t count, bool two_nics) {
    std::vector<SapPlanSource> sources;
    for (std::size_t i = 0; i < count; ++i) {
      const bool b = two_nics && i % 2 == 1;
      Profile p = b ? sap_profile(kIfaceB, {10, 77, 1, 1}) : sap_profile();
      p.name = "member " + std::to_string(i);
      auto s = SdpSession::create(p);
      EXPECT_TRUE(s.ok());
      sessions.push_back(std::move(*s));
      // Leg 0 of each session, under item id itemN.
      sources.push_back({"item" + std::to_string(i), &sessions.back(), 0});
    }
    auto r = SapSetPlan::from_sources("workload", sources);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return std::move(*r);
  }

  sap::Seams seams(std::vector<std::uint32_t> randoms = {0}) {
    auto s = sap::testing::fake_seams(clock, {{kIfaceA, link_a}, {kIfaceB, link_b}}, identities);
    // Draws are handed out in the order the worker asks, cycling through randoms; the counter is
    // shared so every copy of the lambda steps one sequence.
    auto next = std::make_shared<std::size_t>(0);
    s.random = [randoms, next] { return randoms[(*next)++ % randoms.size()]; };
    return s;
  }

  Result<std::unique_ptr<SapSetAdvertiser>> start(SapSetPlan p, std::vector<std::uint32_t> randoms = {0}) {
    return SapSetAdvertiser::start_with(std::move(p), [this] { ++notified; }, seams(std::move(randoms)));
  }
};

TEST_F(SetFixture, StartsPendingWithRealHashesAndStopsCleanly) {
  auto started = start(plan(3, true));
  ASSERT_TRUE(started.ok()) << started.error();
  auto& set = **started;
  SapSetStatus s = set.status();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.scope, "workload");
  EXPECT_EQ(s.phase, "pending");
  EXPECT_EQ(s.interfaces, 2u);
  ASSERT_EQ(s.sessions.size(), 3u);
  // Group order: interface A holds items 0 and 2, B holds item 1.
  EXPECT_EQ(s.sessions[0].item_id, "item0");
  EXPECT_EQ(s.sessions[1].item_id, "item2");
  EXPECT_EQ(s.sessions[2].item_id, "item1");
  // Both own sessions on interface A are counted there; B holds only item 1.
  EXPECT_EQ(s.sessions[0].observed_sessions, 2u);
  EXPECT_EQ(s.sessions[2].observed_sessions, 1u);
  EXPECT_TRUE(s.sessions[0].next_announcement_unix_ms.has_value());
  set.stop();
  s = set.status();
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.phase, "disabled");
  for (const auto& m : s.sessions) {
    EXPECT_EQ(m.phase, "disabled");
    EXPECT_EQ(m.deletion, "not_needed");
    EXPECT_EQ(m.next_announcement_unix_ms, std::nullopt);
  }
  EXPECT_TRUE(link_a->sent_copy().empty());
  EXPECT_TRUE(link_b->sent_copy().empty());
}

TEST_F(SetFixture, PartiallyAnnouncedThenAnnouncedThenWithdrawn) {
  // Due at 200 s, 400 s and 400 s; the first stays due at its second draw.
  auto started = start(plan(3, false), {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0});
  ASSERT_TRUE(started.ok());
  auto& set = **started;
  // Capped at 300 s: only the first member, due at 200 s, can send, leaving the set partially
  // announced.
  clock->hold_at(300s);
  ASSERT_TRUE(eventually([&] { return set.status().phase != "pending"; }));
  EXPECT_EQ(set.status().phase, "partially_announced");
  EXPECT_EQ(set.status().sessions[0].announcements, 1u);
  EXPECT_EQ(set.status().sessions[1].announcements, 0u);
  // Released, the clock passes 400 s and the other two members announce.
  clock->release();
  ASSERT_TRUE(eventually([&] { return set.status().phase == "announced"; }));
  set.stop();
  const SapSetStatus s = set.status();
  EXPECT_EQ(s.phase, "disabled");
  const auto sent = link_a->sent_copy();
  std::size_t deletions = 0;
  // Every member announced, so stop sends one deletion per member, all on link A.
  for (const auto& d : sent) deletions += d[0] == 0x24 ? 1 : 0;
  EXPECT_EQ(deletions, 3u);
  for (const auto& m : s.sessions) {
    EXPECT_GE(m.announcements, 1u);
    EXPECT_EQ(m.deletion, "best_effort_sent");
  }
  // Distinct identities, each deletion matching its announcement.
  std::set<int> hashes;
  // Bytes 2 and 3 form the 16-bit hash; announcements and deletions together show three values,
  // one per member.
  for (const auto& d : sent) hashes.insert(d[2] << 8 | d[3]);
  EXPECT_EQ(hashes.size(), 3u);
}

TEST_F(SetFixture, EachSendIsCountedEvenWhenALaterMemberFails) {
  link_a->fail_from_send = 1;  // the first member's send goes out, the second's fails
  auto started = start(plan(2, false));
  ASSERT_TRUE(started.ok());
  auto& set = **started;
  // The failed send ends the whole set without any stop call.
  ASSERT_TRUE(eventually([&] { return !set.status().enabled; }));
  const SapSetStatus s = set.status();
  EXPECT_EQ(s.phase, "error");
  EXPECT_EQ(s.error, "SAP datagram submission failed: Network is down (os error 100)");
  ASSERT_EQ(s.sessions.size(), 2u);
  EXPECT_EQ(s.sessions[0].announcements, 1u);
  EXPECT_EQ(s.sessions[0].phase, "error");
  EXPECT_EQ(s.sessions[0].deletion, "best_effort_failed");  // the link refuses every later send
  EXPECT_EQ(s.sessions[1].announcements, 0u);
  // Member 1 never got an announcement out, so no deletion is owed.
  EXPECT_EQ(s.sessions[1].deletion, "not_needed");
  EXPECT_EQ(s.sessions[1].phase, "error");
  set.stop();
}

TEST_F(SetFixture, CollisionOnOneInterfaceStopsTheWholeSet) {
  auto started = start(plan(2, true));
  ASSERT_TRUE(started.ok());
  auto& set = **started;
  ASSERT_TRUE(eventually([&] { return set.status().phase == "announced"; }));
  auto foreign = link_b->sent_copy().front();
  // One extra payload byte: the hash and origin of a member on B with a different message, which
  // counts as a collision.
  foreign.push_back('!');
  link_b->push(foreign);
  // The collision is heard only on link B, yet both links end with a deletion.
  ASSERT_TRUE(eventually([&] { return !set.status().enabled; }));
  const SapSetStatus s = set.status();
  EXPECT_EQ(s.phase, "error");
  EXPECT_EQ(s.error, "SAP origin/hash collision; entire configured set stopped");
  for (const auto& m : s.sessions) {
    EXPECT_EQ(m.phase, "error");
    EXPECT_EQ(m.deletion, "best_effort_sent");
  }
  EXPECT_EQ(link_a->sent_copy().back()[0], 0x24);
  EXPECT_EQ(link_b->sent_copy().back()[0], 0x24);
}

TEST_F(SetFixture, StartRefusals) {
  // An interface the opener does not know.
  std::vector<SapPlanSource> sources;
  auto s = SdpSession::create(sap_profile("os-name:gone|link:none"));
  ASSERT_TRUE(s.ok());
  sources.push_back({std::nullopt, &*s, 0});
  auto p = SapSetPlan::from_sources("editor", sources);
  ASSERT_TRUE(p.ok());
  auto r = start(std::move(*p));
  ASSERT_FALSE(r.ok());
  // The opener has no link for this interface, so start fails with its error.
  EXPECT_EQ(r.error(), "Selected SAP interface/address changed; refresh and reselect");
  // Identities run out part way.
  while (identities.take()) {
  }
  // identities has been drained, so no hash is left for the two members.
  auto r2 = start(plan(2, false));
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "SAP message identity capacity exhausted; restart the app");
}

TEST(SapSetStatusJson, KeysInAscendingOrder) {
  SapSetStatus s;
  s.scope = "editor";
  s.sessions.push_back({});
  const std::string text = to_value(s).dump();
  EXPECT_EQ(text.substr(0, text.find("\"notice\"")),
            "{\"capacity\":16,\"enabled\":false,\"error\":null,\"interface_capacity\":4,\"interfaces\":0,");
  EXPECT_NE(text.find("\"phase\":\"disabled\",\"scope\":\"editor\",\"sessions\":[{\"announcements\":0,\"deletion\":"
                      "\"not_needed\",\"interface_id\":\"\",\"item_id\":null,\"leg\":0,\"next_announcement_unix_ms\":"
                      "null,\"observed_sessions\":0,\"phase\":\"pending\",\"session_id\":\"\",\"session_name\":\"\","
                      "\"session_version\":\"\",\"source_ipv4\":\"0.0.0.0\"}]}"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tonvik
