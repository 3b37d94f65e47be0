/*
 * Drives one transmit worker: make_stream turns a profile into a Stream, and run_transmit_loop
 * runs a Loop that sweeps every stream once per pass. Each sweep builds at most one due packet per
 * stream, optionally self-checks it and hands its PCM to the item's check worker, applies faults
 * per leg, and queues the resulting datagrams on that leg's SocketGroup. After the sweep, each
 * group's queue goes out in batches through the context's batch function, refused datagrams are
 * retried once on a later pass, and streams that ended are published. Snapshots and accounting
 * reach the shared item only through publish, under its mutexes. The loop ends when every stream
 * is finished and no datagram is pending.
 */
#include "core/pool/transmit_loop.h"

#include <sys/prctl.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/base/monotonic.h"
#include "core/faults/faults.h"
#include "core/net/send_error.h"
#include "core/packet/packet.h"
#include "core/packet/verified_decode.h"
#include "core/pool/timing_recorder.h"
#include "core/signal/level_meter.h"
#include "core/signal/recipes.h"

namespace tonvik::pool {
namespace {

// A stream's snapshot is published when its packet index is a multiple of this (packets 0, 24, 48,
// …) and again on its last intended packet.
constexpr std::uint64_t kPublishEvery = 24;
// Caps each sleep, so stop and cancel flags and pending retries are looked at again after at most
// this long asleep, even when the next deadline is far off.
constexpr Clock::duration kMaxSleep = std::chrono::microseconds(100);
// Most datagrams handed to one batch call; messages_ is sized to this once, in the constructor.
constexpr std::size_t kBatchMax = TONVIK_UDP_BATCH_MAX;

// Works on the worker's streams and groups by reference through the context, and keeps scratch
// vectors that are reused on every pass instead of being rebuilt.
class Loop {
 public:
  explicit Loop(const LoopContext& c)
      : c_(c), streams_(*c.streams), groups_(*c.groups), rec_(c.timing), blocked_(streams_.size(), 0) {
    messages_.resize(kBatchMax);
  }

  // Every first deadline is t0, so packet 0 of each stream is due on the first pass; generate then
  // advances deadlines on a grid of period from there.
  void run() {
    for (Stream& s : streams_) s.deadline = c_.t0;
    for (;;) {
      if (all_done()) break;
      pass();
    }
    finish();
  }

 private:
  bool stopped() const { return c_.stop->load(std::memory_order_acquire); }
  bool cancelled(const Stream& s) const { return c_.items[s.item]->cancel.load(std::memory_order_acquire); }

  // Finished streams alone are not enough: datagrams still pending in a group keep the loop
  // running, so each one is sent or discarded before finish.
  bool all_done() const {
    for (const Stream& s : streams_) {
      if (!s.finished) return false;
    }
    for (const SocketGroup& g : groups_) {
      if (!g.pending.empty()) return false;
    }
    return true;
  }

  void pass() {
    TimingMark dispatch{};
    if (rec_) dispatch = rec_->mark();
    const Clock::time_point now = Clock::now();
    if (rec_) rec_->sweep_begin(mono_ns(now));
    // blocked_ marks streams that still have a datagram queued from an earlier pass. Such a stream
    // neither generates a new packet nor ends on its count until that queue drains, so a retried
    // datagram is never overtaken by a newer one.
    std::fill(blocked_.begin(), blocked_.end(), 0);
    for (const SocketGroup& g : groups_) {
      for (const Prepared& p : g.pending) blocked_[p.stream] = 1;
    }
    const std::size_t n = streams_.size();
    std::uint64_t generated = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // The starting point rotates each pass so no stream is always served first; with n = 3 and
      // rotate_ = 1 the order is 1, 2, 0.
      const std::size_t index = (i + rotate_) % n;
      Stream& s = streams_[index];
      if (s.finished) continue;
      // A stream ends on stop, on cancel, or once wall time since t0 reaches its duration, even if
      // datagrams are still queued; submit then discards those because the stream is finished.
      if (stopped() || cancelled(s) || now - c_.t0 >= std::chrono::milliseconds(s.profile.duration_ms)) {
        end_stream(s);
      } else if (s.next_packet >= s.intended) {
        // With every intended packet built, the stream ends only once none of its datagrams is
        // pending.
        if (!blocked_[index]) end_stream(s);
      } else if (!blocked_[index] && s.deadline <= now) {
        // At most one packet per stream per pass, even when a stream is several periods behind;
        // later passes and the resync in generate absorb the backlog.
        generate(s, index, now);
        ++generated;
      }
    }
    if (n != 0) rotate_ = (rotate_ + 1) % n;
    if (rec_) {
      rec_->phase(Phase::Dispatch, dispatch);
      if (generated == 0) rec_->no_work_sweep();
    }
    // Sending happens only after the whole sweep, so datagrams from every due stream can share
    // batches.
    for (SocketGroup& g : groups_) submit(g);
    if (rec_) rec_->submission_done();
    // Streams that ended this pass are published only now, after submit, so the unsubmitted
    // discards counted there are part of the published accounting.
    for (Stream& s : streams_) {
      if (s.end_unpublished) {
        s.end_unpublished = false;
        publish(s);
        // Nothing more of this item will reach its check worker.
        SharedItem& item = *c_.items[s.item];
        // Set only after the stream's final publish above.
        item.settled.store(true, std::memory_order_seq_cst);
        if (item.check_wake) item.check_wake->notify();
      }
    }
    sleep();
  }

  // Builds packet next_packet, records how late it is against its deadline, then advances the
  // deadline; a failed self-check ends the stream before any datagram is queued.
  void generate(Stream& s, std::size_t index, Clock::time_point now) {
    Snapshot& w = s.working;
    const std::uint64_t p = s.next_packet;
    const Clock::duration lateness = now > s.deadline ? now - s.deadline : Clock::duration::zero();
    // A miss means more than one whole period late: with 48 frames the period is 1 ms, so 1.5 ms
    // late counts as a miss and 0.8 ms does not.
    const bool missed = lateness > s.period;
    if (missed) ++w.deadline_misses;
    const auto lateness_us =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(lateness).count());
    w.max_lateness_us = std::max(w.max_lateness_us, lateness_us);
    if (rec_) rec_->tick_begin(index, p, mono_ns(s.deadline));

    TimingMark m{};
    if (rec_) m = rec_->mark();
    std::vector<std::uint8_t> bytes = sample_plan::packet(s.profile, p, s.plan);
    if (rec_) rec_->phase(Phase::Generate, m);

    // Only verified streams decode their own packet back to PCM, and that PCM is what the check
    // worker receives.
    if (s.verified) {
      if (rec_) m = rec_->mark();
      ++w.packet_self_checks;
      std::optional<verified_decode::Pcm> pcm = verified_decode::verify_pooled_packet(s.profile, p, bytes, s.plan);
      if (rec_) rec_->phase(Phase::SelfCheckAndPcmDecode, m);
      // A failed self-check ends the stream with an error and queues nothing for this packet.
      if (!pcm) {
        ++w.packet_validation_errors;
        w.error = "Encoded packet self-check failed";
        end_stream(s);
        if (rec_) rec_->tick_end(false, missed);
        return;
      }
      if (rec_) m = rec_->mark();
      hand_off(s, p, std::move(*pcm));
      if (rec_) rec_->phase(Phase::QueueTryLockPushOrDrop, m);
    }

    if (rec_) m = rec_->mark();
    const std::uint64_t media_ms = s.profile.packet_media_ms(p);
    // stimulus_ms 0 means the recipe has no stimulus. Otherwise the event is logged once, at the
    // first packet whose media time reaches it; with 48 frames, packet p sits at p ms.
    if (s.stimulus_ms != 0 && !s.recipe_event_issued && media_ms >= s.stimulus_ms) {
      w.events.push_back("PCM recipe recovery began at media " + std::to_string(media_ms) + "ms");
      s.recipe_event_issued = true;
    }
    for (std::size_t leg = 0; leg < 2; ++leg) {
      // A leg without a socket group is disabled and gets nothing.
      if (!s.group[leg]) continue;
      const Leg& leg_profile = s.profile.legs[leg];
      faults::append_events(leg, p, s.profile.frames, leg_profile, s.profile.faults, s.fault_window[leg], w.events);
      const ScheduledFault* active = faults::active_fault(s.profile.faults, leg, p);
      // Each datagram faults::apply returns for this leg becomes one Prepared entry on that leg's
      // group, tagged with stream, leg and packet for the accounting done in submit.
      std::vector<Datagram> out =
          faults::apply(s.fault_state[leg], p, s.profile.frames, leg_profile, active, bytes, w.legs[leg]);
      std::vector<Prepared>& pending = groups_[*s.group[leg]].pending;
      for (Datagram& d : out) {
        Prepared& prepared = pending.emplace_back();
        prepared.bytes = std::move(d);
        prepared.stream = static_cast<std::uint32_t>(index);
        prepared.leg = static_cast<std::uint8_t>(leg);
        prepared.packet = p;
        prepared.destination = s.destination[leg];
        prepared.port = leg_profile.port;
      }
    }
    if (rec_) rec_->phase(Phase::FaultsPrepare, m);

    s.next_packet = p + 1;
    w.generated_packets = p + 1;
    w.generated_frame_end = (p + 1) * s.profile.frames;
    w.elapsed_ms = whole_ms(Clock::now() - c_.t0);
    // The rolling level is computed only at publish points, not for every packet.
    if (p % kPublishEvery == 0 || p + 1 == s.intended) {
      if (s.verified) {
        if (rec_) m = rec_->mark();
        sample_plan::rolling_level(s.profile, p, w, s.plan);
        if (rec_) rec_->phase(Phase::RollingSignal, m);
      }
      publish(s);
    }

    // Adding the period keeps deadlines on the grid from t0. If building this packet already ran
    // past the next deadline, the grid is abandoned: with a 1 ms period, a next deadline of 11 ms
    // and now at 11.4 ms, the new deadline is 12.4 ms and one resync is counted.
    s.deadline += s.period;
    const Clock::time_point after = Clock::now();
    bool resynced = false;
    if (s.deadline < after) {
      ++w.pacing_resyncs;
      s.deadline = after + s.period;
      resynced = true;
    }
    if (rec_) rec_->tick_end(resynced, missed);
  }

  // The transmit worker never waits for a check worker: one try, else the
  // chunk is dropped and counted.
  void hand_off(Stream& s, std::uint64_t p, verified_decode::Pcm pcm) {
    SharedItem& item = *c_.items[s.item];
    std::unique_lock lock(item.pcm_mutex, std::try_to_lock);
    // Contended means the lock was busy; Full means it was taken but the queue had no room. Either
    // way this chunk is dropped and counted.
    if (!lock.owns_lock() || item.pcm.full()) {
      const bool full = lock.owns_lock();
      // Releases the lock before the bookkeeping, so it is held no longer than the check.
      lock = {};
      ++s.working.analysis_dropped_packets;
      if (rec_) rec_->queue(full ? QueueOutcome::Full : QueueOutcome::Contended);
      return;
    }
    // The chunk is keyed by its first frame index, p × frames: packet 3 with 48 frames starts at
    // frame 144.
    PcmChunk chunk{p * s.profile.frames, std::move(pcm)};
    item.pcm.push(chunk);
    lock.unlock();
    if (rec_) rec_->queue(QueueOutcome::Accepted);
    if (item.check_wake) item.check_wake->notify();
  }

  // Marks the stream finished and fixes its final state; publishing waits for the end of the pass
  // through end_unpublished.
  void end_stream(Stream& s) {
    s.working.cancelled = stopped() || cancelled(s);
    s.finished = true;
    // Whatever each leg's fault state still holds is discarded and counted in that leg's counters.
    for (std::size_t leg = 0; leg < 2; ++leg) faults::discard_pending(s.fault_state[leg], s.working.legs[leg]);
    s.working.running = false;
    s.working.elapsed_ms = whole_ms(Clock::now() - c_.t0);
    // Cancel takes precedence over an error, and an error over normal completion.
    s.working.events.emplace_back(s.working.cancelled ? "Cancelled"
                                  : s.working.error   ? "Failed"
                                                      : "Run completed");
    s.end_unpublished = true;
  }

  // Copies the working snapshot outside the lock and swaps it in, so state_mutex is held only for
  // a swap and the old snapshot is destroyed after release; accounting follows under its own
  // mutex.
  void publish(Stream& s) {
    SharedItem& item = *c_.items[s.item];
    TimingMark m{};
    if (rec_) m = rec_->mark();
    Snapshot copy = s.working;
    if (rec_) {
      rec_->phase(Phase::StateCloneBeforeLock, m);
      m = rec_->mark();
    }
    {
      std::unique_lock lock(item.state_mutex);
      if (rec_) {
        rec_->phase(Phase::StateMutexWait, m);
        m = rec_->mark();
      }
      std::swap(item.state, copy);
      if (rec_) rec_->phase(Phase::StateAssignmentOldDropHold, m);
    }
    copy = Snapshot{};  // the old one is freed outside the lock
    if (rec_) m = rec_->mark();
    const PoolAccounting accounting = s.accounting;
    if (rec_) {
      rec_->phase(Phase::AccountingCloneBeforeLock, m);
      m = rec_->mark();
    }
    std::unique_lock lock(item.accounting_mutex);
    if (rec_) {
      rec_->phase(Phase::AccountingMutexWait, m);
      m = rec_->mark();
    }
    item.accounting = accounting;
    if (rec_) rec_->phase(Phase::AccountingAssignmentOldDropHold, m);
  }

  // Every datagram dropped before submission is charged to its own stream.
  void discard(const Prepared& p) { ++streams_[p.stream].accounting.unsubmitted_discarded; }

  // Sends a group's pending list in batches of at most kBatchMax. At the first batch that is not
  // wholly accepted, its refused tail and all later datagrams go back to pending for the next
  // pass.
  void submit(SocketGroup& g) {
    if (g.pending.empty()) return;
    TimingMark m{};
    // The pending list is taken whole; the group keeps the spare storage.
    std::vector<Prepared>& taken = spare_;
    taken.clear();
    // After the swap the group holds spare_'s emptied storage and spare_ holds the list, so both
    // buffers stay allocated across passes.
    taken.swap(g.pending);
    kept_.clear();
    // Stop is read once for this filter, but again before every batch, so a stop during sending
    // discards the remaining batches.
    const bool stop_now = stopped();
    for (Prepared& p : taken) {
      const Stream& s = streams_[p.stream];
      if (s.finished || stop_now || cancelled(s)) {
        discard(p);
      } else {
        kept_.push_back(std::move(p));
      }
    }
    taken.clear();

    std::size_t next = 0;
    while (next < kept_.size()) {
      const std::size_t first = next;
      const std::size_t count = std::min(kept_.size() - first, kBatchMax);
      next = first + count;
      if (stopped()) {
        for (std::size_t i = first; i < next; ++i) discard(kept_[i]);
        continue;
      }
      if (rec_) m = rec_->mark();
      batch_.clear();
      for (std::size_t i = first; i < next; ++i) {
        if (cancelled(streams_[kept_[i].stream])) {
          discard(kept_[i]);
        } else {
          batch_.push_back(i);
        }
      }
      if (batch_.empty()) continue;
      std::uint64_t min_packet = UINT64_MAX;
      std::uint64_t max_packet = 0;
      for (std::size_t j = 0; j < batch_.size(); ++j) {
        const Prepared& p = kept_[batch_[j]];
        tonvik_udp_message& msg = messages_[j];
        // msg.data points into the Prepared's bytes, so kept_ must not change until the batch call
        // returns.
        msg.data = p.bytes.data();
        msg.length = p.bytes.size();
        std::copy(p.destination.begin(), p.destination.end(), msg.address);
        msg.port = htons_port(p.port);
        msg.padding = 0;
        msg.sent = 0;
        if (rec_) {
          min_packet = std::min(min_packet, p.packet);
          max_packet = std::max(max_packet, p.packet);
        }
      }
      if (rec_) {
        rec_->phase(Phase::BatchPreparation, m);
        m = rec_->mark();
      }
      const TimingMark batch_begin = m;
      std::int32_t error = 0;
      const std::int32_t result = c_.batch(g.transport.socket.get(), messages_.data(), batch_.size(), &error);
      if (rec_) {
        rec_->phase(Phase::SubmitFfiIncludingWrapperAllocations, m);
        rec_->batch(batch_.size(), min_packet, max_packet, distinct_streams(), batch_begin);
        m = rec_->mark();
      }
      std::size_t k = 0;
      // A negative result refuses the whole batch. The OS error is charged only to the first
      // datagram's stream and leg, and k stays 0, so every datagram takes the retry path.
      if (result < 0) {
        const Prepared& p = kept_[batch_[0]];
        Stream& s = streams_[p.stream];
        ++s.accounting.syscall_errors;
        send_error::record_submit(s.working.legs[p.leg], SubmitResult::os_error(error), p.bytes.size(), p.packet,
                                  c_.t0);
      } else {
        // A non-negative result is the number accepted from the front, clamped to the batch size.
        k = std::min<std::size_t>(static_cast<std::size_t>(result), batch_.size());
        for (std::size_t j = 0; j < k; ++j) {
          Prepared& p = kept_[batch_[j]];
          LegCounters& counters = streams_[p.stream].working.legs[p.leg];
          if (messages_[j].sent == p.bytes.size()) {
            ++counters.submitted;  // the recorder's own fast path, without the call
          } else {
            send_error::record_submit(counters, SubmitResult::bytes(messages_[j].sent), p.bytes.size(), p.packet,
                                      c_.t0);
          }
          // Releases the sent bytes at once rather than at the next clear.
          Datagram().swap(p.bytes);
        }
      }
      // partial is true only for a split batch, not for a wholly refused one.
      const bool partial = k > 0 && k < batch_.size();
      for (std::size_t j = k; j < batch_.size(); ++j) {
        Prepared& p = kept_[batch_[j]];
        if (partial) ++streams_[p.stream].accounting.partial_batch_suffixes;
        // Each datagram is offered at most twice: a first refusal requeues it with offers = 1, and
        // a second discards it.
        if (p.offers >= 1) {
          discard(p);
        } else {
          p.offers = 1;
          g.pending.push_back(std::move(p));
        }
      }
      if (k < batch_.size()) {
        // Later datagrams go back unchanged and in order after the refused ones, so the next pass
        // sends them in their original order; their streams stay blocked until then.
        for (std::size_t i = next; i < kept_.size(); ++i) g.pending.push_back(std::move(kept_[i]));
        if (rec_) rec_->phase(Phase::SubmissionBookkeeping, m);
        break;
      }
      if (rec_) rec_->phase(Phase::SubmissionBookkeeping, m);
    }
    kept_.clear();
  }

  // Counts the distinct streams in the current batch, for the recorder only; seen_ is reset to all
  // zeros on each call.
  std::uint64_t distinct_streams() {
    seen_.assign(streams_.size(), 0);
    std::uint64_t n = 0;
    for (std::size_t i : batch_) {
      const std::uint32_t s = kept_[i].stream;
      if (!seen_[s]) {
        seen_[s] = 1;
        ++n;
      }
    }
    return n;
  }

  static std::uint16_t htons_port(std::uint16_t port) {
    // Swaps the two bytes unconditionally: 5004 is 0x138C and becomes 0x8C13.
    return static_cast<std::uint16_t>(((port & 0xFFu) << 8) | (port >> 8));
  }

  // Sleeps until the earliest unfinished deadline, capped by kMaxSleep: 350 µs ahead gives a 100
  // µs sleep, and a deadline already past gives none. With no unfinished stream it returns at
  // once, so pending datagrams are retried without delay.
  void sleep() {
    bool any = false;
    Clock::time_point earliest = Clock::time_point::max();
    for (const Stream& s : streams_) {
      if (s.finished) continue;
      any = true;
      earliest = std::min(earliest, s.deadline);
    }
    if (!any) return;
    const Clock::time_point now = Clock::now();
    const Clock::duration wait = earliest > now ? std::min<Clock::duration>(earliest - now, kMaxSleep)
                                                : Clock::duration::zero();
    TimingMark m{};
    if (rec_) m = rec_->mark();
    if (wait > Clock::duration::zero()) sleep_until(now + wait);
    if (rec_) {
      rec_->phase(Phase::Sleep, m);
      rec_->sleep(static_cast<std::uint64_t>(std::chrono::nanoseconds(wait).count()),
                  earliest == Clock::time_point::max() ? std::nullopt : std::optional(mono_ns(earliest)), m);
    }
  }

  // Runs once after the loop: every stream, including those already published when they ended, is
  // published again and marked settled.
  void finish() {
    for (Stream& s : streams_) {
      s.end_unpublished = false;
      publish(s);
      c_.items[s.item]->settled.store(true, std::memory_order_seq_cst);
    }
    for (SocketGroup& g : groups_) g.pending.clear();
    groups_.clear();  // closes the worker's sockets
  }

  const LoopContext& c_;
  std::vector<Stream>& streams_;
  std::vector<SocketGroup>& groups_;
  TimingRecorder* rec_;
  std::vector<std::uint8_t> blocked_;
  std::vector<std::uint8_t> seen_;
  std::vector<Prepared> kept_;
  std::vector<Prepared> spare_;
  std::vector<std::size_t> batch_;
  std::vector<tonvik_udp_message> messages_;
  std::size_t rotate_ = 0;
};

}  // namespace

// With 48 frames the period is 1,000,000 ns, and a 5000 ms profile intends 5000 packets;
// stimulus_ms comes from the recipe table.
Stream make_stream(std::size_t item, const Profile& profile, bool verified, Snapshot initial) {
  Stream s;
  s.item = item;
  s.profile = profile;
  s.plan = sample_plan::signal_plan(profile);
  s.working = std::move(initial);
  s.period = std::chrono::nanoseconds(profile.packet_period_ns());
  s.intended = profile.packet_count();
  s.stimulus_ms = recipes::lookup(profile.recipe).stimulus_ms;
  s.verified = verified;
  return s;
}

void run_transmit_loop(const LoopContext& context) {
  // Sets this thread's timer slack to 1 ns so the short sleeps wake close to their target; the
  // result is not checked.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  Loop(context).run();
}

}  // namespace tonvik::pool
