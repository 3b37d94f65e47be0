// A workload end to end through the harness on loopback: the reference
// workload applied and run with "all", its media datagrams caught by sinks
// and compared with a single run of the same profile.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/desktop/harness_client.h"
#include "tests/core/net/udp_sink.h"

namespace tonvik::test {
namespace {

using Datagram = std::vector<std::uint8_t>;

using Sink = UdpSink;

/// Polls workload_snapshot until every item has ended.
Value wait_all_ended(Harness& h) {
  // The deadline is 30 s with polls every 20 ms; on timeout it records a failure with the last
  // snapshot and returns a null Value.
  const auto until = Clock::now() + 30s;
  for (;;) {
    Value s = h.ok("workload_snapshot");
    // A snapshot that is not an object, which happens when no workload is applied, never counts as
    // ended; ready and running are the only statuses that have not ended.
    bool ended = s.is_object();
    if (ended) {
      for (const auto& item : s["items"]) {
        const std::string status = item["status"];
        ended = ended && status != "ready" && status != "running";
      }
    }
    if (ended) return s;
    if (Clock::now() >= until) {
      ADD_FAILURE() << "workload did not end: " << s.dump();
      return Value();
    }
    std::this_thread::sleep_for(20ms);
  }
}

std::uint64_t submitted(const Value& media) {
  // Sums the submitted counts of both legs, so it holds whether or not leg B sends.
  return media["legs"][0]["submitted"].get<std::uint64_t>() + media["legs"][1]["submitted"].get<std::uint64_t>();
}

TEST(WorkloadHarness, ReferenceWorkloadRunAllMatchesASingleRun) {
  Sink a, b;
  Harness h;
  Value w = h.ok("workload_default");
  ASSERT_TRUE(w.is_object());
  // The media profile is cut to 1 s, leg A is aimed at sink a, and both legs' fault windows are
  // set to 0..0, so the datagrams depend on the profile alone.
  Value& profile = w["items"][0]["test"]["profile"];
  profile["duration_ms"] = 1000;
  profile["legs"][0]["port"] = a.port();
  for (auto& leg : profile["legs"]) {
    leg["fault_start_ms"] = 0;
    leg["fault_end_ms"] = 0;
  }
  // Both commands answer null on success.
  ASSERT_TRUE(h.ok("workload_configure", {{"workload", w}}).is_null());
  ASSERT_TRUE(h.ok("workload_action", {{"action", "all"}}).is_null());
  const Value s = wait_all_ended(h);
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["workload"]["mode"], "concurrent");
  EXPECT_EQ(s["items"][0]["status"], "completed");
  EXPECT_EQ(s["items"][1]["status"], "completed");
  EXPECT_EQ(s["items"][1]["ptp"]["scenario"], "sync-gap");
  const Value& media = s["items"][0]["media"];
  const Value& totals = s["totals"];
  EXPECT_EQ(totals["configured_media_streams"], 1);
  EXPECT_EQ(totals["submitted_packets"].get<std::uint64_t>(), submitted(media));
  EXPECT_EQ(totals["generated_packets"], media["generated_packets"]);
  EXPECT_EQ(totals["sender_deadline_misses"], media["deadline_misses"]);
  EXPECT_EQ(totals["intended_packets_per_second"].get<double>(), 1000.0);
  EXPECT_TRUE(totals["warnings"].empty());
  EXPECT_TRUE(s["items"][0]["recipe_duration_evidence"].is_object());

  const std::vector<Datagram> from_workload = a.drain();
  // Every submitted datagram must reach the sink, so no loss is allowed on loopback.
  EXPECT_EQ(from_workload.size(), totals["submitted_packets"].get<std::uint64_t>());
  EXPECT_GT(from_workload.size(), 0u);

  // The same profile as a single run: the same datagrams, bit for bit.
  ASSERT_TRUE(h.ok("start", {{"profile", profile}}).is_null());
  const Value single = h.wait_finished();
  ASSERT_TRUE(single.is_object());
  const std::vector<Datagram> from_single = a.drain();
  EXPECT_EQ(from_single.size(), submitted(single));
  // Exact equality is required only when neither run resynchronised its pacing; otherwise the
  // captures are compared over the shorter length.
  if (single["pacing_resyncs"] == 0 && media["pacing_resyncs"] == 0) {
    EXPECT_EQ(from_single, from_workload);
  } else {
    // A stalled host resynchronises: the common prefix is still identical.
    const std::size_t n = std::min(from_single.size(), from_workload.size());
    EXPECT_TRUE(std::equal(from_single.begin(), from_single.begin() + static_cast<std::ptrdiff_t>(n),
                           from_workload.begin()));
  }

  // Leg B on loopback as well: the shared-NIC warning, and the same stream on B's port.
  profile["legs"][1]["enabled"] = true;
  profile["legs"][1]["port"] = b.port();
  ASSERT_TRUE(h.ok("workload_configure", {{"workload", w}}).is_null());
  ASSERT_TRUE(h.ok("workload_action", {{"action", "all"}}).is_null());
  const Value both = wait_all_ended(h);
  ASSERT_TRUE(both.is_object());
  ASSERT_EQ(both["totals"]["warnings"].size(), 1u);
  EXPECT_EQ(both["totals"]["warnings"][0], "stream-1: A/B share a NIC; no independent physical-path redundancy");
  const std::vector<Datagram> leg_a = a.drain();
  const std::vector<Datagram> leg_b = b.drain();
  EXPECT_EQ(leg_a.size() + leg_b.size(), both["totals"]["submitted_packets"].get<std::uint64_t>());
  EXPECT_EQ(leg_a, leg_b);
  EXPECT_GT(leg_b.size(), 0u);
}

TEST(WorkloadHarness, ReaderMessagesReachThePage) {
  Harness h;
  Value w = h.ok("workload_default");
  // Removing a required field from the PTP item must make the reader's message reach the page
  // under "err". The snapshot then stays null, because nothing was applied.
  w["items"][1]["test"].erase("test_mode");
  const Value answer = h.request("workload_configure", {{"workload", w}});
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_NE(answer["err"].get<std::string>().find("missing field `test_mode`"), std::string::npos) << answer.dump();
  EXPECT_TRUE(h.ok("workload_snapshot").is_null());
}

}  // namespace
}  // namespace tonvik::test
