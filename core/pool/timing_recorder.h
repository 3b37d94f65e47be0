#pragma once
// Pooled timing diagnostics: a per-transmit-worker recorder of where the loop
// spends its time and how late it wakes, finished into one report per worker.
// Built on per-thread processor-time clocks and /proc/self/task/<tid>.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/writer.h"

namespace tonvik::pool {

enum class Phase : std::uint8_t {
  Dispatch,
  Generate,
  SelfCheckAndPcmDecode,
  PcmDecodeLegacyUnused,
  QueueTryLockPushOrDrop,
  FaultsPrepare,
  RollingSignal,
  StateCloneBeforeLock,
  StateMutexWait,
  StateAssignmentOldDropHold,
  AccountingCloneBeforeLock,
  AccountingMutexWait,
  AccountingAssignmentOldDropHold,
  BatchPreparation,
  SubmitFfiIncludingWrapperAllocations,
  SubmissionBookkeeping,
  Sleep,
  TickNestedTotal,
};
inline constexpr std::size_t kPhaseCount = 18;
[[nodiscard]] std::string_view phase_name(Phase p);

/// The outcome of one PCM hand-off.
enum class QueueOutcome : std::uint8_t { Accepted, Contended, Full, Poisoned };

/// One timed interval on the monotonic and the thread's processor clock.
struct TimingSample {
  std::uint64_t wall_ns = 0;
  std::uint64_t thread_cpu_ns = 0;
  std::int64_t wall_minus_cpu_ns = 0;
  std::uint64_t bracket_ns = 0;  // cost of the clock readings around it
};

struct PhaseTotals {
  std::uint64_t count = 0;
  std::uint64_t wall_ns = 0;
  std::uint64_t thread_cpu_ns = 0;
  std::uint64_t max_wall_ns = 0;
  std::uint64_t max_cpu_ns = 0;
  std::uint64_t negative_wall_minus_cpu = 0;
  std::uint64_t max_bracket_ns = 0;
};

struct SleepRecord {
  std::uint64_t sweep = 0;
  std::uint64_t requested_ns = 0;
  std::uint64_t enter_mono_ns = 0;
  std::uint64_t exit_mono_ns = 0;
  std::optional<std::int64_t> next_deadline_offset_ns;
  TimingSample elapsed;
  std::uint64_t overrun_ns = 0;
};

struct BatchRange {
  std::uint64_t sweep = 0;
  std::uint64_t records = 0;
  std::uint64_t min_packet_index = 0;
  std::uint64_t max_packet_index = 0;
  std::uint64_t streams = 0;
  std::uint64_t begin_mono_ns = 0;
  std::uint64_t end_mono_ns = 0;
  TimingSample elapsed;
};

struct PreviousSubmission {
  std::uint64_t sweep = 0;
  std::uint64_t tick_first = 0;
  std::uint64_t tick_last = 0;
  std::uint64_t tick_count = 0;
  std::uint64_t submit_end_mono_ns = 0;
  std::uint64_t bookkeeping_end_mono_ns = 0;
  std::uint64_t sleep_end_mono_ns = 0;
};

struct Tick {
  std::optional<SleepRecord> previous_sleep;
  std::uint64_t begin_mono_ns = 0;
  std::uint64_t end_mono_ns = 0;
  std::uint64_t sweep = 0;
  std::uint64_t source_index = 0;
  std::uint64_t packet_index = 0;
  std::int64_t deadline_offset_ns = 0;
  std::int64_t wake_offset_ns = 0;
  std::int64_t prework_offset_ns = 0;
  std::uint64_t previous_sleep_end_mono_ns = 0;
  std::uint64_t late_ns = 0;
  bool resynchronized = false;
  std::int64_t end_offset_ns = 0;
  PreviousSubmission previous;
  std::array<TimingSample, kPhaseCount> phases{};
  std::uint64_t key = 0;  // the larger of late_ns and the tick's own duration
};

struct ProcObservation {
  std::uint64_t begin_mono_ns = 0;
  std::uint64_t end_mono_ns = 0;
  std::optional<std::array<std::uint64_t, 3>> schedstat;
  std::optional<std::uint64_t> voluntary_switches;
  std::optional<std::uint64_t> involuntary_switches;
  std::optional<std::string> error;
};

struct ClockBridge {
  std::uint64_t monotonic_before_ns = 0;
  std::int64_t instant_gate_offset_ns = 0;
  std::uint64_t monotonic_after_ns = 0;
};

/// Keeps the 16 records with the largest keys.
template <class T>
struct TopList {
  static constexpr std::size_t kSize = 16;
  std::array<T, kSize> records{};
  std::array<std::uint64_t, kSize> keys{};
  std::size_t used = 0;
  void offer(std::uint64_t key, const T& record);
  /// Sorted by key, largest first.
  void sort();
};

template <class T>
inline void TopList<T>::offer(std::uint64_t key, const T& record) {
  if (used < kSize) {
    records[used] = record;
    keys[used] = key;
    ++used;
    return;
  }
  std::size_t smallest = 0;
  for (std::size_t i = 1; i < kSize; ++i) {
    if (keys[i] < keys[smallest]) smallest = i;
  }
  if (key > keys[smallest]) {
    records[smallest] = record;
    keys[smallest] = key;
  }
}

template <class T>
inline void TopList<T>::sort() {
  std::array<std::size_t, kSize> order{};
  for (std::size_t i = 0; i < used; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(used),
                   [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
  std::array<T, kSize> r{};
  std::array<std::uint64_t, kSize> k{};
  for (std::size_t i = 0; i < used; ++i) {
    r[i] = records[order[i]];
    k[i] = keys[order[i]];
  }
  records = r;
  keys = k;
}


struct TimingReport {
  std::uint64_t tid = 0;
  bool valid = true;
  std::optional<std::string> error;
  std::array<PhaseTotals, kPhaseCount> phases{};
  std::uint64_t ticks = 0;
  std::uint64_t sweeps = 0;
  std::uint64_t no_work_sweeps = 0;
  std::uint64_t sleep_calls = 0;
  std::uint64_t requested_sleep_ns = 0;
  std::uint64_t max_sleep_overrun_ns = 0;
  std::uint64_t prework_deadline_misses = 0;
  std::uint64_t postwork_resyncs = 0;
  std::uint64_t queue_accepted = 0;
  std::uint64_t queue_contended = 0;
  std::uint64_t queue_full = 0;
  std::uint64_t queue_poisoned = 0;
  std::uint64_t clock_samples = 0;
  std::uint64_t calibration_pairs = 0;
  PhaseTotals calibration;
  bool saturated = false;
  TopList<Tick> top_ticks;
  TopList<BatchRange> top_batches;
  std::optional<ProcObservation> proc_before;
  std::optional<ProcObservation> proc_after;
  std::optional<std::uint64_t> initialization_begin_mono_ns;
  std::optional<std::uint64_t> initialization_end_mono_ns;
  std::optional<std::int64_t> gate_offset_at_first_tick_ns;
  std::optional<TimingSample> measured_span;
  ClockBridge clock_bridge_before;
  ClockBridge clock_bridge_after;
  TopList<SleepRecord> top_sleeps;
};

inline constexpr std::string_view kTimingScope =
    "diagnostic instrumentation overhead included; tick late_ns/prework_offset_ns use original sweep decision time, "
    "begin_mono_ns is actual per-source timing start; nested tick totals not additive with phases; signed "
    "wall-minus-CPU is not hypervisor attribution; batch may span multiple source ticks; proc start/end intervals "
    "are cold observations, not perpacket causes";

/// Keys in the report's order.
void write_json(json::Writer& w, const TimingReport& r);

/// A pair of clock readings.
struct TimingMark {
  std::uint64_t wall_ns = 0;
  std::uint64_t cpu_ns = 0;
};

/// Lives on its transmit worker; allocates nothing once created.
class TimingRecorder {
 public:
  /// Created on the worker thread before it waits at the gate; takes the
  /// first process observation.
  TimingRecorder();

  /// The gate opened at `t0_mono_ns` (monotonic nanoseconds).
  void gate_opened(std::uint64_t t0_mono_ns);

  [[nodiscard]] TimingMark mark();
  /// Adds the interval from `from` to now to a phase (and the current tick).
  void phase(Phase p, const TimingMark& from);

  void sweep_begin(std::uint64_t pass_mono_ns);
  void no_work_sweep();
  void tick_begin(std::size_t stream, std::uint64_t packet, std::uint64_t deadline_mono_ns);
  void tick_end(bool resynchronized, bool deadline_missed);
  void queue(QueueOutcome outcome);
  void batch(std::uint64_t records, std::uint64_t min_packet, std::uint64_t max_packet, std::uint64_t streams,
             const TimingMark& begin);
  void submission_done();
  void sleep(std::uint64_t requested_ns, std::optional<std::uint64_t> next_deadline_mono_ns, const TimingMark& enter);

  /// Takes the second process observation and answers the report.
  [[nodiscard]] TimingReport finish();

 private:
  void fail_clock();
  void add(std::uint64_t& counter, std::uint64_t v = 1);
  [[nodiscard]] std::int64_t offset(std::uint64_t mono_ns) const;

  TimingReport report_;
  std::uint64_t t0_ = 0;
  bool gate_seen_ = false;
  std::uint64_t pass_ns_ = 0;
  std::uint64_t sweep_ = 0;
  bool in_tick_ = false;
  Tick tick_{};
  TimingMark tick_mark_{};
  std::optional<SleepRecord> last_sleep_;
  PreviousSubmission previous_{};
  PreviousSubmission current_{};
  std::uint64_t pass_ticks_ = 0;
  TimingMark span_begin_{};
  bool span_started_ = false;
};

/// Reads /proc/self/task/<tid>/{schedstat,status}.
[[nodiscard]] ProcObservation observe_thread(std::uint64_t tid);
/// Parses the two files' texts (exposed for tests).
void parse_schedstat(std::string_view text, ProcObservation& out);
void parse_status(std::string_view text, ProcObservation& out);

}  // namespace tonvik::pool
