/*
 * Applies a workload and tracks it in a shared State guarded by one mutex, holding the workload,
 * its descriptions, each media item's run, and per-item statuses and start times. Public methods
 * go through locked(), while a scheduler thread runs scheduler_pass about every 5 ms; the pass
 * refreshes statuses and, after run_all, starts ready items by mode. refresh() turns ended runs
 * and elapsed replays into final statuses; start_item and stop_item change one item; run_all
 * resets every item and enables scheduling. The destructor sets a stop flag, and the scheduler's
 * last iteration stops every item before the thread is joined.
 */
#include "core/workload/workload_session.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>

#include "core/base/monotonic.h"
#include "core/base/fatal.h"
#include "core/net/leg_binding.h"
#include "core/run/run.h"
#include "core/workload/ptp_replay.h"

namespace tonvik {

using Clock = std::chrono::steady_clock;

// Shared with the scheduler thread through shared_ptr. runs, statuses and starts run parallel to
// workload.items; they are indexed by item position and sized once in create().
struct WorkloadSession::State {
  std::mutex mutex;
  /// An operation failed half-way under the lock; its state cannot be trusted.
  bool poisoned = false;
  Workload workload;
  DescribedWorkload described;
  std::vector<std::unique_ptr<Run>> runs;
  std::vector<WorkItemStatus> statuses;
  std::vector<std::optional<Clock::time_point>> starts;
  // The base for actual start times and for scheduled due times; it is set at creation and again
  // by run_all.
  Clock::time_point started_at;
  bool verification = false;
  bool run_all = false;

  // Members are initialized in declaration order, so workload copies from d before described takes
  // d by move.
  explicit State(DescribedWorkload d) : workload(d.workload()), described(std::move(d)) {}
};

namespace {

using State = WorkloadSession::State;

constexpr auto kPassPeriod = std::chrono::nanoseconds(5'000'000);

bool is_final(const std::string& status) {
  return status == "completed" || status == "cancelled" || status == "failed";
}

// IDs are unique after validate(), so the first match is the only one.
std::optional<std::size_t> index_of(const State& s, std::string_view id) {
  for (std::size_t i = 0; i < s.workload.items.size(); ++i) {
    if (s.workload.items[i].id == id) return i;
  }
  return std::nullopt;
}

/// Runs `f` under the state lock. An exception leaves the state poisoned; a
/// poisoned state is a broken invariant.
template <class F>
auto locked(State& s, F&& f) -> decltype(f()) {
  std::lock_guard lock(s.mutex);
  if (s.poisoned) fatal("Workload owner unavailable");
  try {
    return f();
  } catch (...) {
    s.poisoned = true;
    throw;
  }
}

/// Moves finished items to their final status and keeps each run's latest snapshot.
void refresh(State& s) {
  const auto now = Clock::now();
  for (std::size_t i = 0; i < s.statuses.size(); ++i) {
    WorkItemStatus& status = s.statuses[i];
    // A replay has no run, because its work was done when it started. It turns completed once the
    // whole milliseconds since that start reach its duration, e.g. 1000 for the reference replay.
    if (!s.runs[i]) {
      if (status.status == "running" && s.starts[i] &&
          whole_ms(now - *s.starts[i]) >= s.workload.items[i].test.duration_ms()) {
        status.status = "completed";
      }
      continue;
    }
    Snapshot snap = s.runs[i]->snapshot();
    // Only a running item changes here, so a status already set by stop_item stays; an error takes
    // precedence over cancellation.
    if (!run_unsettled(snap) && status.status == "running") {
      if (snap.error || snap.analysis.error) {
        status.status = "failed";
      } else if (snap.cancelled) {
        status.status = "cancelled";
      } else {
        status.status = "completed";
      }
    }
    // The snapshot is kept whether or not the run is still going, so a finished run's last figures
    // stay visible.
    status.media = std::move(snap);
  }
}

Status start_item(State& s, std::size_t i) {
  // Refreshed first so that an item whose run has ended no longer counts as running, both here and
  // in the conflict check.
  refresh(s);
  if (s.statuses[i].status == "running") return Error{"Item already running"};
  const Test& test = s.workload.items[i].test;
  for (std::size_t j = 0; j < s.statuses.size(); ++j) {
    // Conflicts are checked only against items that are running now.
    if (j != i && s.statuses[j].status == "running" && test.conflicts_with(s.workload.items[j].test)) {
      return Error{"Item conflicts with an active stream identity/destination"};
    }
  }
  // Changes go to a copy that replaces the status only at the end, so a failed start leaves the
  // old status, figures and error in place.
  WorkItemStatus next = s.statuses[i];
  next.media.reset();
  next.ptp.reset();
  next.error.reset();
  if (const Test::PtpReplay* replay = test.replay()) {
    // The replay runs to its end right here, under the state lock.
    auto evidence = replay_ptp(replay->domain, replay->scenario);
    if (!evidence) return Error{evidence.error()};
    next.ptp = std::move(*evidence);
  } else {
    auto session = s.described.session(s.workload.items[i].id);
    if (!session) return Error{session.error()};
    auto run = Run::start_description_mode(std::move(*session), s.verification);
    if (!run) return Error{run.error()};
    s.runs[i] = std::move(*run);  // the previous run, if any, stops here
  }
  // Taken after the start work, so a slow start shows as lateness.
  const auto now = Clock::now();
  const std::uint64_t actual = whole_ms(now - s.started_at);
  const std::uint32_t scheduled = s.workload.items[i].start_ms;
  next.actual_start_ms = actual;
  // Lateness is kept only for starts during a scheduled Run all and is clamped at 0: scheduled
  // 1000 with actual 1004 gives 4, while actual 998 gives 0.
  if (s.run_all && s.workload.mode == "scheduled") {
    next.schedule_lateness_ms = actual > scheduled ? actual - scheduled : 0;
  } else {
    next.schedule_lateness_ms.reset();
  }
  next.status = "running";
  // refresh() measures a replay's completion from this time.
  s.starts[i] = now;
  s.statuses[i] = std::move(next);
  return {};
}

void stop_item(State& s, std::size_t i) {
  if (s.runs[i]) s.runs[i]->stop();
  std::string& status = s.statuses[i].status;
  // Final statuses stay as they are. A ready item is cancelled too, so a sequence or schedule will
  // not start it afterwards.
  if (status == "ready" || status == "running") status = "cancelled";
}

void stop_every_item(State& s) {
  // An item whose end has already come counts as ended, not as stopped.
  refresh(s);
  for (std::size_t i = 0; i < s.statuses.size(); ++i) stop_item(s, i);
  refresh(s);
}

/// A start by the scheduler: a failure marks the item, whatever it was.
void scheduled_start(State& s, std::size_t i) {
  // Errors and exceptions are caught here so the item ends as "failed" instead of staying ready
  // and being tried again on every pass.
  std::optional<std::string> failure;
  try {
    if (Status started = start_item(s, i); !started) failure = started.error();
  } catch (const std::exception& e) {
    failure = std::string("Workload item start failed: ") + e.what();
  } catch (...) {
    failure = "Workload item start failed";
  }
  if (failure) {
    s.statuses[i].status = "failed";
    s.statuses[i].error = std::move(failure);
  }
}

void scheduler_pass(State& s) {
  refresh(s);
  // Before Run all, or after stop_all, the scheduler only refreshes.
  if (!s.run_all) return;
  const std::string& mode = s.workload.mode;
  for (std::size_t i = 0; i < s.statuses.size(); ++i) {
    if (s.statuses[i].status != "ready") continue;
    bool due = true;
    // In sequence mode, item 2 is due only when items 0 and 1 are completed, cancelled or failed.
    // Items are walked in order, so an item that fails at once lets the next one start in the same
    // pass.
    if (mode == "sequence") {
      for (std::size_t j = 0; j < i && due; ++j) due = is_final(s.statuses[j].status);
    } else if (mode == "scheduled") {
      // In scheduled mode, an item is due once the time since Run all reaches its start_ms. Other
      // modes start every ready item at once; a manual workload has become concurrent by this
      // point.
      due = whole_ms(Clock::now() - s.started_at) >= s.workload.items[i].start_ms;
    }
    if (due) scheduled_start(s, i);
  }
}

void scheduler_body(const std::shared_ptr<State>& state, const std::shared_ptr<std::atomic<bool>>& stop) {
  for (;;) {
    // The stop flag is checked before each pass; once it is set, the thread stops every item and
    // returns.
    if (stop->load()) {
      try {
        std::lock_guard lock(state->mutex);
        stop_every_item(*state);
      } catch (...) {
        // Dropping the state stops whatever is left.
      }
      return;
    }
    try {
      std::lock_guard lock(state->mutex);
      // A poisoned state is skipped here rather than ended with fatal().
      if (!state->poisoned) scheduler_pass(*state);
    } catch (...) {
      // A failed pass leaves the state as far as it got; the next pass goes on.
    }
    std::this_thread::sleep_for(kPassPeriod);
  }
}

// Any replay, or an enabled leg on an interface other than loopback or source-address, needs the
// interface list. A non-replay item is media, so profile() is not null.
bool needs_inventory(const Workload& w) {
  for (const WorkItem& item : w.items) {
    if (item.test.replay()) return true;
    for (const Leg& leg : item.test.profile()->legs) {
      if (leg.enabled && leg.interface.id != "loopback" && leg.interface.id != "source-address") return true;
    }
  }
  return false;
}

Status check_items(const Workload& w, const std::vector<Interface>& inventory) {
  for (const WorkItem& item : w.items) {
    if (const Test::PtpReplay* r = item.test.replay()) {
      // A replay's interface must be listed with its ID and local address and must be available.
      const Interface* entry = platform::find_interface(inventory, r->interface.id, r->interface.local_ip);
      if (!entry || !entry->available) return Error{"Workload replay interface/address vanished or is down"};
      continue;
    }
    const Profile& p = *item.test.profile();
    for (const Leg& leg : p.legs) {
      if (!leg.enabled) continue;
      auto binding = platform::check_leg_selection(leg, p.allow_external, inventory);
      if (!binding) return Error{binding.error()};
    }
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<WorkloadSession>> WorkloadSession::new_described(DescribedWorkload described) {
  return create(std::move(described), false, platform::interfaces);
}

Result<std::unique_ptr<WorkloadSession>> WorkloadSession::new_described_verified(DescribedWorkload described) {
  return create(std::move(described), true, platform::interfaces);
}

Result<std::unique_ptr<WorkloadSession>> WorkloadSession::create(DescribedWorkload described, bool verification,
                                                                 const InventorySource& inventory) {
  const Workload& w = described.workload();
  if (Status s = w.validate(); !s) return Error{s.error()};
  std::vector<Interface> entries;
  if (needs_inventory(w)) {
    auto listed = inventory();
    if (!listed) return Error{listed.error()};
    entries = std::move(*listed);
  }
  if (Status s = check_items(w, entries); !s) return Error{s.error()};

  auto state = std::make_shared<State>(std::move(described));
  const std::size_t n = state->workload.items.size();
  state->runs.resize(n);
  state->starts.resize(n);
  for (const WorkItem& item : state->workload.items) {
    WorkItemStatus status;
    status.id = item.id;
    status.scheduled_start_ms = item.start_ms;
    state->statuses.push_back(std::move(status));
  }
  // Manual starts made before any Run all are timed from here.
  state->started_at = Clock::now();
  state->verification = verification;
  return std::unique_ptr<WorkloadSession>(new WorkloadSession(std::move(state)));
}

WorkloadSession::WorkloadSession(std::shared_ptr<State> state)
    : state_(std::move(state)), stop_(std::make_shared<std::atomic<bool>>(false)) {
  try {
    // The thread holds its own copies of both shared pointers.
    scheduler_ = std::thread([state = state_, stop = stop_] { scheduler_body(state, stop); });
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

WorkloadSession::~WorkloadSession() {
  // The flag is set before the join. The scheduler sees it on its next iteration and stops every
  // item, and then the join returns.
  stop_->store(true);
  if (scheduler_.joinable()) scheduler_.join();
}

Status WorkloadSession::start_item(std::string_view id) {
  return locked(*state_, [&]() -> Status {
    const auto i = index_of(*state_, id);
    if (!i) return Error{"Unknown item ID"};
    return tonvik::start_item(*state_, *i);
  });
}

Status WorkloadSession::stop_item(std::string_view id) {
  return locked(*state_, [&]() -> Status {
    const auto i = index_of(*state_, id);
    if (!i) return Error{"Unknown item ID"};
    refresh(*state_);  // an item whose end has already come counts as ended
    tonvik::stop_item(*state_, *i);
    refresh(*state_);
    return {};
  });
}

void WorkloadSession::stop_all() {
  locked(*state_, [&] {
    // Cleared first so that no later pass starts an item again.
    state_->run_all = false;
    stop_every_item(*state_);
  });
}

Status WorkloadSession::run_all() {
  return locked(*state_, [&]() -> Status {
    State& s = *state_;
    // A copy is validated and configured, with manual checked as concurrent so every pair is
    // tested for conflicts. s.workload changes only after both steps succeed, so a refusal leaves
    // the session as it was.
    Workload copy = s.workload;
    if (copy.mode == "manual") copy.mode = "concurrent";
    if (Status valid = copy.validate(); !valid) return valid;
    refresh(s);
    for (const WorkItemStatus& status : s.statuses) {
      if (status.status == "running") return Error{"Stop active items before Run all"};
    }
    if (auto configured = s.described.configure(copy); !configured) return Error{configured.error()};
    s.workload = std::move(copy);
    for (std::size_t i = 0; i < s.statuses.size(); ++i) {
      // The previous runs are dropped, so sdp with actual_run has nothing retained until the item
      // starts again.
      s.runs[i].reset();
      s.starts[i].reset();
      WorkItemStatus& status = s.statuses[i];
      status.status = "ready";
      status.actual_start_ms.reset();
      status.schedule_lateness_ms.reset();
      status.media.reset();
      status.ptp.reset();
      status.error.reset();
    }
    s.started_at = Clock::now();
    s.run_all = true;
    return {};
  });
}

WorkloadSnapshot WorkloadSession::snapshot() { return observation().snapshot; }

WorkloadObservation WorkloadSession::observation() {
  return locked(*state_, [&] {
    State& s = *state_;
    refresh(s);
    WorkloadObservation o;
    o.active = workload_active(s.statuses, s.run_all);
    // Elapsed time is measured from started_at, which is the last Run all or else the session's
    // creation.
    o.snapshot = make_workload_snapshot(s.verification, s.workload, whole_ms(Clock::now() - s.started_at), s.statuses);
    return o;
  });
}

Result<SdpDescription> WorkloadSession::sdp(std::string_view id, std::uint64_t leg, bool actual_run) {
  // Locks directly instead of through locked(), so a poisoned state gives an error rather than
  // fatal(), and a throw here does not poison the state.
  std::lock_guard lock(state_->mutex);
  const State& s = *state_;
  if (s.poisoned) return Error{"Workload owner unavailable"};
  if (actual_run) {
    const auto i = index_of(s, id);
    if (!i) return Error{"Unknown workload item"};
    if (!s.runs[*i]) return Error{"No actual media run retained for this workload item"};
    return s.runs[*i]->sdp(leg);
  }
  auto session = s.described.session(id);
  if (!session) return Error{session.error()};
  return session->describe(leg, false);
}

std::optional<SdpDescription> WorkloadSession::running_sdp(std::string_view id, std::uint64_t leg) {
  return locked(*state_, [&]() -> std::optional<SdpDescription> {
    const State& s = *state_;
    const auto i = index_of(s, id);
    // A run's description is returned only while that run's own snapshot says it is running.
    if (!i || !s.runs[*i] || !s.runs[*i]->snapshot().running) return std::nullopt;
    auto d = s.runs[*i]->sdp(leg);
    if (!d) return std::nullopt;
    return std::move(*d);
  });
}

DescribedWorkload WorkloadSession::described() {
  return locked(*state_, [&] { return state_->described; });
}

}  // namespace tonvik
