/*
 * Tests the pool admission gate, PoolOptions::validate and pool::validate_pool, and the order in
 * which it reports a failure. That order is worker counts, workload shape, item ids and kinds,
 * each item's own profile checks, and then conflicts between items. Reservation totals against
 * ReservationBounds come last. pool::reserve_item is also tested on its own, covering its packet,
 * bandwidth and queue arithmetic and where its running totals overflow. The PoolOptions JSON form
 * is checked as well.
 */
#include "core/pool/pool_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/workload/workload.h"

namespace tonvik {
namespace {

// Leg B sits on port + 1, but validation treats it as disabled unless a test enables it. Fault
// windows are cleared.
Profile media(std::uint32_t ssrc, std::uint16_t port) {
  Profile p = Profile::default_profile();
  p.duration_ms = 1000;
  p.ssrc = ssrc;
  p.legs[0].port = port;
  p.legs[1].port = static_cast<std::uint16_t>(port + 1);
  for (Leg& leg : p.legs) leg.fault_start_ms = leg.fault_end_ms = 0;
  return p;
}

WorkItem media_item(std::string id, std::uint32_t ssrc, std::uint16_t port) {
  return WorkItem{std::move(id), 0, Test::media(media(ssrc, port))};
}

// A PTP replay item, which a pool rejects once its id has passed.
WorkItem ptp_item(std::string id) {
  Test::PtpReplay r;
  r.interface = InterfaceSelection::default_selection();
  r.domain = 127;
  r.scenario = "sync-gap";
  r.duration_ms = 1000;
  r.test_mode = "isolated-offline-replay";
  return WorkItem{std::move(id), 0, Test::ptp_replay(r)};
}

// Item i gets ssrc 1000 + i and ports 20000 + 2i and 20001 + 2i, so no two items share an ssrc or
// a destination.
Workload pool_of(std::size_t n) {
  Workload w;
  w.name = "pool";
  w.mode = "concurrent";
  for (std::size_t i = 0; i < n; ++i) {
    w.items.push_back(media_item("item-" + std::to_string(i), static_cast<std::uint32_t>(1000 + i),
                                 static_cast<std::uint16_t>(20000 + 2 * i)));
  }
  return w;
}

// An empty string stands for success.
std::string message(const PoolOptions& o, const Workload& w) {
  const Status s = o.validate(w);
  return s ? "" : s.error();
}

// Fields are verify_output, workers and analysis_workers, in the order the JSON test shows: no
// verification, 4 workers and 0 analysis workers.
const PoolOptions kPlain{false, 4, 0};

TEST(PoolOptionsTest, WorkerCountsComeFirst) {
  Workload empty;  // even an empty workload answers the worker message
  // Rejected: 0 or 5 workers, verification with 0 or 5 analysis workers, and analysis workers
  // without verification. The two accepted calls below bound the valid range at 1 to 4.
  const PoolOptions bad[] = {{false, 0, 0}, {false, 5, 0}, {true, 4, 0}, {true, 4, 5}, {false, 4, 1}};
  for (const PoolOptions& o : bad) EXPECT_EQ(message(o, empty), pool::kWorkersMessage);
  EXPECT_EQ(message({true, 1, 4}, pool_of(1)), "");
  EXPECT_EQ(message({false, 1, 0}, pool_of(1)), "");
}

TEST(PoolOptionsTest, WorkloadShape) {
  struct Case {
    const char* what;
    Workload w;
  };
  Workload long_name = pool_of(1);
  long_name.name = std::string(129, 'n');
  Workload manual = pool_of(1);
  manual.mode = "manual";
  Workload capital = pool_of(1);
  capital.mode = "Concurrent";
  // A name may have at most 128 bytes. The mode must be exactly "concurrent", case included. An
  // item count of 0 or 513 fails.
  const std::vector<Case> cases = {
      {"129-byte name", long_name}, {"manual", manual}, {"Concurrent", capital},
      {"no items", pool_of(0)},     {"513 items", pool_of(513)},
  };
  for (const Case& c : cases) EXPECT_EQ(message(kPlain, c.w), pool::kShapeMessage) << c.what;
  Workload name128 = pool_of(1);
  name128.name = std::string(128, 'n');
  EXPECT_EQ(message(kPlain, name128), "");
}

TEST(PoolOptionsTest, IdentitiesAndKinds) {
  struct Case {
    const char* what;
    std::function<void(Workload&)> change;
    std::string expected;
  };
  // Ids must have 1 to 64 bytes, be unique and start at 0 ms. A PTP item with an empty id reports
  // the identity message, so ids are checked before kinds.
  const std::vector<Case> cases = {
      {"empty id", [](Workload& w) { w.items[1].id = ""; }, pool::kIdentityMessage},
      {"65-byte id", [](Workload& w) { w.items[1].id = std::string(65, 'i'); }, pool::kIdentityMessage},
      {"64-byte id", [](Workload& w) { w.items[1].id = std::string(64, 'i'); }, ""},
      {"duplicate id", [](Workload& w) { w.items[1].id = w.items[0].id; }, pool::kIdentityMessage},
      {"start 1", [](Workload& w) { w.items[1].start_ms = 1; }, pool::kIdentityMessage},
      {"ptp item", [](Workload& w) { w.items[1] = ptp_item("ptp"); }, pool::kPtpMessage},
      {"ptp item with a bad id", [](Workload& w) { w.items[1] = ptp_item(""); }, pool::kIdentityMessage},
      {"no enabled leg",
       [](Workload& w) {
         // profile() gives a const view. The loop edits its own copy of the workload in place so
         // that validate sees the change.
         Profile& p = const_cast<Profile&>(*w.items[1].test.profile());
         p.legs[0].enabled = false;
         p.legs[1].enabled = false;
       },
       "Enable at least one leg"},
      {"same ssrc",
       [](Workload& w) { const_cast<Profile&>(*w.items[2].test.profile()).ssrc = w.items[0].test.profile()->ssrc; },
       pool::kConflictMessage},
      {"same destination on leg A",
       [](Workload& w) {
         const_cast<Profile&>(*w.items[2].test.profile()).legs[0].port = w.items[1].test.profile()->legs[0].port;
       },
       pool::kConflictMessage},
      {"duplicate only on a disabled leg",
       [](Workload& w) {
         Profile& p = const_cast<Profile&>(*w.items[2].test.profile());
         p.legs[1].port = w.items[1].test.profile()->legs[1].port;  // leg B is disabled in both
       },
       ""},
      {"conflict reported after the item's own checks",
       [](Workload& w) {
         Profile& p = const_cast<Profile&>(*w.items[2].test.profile());
         p.ssrc = w.items[0].test.profile()->ssrc;
         // 0 channels breaks the item's own profile, and that error must come before the ssrc
         // conflict.
         p.channels = 0;
       },
       "__profile__"},
  };
  for (const Case& c : cases) {
    Workload w = pool_of(3);
    c.change(w);
    std::string expected = c.expected;
    // The sentinel is swapped for the error the changed profile itself reports.
    if (expected == "__profile__") expected = w.items[2].test.profile()->validate().error();
    EXPECT_EQ(message(kPlain, w), expected) << c.what;
  }
}

TEST(PoolOptionsTest, BoundsOfTheLargestPools) {
  // 512 two-leg items at 6 frames offer exactly 16,384,000 packets/s.
  Workload fast = pool_of(512);
  for (WorkItem& item : fast.items) {
    Profile& p = const_cast<Profile&>(*item.test.profile());
    p.frames = 6;
    // Enabling leg B doubles each item's offered packets.
    p.legs[1].enabled = true;
  }
  EXPECT_EQ(message(kPlain, fast), "");

  // The largest profile, 512 times, stays within the queue bound.
  Workload large = pool_of(512);
  for (WorkItem& item : large.items) {
    Profile& p = const_cast<Profile&>(*item.test.profile());
    p.channels = 8;
    p.frames = 48;
    p.legs[1].enabled = true;
  }
  EXPECT_EQ(message(kPlain, large), "");
}

TEST(PoolOptionsTest, ItemReservation) {
  pool::ReservationTotals t;
  // L24, 2 channels, 48 frames, one leg: 2,000 offered packets/s of 300 bytes.
  ASSERT_TRUE(pool::reserve_item(t, {3, 1, 48, 2}, {}));
  EXPECT_EQ(t.packets_per_second, 2000u);
  EXPECT_EQ(t.bytes_per_second, 2000u * 300u);
  // A packet is 12 + 48 × 2 × 3 = 300 bytes, so the queue is 300 × 104 + 4,608 = 35,808 bytes.
  EXPECT_EQ(t.queue_bytes, 300u * 1u * (100u + 4u) + 48u * 2u * 48u);
  // 6 frames: ceil(4800 / 6) = 800 packets per leg; 7 frames rounds up.
  pool::ReservationTotals u;
  ASSERT_TRUE(pool::reserve_item(u, {2, 2, 7, 1}, {}));
  // 48000 / 7 is 6,857 in integer division, so the expected total is 2 × 6,857 × 2 = 27,428.
  EXPECT_EQ(u.packets_per_second, 2u * (48000u / 7u) * 2u);
  // A 7-frame mono L16 packet is 26 bytes, so the queue is 26 × 2 × 690 + 336 = 36,216 bytes.
  EXPECT_EQ(u.queue_bytes, (7u * 2u + 12u) * 2u * (686u + 4u) + 7u * 48u);
}

TEST(PoolOptionsTest, OverflowsAndBudgetsWithSmallBounds) {
  struct Case {
    const char* what;
    pool::ReservationTotals start;
    std::uint64_t word_max;
    std::string expected;
  };
  const pool::ItemShape item{3, 2, 48, 2};  // 4,000 pps of 300 bytes, queue 300*2*104 + 4608 = 67,008
  // The packets case also overflows bandwidth yet reports packets, so packets are checked first,
  // then bandwidth, then the queue. The sum cases start one above zero, so 4,000 + 1 exceeds a
  // 4,000 bound.
  const std::vector<Case> cases = {
      {"packets product", {}, 3'999, pool::kPpsOverflow},
      {"packets sum", {1, 0, 0}, 4'000, pool::kPpsOverflow},
      {"bandwidth product", {}, 1'199'999, pool::kBandwidthOverflow},
      {"bandwidth sum", {0, 1, 0}, 1'200'000, pool::kBandwidthOverflow},
      {"queue sum", {0, 0, 1'200'000 - 67'007}, 1'200'000, pool::kQueueOverflow},
      {"queue sum at the limit", {0, 0, 1'200'000 - 67'008}, 1'200'000, ""},
      {"everything fits", {}, 1'200'000, ""},
  };
  for (const Case& c : cases) {
    pool::ReservationTotals t = c.start;
    pool::ReservationBounds b;
    b.word_max = c.word_max;
    const Status s = pool::reserve_item(t, item, b);
    EXPECT_EQ(s ? "" : s.error(), c.expected) << c.what;
  }

  pool::ReservationBounds b;
  // Totals equal to the bounds pass, and one over fails. When load and queue are both over, the
  // offered-load message wins.
  EXPECT_TRUE(pool::check_totals({b.packets_per_second, b.bytes_per_second, b.queue_bytes}, b));
  EXPECT_EQ(pool::check_totals({b.packets_per_second + 1, 0, 0}, b).error(), pool::kOfferedLoadMessage);
  EXPECT_EQ(pool::check_totals({0, b.bytes_per_second + 1, 0}, b).error(), pool::kOfferedLoadMessage);
  EXPECT_EQ(pool::check_totals({0, 0, b.queue_bytes + 1}, b).error(), pool::kQueueBudgetMessage);
  EXPECT_EQ(pool::check_totals({b.packets_per_second + 1, 0, b.queue_bytes + 1}, b).error(),
            pool::kOfferedLoadMessage);

  // The budget messages through the whole gate, with bounds a small pool passes.
  Workload w = pool_of(2);
  std::vector<pool::ItemView> views;
  // validate_pool takes views of id, start and profile instead of a Workload.
  for (const WorkItem& i : w.items) views.push_back({i.id, i.start_ms, i.test.profile()});
  pool::ReservationBounds tight;
  tight.packets_per_second = 3'999;  // two one-leg items at 48 frames offer 4,000
  EXPECT_EQ(pool::validate_pool(kPlain, w.name, w.mode, views, tight).error(), pool::kOfferedLoadMessage);
  tight = {};
  tight.queue_bytes = 1;
  EXPECT_EQ(pool::validate_pool(kPlain, w.name, w.mode, views, tight).error(), pool::kQueueBudgetMessage);
  tight = {};
  // Each one-leg item offers 2,000 × 300 = 600,000 bytes/s, which fits alone, but the running
  // total of 1,200,000 does not.
  tight.word_max = 1'000'000;  // the second item's bandwidth overflows the running total
  EXPECT_EQ(pool::validate_pool(kPlain, w.name, w.mode, views, tight).error(), pool::kBandwidthOverflow);
}

TEST(PoolOptionsTest, DirectJson) {
  // Keys follow the order of the three constructor arguments.
  EXPECT_EQ(json::to_text(PoolOptions{true, 2, 3}), R"({"verify_output":true,"workers":2,"analysis_workers":3})");
}

}  // namespace
}  // namespace tonvik
