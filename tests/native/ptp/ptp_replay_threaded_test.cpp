// Replays on several threads at once stay independent: the library keeps no
// shared state, and each replay's observer lives on its own thread's stack.
#include "native/ptp/tonvik_ptp.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace {

TEST(PtpReplayThreaded, ConcurrentReplaysAnswerTheirOwnScenario)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::vector<std::array<uint64_t, 6>> answers(kThreads * kRounds);
    std::vector<int32_t> codes(kThreads * kRounds, -99);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const int i = t * kRounds + r;
                codes[i] = tonvik_test_ptp_replay(unsigned(t * 31), unsigned(i % 3), answers[i].data());
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int i = 0; i < kThreads * kRounds; ++i) {
        ASSERT_EQ(codes[i], 0) << i;
        const uint64_t matched = i % 3 == 2 ? 1 : 2;
        const uint64_t gaps = i % 3 == 1 ? 1 : 0;
        const std::array<uint64_t, 6> expected{1, matched, 2, gaps, 125'000'000, 1};
        ASSERT_EQ(answers[i], expected) << i;
    }
}

} // namespace
