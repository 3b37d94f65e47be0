// The pool status object of the state feed, driven through the controller.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/pool_controller.h"
#include "desktop/test_state.h"
#include "tests/core/pool/pool_test_support.h"

namespace tonvik::shell {
namespace {

using namespace std::chrono_literals;

// Builds n concurrent items from the default profile, each with its own SSRC (500 + i) and
// first-leg port. Faults are disabled by setting start and end to zero. ports must hold at least n
// entries.
Workload pool_of(std::size_t n, const std::vector<std::uint16_t>& ports, std::uint32_t duration_ms) {
  Workload w;
  w.name = "status";
  w.mode = "concurrent";
  for (std::size_t i = 0; i < n; ++i) {
    Profile p = Profile::default_profile();
    p.duration_ms = duration_ms;
    p.ssrc = static_cast<std::uint32_t>(500 + i);
    p.legs[0].port = ports[i];
    for (Leg& leg : p.legs) leg.fault_start_ms = leg.fault_end_ms = 0;
    w.items.push_back(WorkItem{"p" + std::to_string(i), 0, tonvik::Test::media(p)});
  }
  return w;
}

std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(PoolStatus, RunningStoppingCompleted) {
  std::vector<pool_test::Sink> sinks(3);
  const std::vector<std::uint16_t> ports = {sinks[0].port(), sinks[1].port(), sinks[2].port()};
  BenchState s;
  // Options are verify output, two TX workers and one analysis worker, as the options check below
  // confirms. The last argument turns timing diagnostics off.
  ASSERT_TRUE(start_pool(s, pool_of(3, ports, 20000), {true, 2, 1}, false));
  EXPECT_TRUE(pool_settling(s.pooled_run));
  ASSERT_EQ(s.pooled_run->items.size(), 3u);
  // Every item reports stale right after the start. After completion none does.
  for (const PooledItemStatus& item : s.pooled_run->items) EXPECT_TRUE(item.stale);
  // A second start is refused while the first pool is still settling.
  EXPECT_EQ(start_pool(s, pool_of(3, ports, 1000), {false, 1, 0}, false).error(),
            "Stop or complete the current pool first");

  ASSERT_TRUE(select_pool_item(s.pooled_run, "p1"));
  json::Value status = pool_status_json(s.pooled_run);
  // The keys are listed alphabetically, the order in which the status object iterates them.
  EXPECT_EQ(keys(status), (std::vector<std::string>{"active", "actual_analysis_workers", "actual_tx_workers",
                                                    "elapsed_ms", "evidence", "items", "options", "phase",
                                                    "selected", "timing_diagnostics_enabled",
                                                    "timing_diagnostics_supported", "worker_errors"}));
  EXPECT_EQ(status["active"], true);
  EXPECT_EQ(status["phase"], "running");
  EXPECT_EQ(status["actual_tx_workers"], 2);
  EXPECT_EQ(status["actual_analysis_workers"], 1);
  EXPECT_EQ(status["options"], (json::Value{{"analysis_workers", 1}, {"verify_output", true}, {"workers", 2}}));
  EXPECT_EQ(status["evidence"],
            "Explicit generated TX self-check and local UDP acceptance only; no receiver/wire/PTP qualification.");
  EXPECT_EQ(status["timing_diagnostics_enabled"], false);
  EXPECT_EQ(status["timing_diagnostics_supported"], true);
  EXPECT_EQ(status["worker_errors"], json::Value::array());
  ASSERT_EQ(status["items"].size(), 3u);
  EXPECT_EQ(keys(status["items"][0]),
            (std::vector<std::string>{"analysis_dropped_packets", "analysis_error", "analysis_finished", "cancelled",
                                      "deadline_misses", "error", "generated_packets", "id", "intended_packets",
                                      "packet_validation_errors", "pooled", "running", "send_errors", "stale",
                                      "submitted_packets"}));
  // The selected detail may be null while a worker holds one of its locks.
  for (int i = 0; i < 200 && status["selected"].is_null(); ++i) status = pool_status_json(s.pooled_run);
  ASSERT_TRUE(status["selected"].is_object());
  EXPECT_EQ(keys(status["selected"]), (std::vector<std::string>{"id", "pooled", "profile", "result"}));
  EXPECT_EQ(status["selected"]["id"], "p1");
  // Clearing the selection with nullopt makes "selected" null again.
  ASSERT_TRUE(select_pool_item(s.pooled_run, std::nullopt));
  EXPECT_TRUE(pool_status_json(s.pooled_run)["selected"].is_null());

  ASSERT_TRUE(stop_pool_items(s.pooled_run, std::nullopt));
  // Right after a pool-wide stop the phase is "stopping". It is then polled every 5 ms, for at
  // most 20 s, until it reads "completed".
  EXPECT_EQ(pool_status_json(s.pooled_run)["phase"], "stopping");
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    status = pool_status_json(s.pooled_run);
    if (status["phase"] == "completed") break;
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(status["active"], false);
  EXPECT_FALSE(pool_settling(s.pooled_run));
  // Once completed, the status elapsed time is taken from the finished report.
  EXPECT_EQ(status["elapsed_ms"], s.pooled_run->report->elapsed_ms);
  for (const json::Value& item : status["items"]) {
    EXPECT_EQ(item["stale"], false);
    EXPECT_EQ(item["cancelled"], true);
    EXPECT_EQ(item["analysis_finished"], true);
  }
  // A settled pool no longer holds back a new one; the old report goes.
  ASSERT_TRUE(start_pool(s, pool_of(1, ports, 100), {false, 1, 0}, true));
  EXPECT_EQ(pool_status_json(s.pooled_run)["timing_diagnostics_enabled"], true);
  // stop_pool leaves a report in place without polling, as the next assertions rely on. The report
  // holds one timing entry for the single item.
  stop_pool(s.pooled_run);
  ASSERT_TRUE(s.pooled_run->report);
  ASSERT_TRUE(s.pooled_run->report->timing_diagnostics);
  EXPECT_EQ(s.pooled_run->report->timing_diagnostics->size(), 1u);
  EXPECT_EQ(pool_status_json(s.pooled_run)["phase"], "completed");
}

}  // namespace
}  // namespace tonvik::shell
