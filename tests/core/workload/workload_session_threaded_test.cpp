/*
 * Drives WorkloadSession end to end on real threads, with UDP sinks as media destinations. Each
 * test builds a small Workload from PTP-replay and media items, wraps it in a DescribedWorkload,
 * and creates a session over a loopback-only inventory. It then issues run_all, start_item,
 * stop_item and stop_all while polling snapshot() until the awaited statuses appear, as items move
 * from ready to running and on to completed, cancelled or failed. The tests cover the timing rules
 * of the sequence, scheduled and concurrent modes, the evidence a stop keeps and a Run all clears,
 * the conflict and inventory checks, the SDP readers, and readers running on other threads
 * alongside actions.
 */
#include "core/workload/workload_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include "tests/core/net/udp_sink.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/json/writer.h"

namespace tonvik {
namespace {

using namespace std::chrono_literals;

using Sink = test::UdpSink;

// Builds a PTP replay item with a fixed domain, scenario and test_mode, so tests vary only its ID,
// duration and scheduled start; the replay interface keeps its default, which create accepts
// against loopback_inventory.
WorkItem ptp(std::string id, std::uint32_t duration_ms, std::uint32_t start_ms = 0) {
  tonvik::Test::PtpReplay r;
  r.domain = 5;
  r.scenario = "baseline";
  r.duration_ms = duration_ms;
  r.test_mode = "isolated-offline-replay";
  return WorkItem{std::move(id), start_ms, tonvik::Test::ptp_replay(r)};
}

// Builds a media item from the default profile aimed at `port` with both legs' fault windows
// zeroed; start_ms is always 0, and `ssrc` lets two items share or differ in stream identity for
// the conflict tests.
WorkItem media(std::string id, std::uint16_t port, std::uint32_t duration_ms, std::uint32_t ssrc = 1042) {
  Profile p = Profile::default_profile();
  p.duration_ms = duration_ms;
  p.ssrc = ssrc;
  p.legs[0].port = port;
  for (Leg& leg : p.legs) leg.fault_start_ms = leg.fault_end_ms = 0;
  return WorkItem{std::move(id), 0, tonvik::Test::media(p)};
}

Workload workload(std::string mode, std::vector<WorkItem> items) {
  return Workload{"t", std::move(mode), std::move(items)};
}

Result<std::vector<Interface>> loopback_inventory() {
  Interface lo;
  lo.id = "loopback";
  lo.name = "lo";
  lo.local_ip = Ipv4{127, 0, 0, 1};
  lo.available = true;
  lo.loopback = true;
  lo.index = 1;
  return std::vector<Interface>{lo};
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only return from void
// functions; on any failure it returns nullptr, so every caller follows with ASSERT_TRUE(session).
// `verified` goes to create and shows up as verification_enabled in snapshots.
std::unique_ptr<WorkloadSession> apply(const Workload& w, bool verified = false) {
  auto described = DescribedWorkload::create(w);
  EXPECT_TRUE(described) << described.error();
  if (!described) return nullptr;
  auto session = WorkloadSession::create(std::move(*described), verified, loopback_inventory);
  EXPECT_TRUE(session) << session.error();
  return session ? std::move(*session) : nullptr;
}

/// Polls snapshots until `done` holds; every snapshot seen also goes to `each`.
WorkloadSnapshot wait_for(WorkloadSession& s, const std::function<bool(const WorkloadSnapshot&)>& done,
                          const std::function<void(const WorkloadSnapshot&)>& each = {}) {
  // A 30 s ceiling keeps a stuck scheduler from hanging the suite, and the 1 ms poll lets `each`
  // see nearly every intermediate state.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    WorkloadSnapshot snap = s.snapshot();
    if (each) each(snap);
    if (done(snap)) return snap;
    if (std::chrono::steady_clock::now() > give_up) {
      // On timeout the failure is recorded but the last snapshot is still returned, so the
      // caller's own checks run on whatever state was reached.
      ADD_FAILURE() << "workload did not reach the awaited state";
      return snap;
    }
    std::this_thread::sleep_for(1ms);
  }
}

// True for an empty item list, since no item then differs from `status`.
bool all_status(const WorkloadSnapshot& s, std::string_view status) {
  for (const WorkItemStatus& item : s.items) {
    if (item.status != status) return false;
  }
  return true;
}

// Sequence mode: the per-snapshot callback checks that at most one item runs at any instant, and
// afterwards each item must start no earlier than the previous start plus the previous duration,
// e.g. b at or after a's start + 40 ms.
TEST(WorkloadScheduler, SequenceStartsEachItemAfterThePreviousEnded) {
  auto session = apply(workload("sequence", {ptp("a", 40), ptp("b", 30), ptp("c", 20)}));
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->run_all());
  const WorkloadSnapshot end = wait_for(
      *session, [](const WorkloadSnapshot& s) { return all_status(s, "completed"); },
      [](const WorkloadSnapshot& s) {
        int running = 0;
        for (const auto& item : s.items) running += item.status == "running";
        EXPECT_LE(running, 1);
      });
  for (std::size_t i = 1; i < end.items.size(); ++i) {
    const std::uint64_t previous_duration = end.workload.items[i - 1].test.duration_ms();
    ASSERT_TRUE(end.items[i].actual_start_ms && end.items[i - 1].actual_start_ms);
    EXPECT_GE(*end.items[i].actual_start_ms, *end.items[i - 1].actual_start_ms + previous_duration) << i;
    // In these tests schedule lateness appears only in scheduled mode; sequence starts never carry
    // it.
    EXPECT_FALSE(end.items[i].schedule_lateness_ms);
    EXPECT_TRUE(end.items[i].ptp);
  }
}

// Starts at 0, 60 and 150 ms: each item must begin at or after its scheduled time, and lateness is
// actual minus scheduled, e.g. a 63 ms start for the 60 ms item gives 3.
TEST(WorkloadScheduler, ScheduledNeverStartsEarly) {
  auto session = apply(workload("scheduled", {ptp("a", 10, 0), ptp("b", 10, 60), ptp("c", 10, 150)}));
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->run_all());
  const WorkloadSnapshot end = wait_for(*session, [](const WorkloadSnapshot& s) { return all_status(s, "completed"); });
  for (std::size_t i = 0; i < end.items.size(); ++i) {
    const WorkItemStatus& item = end.items[i];
    ASSERT_TRUE(item.actual_start_ms && item.schedule_lateness_ms) << i;
    EXPECT_GE(*item.actual_start_ms, item.scheduled_start_ms) << i;
    EXPECT_EQ(*item.schedule_lateness_ms, *item.actual_start_ms - item.scheduled_start_ms) << i;
    EXPECT_LT(*item.schedule_lateness_ms, 5000u) << i;  // a stalled host may be late, never early
  }
}

// The same items run in concurrent and in manual mode; item b's 5000 ms start is ignored, because
// the first snapshot showing any item leave ready must show all three running, and the 200 ms
// durations keep them running long enough for that.
TEST(WorkloadScheduler, ConcurrentStartsEveryItemInTheFirstPass) {
  for (const char* mode : {"concurrent", "manual"}) {
    auto session = apply(workload(mode, {ptp("a", 200), ptp("b", 200, 5000), ptp("c", 200)}));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->snapshot().workload.mode, mode);
    ASSERT_TRUE(session->run_all());
    const WorkloadSnapshot first = wait_for(*session, [](const WorkloadSnapshot& s) {
      for (const auto& item : s.items) {
        if (item.status != "ready") return true;
      }
      return false;
    });
    EXPECT_TRUE(all_status(first, "running")) << mode;
    EXPECT_EQ(first.workload.mode, "concurrent");  // a manual workload for good
    for (const auto& item : first.items) EXPECT_FALSE(item.schedule_lateness_ms);
    // Running items make the observation active.
    EXPECT_TRUE(session->observation().active);
  }
}

TEST(WorkloadScheduler, StopKeepsReplayEvidenceAndRunAllClearsIt) {
  auto session = apply(workload("manual", {ptp("long", 60000), ptp("short", 1)}));
  ASSERT_TRUE(session);
  // Nothing runs and Run all was never requested, so the observation starts inactive.
  EXPECT_FALSE(session->observation().active);
  ASSERT_TRUE(session->start_item("long"));
  // A second start of a running item is refused rather than restarting it.
  EXPECT_EQ(session->start_item("long").error(), "Item already running");
  WorkloadSnapshot s = session->snapshot();
  EXPECT_EQ(s.items[0].status, "running");
  ASSERT_TRUE(s.items[0].actual_start_ms);
  EXPECT_FALSE(s.items[0].schedule_lateness_ms);  // by hand, before "Run all"
  ASSERT_TRUE(session->stop_item("long"));
  s = session->snapshot();
  // Stopping makes the item cancelled yet keeps its replay evidence, with the scenario and domain
  // set by the ptp helper.
  EXPECT_EQ(s.items[0].status, "cancelled");
  ASSERT_TRUE(s.items[0].ptp);
  EXPECT_EQ(s.items[0].ptp->scenario, "baseline");
  EXPECT_EQ(s.items[0].ptp->domain, 5);

  // A one-millisecond replay is running at once and completed a millisecond later.
  ASSERT_TRUE(session->start_item("short"));
  // Two milliseconds give the 1 ms replay time to finish.
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(session->snapshot().items[1].status, "completed");
  EXPECT_FALSE(session->observation().active);

  // A cancelled item starts again by hand; then "Run all" resets everything.
  ASSERT_TRUE(session->start_item("long"));
  // Run all is refused while any item is active, so the running item has to be stopped first.
  EXPECT_EQ(session->run_all().error(), "Stop active items before Run all");
  ASSERT_TRUE(session->stop_item("long"));
  ASSERT_TRUE(session->run_all());
  s = session->snapshot();
  // The scheduler may already have started them again; the old evidence is gone either way.
  for (const auto& item : s.items) {
    // Only items still ready can be checked, since an item the scheduler already restarted may
    // carry new evidence.
    if (item.status == "ready") {
      EXPECT_FALSE(item.ptp);
      EXPECT_FALSE(item.actual_start_ms);
    }
  }
  // stop_all cancels whatever the scheduler left ready or running, and the observation then goes
  // inactive.
  session->stop_all();
  s = session->snapshot();
  EXPECT_EQ(s.items[0].status, "cancelled");
  EXPECT_FALSE(session->observation().active);
}

// A start by hand ignores the 60000 ms schedule, so the item runs at once and can be stopped to
// leave evidence behind.
TEST(WorkloadScheduler, RunAllClearsEvidenceBeforeTheNextStart) {
  // Scheduled far ahead, so the reset state stays visible.
  auto session = apply(workload("scheduled", {ptp("p", 100, 60000)}));
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->start_item("p"));
  ASSERT_TRUE(session->stop_item("p"));
  ASSERT_TRUE(session->snapshot().items[0].ptp);
  // Run all clears the evidence and actual start immediately, long before the 60 s schedule would
  // start the item again.
  ASSERT_TRUE(session->run_all());
  const WorkloadSnapshot s = session->snapshot();
  EXPECT_EQ(s.items[0].status, "ready");
  EXPECT_FALSE(s.items[0].ptp);
  EXPECT_FALSE(s.items[0].actual_start_ms);
  EXPECT_TRUE(session->observation().active);  // ready while "Run all" is set
  session->stop_all();
  // stop_all cancels even a ready item that has not run in this pass.
  EXPECT_EQ(session->snapshot().items[0].status, "cancelled");
  EXPECT_FALSE(session->observation().active);
}

// IDs match exactly: "A" does not find item "a", and an empty ID is unknown too.
TEST(WorkloadSession, UnknownIdsAndStopAll) {
  auto session = apply(workload("manual", {ptp("a", 60000), ptp("b", 1)}));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->start_item("A").error(), "Unknown item ID");
  EXPECT_EQ(session->stop_item("").error(), "Unknown item ID");
  ASSERT_TRUE(session->start_item("b"));
  std::this_thread::sleep_for(2ms);
  // stop_all cancels the still-ready item but leaves the completed one as it is.
  session->stop_all();
  const WorkloadSnapshot s = session->snapshot();
  EXPECT_EQ(s.items[0].status, "cancelled");  // was ready
  EXPECT_EQ(s.items[1].status, "completed");  // stays
}

// create checks each PTP replay interface against the inventory, failing on a down interface, a
// failing inventory read or an address the inventory lacks; media legs on loopback or a source
// address never consult it.
TEST(WorkloadSession, ApplyChecksTheInventory) {
  Workload w = workload("manual", {ptp("p", 10)});
  auto down = [] {
    auto inventory = loopback_inventory();
    inventory->front().available = false;
    return inventory;
  };
  // The inventory's error text reaches create's error unchanged.
  auto failing = []() -> Result<std::vector<Interface>> { return Error{"Interface inventory (getifaddrs) failed: x"}; };
  auto apply_with = [&](const Workload& wl, const InventorySource& source) {
    auto described = DescribedWorkload::create(wl);
    EXPECT_TRUE(described) << described.error();
    return WorkloadSession::create(std::move(*described), false, source);
  };
  EXPECT_EQ(apply_with(w, down).error(), "Workload replay interface/address vanished or is down");
  EXPECT_EQ(apply_with(w, failing).error(), "Interface inventory (getifaddrs) failed: x");
  // Only the replay's address differs from the inventory entry, and create reports that the same
  // way as a down interface.
  std::get<tonvik::Test::PtpReplay>(w.items[0].test.value).interface.local_ip = Ipv4{127, 0, 0, 2};
  EXPECT_EQ(apply_with(w, loopback_inventory).error(), "Workload replay interface/address vanished or is down");

  // Loopback and source-address legs never read the inventory.
  Workload m = workload("manual", {media("m", 9, 100)});
  // Leg B becomes an enabled source-address leg, so neither leg needs the inventory and create
  // succeeds even though the inventory source fails.
  std::get<tonvik::Test::Media>(m.items[0].test.value).profile.legs[1] = [] {
    Leg b = Profile::default_profile().legs[1];
    b.enabled = true;
    b.interface = InterfaceSelection{"source-address", Ipv4{127, 0, 0, 1}};
    b.fault_start_ms = b.fault_end_ms = 0;
    return b;
  }();
  EXPECT_TRUE(apply_with(m, failing));
}

// Both items share SSRC 7: create accepts that for a manual workload, but run_all applies the
// concurrent conflict check, refuses, and leaves the mode at manual.
TEST(WorkloadSession, ManualAcceptsWhatRunAllRefuses) {
  auto session = apply(workload("manual", {media("a", 9, 100, 7), media("b", 10, 100, 7)}));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->run_all().error(), "Concurrent media identity or destination conflict");
  EXPECT_EQ(session->snapshot().workload.mode, "manual");
}

TEST(WorkloadSession, DescriptionsOfItems) {
  Sink sink;
  auto session = apply(workload("manual", {media("m", sink.port(), 300), ptp("p", 10)}));
  ASSERT_TRUE(session);
  // For the PTP item the error depends on which description is asked for; an actual request gets
  // the same message as a media item with no run yet.
  EXPECT_EQ(session->sdp("p", 0, true).error(), "No actual media run retained for this workload item");
  EXPECT_EQ(session->sdp("p", 0, false).error(), "Select a configured media workload item");
  EXPECT_EQ(session->sdp("x", 0, true).error(), "Unknown workload item");
  EXPECT_EQ(session->sdp("m", 0, true).error(), "No actual media run retained for this workload item");
  // A configured description needs no run.
  auto configured = session->sdp("m", 0, false);
  ASSERT_TRUE(configured) << configured.error();
  EXPECT_EQ(configured->scope, "configured");
  EXPECT_FALSE(session->running_sdp("m", 0));

  ASSERT_TRUE(session->start_item("m"));
  auto running = session->running_sdp("m", 0);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->scope, "last_run");
  // The running description reuses the configured session ID.
  EXPECT_EQ(running->session_id, configured->session_id);
  EXPECT_FALSE(session->running_sdp("p", 0));
  wait_for(*session, [](const WorkloadSnapshot& s) { return s.items[0].status == "completed"; });
  // Once the run completes it is no longer running, but it is kept as the last run.
  EXPECT_FALSE(session->running_sdp("m", 0));
  auto actual = session->sdp("m", 0, true);
  ASSERT_TRUE(actual) << actual.error();
  EXPECT_EQ(actual->scope, "last_run");
  // Only the media item yields a described session; the PTP item adds none.
  EXPECT_EQ(session->described().sessions().size(), 1u);
}

// Items one and two share SSRC 7, so they cannot be active together, while long uses SSRC 9 and
// 20000 ms so it is still running when stopped.
TEST(WorkloadSession, MediaItemTransitionsWithRealRuns) {
  Sink a, b, c;
  auto session = apply(workload("manual", {media("one", a.port(), 200, 7), media("two", b.port(), 200, 7),
                                           media("long", c.port(), 20000, 9)}));
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->start_item("one"));
  // Refused at start while item one runs, even in manual mode.
  EXPECT_EQ(session->start_item("two").error(), "Item conflicts with an active stream identity/destination");
  WorkloadSnapshot s = wait_for(*session, [](const WorkloadSnapshot& x) { return x.items[0].status == "completed"; });
  ASSERT_TRUE(s.items[0].media);
  EXPECT_FALSE(s.items[0].media->running);
  EXPECT_GT(s.items[0].media->legs[0].submitted, 0u);
  // Leg B of the default profile is off, so the totals equal leg A's submissions from the only run
  // so far.
  EXPECT_EQ(s.totals.submitted_packets, s.items[0].media->legs[0].submitted);
  ASSERT_TRUE(s.items[0].recipe_duration_evidence);
  // The refused start left item two without any run.
  EXPECT_FALSE(s.items[1].media);

  // The same start succeeds once the other item has completed.
  ASSERT_TRUE(session->start_item("two"));
  ASSERT_TRUE(session->start_item("long"));
  ASSERT_TRUE(session->stop_item("long"));
  s = session->snapshot();
  EXPECT_EQ(s.items[2].status, "cancelled");
  ASSERT_TRUE(s.items[2].media);
  // The cancelled item's run snapshot records the cancellation itself.
  EXPECT_TRUE(s.items[2].media->cancelled);
  wait_for(*session, [](const WorkloadSnapshot& x) { return x.items[1].status == "completed"; });

  // A completed item starts again by hand, with a fresh run.
  ASSERT_TRUE(session->start_item("one"));
  // A restart is already running when start_item returns.
  EXPECT_EQ(session->snapshot().items[0].status, "running");
  // Dropping the session stops the running item and joins everything.
  session.reset();
}

// The per-snapshot check makes sure no snapshot ever shows the verified item completed before its
// analysis reports finished.
TEST(WorkloadSession, VerifiedRunCompletesOnlyOnceItsAnalysisHasSettled) {
  Sink sink;
  auto session = apply(workload("concurrent", {media("v", sink.port(), 300)}), true);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->run_all());
  const WorkloadSnapshot s = wait_for(
      *session, [](const WorkloadSnapshot& x) { return x.items[0].status == "completed"; },
      [](const WorkloadSnapshot& x) {
        if (x.items[0].status == "completed") {
          ASSERT_TRUE(x.items[0].media);
          EXPECT_TRUE(x.items[0].media->analysis.finished);
        }
      });
  EXPECT_TRUE(s.verification_enabled);
  EXPECT_FALSE(session->observation().active);
  // Again only leg A submits, so it matches the totals.
  EXPECT_EQ(s.items[0].media->legs[0].submitted, s.totals.submitted_packets);
}

// One injected fault per case: a sender failure on an unverified run and an analysis failure on a
// verified one; either must end with the item failed.
TEST(WorkloadSession, AFailedRunMakesTheItemFailed) {
  struct Case {
    const char* name;
    detail::RunTestFaults faults;
    bool verified;
  };
  detail::RunTestFaults sender;
  sender.sender_failure = 10;
  detail::RunTestFaults analysis;
  analysis.analysis_failure = true;
  for (const Case& c : {Case{"sender", sender, false}, Case{"analysis", analysis, true}}) {
    Sink sink;
    auto session = apply(workload("manual", {media("m", sink.port(), 400)}), c.verified);
    ASSERT_TRUE(session);
    // Faults are set just before the start and cleared right after the wait, before any ASSERT can
    // return early, so no later case or test inherits them.
    detail::set_run_test_faults(c.faults);
    const Status started = session->start_item("m");
    const WorkloadSnapshot s =
        wait_for(*session, [](const WorkloadSnapshot& x) { return x.items[0].status != "running"; });
    detail::set_run_test_faults({});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(s.items[0].status, "failed") << c.name;
    ASSERT_TRUE(s.items[0].media);
    // The cause is recorded in the run's own error or in its analysis error.
    EXPECT_TRUE(s.items[0].media->error || s.items[0].media->analysis.error) << c.name;
    EXPECT_FALSE(s.items[0].error) << c.name;  // only a failed scheduler start sets it
  }
}

TEST(WorkloadSession, SchedulerFailureMarksOnlyThatItem) {
  // A source address this host does not have (TEST-NET-1): the check passes,
  // the socket cannot bind, so nothing is ever sent.
  Workload w = workload("concurrent", {media("bad", 9, 100), ptp("p", 10)});
  Profile& p = std::get<tonvik::Test::Media>(w.items[0].test.value).profile;
  p.allow_external = true;
  p.legs[0].interface = InterfaceSelection{"source-address", Ipv4{192, 0, 2, 1}};
  p.legs[0].destination_ip = "192.0.2.2";
  auto session = apply(w);
  ASSERT_TRUE(session);
  // The start by hand fails, and its error is kept for comparison with the scheduler's start.
  const Status by_hand = session->start_item("bad");
  ASSERT_FALSE(by_hand);
  EXPECT_EQ(session->snapshot().items[0].status, "ready");  // a start by hand that fails changes nothing
  ASSERT_TRUE(session->run_all());
  const WorkloadSnapshot s = wait_for(*session, [](const WorkloadSnapshot& x) {
    return x.items[0].status != "ready" && x.items[1].status == "completed";
  });
  EXPECT_EQ(s.items[0].status, "failed");
  // A failed scheduler start stores the same message on the item and leaves it without a media
  // run, while the PTP item still completes.
  EXPECT_EQ(s.items[0].error, by_hand.error());
  EXPECT_FALSE(s.items[0].media);
  EXPECT_FALSE(session->observation().active);
}

// Three reader threads call snapshot JSON, the observation and the SDP and description readers
// without pause, while the main thread runs five rounds of Run all, waiting, a start by hand and
// stop_all.
TEST(WorkloadSession, ReadersAndActionsFromSeveralThreads) {
  Sink sink;
  auto session = apply(workload("manual", {media("m", sink.port(), 60), ptp("p", 20), ptp("q", 5)}), true);
  ASSERT_TRUE(session);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // `r` is captured by value so each thread keeps its own role; `session` and `done` are shared
    // by reference.
    readers.emplace_back([&, r] {
      while (!done.load()) {
        switch (r) {
          case 0: (void)json::to_text(session->snapshot()); break;
          case 1: (void)json::to_value(session->observation().snapshot); break;
          default:
            (void)session->sdp("m", 0, true);
            (void)session->running_sdp("m", 0);
            (void)session->described();
        }
      }
    });
  }
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(session->run_all());
    // Waits until no item is ready or running, meaning the Run-all pass has ended.
    wait_for(*session, [](const WorkloadSnapshot& s) {
      for (const auto& item : s.items) {
        if (item.status == "ready" || item.status == "running") return false;
      }
      return true;
    });
    (void)session->start_item("q");
    session->stop_all();
  }
  // The readers are joined before the final checks and before the session is destroyed at the end
  // of the test.
  done = true;
  for (auto& t : readers) t.join();
  const WorkloadSnapshot s = session->snapshot();
  // Run all left the manual workload in concurrent mode.
  EXPECT_EQ(s.workload.mode, "concurrent");
  EXPECT_FALSE(session->observation().active);
}

}  // namespace
}  // namespace tonvik
