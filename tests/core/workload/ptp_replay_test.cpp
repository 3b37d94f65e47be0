/*
 * Tests replay_ptp, which maps a domain and a scenario name to a fixed evidence record. Each known
 * scenario is replayed twice and must give equal records, the expected six counters and the fixed
 * evidence text. The record's compact text keeps field declaration order, while json::dump of its
 * value tree puts keys in ascending order.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/writer.h"
#include "core/workload/ptp_replay.h"

namespace tonvik {
namespace {

const std::string kEvidence =
    "Synthetic normalized payloads into existing observer core. Interface is scenario context only. No capture, PTP "
    "transmission, host clock changes, offset measurement or lock.";

TEST(PtpReplay, EvidenceOfEveryScenarioInBothOrders) {
  // values holds the six counters in the same order they are read into got below.
  struct Case {
    const char* scenario;
    std::uint8_t domain;
    std::uint64_t values[6];
  };
  // Domains 0, 127 and 255 cover both ends of the u8 range. sync-gap differs from baseline only in
  // one sequence gap, and follow-up-gap only in having one matched pair instead of two.
  const Case cases[] = {
      {"baseline", 0, {1, 2, 2, 0, 125'000'000, 1}},
      {"sync-gap", 127, {1, 2, 2, 1, 125'000'000, 1}},
      {"follow-up-gap", 255, {1, 1, 2, 0, 125'000'000, 1}},
  };
  for (const Case& c : cases) {
    auto first = replay_ptp(c.domain, c.scenario);
    ASSERT_TRUE(first) << first.error();
    // A second call must match the first, so no state carries over between replays.
    auto second = replay_ptp(c.domain, c.scenario);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, *second) << c.scenario;

    const PtpReplayEvidence& e = *first;
    EXPECT_EQ(e.mode, "isolated-offline-replay");
    EXPECT_EQ(e.domain, c.domain);
    EXPECT_EQ(e.scenario, c.scenario);
    const std::uint64_t got[6] = {e.peer_count,           e.matched_pairs,        e.pending_pairs,
                                  e.observed_sequence_gaps, e.sync_interarrival_ns, e.wire_mapping_reason};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], c.values[k]) << c.scenario << " value " << k + 1;
    EXPECT_EQ(e.evidence, kEvidence);

    const std::string direct = json::to_text(e);
    const std::string figures = "\"peer_count\":" + std::to_string(c.values[0]) +
                                ",\"matched_pairs\":" + std::to_string(c.values[1]) +
                                ",\"pending_pairs\":" + std::to_string(c.values[2]) +
                                ",\"observed_sequence_gaps\":" + std::to_string(c.values[3]) +
                                ",\"sync_interarrival_ns\":" + std::to_string(c.values[4]) +
                                ",\"wire_mapping_reason\":" + std::to_string(c.values[5]);
    EXPECT_EQ(direct, "{\"mode\":\"isolated-offline-replay\",\"domain\":" + std::to_string(c.domain) +
                          ",\"scenario\":\"" + c.scenario + "\"," + figures + ",\"evidence\":\"" + kEvidence + "\"}");
    EXPECT_EQ(json::dump(json::to_value(e)),
              "{\"domain\":" + std::to_string(c.domain) + ",\"evidence\":\"" + kEvidence +
                  "\",\"matched_pairs\":" + std::to_string(c.values[1]) +
                  ",\"mode\":\"isolated-offline-replay\",\"observed_sequence_gaps\":" + std::to_string(c.values[3]) +
                  ",\"peer_count\":" + std::to_string(c.values[0]) + ",\"pending_pairs\":" +
                  std::to_string(c.values[2]) + ",\"scenario\":\"" + c.scenario +
                  "\",\"sync_interarrival_ns\":" + std::to_string(c.values[4]) +
                  ",\"wire_mapping_reason\":" + std::to_string(c.values[5]) + "}");
  }
}

TEST(PtpReplay, UnknownScenario) {
  // Names must match exactly: a case change, an underscore, a trailing space and empty text are
  // all refused with the same message.
  for (const char* scenario : {"Baseline", "", "sync_gap", "baseline "}) {
    auto r = replay_ptp(0, scenario);
    ASSERT_FALSE(r) << scenario;
    EXPECT_EQ(r.error(), "Unknown PTP replay scenario");
  }
}

}  // namespace
}  // namespace tonvik
