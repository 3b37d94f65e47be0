/*
 * Drives SapAdvertiser::start_with on a background owner through fake seams: a FakeClock whose
 * waits jump by their whole length, one FakeLink on kIfaceA that records sent datagrams and feeds
 * received ones, and a fixed or scripted random draw. Each test starts an owner, polls its status
 * with eventually until the worker thread reaches the wanted state, then calls stop and checks the
 * status fields and the bytes on the link. Byte 0 of a datagram tells announcement (0x20) from
 * deletion (0x24), bytes 2 and 3 carry the message hash and bytes 4 to 7 the origin address. The
 * last test pins the JSON form of SapStatus.
 */
#include "core/sap/sap_advertiser.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/sap/datagram.h"
#include "tests/core/sap/sap_fakes.h"
#include "tests/core/sap/sap_profile.h"

namespace tonvik {
namespace {

using namespace std::chrono_literals;
using sap::testing::eventually;
using sap::testing::FakeClock;
using sap::testing::FakeLink;
using sap::testing::kIfaceA;
using sap::testing::sap_profile;

// Each test gets fresh fakes; the clock and link are shared pointers because the owner's seams and
// its FakeIo keep their own copies of them.
struct AdvertiserFixture : ::testing::Test {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  // Every owner started from this fixture takes its message identity from here;
  // AnnouncesWhenDueAndWithdrawsOnStop reads the result back from bytes 2 and 3 of the datagram.
  sap::IdentitySpace identities{[] { return 41u; }};  // first hash 42
  // Counts calls of the owner's change callback; atomic because the owner's thread increments it
  // while the test thread reads it.
  std::atomic<int> notified{0};

  SdpSession session() {
    auto s = SdpSession::create(sap_profile());
    EXPECT_TRUE(s.ok());
    return std::move(*s);
  }

  // `random` is the value every draw returns: 0 puts the first announcement 200 s after start,
  // 0xFFFFFFFF at 400 s. The seams read the `link` member at call time, so a test that replaces
  // `link` first gets an owner on the new link.
  Result<std::unique_ptr<SapAdvertiser>> start(std::uint32_t random = 0) {
    return SapAdvertiser::start_with(session(), 0, [this] { ++notified; },
                                     sap::testing::fake_seams(clock, {{kIfaceA, link}}, identities, random));
  }
};

TEST_F(AdvertiserFixture, StartsPendingAndStopsWithoutDeletionBeforeTheFirstAnnouncement) {
  auto started = start();
  ASSERT_TRUE(started.ok()) << started.error();
  auto& owner = **started;
  SapStatus s = owner.status();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.phase, "pending");
  EXPECT_EQ(s.scope, "single_editor_leg");
  EXPECT_EQ(s.capacity, 1);
  EXPECT_EQ(s.interface_id, kIfaceA);
  EXPECT_EQ(s.source_ipv4, (Ipv4{10, 77, 0, 1}));
  EXPECT_EQ(s.session_version, "1");
  // The owner's own session counts as one before anything is heard.
  EXPECT_EQ(s.observed_sessions, 1u);
  // Due 200 s after start with the smallest random value.
  EXPECT_EQ(s.next_announcement_unix_ms, 1'700'000'200'000u);
  EXPECT_EQ(s.deletion, "not_needed");
  // Stopped before the first due time, so nothing was announced and no deletion is owed.
  owner.stop();
  s = owner.status();
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.phase, "disabled");
  EXPECT_EQ(s.deletion, "not_needed");
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.next_announcement_unix_ms, std::nullopt);
  EXPECT_TRUE(link->sent_copy().empty());
  owner.stop();  // repeatable
}

TEST_F(AdvertiserFixture, AnnouncesWhenDueAndWithdrawsOnStop) {
  auto started = start();
  ASSERT_TRUE(started.ok());
  auto& owner = **started;
  ASSERT_TRUE(eventually([&] { return owner.status().announcements >= 2; }));
  owner.stop();
  const auto sent = link->sent_copy();
  // At least two announcements plus the deletion sent by stop.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0][0], 0x20);
  EXPECT_EQ(sent[0][2], 0);
  EXPECT_EQ(sent[0][3], 42);
  EXPECT_EQ(sent[1], sent[0]);  // unchanged for the session's life
  const auto& deletion = sent.back();
  EXPECT_EQ(deletion[0], 0x24);
  // Byte 0 differs by the 0x04 bit (0x20 versus 0x24), while the hash in bytes 2 and 3 and the
  // origin in bytes 4 to 7 are copied from the announcement.
  EXPECT_TRUE(std::equal(deletion.begin() + 2, deletion.begin() + 8, sent[0].begin() + 2));
  // The payload starts at 24: the 8-byte header plus the 16 bytes of application/sdp and its
  // terminating zero (15 + 1); the deletion payload opens with the SDP origin line and ends in
  // CRLF.
  const std::string tail(deletion.begin() + 24, deletion.end());
  EXPECT_EQ(tail.substr(0, 4), "o=- ");
  EXPECT_EQ(tail.substr(tail.size() - 2), "\r\n");
  const SapStatus s = owner.status();
  EXPECT_EQ(s.phase, "disabled");
  EXPECT_EQ(s.deletion, "best_effort_sent");
  // Only the last datagram is the deletion, so every other one is a counted announcement.
  EXPECT_EQ(s.announcements, sent.size() - 1);
  EXPECT_GT(notified.load(), 1);
}

TEST_F(AdvertiserFixture, APostponementMovesTheDueTimeButCountsNothing) {
  auto seams = sap::testing::fake_seams(clock, {{kIfaceA, link}}, identities);
  // Shared and atomic because the random lambda is copied into the seams and called on the owner's
  // thread.
  auto draws = std::make_shared<std::atomic<int>>(0);
  // 200 s at start; at that time the new draw says 400 s: postponed.
  seams.random = [draws] { return (*draws)++ == 0 ? 0u : 0xFFFFFFFFu; };
  // Waits stop the clock at 300 s after start, between the two due times, so the postponed state
  // can be seen before any send.
  clock->hold_at(300s);
  auto started = SapAdvertiser::start_with(session(), 0, [this] { ++notified; }, seams);
  ASSERT_TRUE(started.ok());
  auto& owner = **started;
  // 1'700'000'400'000 is 400 s past the fake clock's start, which the seams map to unix ms
  // 1'700'000'000'000.
  ASSERT_TRUE(eventually([&] { return owner.status().next_announcement_unix_ms == 1'700'000'400'000u; }));
  EXPECT_EQ(owner.status().announcements, 0u);
  EXPECT_EQ(owner.status().phase, "pending");
  EXPECT_TRUE(link->sent_copy().empty());
  clock->release();
  // Once released, the clock reaches 400 s and the first send is counted as announcement 1.
  ASSERT_TRUE(eventually([&] { return owner.status().announcements == 1; }));
  owner.stop();
}

TEST_F(AdvertiserFixture, InterfaceDownBeforeStopMeansNoDeletion) {
  auto started = start();
  ASSERT_TRUE(started.ok());
  auto& owner = **started;
  ASSERT_TRUE(eventually([&] { return owner.status().announcements >= 1; }));
  {
    // FakeIo reads revalidate_error under this mutex on the owner's thread, so it is written under
    // the same lock.
    std::lock_guard lock(link->mutex);
    link->revalidate_error = "SAP requires the selected current, up, supported physical IPv4 interface";
  }
  owner.stop();
  const SapStatus s = owner.status();
  // Either the loop met the failed check first (error) or the stop came first.
  EXPECT_EQ(s.deletion, "best_effort_failed");
  // No deletion went out: every recorded datagram is an announcement.
  for (const auto& d : link->sent_copy()) EXPECT_EQ(d[0], 0x20);
}

TEST_F(AdvertiserFixture, FailuresEndTheOwnerWithTheirMessage) {
  // Each case ends the owner on its own, without stop. A deletion is owed only once something was
  // announced: fail_from_send = 1 lets the first announcement through and refuses every send after
  // it, so the deletion attempt fails too, while a failure before the first send leaves it
  // not_needed.
  struct Case {
    const char* name;
    std::function<void(FakeLink&)> arrange;
    bool announced_first;
    std::string message;
    std::string deletion;
  } cases[] = {
      {"send fails", [](FakeLink& l) { l.fail_from_send = 0; }, false,
       "SAP datagram submission failed: Network is down (os error 100)", "not_needed"},
      {"interface gone", [](FakeLink& l) { l.revalidate_error = "Selected SAP interface/address changed; refresh and reselect"; },
       false, "Selected SAP interface/address changed; refresh and reselect", "not_needed"},
      {"second send fails", [](FakeLink& l) { l.fail_from_send = 1; }, true,
       "SAP datagram submission failed: Network is down (os error 100)", "best_effort_failed"},
  };
  for (const Case& c : cases) {
    // A fresh link per case; start() reads the member at call time, so this owner's seams get this
    // link and datagrams from an earlier case are not counted.
    link = std::make_shared<FakeLink>();
    c.arrange(*link);
    auto started = start();
    ASSERT_TRUE(started.ok()) << c.name;
    auto& owner = **started;
    ASSERT_TRUE(eventually([&] { return !owner.status().enabled; })) << c.name;
    const SapStatus s = owner.status();
    EXPECT_EQ(s.phase, "error") << c.name;
    EXPECT_EQ(s.error, c.message) << c.name;
    EXPECT_EQ(s.deletion, c.deletion) << c.name;
    EXPECT_EQ(s.announcements, c.announced_first ? 1u : 0u) << c.name;
    owner.stop();
  }
}

TEST_F(AdvertiserFixture, CollisionAfterAnnouncingSendsTheDeletion) {
  auto started = start();
  ASSERT_TRUE(started.ok());
  auto& owner = **started;
  ASSERT_TRUE(eventually([&] { return owner.status().announcements >= 1; }));
  auto foreign = link->sent_copy().front();
  foreign.back() ^= 1;  // same hash and origin, other payload
  // Fed as if heard from the network: the owner's receive pass sees its own hash and origin with a
  // different payload, treats it as a collision, stops and sends the deletion.
  link->push(foreign);
  ASSERT_TRUE(eventually([&] { return !owner.status().enabled; }));
  const SapStatus s = owner.status();
  EXPECT_EQ(s.phase, "error");
  EXPECT_EQ(s.error, "SAP origin/hash collision; advertising stopped");
  EXPECT_EQ(s.deletion, "best_effort_sent");
  EXPECT_EQ(link->sent_copy().back()[0], 0x24);
}

TEST_F(AdvertiserFixture, HeardSessionsAreCountedAndTheirOwnLoopbackIsNot) {
  // Every draw returns the largest value, putting the first announcement at 400 s.
  auto started = start(0xFFFFFFFFu);
  ASSERT_TRUE(started.ok());
  auto& owner = **started;
  std::vector<std::uint8_t> other = {0x20, 0, 0, 9, 10, 77, 0, 2};
  for (char c : std::string("application/sdp") + '\0' + "v=0\r\n") other.push_back(static_cast<std::uint8_t>(c));
  link->push(other);
  // One for the owner's own session plus the one just heard.
  ASSERT_TRUE(eventually([&] { return owner.status().observed_sessions == 2; }));
  EXPECT_EQ(owner.status().phase, "pending");
  owner.stop();
}

TEST_F(AdvertiserFixture, StartRefusals) {
  // Not eligible.
  Profile p = sap_profile();
  p.legs[0].destination_ip = "239.1.1.1";
  auto s1 = SdpSession::create(p);
  ASSERT_TRUE(s1.ok());
  auto seams = sap::testing::fake_seams(clock, {{kIfaceA, link}}, identities);
  auto r1 = SapAdvertiser::start_with(*s1, 0, {}, seams);
  ASSERT_FALSE(r1.ok());
  EXPECT_NE(r1.error().find("local-scope"), std::string::npos);
  // Interface unknown to the opener.
  auto r2 = SapAdvertiser::start_with(*SdpSession::create(sap_profile("os-name:nope|link:none")), 0, {}, seams);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "Selected SAP interface/address changed; refresh and reselect");
  // Identities exhausted.
  sap::IdentitySpace spent([] { return 0u; });
  // take() is called until it returns nothing, leaving no identity for the next start.
  while (spent.take()) {
  }
  auto r3 = SapAdvertiser::start_with(session(), 0, {}, sap::testing::fake_seams(clock, {{kIfaceA, link}}, spent));
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error(), "SAP message identity capacity exhausted; restart the app");
}

// Only the interface fields are set: keys come out sorted, unset optionals as null, the address in
// dotted form, and the defaults show capacity 1, phase pending and one observed session.
TEST(SapStatusJson, KeysInAscendingOrderAbsentAsNull) {
  SapStatus s;
  s.interface_id = "x";
  s.source_ipv4 = {10, 0, 0, 1};
  EXPECT_EQ(to_value(s).dump(),
            "{\"announcements\":0,\"capacity\":1,\"deletion\":\"not_needed\",\"enabled\":false,\"error\":null,"
            "\"interface_id\":\"x\",\"leg\":0,\"next_announcement_unix_ms\":null,\"notice\":\"One selected editor "
            "leg only; workload discovery is not implemented. Configured transport advertisement only, not "
            "reception or playback. First SAP announcement waits 200\u2013400 seconds at baseline; congestion can "
            "extend it. Unauthenticated deletion is best effort and may be ignored.\",\"observed_sessions\":1,"
            "\"phase\":\"pending\",\"scope\":\"single_editor_leg\",\"session_id\":\"\",\"session_version\":\"\","
            "\"source_ipv4\":\"10.0.0.1\"}");
}

}  // namespace
}  // namespace tonvik
