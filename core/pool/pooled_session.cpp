/*
 * Runs a pooled workload: start_session validates the options, binds one UDP source socket per
 * distinct binding within each transmit worker, builds a shared record per item, spawns check
 * workers and then transmit workers, and then opens a start gate that releases every transmit loop
 * at one time point. Items are dealt round-robin by index to transmit workers and, with
 * verification, to check workers. Transmit workers send and set each item's settled flag; check
 * workers drain its PCM into analyzers and publish status. SessionShared carries the stop flag,
 * gate, error list and live-worker count. Readers use try-locks on per-item mutexes, while finish
 * joins everything first.
 */
#include "core/pool/pooled_session.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>

#include "core/base/monotonic.h"
#include "core/base/os_error.h"
#include "core/net/leg_binding.h"
#include "core/net/network_interface.h"
#include "core/pool/timing_recorder.h"
#include "core/workload/workload.h"
#include "dsp/analyzer.h"

namespace tonvik {
namespace pool {

// The measurement text stored in each initial snapshot depends on whether output verification was
// requested.
inline constexpr const char* kMeasurementVerified =
    "Pre-fault generated PCM TX self-check; local UDP acceptance only, receiver unknown";
inline constexpr const char* kMeasurementGenerationOnly =
    "Generation-only; no output verification or DSP analysis; local UDP acceptance only, receiver unknown";
inline constexpr const char* kStartEvent = "Explicit pooled start; shared source sockets within exact binding/options and TX shard";
inline constexpr const char* kTxPanic = "TX worker panicked; partial result";
inline constexpr const char* kTxPanicItem = "TX worker panicked; partial snapshot only";
inline constexpr const char* kCheckPanic = "TX self-check worker panicked; partial result";

// One transmit worker's timing report, stored after its loop ends and read by finish under the
// same mutex; it stays empty if the loop threw.
struct TimingSlot {
  std::mutex mutex;
  std::optional<TimingReport> report;
};

// Held by shared_ptr in the session and in every worker, so it outlives whichever side ends last;
// items is indexed by position in the workload.
struct SessionShared {
  std::vector<std::unique_ptr<SharedItem>> items;
  std::atomic<bool> stop{false};
  std::mutex errors_mutex;
  std::vector<std::string> errors;
  // Each item points at the wake signal of the check worker that owns its analyzer, through
  // check_wake.
  std::vector<std::unique_ptr<WakeSignal>> wakes;  // one per check worker

  void wake_check_workers() {
    for (auto& w : wakes) w->notify();
  }
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  // Empty until start_session has spawned every worker; transmit workers wait for it and take its
  // value as their common start time.
  std::optional<Clock::time_point> gate;
  // Raised before each spawn and lowered when a worker ends or its spawn fails, so zero means no
  // worker is running.
  std::atomic<std::size_t> live{0};
  /// When the latest worker ended (monotonic nanoseconds), 0 before.
  std::atomic<std::int64_t> last_end_ns{0};
  std::vector<std::unique_ptr<TimingSlot>> timing;  // one per transmit worker, or none

  // The last thing a worker does: its end time, then the live count.
  void worker_ended() {
    // Stored as nanoseconds of Clock's epoch; finish turns the value back into a Clock time point.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    std::int64_t seen = last_end_ns.load(std::memory_order_relaxed);
    // Keeps the latest end time: a failed exchange reloads seen, and the loop stops once seen is
    // at least now. Example: seen 100, now 150 stores 150; a concurrent store of 170 leaves seen
    // at 170 and the loop ends.
    while (seen < now && !last_end_ns.compare_exchange_weak(seen, now, std::memory_order_acq_rel)) {
    }
    // Lowered after the end time is stored, so a reader that sees zero live workers also sees the
    // final end time.
    live.fetch_sub(1, std::memory_order_acq_rel);
  }

  void add_error(const std::string& text) {
    std::lock_guard lock(errors_mutex);
    errors.push_back(text);
  }
};

namespace {

std::mutex g_hooks_mutex;
// Hooks are copied out under the mutex, so one session start sees one consistent set.
SessionTestHooks g_hooks;

SessionTestHooks hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

// Named by the starter too, so the name is there as soon as start returns.
void name_thread(std::thread& t, const std::string& name) { pthread_setname_np(t.native_handle(), name.c_str()); }
void name_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.c_str()); }

// Everything one transmit worker owns: its streams, the socket groups they send through (a stream
// refers to a group by index), and its items' indexes into SessionShared::items.
struct TxWork {
  std::size_t index = 0;
  std::vector<Stream> streams;
  std::vector<SocketGroup> groups;
  std::vector<std::size_t> items;
};

// One item's analyzer inside a check worker; done is set once the item's final status has been
// stored.
struct CheckEntry {
  std::size_t item = 0;
  dsp::Analyzer analyzer;
  bool done = false;
};

// Swapping moves the new status in without a copy while the lock is held.
void store_analysis(SharedItem& item, dsp::AnalysisStatus status) {
  std::lock_guard lock(item.analysis_mutex);
  std::swap(item.analysis, status);
}

// Waits for the gate, runs the transmit loop over its streams, then, on every path, drops its
// sockets, settles its items, wakes check workers and records its end.
void tx_worker(std::shared_ptr<SessionShared> shared, TxWork work, BatchFunction batch, bool fail) {
  name_thread("test-tx-" + std::to_string(work.index));
  std::unique_ptr<TimingRecorder> recorder;
  if (!shared->timing.empty()) recorder = std::make_unique<TimingRecorder>();
  std::optional<Clock::time_point> t0;
  {
    std::unique_lock lock(shared->gate_mutex);
    // Polls every 5 ms as well as waiting for a notify, so a stop set before the gate opens (a
    // failed start) lets the worker leave with t0 empty.
    while (!shared->gate) {
      if (shared->stop.load(std::memory_order_acquire)) break;
      shared->gate_cv.wait_for(lock, std::chrono::milliseconds(5));
    }
    t0 = shared->gate;
  }
  // t0 is empty only when stop came first; the loop is skipped but the cleanup below still runs.
  if (t0) {
    try {
      // The test hook throws here so the failure path below is exercised.
      if (fail) throw std::logic_error("transmit loop invariant");
      if (recorder) recorder->gate_opened(mono_ns(*t0));
      LoopContext context;
      context.t0 = *t0;
      context.streams = &work.streams;
      context.groups = &work.groups;
      context.items = shared->items;
      context.stop = &shared->stop;
      context.batch = batch;
      context.timing = recorder.get();
      run_transmit_loop(context);
      if (recorder) {
        // work.index selects the slot; start_session creates exactly one slot per transmit worker
        // when timing is on.
        TimingSlot& slot = *shared->timing[work.index];
        TimingReport report = recorder->finish();
        std::lock_guard lock(slot.mutex);
        slot.report = std::move(report);
      }
    } catch (...) {
      // A broken loop stops the whole session, and each of this worker's items is marked cancelled
      // with an error so its partial snapshot is not read as a normal end.
      shared->stop.store(true, std::memory_order_seq_cst);
      shared->add_error(kTxPanic);
      for (std::size_t i : work.items) {
        SharedItem& item = *shared->items[i];
        {
          std::lock_guard lock(item.state_mutex);
          item.state.running = false;
          item.state.cancelled = true;
          item.state.error = kTxPanicItem;
        }
        item.settled.store(true, std::memory_order_seq_cst);
      }
    }
  }
  work.groups.clear();  // closes the sockets of a loop that did not run or broke
  work.streams.clear();
  // Settled on every path; a check worker finishes an item's analysis only after it is settled and
  // its PCM queue is empty.
  for (std::size_t i : work.items) shared->items[i]->settled.store(true, std::memory_order_seq_cst);
  // Lets check workers see the settlement without waiting out their 1 ms timeout.
  shared->wake_check_workers();
  shared->worker_ended();
}

// Each pass takes at most one chunk per unfinished item, so one busy item cannot starve the
// others. Returns once every entry is done and waits up to 1 ms on the wake signal only when a
// pass found no chunk.
void check_pass_body(SessionShared& shared, WakeSignal& wake, std::vector<CheckEntry>& entries) {
  for (;;) {
    bool took = false;
    bool all_done = true;
    for (CheckEntry& e : entries) {
      if (e.done) continue;
      SharedItem& item = *shared.items[e.item];
      // Read before taking: a chunk pushed between an empty take and a later
      // read of the flag would otherwise never be analysed.
      const bool settled = item.settled.load(std::memory_order_acquire);
      std::optional<PcmChunk> chunk;
      {
        std::lock_guard lock(item.pcm_mutex);
        chunk = item.pcm.pop();
      }
      if (chunk) {
        took = true;
        const Status pushed = e.analyzer.push(chunk->first_frame, chunk->pcm);
        // A failed push ends analysis for this item: the error is stored with finished set, and
        // the item's cancel flag is raised, the same flag cancel_item sets.
        if (pushed) {
          store_analysis(item, e.analyzer.status());
        } else {
          dsp::AnalysisStatus status = e.analyzer.status();
          status.error = pushed.error();
          status.finished = true;
          store_analysis(item, std::move(status));
          e.done = true;
          item.cancel.store(true, std::memory_order_seq_cst);
        }
      } else if (settled) {
        // Settled and drained: the analyzer's finish gives the item's final status.
        store_analysis(item, e.analyzer.finish());
        e.done = true;
      }
      if (!e.done) all_done = false;
    }
    if (all_done) return;
    if (!took) {
      std::unique_lock lock(wake.mutex);
      wake.cv.wait_for(lock, std::chrono::milliseconds(1));
    }
  }
}

void check_worker(std::shared_ptr<SessionShared> shared, std::size_t index, std::vector<CheckEntry> entries) {
  name_thread("test-check-" + std::to_string(index));
  try {
    check_pass_body(*shared, *shared->wakes[index], entries);
  } catch (...) {
    // Marks every entry of this worker finished with the panic error, including entries already
    // done, so their earlier final status is overwritten.
    shared->stop.store(true, std::memory_order_seq_cst);
    for (const CheckEntry& e : entries) {
      SharedItem& item = *shared->items[e.item];
      std::lock_guard lock(item.analysis_mutex);
      item.analysis.finished = true;
      item.analysis.error = kCheckPanic;
    }
    shared->add_error(kCheckPanic);
  }
  // Reached on both paths, so live always drops for a check worker that started.
  shared->worker_ended();
}

// The starting snapshot of an item: running, with its planned packet count; leg bindings are
// filled in by start_session.
Snapshot initial_snapshot(const Profile& profile, bool verified) {
  Snapshot s;
  s.verification_enabled = verified;
  s.running = true;
  s.intended_packets = profile.packet_count();
  s.measurement = verified ? kMeasurementVerified : kMeasurementGenerationOnly;
  s.clock = kRunClock;
  s.events = {kStartEvent};
  return s;
}

using SocketKey = std::tuple<std::string, std::optional<std::uint32_t>, std::uint32_t, bool>;

}  // namespace

void set_session_test_hooks(const SessionTestHooks& h) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = h;
}

// Probes both needs on the calling thread: a per-thread CPU clock and a scheduler statistic
// observed for this thread id.
bool timing_diagnostics_supported() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return false;
  const ProcObservation o = observe_thread(static_cast<std::uint64_t>(gettid()));
  return !o.error && o.schedstat.has_value();
}

}  // namespace pool

using pool::SessionShared;

Result<std::unique_ptr<PooledSession>> PooledSession::start(Workload workload, PoolOptions options) {
  return start_session(std::move(workload), options, false);
}

Result<std::unique_ptr<PooledSession>> PooledSession::start_with_timing_diagnostics(Workload workload,
                                                                                   PoolOptions options) {
  if (!pool::timing_diagnostics_supported()) return Error{pool::kTimingRefusal};
  return start_session(std::move(workload), options, true);
}

Result<std::unique_ptr<PooledSession>> PooledSession::start_session(Workload workload, PoolOptions options,
                                                                   bool timing) {
  // Validation comes before any socket is bound or thread started, so an invalid workload leaves
  // nothing to undo.
  if (Status s = options.validate(workload); !s) return Error{s.error()};
  const pool::SessionTestHooks hooks = pool::hooks();
  const bool verified = options.verify_output;

  // Built with new because the constructor is private.
  std::unique_ptr<PooledSession> session(new PooledSession());
  session->options_ = options;
  for (const WorkItem& item : workload.items) {
    session->specs_.push_back({item.id, *item.test.profile()});
  }
  const std::vector<pool::ItemSpec>& specs = session->specs_;

  std::vector<Interface> inventory;
  // The interface inventory is read only when some enabled leg names an interface other than
  // loopback or source-address; otherwise leg selection gets an empty inventory.
  bool physical = false;
  for (const pool::ItemSpec& spec : specs) {
    for (const Leg& leg : spec.profile.legs) {
      if (leg.enabled && leg.interface.id != "loopback" && leg.interface.id != "source-address") physical = true;
    }
  }
  if (physical) {
    auto current = platform::interfaces();
    if (!current) return Error{current.error()};
    inventory = std::move(*current);
  }

  auto shared = std::make_shared<SessionShared>();
  std::vector<pool::TxWork> work(options.workers);
  // One map per transmit worker from socket key to an index in that worker's groups, so sockets
  // are shared only among streams of the same worker.
  std::vector<std::map<pool::SocketKey, std::size_t>> keys(options.workers);
  // Without verification there are no check workers, no wake signals and no analyzers.
  std::vector<std::vector<pool::CheckEntry>> checks(verified ? options.analysis_workers : 0);
  for (std::size_t c = 0; c < checks.size(); ++c) shared->wakes.push_back(std::make_unique<pool::WakeSignal>());
  for (std::size_t w = 0; w < work.size(); ++w) work[w].index = w;

  for (std::size_t k = 0; k < specs.size(); ++k) {
    const Profile& profile = specs[k].profile;
    // Round-robin by item index: with 3 workers, items 0 to 4 go to workers 0, 1, 2, 0, 1.
    pool::TxWork& tx = work[k % options.workers];
    std::optional<dsp::Analyzer> analyzer;
    if (verified) {
      auto created = dsp::Analyzer::create(profile.channels, profile.channel_layout);
      if (!created) return Error{created.error()};
      analyzer.emplace(std::move(*created));
    }
    Snapshot initial = pool::initial_snapshot(profile, verified);
    if (analyzer) initial.analysis = analyzer->status();
    std::array<std::optional<std::size_t>, 2> group_of;
    std::array<Ipv4, 2> destination{};
    for (std::size_t leg = 0; leg < 2; ++leg) {
      const Leg& l = profile.legs[leg];
      if (!l.enabled) continue;
      auto binding = platform::check_leg_selection(l, profile.allow_external, inventory);
      if (!binding) return Error{binding.error()};
      // Legs with the same interface id, interface index, source address and multicast kind share
      // one socket in a worker; the destination is kept per stream instead.
      const pool::SocketKey key{binding->id, binding->interface_index, ipv4_to_u32(binding->source),
                                is_multicast(binding->destination)};
      auto found = keys[tx.index].find(key);
      if (found == keys[tx.index].end()) {
        auto transport = platform::bind_udp_source(*binding);
        if (!transport) return Error{transport.error()};
        tx.groups.push_back(pool::SocketGroup{std::move(*transport), {}});
        // The new group's index is its position in tx.groups.
        found = keys[tx.index].emplace(key, tx.groups.size() - 1).first;
      }
      group_of[leg] = found->second;
      destination[leg] = binding->destination;
      LegCounters& c = initial.legs[leg];
      c.source_port = tx.groups[found->second].transport.source_port;
      c.bound_interface_index = binding->interface_index;
      c.bound_interface_id = binding->id;
      c.bound_local_ip = format_ipv4(binding->source);
    }
    auto item = std::make_unique<pool::SharedItem>();
    // Item k wakes the check worker that gets its analyzer, chosen by the same k %
    // analysis_workers rule used below.
    if (verified) item->check_wake = shared->wakes[k % options.analysis_workers].get();
    item->state = initial;
    item->analysis = initial.analysis;
    shared->items.push_back(std::move(item));
    // initial was already copied into the shared item, so the stream and the shared record start
    // from the same snapshot.
    pool::Stream stream = pool::make_stream(k, profile, verified, std::move(initial));
    stream.group = group_of;
    stream.destination = destination;
    tx.streams.push_back(std::move(stream));
    tx.items.push_back(k);
    if (analyzer) checks[k % options.analysis_workers].push_back({k, std::move(*analyzer), false});
  }
  if (timing) {
    for (std::size_t w = 0; w < work.size(); ++w) shared->timing.push_back(std::make_unique<pool::TimingSlot>());
  }
  // Set before any spawn so that fail's stop can raise the stop flag and join the threads already
  // started.
  session->shared_ = shared;

  // From here a failure stops and joins what was started; the sockets close
  // with the work records.
  const auto fail = [&](const std::string& message) -> Result<std::unique_ptr<PooledSession>> {
    session->stop();
    return Error{message};
  };
  for (std::size_t c = 0; c < checks.size(); ++c) {
    // Raised before the spawn so a worker that ends at once cannot drive the count below zero; a
    // failed spawn takes it back.
    shared->live.fetch_add(1, std::memory_order_acq_rel);
    try {
      // Test hook: the first check worker spawn fails as if threads were exhausted.
      if (hooks.fail_check_spawn && c == 0) throw std::system_error(EAGAIN, std::generic_category());
      session->check_.emplace_back(pool::check_worker, shared, c, std::move(checks[c]));
      pool::name_thread(session->check_.back(), "test-check-" + std::to_string(c));
    } catch (const std::system_error& e) {
      shared->live.fetch_sub(1, std::memory_order_acq_rel);
      return fail("TX self-check worker spawn failed: " + format_os_error(e.code().value()));
    }
  }
  // Test hooks may replace the batch sender; otherwise tonvik_udp_batch is used.
  const pool::BatchFunction batch = hooks.batch ? hooks.batch : tonvik_udp_batch;
  for (std::size_t w = 0; w < work.size(); ++w) {
    shared->live.fetch_add(1, std::memory_order_acq_rel);
    try {
      if (hooks.fail_tx_spawn && *hooks.fail_tx_spawn == w) throw std::system_error(EAGAIN, std::generic_category());
      session->tx_.emplace_back(pool::tx_worker, shared, std::move(work[w]), batch, hooks.tx_worker_failure);
      pool::name_thread(session->tx_.back(), "test-tx-" + std::to_string(w));
    } catch (const std::system_error& e) {
      shared->live.fetch_sub(1, std::memory_order_acq_rel);
      return fail("TX worker spawn failed: " + format_os_error(e.code().value()));
    }
  }

  // The gate opens only after every worker is spawned and the workload stored; t0_ is both the
  // loops' start instant and the base of elapsed_ms in finish.
  session->t0_ = pool::Clock::now();
  session->workload_ = std::make_shared<const Workload>(std::move(workload));
  {
    std::lock_guard lock(shared->gate_mutex);
    shared->gate = session->t0_;
  }
  shared->gate_cv.notify_all();
  return session;
}

PooledSession::~PooledSession() { stop(); }

void PooledSession::cancel_all() {
  if (shared_) shared_->stop.store(true, std::memory_order_seq_cst);
}

// Linear search over specs_, whose order matches shared_->items; only the first match is
// cancelled.
Status PooledSession::cancel_item(std::string_view id) {
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    if (specs_[i].id == id) {
      shared_->items[i]->cancel.store(true, std::memory_order_seq_cst);
      return {};
    }
  }
  return Error{"Unknown pooled item ID"};
}

// Transmit workers are joined first; then every item is settled again and check workers woken,
// since a check worker returns only when all its entries are settled and drained.
void PooledSession::join() {
  if (!shared_) return;
  for (std::thread& t : tx_) {
    if (t.joinable()) t.join();
  }
  // Clearing the thread lists makes a second join a no-op.
  tx_.clear();
  for (auto& item : shared_->items) item->settled.store(true, std::memory_order_seq_cst);
  shared_->wake_check_workers();
  for (std::thread& t : check_) {
    if (t.joinable()) t.join();
  }
  check_.clear();
}

void PooledSession::stop() {
  if (!shared_) return;
  shared_->stop.store(true, std::memory_order_seq_cst);
  join();
}

// Also true for a session with no shared state; live counts spawned workers that have not yet
// ended.
bool PooledSession::workers_settled() const {
  return !shared_ || shared_->live.load(std::memory_order_acquire) == 0;
}

std::size_t PooledSession::item_count() const { return specs_.size(); }

namespace {

// Frames generated but not yet covered by analysis; 0 without verification or when analysis is at
// or past generation. Example: generated 48000, measured 46080 gives 1920.
std::uint64_t lag_frames(const Snapshot& s) {
  return s.verification_enabled && s.generated_frame_end >= s.analysis.measurement_frame_end
             ? s.generated_frame_end - s.analysis.measurement_frame_end
             : 0;
}

}  // namespace

std::optional<PooledItemStatus> PooledSession::try_summary(std::size_t index) const {
  if (!shared_ || index >= shared_->items.size()) return std::nullopt;
  pool::SharedItem& item = *shared_->items[index];
  // All three locks are held together so the summary is one consistent reading; any busy lock
  // returns nothing, so a display poll never waits on a worker.
  std::unique_lock state(item.state_mutex, std::try_to_lock);
  if (!state.owns_lock()) return std::nullopt;
  std::unique_lock accounting(item.accounting_mutex, std::try_to_lock);
  if (!accounting.owns_lock()) return std::nullopt;
  std::unique_lock analysis(item.analysis_mutex, std::try_to_lock);
  if (!analysis.owns_lock()) return std::nullopt;
  return PooledItemStatus::from(specs_[index].id, item.state, item.accounting, item.analysis,
                                options_.verify_output);
}

std::optional<PooledItemReport> PooledSession::try_detail(std::size_t index) const {
  if (!shared_ || index >= shared_->items.size()) return std::nullopt;
  pool::SharedItem& item = *shared_->items[index];
  PooledItemReport r;
  {
    // Unlike try_summary, locks are taken one at a time, so state and analysis may come from
    // different moments, and a busy lock at any step discards what was copied.
    std::unique_lock lock(item.state_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    r.result = item.state;
  }
  {
    std::unique_lock lock(item.analysis_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    r.result.analysis = item.analysis;
  }
  r.result.analysis_lag_frames = lag_frames(r.result);
  r.id = specs_[index].id;
  r.profile = specs_[index].profile;
  std::unique_lock lock(item.accounting_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  r.pooled = item.accounting;
  return r;
}

PoolReport PooledSession::finish() {
  // Joining first makes every item's state final, so blocking locks here cannot wait on a worker.
  join();
  PoolReport report;
  report.actual_tx_workers = options_.workers;
  report.actual_analysis_workers = options_.verify_output ? options_.analysis_workers : 0;
  report.workload = workload_;
  report.options = options_;
  // Up to the end of the last worker, not to whenever the report is built:
  // a pool reaped long after it settled did not run that long.
  pool::Clock::time_point end = pool::Clock::now();
  if (shared_) {
    const std::int64_t last = shared_->last_end_ns.load(std::memory_order_acquire);
    // last_end_ns stays 0 when no worker ended, and the current time is used instead.
    if (last != 0) end = pool::Clock::time_point(std::chrono::nanoseconds(last));
  }
  // An end at or before t0_ gives 0 rather than a negative duration.
  report.elapsed_ms =
      end > t0_ ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - t0_).count())
                : 0;
  if (shared_) {
    for (std::size_t i = 0; i < shared_->items.size(); ++i) {
      pool::SharedItem& item = *shared_->items[i];
      PooledItemReport r;
      r.id = specs_[i].id;
      r.profile = specs_[i].profile;
      {
        std::lock_guard lock(item.state_mutex);
        r.result = item.state;
      }
      {
        std::lock_guard lock(item.analysis_mutex);
        r.result.analysis = item.analysis;
      }
      r.result.analysis_lag_frames = lag_frames(r.result);
      {
        std::lock_guard lock(item.accounting_mutex);
        r.pooled = item.accounting;
      }
      report.items.push_back(std::move(r));
    }
    {
      std::lock_guard lock(shared_->errors_mutex);
      report.worker_errors = shared_->errors;
    }
    if (!shared_->timing.empty()) {
      std::vector<pool::TimingReport> reports;
      for (auto& slot : shared_->timing) {
        std::lock_guard lock(slot->mutex);
        // A worker whose loop threw leaves its slot empty, so the list can be shorter than the
        // worker count.
        if (slot->report) reports.push_back(*slot->report);
      }
      report.timing_diagnostics = std::move(reports);
    }
  }
  report.evidence = options_.verify_output ? kPoolEvidenceVerified : kPoolEvidenceGenerationOnly;
  return report;
}

}  // namespace tonvik
