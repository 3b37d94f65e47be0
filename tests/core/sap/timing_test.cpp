/*
 * Checks the SAP timing helpers and the 16-bit message identity space against exact values. The
 * announcement interval has a 300 s floor and otherwise grows with the count and the size. Jitter
 * scales an interval between two thirds and four thirds by a 32-bit random value, and the initial
 * schedule combines the interval and the jitter. An identity space hands out each non-zero value
 * once, counting up from a seed-derived start and wrapping, then refuses; the process-wide space
 * is tested only in a child process.
 */
#include "core/sap/timing.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/sap/message_identity.h"

namespace tonvik::sap {
namespace {

using namespace std::chrono_literals;

// Durations compare in nanoseconds, as Duration(300'586'000'000) equals 300.586 s; 200 packets of
// size 1023 give 200 × 8 × 1051 / 4000 = 420.4 s, above the floor.
TEST(SapTiming, IntervalFloorAndGrowth) {
  struct Case {
    std::uint64_t n, size;
    Duration expected;
  } cases[] = {
      {0, 200, 300s},
      {1, 200, 300s},
      {200, 1023, 420400ms},
      {142, 1023, 300s},                       // 142 × 8 × 1051 / 4000 = 298.5 s: the floor holds
      {143, 1023, Duration(300'586'000'000)},  // 143 × 8 × 1051 / 4000 = 300.586 s
  };
  for (const Case& c : cases) EXPECT_EQ(announcement_interval(c.n, c.size), c.expected) << c.n << " " << c.size;
}

TEST(SapTiming, JitterSpansTwoThirdsToFourThirds) {
  // A random value of 0 gives two thirds and the largest value gives four thirds, so 300 s maps to
  // 200 s and 400 s; 420.4 s × 2/3 = 280.2666… s, rounded to the nearest nanosecond.
  EXPECT_EQ(jittered(300s, 0), 200s);
  EXPECT_EQ(jittered(300s, 0xFFFFFFFFu), 400s);
  const Duration middle = jittered(300s, 0x80000000u);
  EXPECT_GT(middle, 299s);
  EXPECT_LT(middle, 301s);
  EXPECT_EQ(jittered(420400ms, 0), Duration(280'266'666'667));
}

TEST(SapTiming, InitialScheduleStartsNowAndIsDueLater) {
  const Instant now = Instant(1000s);
  // One announcement of size 300 stays at the 300 s floor, and a random value of 0 jitters it to
  // 200 s after now.
  const Schedule s = initial_schedule(now, 1, 300, 0);
  EXPECT_EQ(s.last_sent, now);
  EXPECT_EQ(s.due, now + 200s);
  EXPECT_EQ(initial_schedule(now, 1, 300, 0xFFFFFFFFu).due, now + 400s);
}

TEST(SapTiming, WallClockMilliseconds) {
  const Instant now = Instant(50s);
  const WallTime wall = WallTime(std::chrono::milliseconds(1'700'000'000'123));
  // The instant's distance from now is added to the wall time, so 123 ms + 2500 ms gives the
  // result ending in 2623.
  EXPECT_EQ(wall_clock_ms(now + 2500ms, now, wall), 1'700'000'002'623u);
  // A passed instant counts as now.
  EXPECT_EQ(wall_clock_ms(now - 10s, now, wall), 1'700'000'000'123u);
  // A result that cannot be represented, from an overflowing gap or a negative wall time, yields
  // no value instead of a wrapped number.
  EXPECT_EQ(wall_clock_ms(Instant::max(), Instant(0s), wall), std::nullopt);
  EXPECT_EQ(wall_clock_ms(now, now, WallTime(-1ms)), std::nullopt);
}

TEST(SapTiming, RandomValuesVary) {
  std::set<std::uint32_t> seen;
  // Sixteen draws must give more than eight distinct values, a loose bound that only a broken
  // generator misses in practice.
  for (int i = 0; i < 16; ++i) seen.insert(random_u32());
  EXPECT_GT(seen.size(), 8u);
}

TEST(SapIdentity, SeededSpaceIssues65535DistinctNonZeroHashesThenRefuses) {
  for (const std::uint32_t seed : {0u, 1u, 1234u, 65534u, 65535u + 7u}) {
    IdentitySpace space([seed] { return seed; });
    // Hashes start at s + 1 and count up; after 65535 they wrap to 1 at counter 65535 − s, so for
    // seed 65542, s is 7 and the wrap comes at counter 65528.
    const std::uint32_t s = seed % 65535;
    std::vector<bool> used(65536, false);
    for (std::uint32_t counter = 0; counter < 65535; ++counter) {
      auto hash = space.take();
      ASSERT_TRUE(hash.ok()) << counter;
      ASSERT_NE(*hash, 0);
      ASSERT_FALSE(used[*hash]) << "reused " << *hash;
      used[*hash] = true;
      if (counter == 0) {
        EXPECT_EQ(*hash, s + 1);
      }
      if (s >= 1 && counter == 65535 - s) {
        EXPECT_EQ(*hash, 1);
      }
    }
    // Refusal repeats: each take after exhaustion fails with the same message.
    for (int again = 0; again < 2; ++again) {
      auto refused = space.take();
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error(), "SAP message identity capacity exhausted; restart the app");
    }
  }
}

TEST(SapIdentity, ConcurrentTakersNeverShareAnIdentity) {
  // Four threads share one space with a fixed seed and take until refused; together they must get
  // all 65535 values exactly once.
  IdentitySpace space([] { return 99u; });
  std::vector<std::vector<std::uint16_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto& list : taken) {
    threads.emplace_back([&space, &list] {
      for (;;) {
        auto h = space.take();
        if (!h) return;
        list.push_back(*h);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint16_t> all;
  std::size_t total = 0;
  for (const auto& list : taken) {
    all.insert(list.begin(), list.end());
    total += list.size();
  }
  EXPECT_EQ(total, 65535u);
  EXPECT_EQ(all.size(), 65535u);
}

// The process-wide space, exhausted in a child process so no other test of
// this program loses identities.
TEST(SapIdentityDeathTest, ProcessWideSpaceIsExhaustedAfter65535) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        std::set<std::uint16_t> hashes;
        for (int i = 0; i < 65535; ++i) {
          auto h = take_message_identity();
          // Exit code 2 marks a failed take, a zero hash or a repeated one; 3 marks a missing or
          // wrongly worded refusal.
          if (!h || *h == 0 || !hashes.insert(*h).second) std::exit(2);
        }
        auto refused = take_message_identity();
        if (refused.ok() || refused.error() != "SAP message identity capacity exhausted; restart the app") {
          std::exit(3);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tonvik::sap
