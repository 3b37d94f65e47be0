// Pooled runs end to end through tonvik-harness: commands, status, export,
// and what the pool puts on the loopback wire.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/json/writer.h"
#include "core/packet/packet.h"
#include "core/profile/profile_json.h"
#include "core/workload/workload_json.h"
#include "tests/core/pool/pool_test_support.h"
#include "tests/desktop/harness_client.h"

namespace tonvik::test {
namespace {

using pool_test::Sink;
using pool_test::profile;

// Builds the pool workload from the profiles and converts it to the JSON value that pool_start and
// pool_validate take.
Value workload_of(const std::vector<Profile>& profiles) { return json::to_value(pool_test::pool_of(profiles)); }

// Distinct thread names: the harness may run several threads of one name.
std::size_t distinct_thread_names(pid_t pid) {
  const auto names = pool_test::thread_names(pid);
  return std::set<std::string>(names.begin(), names.end()).size();
}

// Points TONVIK_TEST_DATA_DIR at a fresh temporary directory, so exported report files land there
// and can be counted. TearDown unsets it so it does not leak into later tests.
class PoolCommands : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TONVIK_TEST_DATA_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("TONVIK_TEST_DATA_DIR"); }

  // Polls pool_export until the pool has settled; the report it wrote.
  Value wait_report(Harness& h, std::chrono::milliseconds timeout = 60s) {
    const auto until = Clock::now() + timeout;
    for (;;) {
      // pool_export answers either "ok" with the path of the written report, or "err".
      const Value a = h.request("pool_export");
      if (a.contains("ok")) {
        std::ifstream in(a["ok"].get<std::string>());
        std::stringstream text;
        text << in.rdbuf();
        // The raw text is kept in last_text_ so tests can check key order and absent keys in the
        // file itself, not only in the parsed value.
        last_text_ = text.str();
        return Value::parse(last_text_);
      }
      // Only the "wait to settle" refusal is retried, every 20 ms. Any other error, or passing the
      // deadline, fails the test and returns a null Value that callers reject with
      // ASSERT_TRUE(is_object()).
      if (a.value("err", "") != "Wait for all pooled TX and verification workers to settle before export" ||
          Clock::now() > until) {
        ADD_FAILURE() << a.dump();
        return Value();
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  TempDir dir_;
  std::string last_text_;
};

TEST_F(PoolCommands, FourFormatsOnTheWireSharedSocketsAndThreadNames) {
  std::vector<Sink> sinks(4);
  const std::vector<Profile> profiles = {
      profile("L16", 2, 11, sinks[0].port(), 400),
      profile("L24", 8, 12, sinks[1].port(), 400),
      profile("AM824", 6, 13, sinks[2].port(), 400),
      profile("L24", 1, 14, sinks[3].port(), 400),
  };
  Harness h;
  // With no pool, select and export are refused, but a plain pool_stop succeeds as a no-op.
  EXPECT_EQ(h.request("pool_select")["err"], "No pool");
  EXPECT_EQ(h.request("pool_export")["err"], "No pool");
  EXPECT_EQ(h.ok("pool_stop"), Value());
  // Baseline for checking that the pool opens exactly one socket per TX worker and closes them all
  // once it settles.
  const std::size_t sockets_before = pool_test::socket_count(h.pid());
  ASSERT_EQ(h.ok("pool_start", {{"workload", workload_of(profiles)}, {"workers", 2}}), Value());
  const auto names = pool_test::thread_names(h.pid());
  // Two workers give one named TX thread each and two sockets with two distinct local UDP ports,
  // shared by the four items.
  EXPECT_TRUE(names.count("test-tx-0") && names.count("test-tx-1"));
  EXPECT_EQ(pool_test::socket_count(h.pid()), sockets_before + 2);
  EXPECT_EQ(pool_test::ss_udp_local_ports(h.pid()).size(), 2u);
  // While a pool runs, a second pool start, a single-profile start, workload configuration and the
  // "all" workload action are refused. "stop-all" is still accepted.
  EXPECT_EQ(h.request("pool_start", {{"workload", workload_of(profiles)}})["err"],
            "Stop or complete the current pool first");
  EXPECT_EQ(h.request("start", {{"profile", json::to_value(profiles[0])}})["err"], "Stop or complete pool first");
  const Value reference = h.ok("workload_default");
  EXPECT_EQ(h.request("workload_configure", {{"workload", reference}})["err"],
            "Stop or complete pool before configuring workload");
  EXPECT_EQ(h.request("workload_action", {{"action", "all"}})["err"], "Stop or complete pool first");
  EXPECT_EQ(h.ok("workload_action", {{"action", "stop-all"}}), Value());
  EXPECT_EQ(h.request("pool_select", {{"id", "nobody"}})["err"], "Unknown pooled item ID");
  EXPECT_EQ(h.request("pool_stop", {{"id", "nobody"}})["err"], "Unknown pooled item ID");
  // Selecting a known item ID succeeds, unlike the unknown "nobody" just before.
  EXPECT_EQ(h.ok("pool_select", {{"id", "item-2"}}), Value());

  const Value report = wait_report(h);
  ASSERT_TRUE(report.is_object());
  // After settling, the pool's sockets are closed and no thread named "test-" is left.
  EXPECT_EQ(pool_test::socket_count(h.pid()), sockets_before);
  for (const std::string& n : pool_test::thread_names(h.pid())) EXPECT_NE(n.rfind("test-", 0), 0u) << n;

  // The file: keys in declaration order, fixed texts.
  std::size_t last = 0;
  // Each search starts at the previous match, so the assertion fails unless the keys appear in
  // exactly this order.
  for (const char* key : {"\"actual_tx_workers\": 2", "\"actual_analysis_workers\": 0", "\"workload\"",
                          "\"options\"", "\"elapsed_ms\"", "\"items\"", "\"worker_errors\": []", "\"evidence\""}) {
    const std::size_t at = last_text_.find(key, last);
    ASSERT_NE(at, std::string::npos) << key;
    last = at;
  }
  // The key is left out entirely when timing diagnostics were not requested.
  EXPECT_EQ(last_text_.find("timing_diagnostics"), std::string::npos);
  EXPECT_EQ(report["options"], (Value{{"analysis_workers", 0}, {"verify_output", false}, {"workers", 2}}));
  EXPECT_EQ(report["evidence"],
            "Generation-only; output verification/DSP analysis not requested. Local UDP acceptance only, no "
            "receiver/wire/PTP qualification. Unsubmitted suffix discards are not remote loss.");
  const Value& items = report["items"];
  ASSERT_EQ(items.size(), 4u);
  // Items 0 and 2 share one source port and items 1 and 3 share the other. This fits the
  // two-socket count seen above.
  EXPECT_EQ(items[0]["result"]["legs"][0]["source_port"], items[2]["result"]["legs"][0]["source_port"]);
  EXPECT_EQ(items[1]["result"]["legs"][0]["source_port"], items[3]["result"]["legs"][0]["source_port"]);
  EXPECT_NE(items[0]["result"]["legs"][0]["source_port"], items[1]["result"]["legs"][0]["source_port"]);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]["id"], "item-" + std::to_string(i));
    // In a completed generation-only run, none of the pooled error or discard counters moved.
    EXPECT_EQ(items[i]["pooled"], (Value{{"partial_batch_suffixes", 0}, {"syscall_errors", 0},
                                        {"unsubmitted_discarded", 0}}));
    const auto generated = items[i]["result"]["generated_packets"].get<std::uint64_t>();
    const auto got = sinks[i].drain();
    // Every generated packet reached its sink, in order and byte for byte equal to packet(profile,
    // n).
    ASSERT_EQ(got.size(), generated);
    for (std::size_t n = 0; n < got.size(); ++n) ASSERT_EQ(got[n], packet(profiles[i], n)) << n;
  }
  // Exported again: a second file.
  const Value again = h.ok("pool_export");
  EXPECT_NE(again, Value());
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    files += e.path().filename().string().rfind("pool-result-", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(files, 2u);
}

TEST_F(PoolCommands, StopOneItemThenTheRest) {
  std::vector<Sink> sinks(3);
  // 20000 ms items on one worker are still sending when the stop arrives.
  const std::vector<Profile> profiles = {profile("L24", 2, 21, sinks[0].port(), 20000),
                                         profile("L24", 2, 22, sinks[1].port(), 20000),
                                         profile("L24", 2, 23, sinks[2].port(), 20000)};
  Harness h;
  ASSERT_EQ(h.ok("pool_start", {{"workload", workload_of(profiles)}, {"workers", 1}}), Value());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.ok("pool_stop", {{"id", "item-1"}}), Value());
  std::this_thread::sleep_for(100ms);
  // Whatever reached item 1's sink before and just after the stop is drained here. From then on
  // its port must stay silent while the others keep sending.
  const std::size_t before = sinks[1].drain().size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sinks[1].drain().size(), 0u);  // nothing more on the cancelled item's port
  EXPECT_GT(sinks[0].drain().size(), 0u);   // the others go on
  EXPECT_GT(before, 0u);
  // Export stays refused while the remaining items still run.
  EXPECT_EQ(h.request("pool_export")["err"], "Wait for all pooled TX and verification workers to settle before export");
  EXPECT_EQ(h.ok("pool_stop"), Value());
  const Value report = wait_report(h, 10s);
  ASSERT_TRUE(report.is_object());
  for (const Value& item : report["items"]) {
    // Items stopped by the later pool-wide stop also report cancelled, with "Cancelled" as their
    // last event.
    EXPECT_TRUE(item["result"]["cancelled"].get<bool>());
    EXPECT_EQ(item["result"]["events"].back(), "Cancelled");
  }
}

TEST_F(PoolCommands, VerifiedPoolOfEightFinishesEveryAnalysis) {
  std::vector<Sink> sinks(8);
  std::vector<Profile> profiles;
  for (std::size_t i = 0; i < 8; ++i) {
    profiles.push_back(profile("L24", 2, static_cast<std::uint32_t>(40 + i), sinks[i].port(), 600));
  }
  Harness h;
  // Verification on, with four TX workers and two analysis workers, which appear as threads
  // test-check-0 and test-check-1.
  ASSERT_EQ(h.ok("pool_start", {{"workload", workload_of(profiles)},
                                {"verifyOutput", true},
                                {"workers", 4},
                                {"analysisWorkers", 2}}),
            Value());
  const auto names = pool_test::thread_names(h.pid());
  EXPECT_TRUE(names.count("test-check-0") && names.count("test-check-1"));
  const Value report = wait_report(h);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["actual_analysis_workers"], 2);
  for (const Value& item : report["items"]) {
    EXPECT_TRUE(item["result"]["analysis"]["finished"].get<bool>()) << item["id"];
    EXPECT_TRUE(item["result"]["analysis"]["error"].is_null());
    // With verification on, every generated packet went through a self-check.
    EXPECT_EQ(item["result"]["packet_self_checks"], item["result"]["generated_packets"]);
  }
}

TEST_F(PoolCommands, ValidationAndFailedStarts) {
  Sink sink;
  const Value one = workload_of({profile("L24", 2, 51, sink.port(), 1000)});
  Harness h;
  const Value summary = h.ok("pool_validate", {{"workload", one}});
  // Defaults when only a workload is given: four TX workers, no analysis workers, verification and
  // timing diagnostics off.
  EXPECT_EQ(summary["workers"], 4);
  EXPECT_EQ(summary["analysis_workers"], 0);
  EXPECT_EQ(summary["items"], 1);
  EXPECT_EQ(summary["verification_enabled"], false);
  EXPECT_EQ(summary["timing_diagnostics"], false);
  EXPECT_EQ(summary["timing_diagnostics_supported"], true);
  EXPECT_TRUE(summary["evidence"].is_string());
  // Verification without analysis workers is rejected with the combined worker-count rule.
  EXPECT_EQ(h.request("pool_validate", {{"workload", one}, {"verifyOutput", true}})["err"],
            "TX workers must be1..4; generation-only analysis_workers must be0; explicit verification requires1..4 "
            "analysis workers");
  EXPECT_EQ(h.ok("pool_validate", {{"workload", one}, {"timingDiagnostics", true}})["timing_diagnostics"], true);
  // A request without a workload is rejected with an error that names the missing field.
  EXPECT_TRUE(h.request("pool_validate", {{"workers", 1}})["err"].get<std::string>().find("workload") !=
              std::string::npos);

  // A vanished interface: refused at start, nothing left open or running.
  Profile gone = profile("L24", 2, 52, sink.port(), 1000);
  // An interface ID and address that no local interface is expected to match, so the start must
  // fail.
  gone.legs[0].interface.id = "os-name:nothing|link:none";
  gone.legs[0].interface.local_ip = Ipv4{192, 0, 2, 1};
  const std::size_t sockets = pool_test::socket_count(h.pid());
  const std::size_t threads = distinct_thread_names(h.pid());
  // The first item is valid. The checks below show that nothing started for it is left open or
  // running after the refusal, and that no pool exists.
  const Value refused =
      h.request("pool_start", {{"workload", workload_of({profile("L24", 2, 53, sink.port(), 1000), gone})}});
  EXPECT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(pool_test::socket_count(h.pid()), sockets);
  EXPECT_EQ(distinct_thread_names(h.pid()), threads);
  EXPECT_EQ(h.request("pool_select")["err"], "No pool");
}

}  // namespace
}  // namespace tonvik::test
