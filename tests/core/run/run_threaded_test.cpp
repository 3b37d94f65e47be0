#include "core/run/run.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <new>
#include <set>
#include <thread>

#include "core/base/crypto_library.h"

#include "core/json/writer.h"
#include "dsp/analyzer.h"
#include "tests/core/net/udp_sink.h"

namespace tonvik {
namespace {

using namespace std::chrono_literals;

using Receiver = test::UdpSink;

Profile short_profile(std::uint16_t port, std::uint32_t duration_ms) {
  Profile p = Profile::default_profile();
  p.duration_ms = duration_ms;
  p.legs[0].port = port;
  p.legs[0].fault_start_ms = 0;
  p.legs[0].fault_end_ms = 0;
  p.legs[1].fault_start_ms = 0;
  p.legs[1].fault_end_ms = 0;
  return p;
}

std::unique_ptr<Run> start(const Profile& p, bool verified) {
  auto session = SdpSession::create(p);
  EXPECT_TRUE(session) << session.error();
  auto run = Run::start_description_mode(std::move(*session), verified);
  EXPECT_TRUE(run) << run.error();
  return run ? std::move(*run) : nullptr;
}

Snapshot wait_until_done(const Run& run, bool analysis_too) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    Snapshot s = run.snapshot();
    if (!s.running && (!analysis_too || s.analysis.finished)) return s;
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "run did not end";
      return s;
    }
    std::this_thread::sleep_for(2ms);
  }
}

TEST(Run, GenerationOnlyRunCompletesAndPublishesEvery24thPacket) {
  Receiver rx;
  const Profile p = short_profile(rx.port(), 200);  // 200 packets of 1 ms
  auto run = start(p, false);
  ASSERT_TRUE(run);
  // Every snapshot seen while running comes from a publication after packet n
  // with n mod 24 == 0, or after the last packet (seen during its period).
  std::vector<std::uint64_t> seen;
  for (Snapshot s = run->snapshot(); s.running; s = run->snapshot()) {
    if (s.intended_packets != 0) seen.push_back(s.legs[0].submitted);
    std::this_thread::sleep_for(1ms);
  }
  for (std::uint64_t g : seen) EXPECT_TRUE((g - 1) % 24 == 0 || g == 200) << g;

  const Snapshot s = wait_until_done(*run, false);
  EXPECT_FALSE(s.cancelled);
  EXPECT_FALSE(s.verification_enabled);
  EXPECT_EQ(s.intended_packets, 200u);
  // A busy host may end the run by its duration before every packet went.
  EXPECT_LE(s.generated_packets, 200u);
  EXPECT_GT(s.generated_packets, 0u);
  EXPECT_EQ(s.generated_frame_end, s.generated_packets * 48);
  EXPECT_EQ(s.legs[0].submitted, s.generated_packets);
  EXPECT_EQ(s.legs[0].send_errors, 0u);
  EXPECT_EQ(s.legs[0].bound_interface_id, "loopback");
  EXPECT_EQ(s.legs[0].bound_local_ip, "127.0.0.1");
  EXPECT_TRUE(s.legs[0].source_port.has_value());
  EXPECT_FALSE(s.legs[0].bound_interface_index.has_value());
  EXPECT_EQ(s.legs[1], LegCounters{});  // disabled leg: all zero, null binding
  EXPECT_EQ(s.packet_self_checks, 0u);
  EXPECT_TRUE(s.rms_dbfs.empty() && s.peak_dbfs.empty() && s.waveform.empty());
  EXPECT_EQ(s.analysis, dsp::AnalysisStatus{});
  EXPECT_EQ(s.analysis_lag_frames, 0u);
  EXPECT_EQ(s.events, (std::vector<std::string>{"Run started with explicit source binding", "Run completed"}));
  EXPECT_EQ(s.measurement, kMeasurementGenerationOnly);
  EXPECT_EQ(s.clock, kRunClock);
  EXPECT_FALSE(s.error);
  EXPECT_GE(s.elapsed_ms, 150u);
  EXPECT_EQ(rx.drain().size(), s.generated_packets);
  // Stopping a finished run changes nothing; stopping twice returns at once.
  run->stop();
  run->stop();
  EXPECT_EQ(json::to_text(run->snapshot()), json::to_text(s));
}

TEST(Run, EventsOfTheLegacyWindowAndRecipeRecovery) {
  Receiver rx;
  Profile p = short_profile(rx.port(), 1000);  // long enough that a stall cannot end it inside the window
  p.legs[0].fault_start_ms = 20;
  p.legs[0].fault_end_ms = 60;
  p.legs[0].drop_every = 4;
  auto run = start(p, false);
  ASSERT_TRUE(run);
  const Snapshot s = wait_until_done(*run, false);
  ASSERT_GT(s.generated_packets, 60u) << "host too slow for this run";
  EXPECT_EQ(s.events, (std::vector<std::string>{"Run started with explicit source binding",
                                                "Leg 0 fault window entered at media 20ms",
                                                "Leg 0 fault window recovered at media 60ms", "Run completed"}));
  EXPECT_EQ(s.legs[0].injected_drops, 10u);  // every 4th of the 40 packets in the window
  EXPECT_EQ(s.legs[0].submitted, s.generated_packets - 10);
}

TEST(Run, StopDuringADelayFaultCancelsAndDiscardsQueuedDatagrams) {
  Receiver rx;
  Profile p = short_profile(rx.port(), 10000);
  p.faults = {ScheduledFault{0, 0, 10000, FaultKind::Delay, 100}};
  auto run = start(p, false);
  ASSERT_TRUE(run);
  std::this_thread::sleep_for(60ms);
  run->stop();
  const Snapshot s = run->snapshot();
  EXPECT_FALSE(s.running);
  EXPECT_TRUE(s.cancelled);
  EXPECT_EQ(s.events.back(), "Cancelled");
  EXPECT_EQ(s.events[1], "Leg 0 Delay entered at packet 0");
  EXPECT_LT(s.generated_packets, s.intended_packets);
  // Nothing was due yet: every delayed datagram was still queued and is discarded.
  EXPECT_EQ(s.legs[0].submitted, 0u);
  EXPECT_EQ(s.legs[0].discarded_pending, s.generated_packets);
  EXPECT_EQ(s.legs[0].pending_packets, 0u);
}

TEST(Run, VerifiedRunMeasuresItsPcm) {
  Receiver rx;
  Profile p = short_profile(rx.port(), 600);
  // A stalled host resyncs the pacing or overflows the analysis queue, and the
  // last contiguous stretch may then be too short to measure: run again.
  Snapshot s;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto run = start(p, true);
    ASSERT_TRUE(run);
    s = wait_until_done(*run, true);
    if (s.pacing_resyncs == 0 && s.analysis_dropped_packets == 0) break;
  }
  EXPECT_TRUE(s.verification_enabled);
  EXPECT_EQ(s.measurement, kMeasurementVerified);
  EXPECT_EQ(s.packet_self_checks, s.generated_packets);
  EXPECT_EQ(s.packet_validation_errors, 0u);
  EXPECT_EQ(s.rms_dbfs.size(), 2u);
  EXPECT_EQ(s.peak_dbfs.size(), 2u);
  EXPECT_FALSE(s.waveform.empty());
  EXPECT_TRUE(s.analysis.finished);
  EXPECT_FALSE(s.analysis.error);
  EXPECT_EQ(s.analysis.scope, dsp::kAnalysisScope);
  // Nothing dropped on this quiet host means every frame reached the analyser.
  if (s.analysis_dropped_packets == 0) {
    EXPECT_EQ(s.analysis.processed_frames, s.generated_packets * 48 / 480 * 480);
    // The measurement advances in 100 ms steps.
    EXPECT_EQ(s.analysis_lag_frames, s.generated_frame_end - s.analysis.measurement_frame_end);
    EXPECT_LT(s.analysis_lag_frames, 4800u);
  }
  ASSERT_TRUE(s.analysis.measurement) << "resyncs " << s.pacing_resyncs << ", dropped " << s.analysis_dropped_packets
                                      << ", processed frames " << s.analysis.processed_frames;
  // The value tree of the snapshot nests the measurement with its keys in byte order.
  const std::string tree = json::dump(json::to_value(s));
  EXPECT_EQ(tree.rfind("{\"analysis\":{\"continuity_resets\":", 0), 0u);
  const std::string direct = json::to_text(s);
  EXPECT_EQ(direct.rfind("{\"verification_enabled\":true,\"running\":false,\"cancelled\":false,", 0), 0u);
  EXPECT_NE(direct.find("\"analysis\":{\"measurement\":{"), std::string::npos);
  EXPECT_NE(direct.find(",\"measurement\":\"PCM: generated before faults;"), std::string::npos);
}

TEST(Run, SelfCheckFailureEndsTheRunWithoutSendingThePacket) {
  Receiver rx;
  Profile p = short_profile(rx.port(), 100);
  detail::set_run_test_faults({.corrupt = 10});
  auto run = start(p, true);
  ASSERT_TRUE(run);
  const Snapshot s = wait_until_done(*run, true);
  detail::set_run_test_faults({});
  EXPECT_EQ(s.packet_self_checks, 11u);
  EXPECT_EQ(s.packet_validation_errors, 1u);
  EXPECT_EQ(s.generated_packets, 10u);
  EXPECT_EQ(s.legs[0].submitted, 10u);
  EXPECT_EQ(s.error, "Encoded packet self-check failed");
  EXPECT_EQ(s.events.back(), "Run completed");
  EXPECT_FALSE(s.cancelled);
  EXPECT_EQ(rx.drain().size(), 10u);
}

TEST(Run, AFailedThreadSaysSoAtOnce) {
  Receiver rx;
  const Profile p = short_profile(rx.port(), 5000);
  detail::set_run_test_faults({.sender_failure = 5, .analysis_failure = true});
  auto run = start(p, true);
  ASSERT_TRUE(run);
  // Without anyone stopping the run, its snapshot stops saying "running".
  const Snapshot s = wait_until_done(*run, true);
  detail::set_run_test_faults({});
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.error, "Sender thread failed");
  EXPECT_TRUE(s.analysis.finished);
  EXPECT_EQ(s.analysis.error, "Analysis worker failed");
  run->stop();
  EXPECT_EQ(run->snapshot().error, "Sender thread failed");
}

TEST(Run, ACompletedRunLastsItsWholeDuration) {
  // The last packet's period is slept out before the run ends.
  struct Case {
    std::uint32_t duration_ms;
    std::uint16_t frames;
    std::uint64_t intended;
  };
  for (const Case c : {Case{7, 48, 7}, Case{1, 6, 8}, Case{3, 6, 24}}) {
    Receiver rx;
    Profile p = short_profile(rx.port(), c.duration_ms);
    p.frames = c.frames;
    auto run = start(p, false);
    ASSERT_TRUE(run);
    const Snapshot s = wait_until_done(*run, false);
    EXPECT_EQ(s.intended_packets, c.intended) << c.duration_ms << " ms of " << c.frames;
    EXPECT_FALSE(s.cancelled);
    EXPECT_EQ(s.events.back(), "Run completed");
    EXPECT_GE(s.elapsed_ms, c.duration_ms) << c.duration_ms << " ms of " << c.frames;
  }
}

TEST(Run, ASenderThatCannotStartLeavesNothingRunning) {
  Receiver rx;
  const Profile p = short_profile(rx.port(), 5000);
  auto session = SdpSession::create(p);
  ASSERT_TRUE(session);
  detail::set_run_test_faults({.sender_start_failure = true});
  // The analysis thread is already running when the sender fails to start:
  // the start must unwind (not hang joining it) and nothing is sent.
  EXPECT_THROW((void)Run::start_session_verified(*session), std::bad_alloc);
  EXPECT_THROW((void)Run::start_session(*session), std::bad_alloc);
  detail::set_run_test_faults({});
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(rx.drain().empty());
}

// Descriptors open before the first test: inherited from whoever started
// the test program, not ours to judge.
const std::set<int> g_inherited = [] {
  std::set<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d)) fds.insert(std::atoi(e->d_name));
    }
    closedir(d);
  }
  return fds;
}();

TEST(Run, EveryDescriptorLeftAfterAVerifiedRunIsCloseOnExec) {
  init_crypto_library();  // as the programs do at start-up
  Receiver rx;
  auto run = start(short_profile(rx.port(), 300), true);
  ASSERT_TRUE(run);
  // The digests and the analysis ran; a slow build may still lack a loudness
  // measurement, which is not what this test is about.
  const Snapshot s = wait_until_done(*run, true);
  ASSERT_FALSE(s.running);

  DIR* d = opendir("/proc/self/fdinfo");
  ASSERT_NE(d, nullptr);
  int checked = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd == dirfd(d) || g_inherited.count(fd) != 0) continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
    std::string key;
    std::string flags;
    while (info >> key && key != "flags:") {
    }
    if (!(info >> flags)) continue;  // closed meanwhile
    ++checked;
    const unsigned long value = std::stoul(flags, nullptr, 8);
    char target[256] = {};
    (void)!readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
    EXPECT_NE(value & O_CLOEXEC, 0u) << "descriptor " << fd << " (" << target << ") lacks close-on-exec";
  }
  closedir(d);
  EXPECT_GT(checked, 0);  // at least the receiver's socket
}

TEST(Run, StartRefusals) {
  Profile p = Profile::default_profile();
  p.legs[0].interface = {"source-address", {192, 0, 2, 77}};  // not an address of this host
  p.allow_external = true;
  p.legs[0].destination_ip = "192.0.2.1";
  auto session = SdpSession::create(p);
  ASSERT_TRUE(session) << session.error();
  auto run = Run::start_session(std::move(*session));
  ASSERT_FALSE(run);
  EXPECT_FALSE(run.error().empty());

  Profile layout = Profile::default_profile();
  auto valid = SdpSession::create(layout);
  ASSERT_TRUE(valid);
  auto ok = Run::start_session_verified(*valid);
  ASSERT_TRUE(ok) << ok.error();
  auto sdp = (*ok)->sdp(0);
  ASSERT_TRUE(sdp);
  EXPECT_EQ(sdp->scope, "last_run");
  (*ok)->stop();
  EXPECT_TRUE((*ok)->snapshot().cancelled);
  EXPECT_TRUE((*ok)->sdp(0).ok());  // a stopped run still describes itself
}

TEST(Run, BothLegsSendEveryPacket) {
  Receiver a;
  Receiver b;
  Profile p = short_profile(a.port(), 50);
  p.legs[1].enabled = true;
  p.legs[1].port = b.port();
  auto run = start(p, false);
  ASSERT_TRUE(run);
  const Snapshot s = wait_until_done(*run, false);
  EXPECT_EQ(s.legs[0].submitted, s.generated_packets);
  EXPECT_EQ(s.legs[1].submitted, s.generated_packets);
  const auto da = a.drain();
  const auto db = b.drain();
  ASSERT_EQ(da.size(), s.generated_packets);
  EXPECT_EQ(da, db);  // the same packets on both legs
}

}  // namespace
}  // namespace tonvik
