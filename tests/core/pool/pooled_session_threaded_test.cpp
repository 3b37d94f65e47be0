/*
 * Runs real PooledSessions that send to loopback UdpSinks and checks them from outside the
 * session: worker thread names, source sockets shared per transmit worker, per-item cancel, leg
 * fault injection, verified analysis, stop, startup failures forced through session test hooks,
 * and report JSON. The usual order is start, then either polling workers_settled or calling stop,
 * then finish to collect the PoolReport. Sinks are drained after finish, and every datagram is
 * compared byte for byte with packet(profile, n). Summary and detail reads can come back empty
 * while a worker holds an item, so tests retry them.
 */
#include "core/pool/pooled_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json/value.h"
#include "core/packet/packet.h"
#include "core/workload/workload.h"
#include "tests/core/pool/pool_test_support.h"

namespace tonvik {
namespace {

using namespace std::chrono_literals;
using pool_test::pool_of;
using pool_test::profile;
using pool_test::Sink;

// Records a non-fatal failure with the start error and returns nullptr, so callers assert on the
// pointer.
std::unique_ptr<PooledSession> start(Workload w, PoolOptions o) {
  auto s = PooledSession::start(std::move(w), o);
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return s ? std::move(*s) : nullptr;
}

// Polls every 2 ms and gives up after 60 s.
void wait_settled(const PooledSession& s) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!s.workers_settled()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "pool did not settle";
    std::this_thread::sleep_for(2ms);
  }
}

TEST(PooledSession, FourFormatsEqualSingleRunPacketsOnSharedSockets) {
  std::vector<Sink> sinks(4);
  // Long enough that the shared sockets are still open when they are looked
  // at, even after the host stalls for a second.
  const std::vector<Profile> profiles = {
      profile("L16", 2, 11, sinks[0].port(), 1500),
      profile("L24", 8, 12, sinks[1].port(), 1500),
      profile("AM824", 6, 13, sinks[2].port(), 1500),
      profile("L24", 1, 14, sinks[3].port(), 1500),
  };
  // Counted after the sinks open, so only the session's own sockets show up in later counts.
  const std::size_t sockets_before = pool_test::socket_count();
  // Two transmit workers and no verification, so no check threads.
  auto session = start(pool_of(profiles), {false, 2, 0});
  ASSERT_TRUE(session);

  // Items 0 and 2 run on worker 0, 1 and 3 on worker 1: one socket per worker.
  const auto names = pool_test::thread_names();
  // One "test-tx-N" thread per transmit worker.
  EXPECT_EQ(names.count("test-tx-0"), 1u);
  EXPECT_EQ(names.count("test-tx-1"), 1u);
  EXPECT_EQ(pool_test::count_prefixed(names, "test-check-"), 0u);
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < 4; ++i) {
    // A detail is nothing while a worker holds one of the item's locks.
    std::optional<PooledItemReport> d;
    // Up to 1000 tries, because a locked item yields nothing.
    for (int tries = 0; tries < 1000 && !d; ++tries) d = session->try_detail(i);
    ASSERT_TRUE(d);
    // Leg A's source port, or 0 if the detail has none.
    ports.push_back(d->result.legs[0].source_port.value_or(0));
  }
  // Items on the same worker send from the same port, and the two workers use different ports.
  EXPECT_EQ(ports[0], ports[2]);
  EXPECT_EQ(ports[1], ports[3]);
  EXPECT_NE(ports[0], ports[1]);
  // Each shared port appears once among this process's loopback UDP sockets.
  const auto listed = pool_test::ss_udp_local_ports();
  EXPECT_EQ(listed.count(ports[0]), 1u);
  EXPECT_EQ(listed.count(ports[1]), 1u);
  // Exactly one new socket per worker.
  EXPECT_EQ(pool_test::socket_count(), sockets_before + 2);

  wait_settled(*session);
  // Sockets close when the workers settle, before finish is called.
  EXPECT_EQ(pool_test::socket_count(), sockets_before);
  const PoolReport report = session->finish();
  // No thread named with the "test-" prefix survives finish.
  EXPECT_EQ(pool_test::count_prefixed(pool_test::thread_names(), "test-"), 0u);
  ASSERT_EQ(report.items.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(profiles[i].format + " " + std::to_string(profiles[i].channels));
    const auto got = sinks[i].drain();
    const Snapshot& r = report.items[i].result;
    EXPECT_FALSE(r.running);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.events.front(), "Explicit pooled start; shared source sockets within exact binding/options and TX shard");
    EXPECT_EQ(r.events.back(), "Run completed");
    EXPECT_GT(r.generated_packets, 0u);
    EXPECT_LE(r.generated_packets, r.intended_packets);
    // Without pacing resyncs every intended packet was generated.
    if (r.pacing_resyncs == 0) {
      EXPECT_EQ(r.generated_packets, r.intended_packets);
    }
    EXPECT_EQ(r.legs[0].submitted, r.generated_packets);
    // Every generated packet must arrive, in order and unchanged.
    ASSERT_EQ(got.size(), r.generated_packets);
    for (std::size_t n = 0; n < got.size(); ++n) {
      ASSERT_EQ(got[n], packet(profiles[i], n)) << "packet " << n;
    }
    // No partial batches, syscall errors or unsubmitted discards.
    EXPECT_EQ(report.items[i].pooled, PoolAccounting{});
  }
}

TEST(PooledSession, CancelOneItemAndUnknownId) {
  std::vector<Sink> sinks(3);
  // One worker carries all three items; item 2 runs only 400 ms, the others 3000 ms.
  auto session = start(pool_of({profile("L24", 2, 21, sinks[0].port(), 3000),
                                profile("L24", 2, 22, sinks[1].port(), 3000),
                                profile("L24", 2, 23, sinks[2].port(), 400)}),
                       {false, 1, 0});
  ASSERT_TRUE(session);
  // An unknown id fails without touching the running items.
  EXPECT_EQ(session->cancel_item("nobody").error(), "Unknown pooled item ID");
  // Gives the items time to start before one is cancelled.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(session->cancel_item("item-1"));
  std::optional<PooledItemStatus> s1;
  // Polls for up to about 2 s until a summary shows item 1 stopped.
  for (int i = 0; i < 2000 && !(s1 && !s1->running); ++i) {
    std::this_thread::sleep_for(1ms);
    s1 = session->try_summary(1);
  }
  ASSERT_TRUE(s1);
  EXPECT_FALSE(s1->running);
  EXPECT_TRUE(s1->cancelled);
  // The short item ends on its own while the first still runs.
  std::optional<PooledItemStatus> s2;
  for (int i = 0; i < 5000 && !(s2 && !s2->running); ++i) {
    std::this_thread::sleep_for(1ms);
    s2 = session->try_summary(2);
  }
  ASSERT_TRUE(s2);
  EXPECT_FALSE(s2->running);
  EXPECT_FALSE(s2->cancelled);
  const auto s0 = session->try_summary(0);
  // The summary may be unavailable while locked; if present, the 3000 ms item is still running.
  if (s0) {
    EXPECT_TRUE(s0->running);
  }
  // Index 3 is past the three items.
  EXPECT_FALSE(session->try_summary(3));
  // Cancels the item still running, so its last event is "Cancelled" too.
  session->stop();
  const PoolReport report = session->finish();
  EXPECT_EQ(report.items[1].result.events.back(), "Cancelled");
  EXPECT_EQ(report.items[2].result.events.back(), "Run completed");
  EXPECT_TRUE(report.items[0].result.cancelled);
  EXPECT_EQ(report.items[0].result.events.back(), "Cancelled");
  // The 400 ms item ended no later than the cancelled one.
  EXPECT_LT(report.items[2].result.elapsed_ms, report.items[0].result.elapsed_ms + 1);
}

TEST(PooledSession, BurstLossOnLegBRemovesExactlyItsPackets) {
  Sink a;
  Sink b;
  Profile p = profile("L24", 2, 31, a.port(), 1000);
  p.legs[1].enabled = true;
  p.legs[1].port = b.port();
  // Per the events checked below, leg 1 drops packets 20 through 59: 40 packets.
  p.faults = {ScheduledFault{1, 20, 60, FaultKind::BurstLoss, 0}};
  auto session = start(pool_of({p}), {false, 1, 0});
  ASSERT_TRUE(session);
  wait_settled(*session);
  const PoolReport report = session->finish();
  const Snapshot& r = report.items[0].result;
  // The whole loss window must have been sent for the counts below to hold.
  ASSERT_GE(r.generated_packets, 60u) << "host too slow for this run";
  const auto on_a = a.drain();
  const auto on_b = b.drain();
  EXPECT_EQ(on_a.size(), r.generated_packets);
  EXPECT_EQ(on_b.size(), r.generated_packets - 40);
  EXPECT_EQ(r.legs[1].injected_burst_drops, 40u);
  // j walks leg B's datagrams, skipping the dropped indices, so the rest must arrive unchanged and
  // in order.
  std::size_t j = 0;
  for (std::uint64_t n = 0; n < r.generated_packets; ++n) {
    if (n >= 20 && n < 60) continue;
    ASSERT_EQ(on_b[j++], packet(p, n)) << n;
  }
  EXPECT_NE(std::find(r.events.begin(), r.events.end(), "Leg 1 BurstLoss entered at packet 20"), r.events.end());
  EXPECT_NE(std::find(r.events.begin(), r.events.end(), "Leg 1 BurstLoss recovered at packet 60"), r.events.end());
}

TEST(PooledSession, VerifiedPoolFinishesEveryAnalysis) {
  std::vector<Sink> sinks(8);
  std::vector<Profile> profiles;
  for (std::size_t i = 0; i < 8; ++i) {
    profiles.push_back(profile("L24", 2, static_cast<std::uint32_t>(40 + i), sinks[i].port(), 600));
  }
  // Verification on, with 2 transmit and 2 analysis workers, which appear as "test-check-0" and
  // "test-check-1".
  auto session = start(pool_of(profiles), {true, 2, 2});
  ASSERT_TRUE(session);
  const auto names = pool_test::thread_names();
  EXPECT_EQ(names.count("test-check-0"), 1u);
  EXPECT_EQ(names.count("test-check-1"), 1u);
  wait_settled(*session);
  const PoolReport report = session->finish();
  EXPECT_EQ(pool_test::count_prefixed(pool_test::thread_names(), "test-"), 0u);
  EXPECT_EQ(report.actual_analysis_workers, 2u);
  EXPECT_EQ(report.evidence, kPoolEvidenceVerified);
  for (const PooledItemReport& item : report.items) {
    SCOPED_TRACE(item.id);
    EXPECT_TRUE(item.result.analysis.finished);
    EXPECT_FALSE(item.result.analysis.error);
    // Every generated packet was self-checked, and none failed.
    EXPECT_EQ(item.result.packet_self_checks, item.result.generated_packets);
    EXPECT_EQ(item.result.packet_validation_errors, 0u);
    EXPECT_GT(item.result.analysis.processed_frames, 0u);
    EXPECT_FALSE(item.result.rms_dbfs.empty());
    // Every chunk that was not dropped reached the analyser.
    EXPECT_EQ(item.result.analysis.processed_frames + item.result.analysis.discarded_partial_frames +
                  item.result.analysis.pending_partial_frames,
              (item.result.generated_packets - item.result.analysis_dropped_packets) * 48)
        << "dropped " << item.result.analysis_dropped_packets;
  }
}

TEST(PooledSession, StopJoinsEveryWorkerAndReportsAnalysis) {
  std::vector<Sink> sinks(4);
  std::vector<Profile> profiles;
  for (std::size_t i = 0; i < 4; ++i) {
    profiles.push_back(profile("L16", 2, static_cast<std::uint32_t>(60 + i), sinks[i].port(), 10000));
  }
  // 10 s items, so stop interrupts them all.
  auto session = start(pool_of(profiles), {true, 4, 1});
  ASSERT_TRUE(session);
  std::this_thread::sleep_for(100ms);
  session->stop();
  // stop returns only after every worker has been joined.
  EXPECT_TRUE(session->workers_settled());
  EXPECT_EQ(pool_test::count_prefixed(pool_test::thread_names(), "test-"), 0u);
  session->stop();  // harmless twice
  const PoolReport report = session->finish();
  // Far below the 10 s the items asked for.
  EXPECT_LT(report.elapsed_ms, 5000u);
  for (const PooledItemReport& item : report.items) {
    EXPECT_TRUE(item.result.cancelled);
    EXPECT_EQ(item.result.events.back(), "Cancelled");
    // Analysis finishes even for cancelled items.
    EXPECT_TRUE(item.result.analysis.finished);
  }
}

TEST(PooledSession, FailedStartsLeaveNothingBehind) {
  std::vector<Sink> sinks(4);
  // Taken after the sinks open, so each failed start must return to this count.
  const std::size_t sockets_before = pool_test::socket_count();
  std::vector<Profile> profiles;
  for (std::size_t i = 0; i < 4; ++i) {
    profiles.push_back(profile("L24", 2, static_cast<std::uint32_t>(70 + i), sinks[i].port(), 1000));
  }
  struct Case {
    const char* what;
    pool::SessionTestHooks hooks;
    std::function<void(std::vector<Profile>&)> change;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"a vanished interface on the last item",
       {},
       [](std::vector<Profile>& p) {
         // An interface that does not exist on the host, on the last item, so setup already done
         // for earlier items must be undone.
         p[3].legs[0].interface.id = "os-name:nothing|link:none";
         p[3].legs[0].interface.local_ip = Ipv4{192, 0, 2, 1};
       },
       "Selected interface"},
      {"check worker spawn", {nullptr, true, std::nullopt, false}, {}, "TX self-check worker spawn failed: "},
      {"second transmit worker spawn", {nullptr, false, 1, false}, {}, "TX worker spawn failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Profile> p = profiles;
    if (c.change) c.change(p);
    // The hooks are global, so they are cleared right after start so that later cases and tests
    // are not affected.
    pool::set_session_test_hooks(c.hooks);
    auto s = PooledSession::start(pool_of(p), {true, 4, 2});
    pool::set_session_test_hooks({});
    ASSERT_FALSE(s);
    // rfind with position 0 returns 0 only when the error begins with the prefix.
    EXPECT_EQ(s.error().rfind(c.prefix, 0), 0u) << s.error();
    EXPECT_EQ(pool_test::socket_count(), sockets_before);
    // By name: a sanitizer may start a thread of its own meanwhile.
    EXPECT_EQ(pool_test::count_prefixed(pool_test::thread_names(), "test-"), 0u);
  }
}

TEST(PooledSession, BrokenTransmitWorkerReportsItself) {
  Sink sink;
  // Forces the transmit worker to panic after the session has started.
  pool::set_session_test_hooks({nullptr, false, std::nullopt, true});
  auto session = start(pool_of({profile("L24", 2, 81, sink.port(), 1000)}), {true, 1, 1});
  pool::set_session_test_hooks({});
  ASSERT_TRUE(session);
  wait_settled(*session);
  const auto summary = session->try_summary(0);
  ASSERT_TRUE(summary);
  // The item reports the panic and counts as cancelled; the pool report lists the worker error
  // separately.
  EXPECT_EQ(summary->error, "TX worker panicked; partial snapshot only");
  EXPECT_TRUE(summary->cancelled);
  const PoolReport report = session->finish();
  EXPECT_EQ(report.worker_errors, std::vector<std::string>{"TX worker panicked; partial result"});
  // Analysis still finishes.
  EXPECT_TRUE(report.items[0].result.analysis.finished);
}

TEST(PooledSession, ElapsedTimeEndsWithTheLastWorker) {
  Sink sink;
  const auto before = std::chrono::steady_clock::now();
  auto session = start(pool_of({profile("L24", 2, 95, sink.port(), 100)}), {true, 1, 1});
  ASSERT_TRUE(session);
  wait_settled(*session);
  const auto settled_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - before).count();
  std::this_thread::sleep_for(400ms);  // reaped late, as a shell without a feed would
  const PoolReport report = session->finish();
  // Elapsed time stops when the last worker ends, not when finish is called 400 ms later.
  EXPECT_LE(report.elapsed_ms, static_cast<std::uint64_t>(settled_ms));
  EXPECT_GE(report.elapsed_ms, report.items[0].result.elapsed_ms);
}

TEST(PooledSession, ReportKeysAndTimingDiagnostics) {
  Sink sink;
  Workload w = pool_of({profile("L24", 2, 91, sink.port(), 200)});
  // Two transmit workers for one item, so one worker stays idle.
  auto started = PooledSession::start_with_timing_diagnostics(w, {false, 2, 0});
  ASSERT_TRUE(started) << started.error();
  auto& session = *started;
  wait_settled(*session);
  const PoolReport report = session->finish();
  const std::string text = json::to_text(report);
  const json::Value v = json::Value::parse(text);
  // The members come in declaration order (nested keys are found past the previous one).
  std::size_t last = 0;
  for (const char* key : {"\"actual_tx_workers\"", "\"actual_analysis_workers\"", "\"timing_diagnostics\"",
                          "\"workload\"", "\"options\"", "\"elapsed_ms\"", "\"items\"", "\"worker_errors\"",
                          "\"evidence\""}) {
    // Searching from the previous hit makes the check fail if a key appears out of order.
    const std::size_t at = text.find(key, last);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_EQ(v["evidence"], kPoolEvidenceGenerationOnly);
  EXPECT_EQ(v["actual_analysis_workers"], 0);
  const json::Value& timing = v["timing_diagnostics"];
  ASSERT_EQ(timing.size(), 2u);  // the idle worker reports too
  const json::Value& t = timing[0];
  EXPECT_EQ(t["valid"], true) << t["error"];
  // 18 phase names, each with one phase entry.
  EXPECT_EQ(t["phase_names"].size(), 18u);
  EXPECT_EQ(t["phases"].size(), 18u);
  EXPECT_GT(t["ticks"].get<std::uint64_t>(), 0u);
  // One tick per generated packet of the only item.
  EXPECT_EQ(t["ticks"], report.items[0].result.generated_packets);
  EXPECT_GT(t["top_ticks"].size(), 0u);
  // top_ticks holds between 1 and 16 entries.
  EXPECT_LE(t["top_ticks"].size(), 16u);
  EXPECT_TRUE(t["proc_before"]["error"].is_null());
  EXPECT_EQ(t["proc_before"]["schedstat"].size(), 3u);
  EXPECT_EQ(t["scope"], std::string(pool::kTimingScope));
  // The idle worker reports zero ticks.
  EXPECT_EQ(timing[1]["ticks"], 0);
  EXPECT_EQ(v["items"][0]["pooled"], (json::Value{{"partial_batch_suffixes", 0}, {"syscall_errors", 0},
                                                  {"unsubmitted_discarded", 0}}));
}

}  // namespace
}  // namespace tonvik
