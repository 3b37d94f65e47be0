// The replay self-test: its six figures per scenario and domain, its refusals,
// and a golden copy of the full snapshot behind the baseline figures.
#include "tests/native/ptp/ptp_test_support.h"

#include "native/ptp/ptp_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace ptptest;

namespace {

using Values = std::array<uint64_t, 6>;

// The output is pre-filled with 0xDEAD, so slots the replay does not write keep that value and
// show up in comparisons.
Values replay(unsigned domain, unsigned scenario, int32_t expected_rc = 0)
{
    Values v;
    v.fill(0xDEAD);
    EXPECT_EQ(tonvik_test_ptp_replay(domain, scenario, v.data()), expected_rc)
        << "domain " << domain << " scenario " << scenario;
    return v;
}

constexpr uint64_t k125ms = 125'000'000;

TEST(PtpReplay, ScenariosAnswerTheirFiguresInEveryDomain)
{
    const struct {
        unsigned code;
        Values expected;
    } scenarios[] = {
        {0, {1, 2, 2, 0, k125ms, 1}}, // baseline
        {1, {1, 2, 2, 1, k125ms, 1}}, // sync-gap
        {2, {1, 1, 2, 0, k125ms, 1}}, // follow-up-gap
        {3, {1, 2, 2, 0, k125ms, 1}}, // unknown codes run the baseline
        {0xFFFFFFFFu, {1, 2, 2, 0, k125ms, 1}},
    };
    for (unsigned domain : {0u, 1u, 24u, 127u, 128u, 255u}) {
        for (const auto& sc : scenarios) {
            SCOPED_TRACE("domain " + std::to_string(domain) + " scenario " + std::to_string(sc.code));
            EXPECT_EQ(replay(domain, sc.code), sc.expected);
            // A repeat run must give the same figures, so no state is carried between runs.
            EXPECT_EQ(replay(domain, sc.code), sc.expected) << "a second run answers the same";
        }
    }
}

TEST(PtpReplay, RefusesWhatItCannotRunAndWritesNothing)
{
    // Domain 256 does not fit in 8 bits and is refused with the output untouched, as is a null
    // output below.
    Values v = replay(256, 0, TONVIK_PTP_INVALID_ARGUMENT);
    for (uint64_t x : v) EXPECT_EQ(x, 0xDEADu);
    v = replay(0xFFFFFFFFu, 1, TONVIK_PTP_INVALID_ARGUMENT);
    for (uint64_t x : v) EXPECT_EQ(x, 0xDEADu);
    EXPECT_EQ(tonvik_test_ptp_replay(0, 0, nullptr), TONVIK_PTP_INVALID_ARGUMENT);
}

TEST(PtpReplay, FailsWithOneWhenItsMemoryIsUnusable)
{
    // A vector of uint64_t gives 8-byte alignment and one spare word, so the 4-byte offset below
    // still has room for the full state.
    std::vector<uint64_t> memory(TONVIK_PTP_STATE_SIZE / 8 + 1);
    tonvik_ptp_snapshot s{};
    // Too little memory, memory off 8-byte alignment and null memory each fail with 1.
    EXPECT_EQ(tonvik_ptp_replay_run(0, 0, memory.data(), TONVIK_PTP_STATE_SIZE - 1, &s), 1);
    EXPECT_EQ(tonvik_ptp_replay_run(0, 0, reinterpret_cast<uint8_t*>(memory.data()) + 4, TONVIK_PTP_STATE_SIZE, &s), 1);
    EXPECT_EQ(tonvik_ptp_replay_run(0, 0, nullptr, TONVIK_PTP_STATE_SIZE, &s), 1);
    EXPECT_EQ(tonvik_ptp_replay_run(0, 0, memory.data(), TONVIK_PTP_STATE_SIZE, &s), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(memory.data());
    // After a successful run every byte of the state area must be zero again.
    EXPECT_EQ(std::count(bytes, bytes + TONVIK_PTP_STATE_SIZE, 0), TONVIK_PTP_STATE_SIZE)
        << "the replay destroys its state";
}

TEST(PtpReplay, MessagesCarryTheDomainAndTheScenarioSequence)
{
    tonvik_ptp_replay_message m[TONVIK_PTP_REPLAY_MAX_MESSAGES];
    // The baseline has four messages; byte 4 of a PTP header is the domain number and byte 31 the
    // low byte of the sequence id.
    ASSERT_EQ(tonvik_ptp_replay_messages(200, 0, m), 4u);
    EXPECT_EQ(m[0].bytes[4], 200);
    EXPECT_EQ(m[3].bytes[31], 1);
    ASSERT_EQ(tonvik_ptp_replay_messages(200, 1, m), 4u);
    EXPECT_EQ(m[2].bytes[31], 2);
    EXPECT_EQ(m[3].bytes[31], 2);
    // The follow-up-gap scenario has one message fewer, and its third message is at 126 ms.
    ASSERT_EQ(tonvik_ptp_replay_messages(200, 2, m), 3u);
    EXPECT_EQ(m[2].monotonic_ns, 126'000'000u);
}

std::string golden_path() { return std::string(TONVIK_SOURCE_DIR) + "/tests/native/ptp/golden/baseline_replay_domain127.txt"; }

TEST(PtpReplay, BaselineSnapshotMatchesTheGoldenCopy)
{
    // 256 KiB of state memory, 8-byte aligned by the vector.
    std::vector<uint64_t> memory(262144 / 8);
    tonvik_ptp_snapshot s;
    std::memset(&s, 0, sizeof s);
    ASSERT_EQ(tonvik_ptp_replay_run(127, 0, memory.data(), memory.size() * 8, &s), 0);
    const std::string actual = describe(s);
    // With TONVIK_UPDATE_GOLDEN set the golden file is rewritten from this run and the comparison
    // is skipped.
    if (std::getenv("TONVIK_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden_path()) << actual;
        GTEST_SKIP() << "golden copy written to " << golden_path();
    }
    std::ifstream in(golden_path());
    ASSERT_TRUE(in) << "missing " << golden_path() << " (run with TONVIK_UPDATE_GOLDEN=1 to create it)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str());
}

} // namespace
