/*
 * Checks the SAP listener. observe records heard announcements in a SeenTable keyed by hash and
 * origin, or by the whole datagram when the hash is 0, and ignores deletions, other versions and
 * malformed headers. expire_seen drops entries older than their timeout. listen_pass drains a fake
 * link through a receive buffer: it skips the run's own announcements, stops on a hash/origin
 * collision, on a 64-datagram budget or on a receive error, and expires stale entries. The
 * fixture's clock lambda lets tests move time between passes.
 */
#include "core/sap/listener.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/core/sap/sap_fakes.h"

namespace tonvik::sap {
namespace {

using testing::FakeIo;
using testing::FakeLink;
using namespace std::chrono_literals;

// Every time in these tests is an offset from this instant.
const Instant kT0 = Instant(10'000s);

// A heard datagram: flags, hash, IPv4 origin, "application/sdp\0" and a payload.
std::vector<std::uint8_t> heard(std::uint16_t hash, Ipv4 origin, const std::string& payload = "v=0\r\n",
                                std::uint8_t flags = 0x20) {
  // Authentication length 0, then the hash, high byte first.
  std::vector<std::uint8_t> d = {flags, 0, static_cast<std::uint8_t>(hash >> 8), static_cast<std::uint8_t>(hash)};
  for (const std::uint8_t b : origin) d.push_back(b);
  for (const char c : std::string("application/sdp") + '\0' + payload) d.push_back(static_cast<std::uint8_t>(c));
  return d;
}

TEST(SapObserve, WhatIsCountedAndWhatIsIgnored) {
  const Ipv4 other{10, 9, 9, 9};
  auto v6 = heard(7, other);
  // 0x30 sets the address-type bit, so the origin grows to 16 bytes. The 12 extra bytes go after
  // the four already at bytes 4 to 7.
  v6[0] = 0x30;  // IPv6 origin: 16 bytes
  v6.insert(v6.begin() + 8, 12, 0x11);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    bool counted;
  } cases[] = {
      {"announcement", heard(7, other), true},
      {"ipv6 origin", v6, true},
      {"reserved, encryption and compression bits ignored", heard(7, other, "x", 0x2B), true},
      {"deletion", heard(7, other, "o=x\r\n", 0x24), false},
      {"version 2", heard(7, other, "v=0", 0x40), false},
      {"version 0", heard(7, other, "v=0", 0x00), false},
      {"all-zero origin", heard(7, {0, 0, 0, 0}), false},
      {"seven bytes", std::vector<std::uint8_t>{0x20, 0, 0, 7, 10, 9, 9}, false},
      {"header only: origin + 4 not below the length", std::vector<std::uint8_t>{0x20, 0, 0, 7, 10, 9, 9, 9}, false},
      {"authentication longer than the datagram", [&] {
         auto d = heard(7, other);
         // Authentication length 10 is read in 32-bit words, so 40 bytes after the 8-byte header
         // overrun this 29-byte datagram.
         d[1] = 10;
         return d;
       }(), false},
  };
  for (const Case& c : cases) {
    SeenTable table;
    // Ignored datagrams still return ok. session_count is one above the entry count here, so with
    // no entries it reads 1.
    ASSERT_TRUE(observe(table, c.datagram, kT0).ok()) << c.name;
    EXPECT_EQ(table.entries.size(), c.counted ? 1u : 0u) << c.name;
    EXPECT_EQ(table.session_count(), c.counted ? 2u : 1u) << c.name;
  }
}

TEST(SapObserve, KeysAreHashOriginAndHashZeroPayload) {
  SeenTable table;
  const Ipv4 a{10, 0, 0, 1}, b{10, 0, 0, 2};
  ASSERT_TRUE(observe(table, heard(5, a, "one"), kT0).ok());
  ASSERT_TRUE(observe(table, heard(5, a, "two"), kT0 + 1s).ok());  // same key: payload ignored when hash != 0
  EXPECT_EQ(table.entries.size(), 1u);
  EXPECT_EQ(table.entries[0].last_heard, kT0 + 1s);
  // A nonzero hash stores no copy of the datagram.
  EXPECT_TRUE(table.entries[0].copy.empty());
  ASSERT_TRUE(observe(table, heard(5, b, "one"), kT0).ok());
  ASSERT_TRUE(observe(table, heard(6, a, "one"), kT0).ok());
  EXPECT_EQ(table.entries.size(), 3u);
  // Hash 0: the whole datagram names the session.
  ASSERT_TRUE(observe(table, heard(0, a, "one"), kT0).ok());
  ASSERT_TRUE(observe(table, heard(0, a, "two"), kT0).ok());
  ASSERT_TRUE(observe(table, heard(0, a, "one"), kT0 + 2s).ok());
  ASSERT_TRUE(observe(table, heard(0, a, "onf"), kT0).ok());  // same length, one byte differs
  EXPECT_EQ(table.entries.size(), 6u);
  // entries[3] is the first hash-0 entry, refreshed by its identical repeat at kT0 + 2s.
  EXPECT_EQ(table.entries[3].copy, heard(0, a, "one"));
  EXPECT_EQ(table.entries[3].last_heard, kT0 + 2s);
}

TEST(SapObserve, The257thSessionIsRefused) {
  SeenTable table;
  for (std::uint16_t h = 1; h <= 256; ++h) ASSERT_TRUE(observe(table, heard(h, {10, 0, 0, 1}), kT0).ok());
  // A known session is still refreshed at capacity.
  EXPECT_TRUE(observe(table, heard(200, {10, 0, 0, 1}), kT0 + 1s).ok());
  // A new key at capacity is refused and leaves the table unchanged.
  auto refused = observe(table, heard(257, {10, 0, 0, 1}), kT0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "SAP listener session capacity exceeded; advertising stopped");
  EXPECT_EQ(table.entries.size(), 256u);
}

TEST(SapObserve, ExpiryAfterTimeoutNotAtIt) {
  SeenTable table;
  ASSERT_TRUE(observe(table, heard(1, {10, 0, 0, 1}), kT0).ok());
  ASSERT_TRUE(observe(table, heard(2, {10, 0, 0, 1}), kT0 + 100s).ok());
  EXPECT_EQ(table.entries[0].timeout, 3600s);  // 10 × 300 s is below the floor
  // An entry survives while its age equals the timeout. Only one nanosecond more removes hash 1.
  expire_seen(table, kT0 + 3600s);
  EXPECT_EQ(table.entries.size(), 2u);
  expire_seen(table, kT0 + 3600s + 1ns);
  ASSERT_EQ(table.entries.size(), 1u);
  EXPECT_EQ(table.entries[0].hash, 2);
  // Heard again: refreshed.
  ASSERT_TRUE(observe(table, heard(2, {10, 0, 0, 1}), kT0 + 3000s).ok());
  // Hash 2, last heard at kT0 + 3000s, is 701 s old here, under its 3600 s timeout.
  expire_seen(table, kT0 + 3700s + 1s);
  EXPECT_EQ(table.entries.size(), 1u);
}

TEST(SapObserve, TimeoutGrowsWithTheSessionCount) {
  SeenTable table;
  table.own_sessions = 200;
  // 8 header bytes, 16 for the type and 999 payload bytes make a 1023-byte datagram.
  ASSERT_TRUE(observe(table, heard(1, {10, 0, 0, 1}, std::string(999, 'x')), kT0).ok());
  // 10 × interval(200, 1023) = 4204 s.
  EXPECT_EQ(table.entries[0].timeout, 4204s);
}

struct PassFixture : ::testing::Test {
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  FakeIo io{link};
  SeenTable table;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReceiveBufferBytes);
  Datagram mine = heard(0x1234, {10, 0, 0, 1}, "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\n");
  std::vector<const Datagram*> own{&mine};
  Instant clock = kT0;

  Status pass(const ListenerTexts& texts = kLegTexts) {
    // The lambda reads clock at call time, so tests advance time by changing the field.
    return listen_pass(io, table, own, buffer, [this] { return clock; }, texts);
  }
};

TEST_F(PassFixture, OwnAnnouncementIsNeitherCountedNorACollision) {
  link->push(mine);
  link->push(mine);
  // Both copies match mine and are dropped, so only the own session is counted.
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(table.session_count(), 1u);
}

TEST_F(PassFixture, SameHashAndOriginWithOtherBytesIsACollision) {
  for (const auto& [texts, message] :
       {std::pair{kLegTexts, "SAP origin/hash collision; advertising stopped"},
        std::pair{kSetTexts, "SAP origin/hash collision; entire configured set stopped"}}) {
    auto other = mine;
    // Appending a byte keeps hash and origin but changes the content.
    other.push_back('x');
    link->push(other);
    auto s = pass(texts);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), message);
  }
  // A deletion of the same identity is no collision (and not counted).
  auto deletion = mine;
  deletion[0] = 0x24;
  link->push(deletion);
  EXPECT_TRUE(pass().ok());
  EXPECT_EQ(table.session_count(), 1u);
  // Reserved bits do not hide a collision.
  auto flagged = mine;
  flagged[0] = 0x28;
  link->push(flagged);
  EXPECT_FALSE(pass().ok());
}

TEST_F(PassFixture, BudgetOf64PerPass) {
  // 63 new sessions fit in one pass, and with the own session the count is 64.
  for (int i = 0; i < 63; ++i) link->push(heard(static_cast<std::uint16_t>(i + 1), {10, 0, 0, 2}));
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(table.session_count(), 64u);
  // Ignored datagrams (deletions) count too.
  for (int i = 0; i < 64; ++i) link->push(heard(9, {10, 0, 0, 2}, "o=\r\n", 0x24));
  for (const auto& [texts, message] :
       {std::pair{kLegTexts, "SAP listener receive budget exceeded; advertising stopped"},
        std::pair{kSetTexts, "SAP per-NIC receive budget exceeded; entire configured set stopped"}}) {
    // The first round has 128 datagrams queued, and the second, after clearing, has 64. Both fail,
    // so 64 datagrams in one pass exceed the budget while 63 do not.
    for (int i = 0; i < 64; ++i) link->push(heard(9, {10, 0, 0, 2}, "o=\r\n", 0x24));
    auto s = pass(texts);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), message);
    link->incoming.clear();
  }
}

TEST_F(PassFixture, InterruptedReceiveIsRetriedOtherErrorsStop) {
  // Two EINTR results are retried, and the queued datagram is still counted.
  link->receive_errors = {EINTR, EINTR};
  link->push(heard(3, {10, 0, 0, 2}));
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(table.session_count(), 2u);
  link->receive_errors = {ENETDOWN};
  auto s = pass();
  ASSERT_FALSE(s.ok());
  // Other errors fail the pass with the system's message and errno.
  EXPECT_EQ(s.error(), "SAP listener failed: Network is down (os error 100)");
}

TEST_F(PassFixture, PassExpiresStaleEntries) {
  link->push(heard(3, {10, 0, 0, 2}));
  ASSERT_TRUE(pass().ok());
  // The entry heard at kT0 is now past the 3600 s floor, and the pass expires it even with nothing
  // received.
  clock += 3601s;
  ASSERT_TRUE(pass().ok());
  EXPECT_EQ(table.session_count(), 1u);
}

}  // namespace
}  // namespace tonvik::sap
