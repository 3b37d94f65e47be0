/*
 * Runs one stream on two threads sharing a Run::Shared. The sender paces packets, applies each
 * leg's scheduled faults, submits the datagrams and periodically publishes a working Snapshot. In
 * verified runs it also self-checks each packet and passes the decoded PCM through a bounded
 * channel to the analysis thread, which publishes analyser status under its own mutex. snapshot()
 * merges both records with the atomic frame counter.
 */
#include "core/run/run.h"

#include <sys/prctl.h>

#include <chrono>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/base/monotonic.h"
#include "core/run/analysis_status_json.h"
#include "core/base/bounded_channel.h"
#include "core/base/fatal.h"
#include "core/faults/fault_state.h"
#include "core/faults/faults.h"
#include "core/signal/level_meter.h"
#include "core/packet/packet.h"
#include "core/signal/recipes.h"
#include "core/net/send_error.h"
#include "core/net/send_result_json.h"
#include "core/signal/signal_plan.h"
#include "core/net/transport.h"
#include "core/packet/verified_decode.h"
#include "dsp/analyzer.h"

namespace tonvik {
namespace {

using Clock = std::chrono::steady_clock;

// At most this many decoded packets wait for the analyser; when the channel refuses one, the
// sender counts it as dropped instead of waiting.
constexpr std::size_t kChannelCapacity = 16;
// With 100 intended packets the sender publishes after packets 0, 24, 48, 72, 96 and 99, the last
// by the final-packet rule.
constexpr std::uint64_t kPublishEvery = 24;

struct ChannelItem {
  std::uint64_t first_frame = 0;
  verified_decode::Pcm pcm;
};

void write_doubles(json::Writer& w, const std::vector<double>& values) {
  w.begin_array();
  for (double v : values) w.f64(v);
  w.end_array();
}

// Only std::system_error is turned into fatal; any other exception propagates to the caller.
std::thread spawn(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace

void write_json(json::Writer& w, const Snapshot& s) {
  w.begin_object();
  w.key("verification_enabled");
  w.boolean(s.verification_enabled);
  w.key("running");
  w.boolean(s.running);
  w.key("cancelled");
  w.boolean(s.cancelled);
  w.key("generated_packets");
  w.u64(s.generated_packets);
  w.key("generated_frame_end");
  w.u64(s.generated_frame_end);
  w.key("analysis_dropped_packets");
  w.u64(s.analysis_dropped_packets);
  w.key("analysis_lag_frames");
  w.u64(s.analysis_lag_frames);
  w.key("analysis");
  write_json(w, s.analysis);
  w.key("intended_packets");
  w.u64(s.intended_packets);
  w.key("deadline_misses");
  w.u64(s.deadline_misses);
  w.key("packet_self_checks");
  w.u64(s.packet_self_checks);
  w.key("packet_validation_errors");
  w.u64(s.packet_validation_errors);
  w.key("elapsed_ms");
  w.u64(s.elapsed_ms);
  w.key("pacing_resyncs");
  w.u64(s.pacing_resyncs);
  w.key("max_lateness_us");
  w.u64(s.max_lateness_us);
  w.key("rms_dbfs");
  write_doubles(w, s.rms_dbfs);
  w.key("peak_dbfs");
  write_doubles(w, s.peak_dbfs);
  w.key("waveform");
  write_doubles(w, s.waveform);
  w.key("legs");
  w.begin_array();
  for (const LegCounters& leg : s.legs) write_json(w, leg);
  w.end_array();
  w.key("events");
  w.begin_array();
  for (const std::string& e : s.events) w.string(e);
  w.end_array();
  w.key("measurement");
  w.string(s.measurement);
  w.key("clock");
  w.string(s.clock);
  w.key("error");
  w.string_or_null(s.error);
  w.end_object();
}

// Two separate mutexes keep the sender and the analysis thread from waiting on each other;
// verified and channel are set before any thread starts.
struct Run::Shared {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> frame_counter{0};
  mutable std::mutex snapshot_mutex;
  Snapshot snapshot;
  bool verified = false;
  mutable std::mutex analysis_mutex;
  dsp::AnalysisStatus analysis;
  std::shared_ptr<BoundedChannel<ChannelItem>> channel;

  void publish(const Snapshot& working) {
    // The copy is taken before locking, so readers wait only for the move.
    Snapshot copy = working;
    std::lock_guard lock(snapshot_mutex);
    snapshot = std::move(copy);
  }

  void publish_analysis(dsp::AnalysisStatus status) {
    std::lock_guard lock(analysis_mutex);
    analysis = std::move(status);
  }

  // A sender that failed says so at once rather than only when stopped.
  void sender_failed() {
    std::lock_guard lock(snapshot_mutex);
    snapshot.running = false;
    snapshot.error = "Sender thread failed";
  }

  // Marking the status finished lets readers see that analysis ended even though finish was never
  // called.
  void analysis_failed() {
    std::lock_guard lock(analysis_mutex);
    analysis.error = "Analysis worker failed";
    analysis.finished = true;
  }
};

namespace {

using Transports = std::array<std::optional<Transport>, 2>;

// The maximum value matches no packet index, so the corrupt and sender-failure seams are off by
// default.
std::atomic<std::uint64_t> g_corrupt_packet{std::numeric_limits<std::uint64_t>::max()};
std::atomic<std::uint64_t> g_sender_failure{std::numeric_limits<std::uint64_t>::max()};
std::atomic<bool> g_analysis_failure{false};
std::atomic<bool> g_sender_start_failure{false};

void sender_loop(const Profile& profile, const Transports& transports, Run::Shared& shared) {
  // Sets this thread's timer slack to 1 ns so the sleeps between packets overshoot their deadlines
  // as little as possible.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  const Clock::time_point start = Clock::now();
  const Clock::duration period = std::chrono::nanoseconds(profile.packet_period_ns());
  const std::uint64_t intended = profile.packet_count();
  const std::uint64_t frames = profile.frames;
  const SignalPlan plan = sample_plan::signal_plan(profile);
  const std::uint32_t stimulus_ms = recipes::lookup(profile.recipe).stimulus_ms;
  const auto duration = std::chrono::milliseconds(profile.duration_ms);

  // The working copy starts from the initial snapshot, keeping its start event, measurement and
  // clock texts, and only this thread writes it.
  Snapshot working;
  {
    std::lock_guard lock(shared.snapshot_mutex);
    working = shared.snapshot;
  }
  working.intended_packets = intended;
  for (std::size_t leg = 0; leg < 2; ++leg) {
    if (!transports[leg]) continue;
    LegCounters& c = working.legs[leg];
    c.source_port = transports[leg]->source_port;
    c.bound_interface_index = transports[leg]->interface_index;
    c.bound_interface_id = profile.legs[leg].interface.id;
    c.bound_local_ip = format_ipv4(profile.legs[leg].interface.local_ip);
  }
  std::array<FaultState, 2> fault_states;
  std::array<bool, 2> window_open{false, false};
  bool recovery_issued = false;
  bool cancelled = false;
  Clock::time_point deadline = start;

  for (std::uint64_t n = 0;; ++n) {
    const Clock::time_point now = Clock::now();
    if (shared.stop.load(std::memory_order_acquire)) {
      cancelled = true;
      break;
    }
    // Reaching the duration is a normal end unless stop was raised in the meantime.
    if (now - start >= duration) {
      cancelled = shared.stop.load(std::memory_order_acquire);
      break;
    }
    const Clock::duration lateness = now > deadline ? now - deadline : Clock::duration::zero();
    // Only being more than one period late counts as a miss, while max_lateness_us tracks every
    // lateness.
    if (lateness > period) ++working.deadline_misses;
    const auto lateness_us =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(lateness).count());
    if (lateness_us > working.max_lateness_us) working.max_lateness_us = lateness_us;

    if (n == g_sender_failure.load(std::memory_order_relaxed)) throw std::runtime_error("test failure");
    std::vector<std::uint8_t> bytes = sample_plan::packet(profile, n, plan);
    if (shared.verified) {
      // Corrupts the last byte before the self-check.
      if (n == g_corrupt_packet.load(std::memory_order_relaxed)) bytes.back() ^= 0x01;
      ++working.packet_self_checks;
      auto pcm = verified_decode::verify_pooled_packet(profile, n, bytes, plan);
      if (!pcm) {
        ++working.packet_validation_errors;
        working.error = "Encoded packet self-check failed";
        // A failed self-check ends the loop with the error recorded; the normal wrap-up below
        // still runs.
        break;
      }
      if (!shared.channel->try_send(ChannelItem{n * frames, std::move(*pcm)})) ++working.analysis_dropped_packets;
    }
    // This is stored with release after the hand-off, so snapshot()'s acquire load sees a frame
    // end that covers the packet; with 48 frames it reads 144 after packet 2.
    shared.frame_counter.store((n + 1) * frames, std::memory_order_release);

    const std::uint64_t media_ms = profile.packet_media_ms(n);
    // The recovery event is added once, at the first packet whose media time reaches the recipe's
    // stimulus length; a zero stimulus never adds it.
    if (stimulus_ms != 0 && media_ms >= stimulus_ms && !recovery_issued) {
      working.events.push_back("PCM recipe recovery began at media " + std::to_string(media_ms) + "ms");
      recovery_issued = true;
    }

    for (std::size_t leg = 0; leg < 2; ++leg) {
      const Leg& leg_profile = profile.legs[leg];
      if (!leg_profile.enabled || !transports[leg]) continue;
      faults::append_events(leg, n, frames, leg_profile, profile.faults, window_open[leg], working.events);
      // Each leg's own fault state turns the one generated packet into a list of datagrams, and
      // each submission is recorded in that leg's counters.
      const ScheduledFault* active = faults::active_fault(profile.faults, leg, n);
      LegCounters& counters = working.legs[leg];
      const std::vector<Datagram> datagrams =
          faults::apply(fault_states[leg], n, frames, leg_profile, active, bytes, counters);
      for (const Datagram& d : datagrams) {
        const SubmitResult result = transports[leg]->send_to(d, transports[leg]->destination, leg_profile.port);
        send_error::record_submit(counters, result, d.size(), n, start);
      }
    }

    ++working.generated_packets;
    working.generated_frame_end = working.generated_packets * frames;
    working.elapsed_ms = whole_ms(Clock::now() - start);
    if (n % kPublishEvery == 0 || n + 1 == intended) {
      // Level meters are computed only at publish points and only in verified runs.
      if (shared.verified) sample_plan::rolling_level(profile, n, working, plan);
      shared.publish(working);
    }

    // Deadlines advance by whole periods. If the work already ran past the new deadline, pacing
    // restarts one period after now instead of bursting to catch up, and this is counted as a
    // resync.
    deadline += period;
    const Clock::time_point after = Clock::now();
    if (after > deadline) {
      ++working.pacing_resyncs;
      deadline = after + period;
    }
    // The last packet's period is slept out too, so a completed run lasts its duration.
    if (deadline > after) sleep_until(deadline);
    if (n + 1 >= intended) break;
  }

  // Both legs are cleared, enabled or not, once no more packets will be sent.
  for (std::size_t leg = 0; leg < 2; ++leg) faults::discard_pending(fault_states[leg], working.legs[leg]);
  working.running = false;
  working.cancelled = cancelled;
  working.elapsed_ms = whole_ms(Clock::now() - start);
  working.events.emplace_back(cancelled ? "Cancelled" : "Run completed");
  shared.publish(working);
}

// Takes items until the channel yields none, then publishes the finished status. A push error
// stops the loop early with that error and the finished flag set; after each accepted item the
// live status is published.
void analysis_loop(dsp::Analyzer& analyzer, Run::Shared& shared) {
  BoundedChannel<ChannelItem>& channel = *shared.channel;
  for (;;) {
    std::optional<ChannelItem> item = channel.receive();
    if (!item) {
      shared.publish_analysis(analyzer.finish());
      return;
    }
    if (g_analysis_failure.load(std::memory_order_relaxed)) throw std::runtime_error("test failure");
    const Status pushed = analyzer.push(item->first_frame, item->pcm);
    if (!pushed) {
      dsp::AnalysisStatus status = analyzer.status();
      status.error = pushed.error();
      status.finished = true;
      shared.publish_analysis(std::move(status));
      return;
    }
    shared.publish_analysis(analyzer.status());
  }
}

}  // namespace

void detail::set_run_test_faults(const RunTestFaults& faults) {
  g_corrupt_packet.store(faults.corrupt, std::memory_order_relaxed);
  g_sender_failure.store(faults.sender_failure, std::memory_order_relaxed);
  g_analysis_failure.store(faults.analysis_failure, std::memory_order_relaxed);
  g_sender_start_failure.store(faults.sender_start_failure, std::memory_order_relaxed);
}

Run::Run(SdpSession session) : session_(std::move(session)), shared_(std::make_shared<Shared>()) {}

Run::~Run() { stop(); }

Result<std::unique_ptr<Run>> Run::start_description_mode(SdpSession session, bool verified) {
  const Profile profile = session.profile();
  // An invalid profile is returned as an error before any socket is opened.
  if (Status s = profile.validate(); !s) return Error{s.error()};
  auto transports = std::make_shared<Transports>();
  for (std::size_t leg = 0; leg < 2; ++leg) {
    if (!profile.legs[leg].enabled) continue;
    auto t = platform::open_leg_transport(profile.legs[leg], profile.allow_external);
    if (!t) return Error{t.error()};  // the transports opened so far close here
    (*transports)[leg] = std::move(*t);
  }

  // The constructor is private, so the run is built with new here instead of std::make_unique.
  std::unique_ptr<Run> run(new Run(std::move(session)));
  Shared& shared = *run->shared_;
  shared.verified = verified;
  Snapshot& initial = shared.snapshot;
  initial.verification_enabled = verified;
  initial.running = true;
  initial.events = {"Run started with explicit source binding"};
  initial.measurement = verified ? kMeasurementVerified : kMeasurementGenerationOnly;
  initial.clock = kRunClock;

  std::optional<dsp::Analyzer> analyzer;
  if (verified) {
    auto created = dsp::Analyzer::create(profile.channels, profile.channel_layout);
    if (!created) return Error{created.error()};
    analyzer.emplace(std::move(*created));
    // Seeding the shared status lets snapshots show the analyser's starting state before the first
    // item arrives.
    shared.analysis = analyzer->status();
    shared.channel = std::make_shared<BoundedChannel<ChannelItem>>(kChannelCapacity);
    // std::function needs a copyable callable, so the analyser is moved into a shared_ptr that the
    // lambda captures.
    auto owned = std::make_shared<dsp::Analyzer>(std::move(*analyzer));
    run->analysis_ = spawn([owned, state = run->shared_] {
      try {
        analysis_loop(*owned, *state);
      } catch (...) {
        state->analysis_failed();
      }
      state->channel->close_receiver();
    });
  }

  try {
    if (g_sender_start_failure.load(std::memory_order_relaxed)) throw std::bad_alloc();
    // The profile and transports are captured by value and shared pointer, so the sender keeps
    // them for its whole life.
    run->sender_ = spawn([profile, transports, state = run->shared_] {
      try {
        sender_loop(profile, *transports, *state);
      } catch (...) {
        state->sender_failed();
      }
      for (auto& t : *transports) t.reset();  // the leg sockets close with the sender
      // Closing the sender side is what lets the analysis loop's receive yield no item and finish.
      if (state->channel) state->channel->close_sender();
    });
  } catch (...) {
    // No sender will ever close the channel: close it here, so the analysis
    // thread ends and the run's destructor can join it while this unwinds.
    if (shared.channel) shared.channel->close_sender();
    throw;
  }
  return run;
}

void Run::stop() {
  shared_->stop.store(true, std::memory_order_release);
  // The sender is joined first because its exit closes the channel, which lets the analysis thread
  // finish. After a join a thread is no longer joinable, so a second call does nothing.
  if (sender_.joinable()) sender_.join();
  if (analysis_.joinable()) analysis_.join();
}

Snapshot Run::snapshot() const {
  Snapshot s;
  {
    std::lock_guard lock(shared_->snapshot_mutex);
    s = shared_->snapshot;
  }
  if (shared_->verified) {
    std::lock_guard lock(shared_->analysis_mutex);
    s.analysis = shared_->analysis;
  }
  // The live atomic frame end replaces the published one, which can lag by up to 23 packets.
  s.generated_frame_end = shared_->frame_counter.load(std::memory_order_acquire);
  // Lag is how far generation is ahead of the measured end: 480 generated against 432 measured
  // gives 48. It is 0 without verification or when analysis is not behind.
  s.analysis_lag_frames = s.verification_enabled && s.generated_frame_end >= s.analysis.measurement_frame_end
                              ? s.generated_frame_end - s.analysis.measurement_frame_end
                              : 0;
  return s;
}

Result<SdpDescription> Run::sdp(std::uint64_t leg) const { return session_.describe(leg, true); }

}  // namespace tonvik
