/*
 * Measures how one transmit worker's thread spends its time on the monotonic clock and the
 * thread's processor clock, and gathers the results into a TimingReport that is then written out
 * as JSON. The constructor runs on the worker thread: it calibrates the cost of clock readings and
 * takes a first /proc observation. gate_opened then fixes t0_, which every later offset is
 * measured from, and opens the measured span. Each sweep_begin rolls the per-sweep submission
 * record; tick_begin and tick_end bracket one packet's work, and phase calls inside a tick add to
 * both the global totals and that tick. finish closes the span, takes a second /proc observation
 * and sorts the top lists.
 */
#include "core/pool/timing_recorder.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include "core/base/os_error.h"

namespace tonvik::pool {
namespace {

// Ceiling for every saturating counter and for clock values converted to nanoseconds.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Largest /proc file accepted, 64 KiB; anything longer counts as an error.
constexpr std::size_t kProcLimit = 64 * 1024;
// Number of back-to-back empty brackets the constructor times to measure what the instrumentation
// itself costs.
constexpr std::size_t kCalibrationPairs = 64;
// The single error text set by fail_clock, both for a failed clock read and for finish running on
// a different thread id.
constexpr const char* kClockError = "clock unavailable/invalid or thread identity changed";

// Indexed by Phase's underlying value, so this order must match the enum and kPhaseCount;
// write_json emits it so that each entry pairs by index with the report's phases array.
constexpr std::array<std::string_view, kPhaseCount> kPhaseNames = {
    "dispatch",
    "generate",
    "self_check_and_pcm_decode",
    "pcm_decode_legacy_unused",
    "queue_try_lock_push_or_drop",
    "faults_prepare",
    "rolling_signal",
    "state_clone_before_lock",
    "state_mutex_wait",
    "state_assignment_old_drop_hold",
    "accounting_clone_before_lock",
    "accounting_mutex_wait",
    "accounting_assignment_old_drop_hold",
    "batch_preparation",
    "submit_ffi_including_wrapper_allocations",
    "submission_bookkeeping",
    "sleep",
    "tick_nested_total",
};

// Multiplies in 128 bits so a large tv_sec cannot overflow, then clamps to kMax; for example
// tv_sec 2 and tv_nsec 5 give 2000000005. On failure or negative seconds it returns false and
// leaves out unchanged.
bool read_clock(clockid_t id, std::uint64_t& out) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0 || ts.tv_sec < 0) return false;
  const auto sec = static_cast<unsigned __int128>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
  out = sec > kMax ? kMax : static_cast<std::uint64_t>(sec);
  return true;
}

// Clamps at zero instead of wrapping, so diff(5, 9) is 0 when a later reading is not larger.
std::uint64_t diff(std::uint64_t later, std::uint64_t earlier) { return later > earlier ? later - earlier : 0; }

// Computes in 128 bits and clamps to the int64 range; for example a = 0 and b = kMax give
// INT64_MIN.
std::int64_t signed_diff(std::uint64_t a, std::uint64_t b) {
  const __int128 d = static_cast<__int128>(a) - static_cast<__int128>(b);
  if (d > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (d < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Reads at most the limit plus one byte, so an over-long file is recognised.
bool read_proc(const std::string& path, std::string& out, std::string& error) {
  // Any open failure, including a missing task directory, returns false with the errno text in
  // error.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = format_os_error(errno);
    return false;
  }
  // One byte more than the limit, so a file that fills the whole buffer is known to be too long.
  out.assign(kProcLimit + 1, '\0');
  std::size_t used = 0;
  while (used < out.size()) {
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      // A read interrupted by a signal is retried instead of failing the observation.
      if (errno == EINTR) continue;
      error = format_os_error(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Trims the buffer to the bytes actually read, so parsers never see the zero padding.
  out.resize(used);
  // The truncated text stays in out, but callers see false and record only the error.
  if (used > kProcLimit) {
    error = "proc diagnostic exceeds64KiB";
    return false;
  }
  return true;
}

// Saturating additions set the report's shared saturated flag; the maxima use a plain max. A
// sample whose processor time exceeds its wall time is counted as negative_wall_minus_cpu.
void add_to(PhaseTotals& t, const TimingSample& s, bool& saturated) {
  const auto sat_add = [&](std::uint64_t& c, std::uint64_t v) {
    if (c > kMax - v) {
      c = kMax;
      saturated = true;
    } else {
      c += v;
    }
  };
  sat_add(t.count, 1);
  sat_add(t.wall_ns, s.wall_ns);
  sat_add(t.thread_cpu_ns, s.thread_cpu_ns);
  t.max_wall_ns = std::max(t.max_wall_ns, s.wall_ns);
  t.max_cpu_ns = std::max(t.max_cpu_ns, s.thread_cpu_ns);
  if (s.wall_minus_cpu_ns < 0) sat_add(t.negative_wall_minus_cpu, 1);
  t.max_bracket_ns = std::max(t.max_bracket_ns, s.bracket_ns);
}

// Accumulates one tick's repeated phase samples. The difference is recomputed from the summed wall
// and processor times rather than summed itself: (wall 10, cpu 4) plus (wall 3, cpu 5) gives wall
// 13, cpu 9 and difference 4.
void add_sample(TimingSample& into, const TimingSample& s) {
  into.wall_ns += s.wall_ns;
  into.thread_cpu_ns += s.thread_cpu_ns;
  into.wall_minus_cpu_ns = signed_diff(into.wall_ns, into.thread_cpu_ns);
  into.bracket_ns = std::max(into.bracket_ns, s.bracket_ns);
}

}  // namespace

// p must be one of the kPhaseCount enum values; the name is found by array index.
std::string_view phase_name(Phase p) { return kPhaseNames[static_cast<std::size_t>(p)]; }


// Accepts exactly three unsigned integers, each optionally preceded by spaces or tabs, followed
// only by spaces, tabs or newlines; "12 34 5\n" gives {12, 34, 5}. Any other input sets error and
// leaves schedstat unset.
void parse_schedstat(std::string_view text, ProcObservation& out) {
  std::array<std::uint64_t, 3> v{};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const auto r = std::from_chars(p, end, v[i]);
    // r.ptr == p catches an empty field, for example text with only two numbers before the end.
    if (r.ec != std::errc() || r.ptr == p) {
      out.error = "invalid schedstat";
      return;
    }
    p = r.ptr;
  }
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
  if (p != end) {
    out.error = "invalid schedstat";
    return;
  }
  out.schedstat = v;
}

// Each field is looked up by the first line that starts with its name. If that line's value does
// not parse, the result is nullopt and no later line is tried. This never sets out.error.
void parse_status(std::string_view text, ProcObservation& out) {
  const auto field = [&](std::string_view name) -> std::optional<std::uint64_t> {
    std::size_t at = 0;
    while (at < text.size()) {
      // find returns npos for a last line with no newline, and min turns that into the text's end.
      const std::size_t eol = std::min(text.find('\n', at), text.size());
      const std::string_view line = text.substr(at, eol - at);
      if (line.substr(0, name.size()) == name) {
        std::size_t i = name.size();
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::uint64_t v = 0;
        const auto r = std::from_chars(line.data() + i, line.data() + line.size(), v);
        if (r.ec == std::errc() && r.ptr != line.data() + i) return v;
        return std::nullopt;
      }
      // Steps past the newline; when eol equals the size, this ends the loop.
      at = eol + 1;
    }
    return std::nullopt;
  };
  out.voluntary_switches = field("voluntary_ctxt_switches:");
  out.involuntary_switches = field("nonvoluntary_ctxt_switches:");
}

// Monotonic readings on both sides record how long the observation itself took. Their return
// values are ignored, so a failed read leaves 0. The status file is read only when schedstat
// succeeded.
ProcObservation observe_thread(std::uint64_t tid) {
  ProcObservation o;
  read_clock(CLOCK_MONOTONIC, o.begin_mono_ns);
  const std::string base = "/proc/self/task/" + std::to_string(tid) + "/";
  std::string text;
  std::string error;
  if (read_proc(base + "schedstat", text, error)) {
    parse_schedstat(text, o);
  } else {
    o.error = "schedstat: " + error;
  }
  if (!o.error) {
    if (read_proc(base + "status", text, error)) {
      parse_status(text, o);
    } else {
      o.error = "status: " + error;
    }
  }
  read_clock(CLOCK_MONOTONIC, o.end_mono_ns);
  return o;
}

// A failed first clock read marks the report invalid at once. The thread id is stored so that
// finish can check it still runs on the same thread.
TimingRecorder::TimingRecorder() {
  std::uint64_t now = 0;
  if (!read_clock(CLOCK_MONOTONIC, now)) fail_clock();
  report_.initialization_begin_mono_ns = now;
  report_.tid = static_cast<std::uint64_t>(gettid());
  report_.proc_before = observe_thread(report_.tid);
  // Back-to-back readings: what one bracket costs on this machine.
  for (std::size_t i = 0; i < kCalibrationPairs; ++i) {
    // Each pass reads in the same order as phase(), with no work between the readings, so its
    // sample shows the pure overhead of one bracket.
    const TimingMark m = mark();
    std::uint64_t cpu = 0;
    std::uint64_t wall = 0;
    std::uint64_t after = 0;
    if (!read_clock(CLOCK_THREAD_CPUTIME_ID, cpu) || !read_clock(CLOCK_MONOTONIC, wall) ||
        !read_clock(CLOCK_MONOTONIC, after)) {
      // Stops calibrating at the first failed read, so calibration_pairs counts only the completed
      // pairs.
      fail_clock();
      break;
    }
    TimingSample s;
    s.wall_ns = diff(wall, m.wall_ns);
    s.thread_cpu_ns = diff(cpu, m.cpu_ns);
    s.wall_minus_cpu_ns = signed_diff(s.wall_ns, s.thread_cpu_ns);
    s.bracket_ns = diff(after, wall);
    add_to(report_.calibration, s, report_.saturated);
    add(report_.calibration_pairs);
  }
}

// Only the first failure records the error; once false, valid is never set back to true.
void TimingRecorder::fail_clock() {
  if (report_.valid) {
    report_.valid = false;
    report_.error = kClockError;
  }
}

// For example, counter kMax-2 plus 5 sticks at kMax and sets saturated.
void TimingRecorder::add(std::uint64_t& counter, std::uint64_t v) {
  if (counter > kMax - v) {
    counter = kMax;
    report_.saturated = true;
  } else {
    counter += v;
  }
}

// Before gate_opened, t0_ is 0, so this is the raw monotonic time clamped to int64.
std::int64_t TimingRecorder::offset(std::uint64_t mono_ns) const { return signed_diff(mono_ns, t0_); }

// The middle of three monotonic readings is stored relative to t0; the outer two bound when it was
// taken. initialization_end takes the first reading, and span_begin_ opens the span that finish
// closes.
void TimingRecorder::gate_opened(std::uint64_t t0_mono_ns) {
  t0_ = t0_mono_ns;
  gate_seen_ = true;
  std::uint64_t before = 0;
  std::uint64_t instant = 0;
  std::uint64_t after = 0;
  if (!read_clock(CLOCK_MONOTONIC, before) || !read_clock(CLOCK_MONOTONIC, instant) ||
      !read_clock(CLOCK_MONOTONIC, after)) {
    fail_clock();
  }
  report_.clock_bridge_before = {before, signed_diff(instant, t0_), after};
  report_.initialization_end_mono_ns = before;
  span_begin_ = mark();
  span_started_ = true;
}

// Reads wall time first; phase and the other closers read processor time first. The processor
// interval therefore lies inside the wall interval.
TimingMark TimingRecorder::mark() {
  TimingMark m;
  if (!read_clock(CLOCK_MONOTONIC, m.wall_ns) || !read_clock(CLOCK_THREAD_CPUTIME_ID, m.cpu_ns)) fail_clock();
  add(report_.clock_samples);
  return m;
}

void TimingRecorder::phase(Phase p, const TimingMark& from) {
  std::uint64_t cpu = 0;
  std::uint64_t wall = 0;
  std::uint64_t after = 0;
  // The last monotonic reading only measures the closing reads themselves, which becomes
  // bracket_ns.
  if (!read_clock(CLOCK_THREAD_CPUTIME_ID, cpu) || !read_clock(CLOCK_MONOTONIC, wall) ||
      !read_clock(CLOCK_MONOTONIC, after)) {
    fail_clock();
  }
  add(report_.clock_samples);
  TimingSample s;
  s.wall_ns = diff(wall, from.wall_ns);
  s.thread_cpu_ns = diff(cpu, from.cpu_ns);
  s.wall_minus_cpu_ns = signed_diff(s.wall_ns, s.thread_cpu_ns);
  s.bracket_ns = diff(after, wall);
  const auto index = static_cast<std::size_t>(p);
  add_to(report_.phases[index], s, report_.saturated);
  // Only inside a tick_begin/tick_end pair is the sample also added to the current tick.
  if (in_tick_) add_sample(tick_.phases[index], s);
}

// Moves the finished sweep's record into previous_, so ticks of this sweep report the previous
// sweep's submission. The first sweep gets sweep number 1.
void TimingRecorder::sweep_begin(std::uint64_t pass_mono_ns) {
  pass_ns_ = pass_mono_ns;
  add(report_.sweeps);
  ++sweep_;
  previous_ = current_;
  current_ = PreviousSubmission{};
  current_.sweep = sweep_;
  pass_ticks_ = 0;
}

void TimingRecorder::no_work_sweep() { add(report_.no_work_sweeps); }

// Resets the tick and flags it as open, so the phase calls that follow also add to it. Offsets are
// measured from the gate's t0.
void TimingRecorder::tick_begin(std::size_t stream, std::uint64_t packet, std::uint64_t deadline_mono_ns) {
  tick_mark_ = mark();
  tick_ = Tick{};
  in_tick_ = true;
  tick_.previous_sleep = last_sleep_;
  tick_.begin_mono_ns = tick_mark_.wall_ns;
  tick_.sweep = sweep_;
  tick_.source_index = stream;
  tick_.packet_index = packet;
  tick_.deadline_offset_ns = offset(deadline_mono_ns);
  // With no earlier sleep, the wake time falls back to the sweep's pass time.
  tick_.wake_offset_ns = offset(last_sleep_ ? last_sleep_->exit_mono_ns : pass_ns_);
  tick_.prework_offset_ns = offset(pass_ns_);
  tick_.previous_sleep_end_mono_ns = last_sleep_ ? last_sleep_->exit_mono_ns : 0;
  // Lateness counts from the sweep's decision time: a deadline of 1000 and a pass at 1250 give
  // 250, and an on-time pass gives 0.
  tick_.late_ns = diff(pass_ns_, deadline_mono_ns);
  tick_.previous = previous_;
  // Set once, at the first tick after the gate has opened.
  if (!report_.gate_offset_at_first_tick_ns && gate_seen_) report_.gate_offset_at_first_tick_ns = offset(tick_.begin_mono_ns);
}

void TimingRecorder::tick_end(bool resynchronized, bool deadline_missed) {
  // Runs while in_tick_ is still true, so the tick's own total also lands in its phases entry.
  phase(Phase::TickNestedTotal, tick_mark_);
  in_tick_ = false;
  std::uint64_t now = 0;
  if (!read_clock(CLOCK_MONOTONIC, now)) fail_clock();
  tick_.end_mono_ns = now;
  tick_.end_offset_ns = offset(now);
  tick_.resynchronized = resynchronized;
  // Ranks ticks by the worse of lateness and duration: late 250 with duration 900 gives key 900.
  tick_.key = std::max(tick_.late_ns, diff(now, tick_.begin_mono_ns));
  if (resynchronized) add(report_.postwork_resyncs);
  if (deadline_missed) add(report_.prework_deadline_misses);
  add(report_.ticks);
  // Uses the counter after its increment, so tick numbers start at 1.
  if (current_.tick_count == 0) current_.tick_first = report_.ticks;
  current_.tick_last = report_.ticks;
  ++current_.tick_count;
  report_.top_ticks.offer(tick_.key, tick_);
}

// One saturating counter per hand-off outcome.
void TimingRecorder::queue(QueueOutcome outcome) {
  switch (outcome) {
    case QueueOutcome::Accepted:
      add(report_.queue_accepted);
      break;
    case QueueOutcome::Contended:
      add(report_.queue_contended);
      break;
    case QueueOutcome::Full:
      add(report_.queue_full);
      break;
    case QueueOutcome::Poisoned:
      add(report_.queue_poisoned);
      break;
  }
}

// Closes a batch opened at begin. Its wall end becomes the current sweep's submit end time.
void TimingRecorder::batch(std::uint64_t records, std::uint64_t min_packet, std::uint64_t max_packet,
                           std::uint64_t streams, const TimingMark& begin) {
  std::uint64_t cpu = 0;
  std::uint64_t wall = 0;
  std::uint64_t after = 0;
  if (!read_clock(CLOCK_THREAD_CPUTIME_ID, cpu) || !read_clock(CLOCK_MONOTONIC, wall) ||
      !read_clock(CLOCK_MONOTONIC, after)) {
    fail_clock();
  }
  BatchRange b;
  b.sweep = sweep_;
  b.records = records;
  b.min_packet_index = min_packet;
  b.max_packet_index = max_packet;
  b.streams = streams;
  b.begin_mono_ns = begin.wall_ns;
  b.end_mono_ns = wall;
  b.elapsed.wall_ns = diff(wall, begin.wall_ns);
  b.elapsed.thread_cpu_ns = diff(cpu, begin.cpu_ns);
  b.elapsed.wall_minus_cpu_ns = signed_diff(b.elapsed.wall_ns, b.elapsed.thread_cpu_ns);
  b.elapsed.bracket_ns = diff(after, wall);
  report_.top_batches.offer(b.elapsed.bracket_ns, b);
  current_.submit_end_mono_ns = wall;
}

void TimingRecorder::submission_done() {
  std::uint64_t now = 0;
  if (!read_clock(CLOCK_MONOTONIC, now)) fail_clock();
  current_.bookkeeping_end_mono_ns = now;
}

// Overrun is the wall time beyond the request: 1000 requested and 1300 elapsed give 300, and an
// early wake gives 0.
void TimingRecorder::sleep(std::uint64_t requested_ns, std::optional<std::uint64_t> next_deadline_mono_ns,
                           const TimingMark& enter) {
  std::uint64_t cpu = 0;
  std::uint64_t exit = 0;
  std::uint64_t after = 0;
  if (!read_clock(CLOCK_THREAD_CPUTIME_ID, cpu) || !read_clock(CLOCK_MONOTONIC, exit) ||
      !read_clock(CLOCK_MONOTONIC, after)) {
    fail_clock();
  }
  SleepRecord r;
  r.sweep = sweep_;
  r.requested_ns = requested_ns;
  r.enter_mono_ns = enter.wall_ns;
  r.exit_mono_ns = exit;
  if (next_deadline_mono_ns) r.next_deadline_offset_ns = offset(*next_deadline_mono_ns);
  r.elapsed.wall_ns = diff(exit, enter.wall_ns);
  r.elapsed.thread_cpu_ns = diff(cpu, enter.cpu_ns);
  r.elapsed.wall_minus_cpu_ns = signed_diff(r.elapsed.wall_ns, r.elapsed.thread_cpu_ns);
  r.elapsed.bracket_ns = diff(after, exit);
  r.overrun_ns = diff(r.elapsed.wall_ns, requested_ns);
  // A zero-length request is not counted or ranked, but it still becomes last_sleep_ below, so the
  // next tick's wake offset uses its exit time.
  if (requested_ns > 0) {
    add(report_.sleep_calls);
    add(report_.requested_sleep_ns, requested_ns);
    report_.max_sleep_overrun_ns = std::max(report_.max_sleep_overrun_ns, r.overrun_ns);
    report_.top_sleeps.offer(r.overrun_ns, r);
  }
  last_sleep_ = r;
  current_.sleep_end_mono_ns = exit;
}

// Span and bridge readings happen only after gate_opened. The top lists are sorted here, so the
// JSON lists them largest key first.
TimingReport TimingRecorder::finish() {
  if (span_started_) {
    std::uint64_t cpu = 0;
    std::uint64_t wall = 0;
    std::uint64_t after = 0;
    if (!read_clock(CLOCK_THREAD_CPUTIME_ID, cpu) || !read_clock(CLOCK_MONOTONIC, wall) ||
        !read_clock(CLOCK_MONOTONIC, after)) {
      fail_clock();
    }
    TimingSample s;
    s.wall_ns = diff(wall, span_begin_.wall_ns);
    s.thread_cpu_ns = diff(cpu, span_begin_.cpu_ns);
    s.wall_minus_cpu_ns = signed_diff(s.wall_ns, s.thread_cpu_ns);
    s.bracket_ns = diff(after, wall);
    report_.measured_span = s;
    std::uint64_t before = 0;
    std::uint64_t instant = 0;
    std::uint64_t end = 0;
    if (!read_clock(CLOCK_MONOTONIC, before) || !read_clock(CLOCK_MONOTONIC, instant) ||
        !read_clock(CLOCK_MONOTONIC, end)) {
      fail_clock();
    }
    report_.clock_bridge_after = {before, signed_diff(instant, t0_), end};
  }
  // A different thread here would make the per-thread processor readings meaningless, so the
  // report is marked invalid.
  if (static_cast<std::uint64_t>(gettid()) != report_.tid) fail_clock();
  report_.proc_after = observe_thread(report_.tid);
  report_.top_ticks.sort();
  report_.top_batches.sort();
  report_.top_sleeps.sort();
  return report_;
}

// ---- JSON ----

namespace {

// Writes the four fields in declaration order; the difference is the only signed value.
void write_sample(json::Writer& w, const TimingSample& s) {
  w.begin_object();
  w.key("wall_ns");
  w.u64(s.wall_ns);
  w.key("thread_cpu_ns");
  w.u64(s.thread_cpu_ns);
  w.key("wall_minus_cpu_ns");
  w.i64(s.wall_minus_cpu_ns);
  w.key("bracket_ns");
  w.u64(s.bracket_ns);
  w.end_object();
}

void write_totals(json::Writer& w, const PhaseTotals& t) {
  w.begin_object();
  w.key("count");
  w.u64(t.count);
  w.key("wall_ns");
  w.u64(t.wall_ns);
  w.key("thread_cpu_ns");
  w.u64(t.thread_cpu_ns);
  w.key("max_wall_ns");
  w.u64(t.max_wall_ns);
  w.key("max_cpu_ns");
  w.u64(t.max_cpu_ns);
  w.key("negative_wall_minus_cpu");
  w.u64(t.negative_wall_minus_cpu);
  w.key("max_bracket_ns");
  w.u64(t.max_bracket_ns);
  w.end_object();
}

void write_sleep(json::Writer& w, const SleepRecord& r) {
  w.begin_object();
  w.key("sweep");
  w.u64(r.sweep);
  w.key("requested_ns");
  w.u64(r.requested_ns);
  w.key("enter_mono_ns");
  w.u64(r.enter_mono_ns);
  w.key("exit_mono_ns");
  w.u64(r.exit_mono_ns);
  w.key("next_deadline_offset_ns");
  if (r.next_deadline_offset_ns) {
    w.i64(*r.next_deadline_offset_ns);
  } else {
    w.null();
  }
  w.key("elapsed");
  write_sample(w, r.elapsed);
  w.key("overrun_ns");
  w.u64(r.overrun_ns);
  w.end_object();
}

void write_batch(json::Writer& w, const BatchRange& b) {
  w.begin_object();
  w.key("sweep");
  w.u64(b.sweep);
  w.key("records");
  w.u64(b.records);
  w.key("min_packet_index");
  w.u64(b.min_packet_index);
  w.key("max_packet_index");
  w.u64(b.max_packet_index);
  w.key("streams");
  w.u64(b.streams);
  w.key("begin_mono_ns");
  w.u64(b.begin_mono_ns);
  w.key("end_mono_ns");
  w.u64(b.end_mono_ns);
  w.key("elapsed");
  write_sample(w, b.elapsed);
  w.end_object();
}

// Nests the previous sleep and the previous submission record; the phases array follows Phase
// order.
void write_tick(json::Writer& w, const Tick& t) {
  w.begin_object();
  w.key("previous_sleep");
  if (t.previous_sleep) {
    write_sleep(w, *t.previous_sleep);
  } else {
    w.null();
  }
  w.key("begin_mono_ns");
  w.u64(t.begin_mono_ns);
  w.key("end_mono_ns");
  w.u64(t.end_mono_ns);
  w.key("sweep");
  w.u64(t.sweep);
  w.key("source_index");
  w.u64(t.source_index);
  w.key("packet_index");
  w.u64(t.packet_index);
  w.key("deadline_offset_ns");
  w.i64(t.deadline_offset_ns);
  w.key("wake_offset_ns");
  w.i64(t.wake_offset_ns);
  w.key("prework_offset_ns");
  w.i64(t.prework_offset_ns);
  w.key("previous_sleep_end_mono_ns");
  w.u64(t.previous_sleep_end_mono_ns);
  w.key("late_ns");
  w.u64(t.late_ns);
  w.key("resynchronized");
  w.boolean(t.resynchronized);
  w.key("end_offset_ns");
  w.i64(t.end_offset_ns);
  w.key("previous");
  w.begin_object();
  w.key("sweep");
  w.u64(t.previous.sweep);
  w.key("tick_first");
  w.u64(t.previous.tick_first);
  w.key("tick_last");
  w.u64(t.previous.tick_last);
  w.key("tick_count");
  w.u64(t.previous.tick_count);
  w.key("submit_end_mono_ns");
  w.u64(t.previous.submit_end_mono_ns);
  w.key("bookkeeping_end_mono_ns");
  w.u64(t.previous.bookkeeping_end_mono_ns);
  w.key("sleep_end_mono_ns");
  w.u64(t.previous.sleep_end_mono_ns);
  w.end_object();
  w.key("phases");
  w.begin_array();
  for (const TimingSample& s : t.phases) write_sample(w, s);
  w.end_array();
  w.end_object();
}

// A missing observation becomes null; within one, each absent field becomes null.
void write_proc(json::Writer& w, const std::optional<ProcObservation>& o) {
  if (!o) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("begin_mono_ns");
  w.u64(o->begin_mono_ns);
  w.key("end_mono_ns");
  w.u64(o->end_mono_ns);
  w.key("schedstat");
  if (o->schedstat) {
    w.begin_array();
    for (std::uint64_t v : *o->schedstat) w.u64(v);
    w.end_array();
  } else {
    w.null();
  }
  w.key("voluntary_switches");
  w.u64_or_null(o->voluntary_switches);
  w.key("involuntary_switches");
  w.u64_or_null(o->involuntary_switches);
  w.key("error");
  w.string_or_null(o->error);
  w.end_object();
}

void write_bridge(json::Writer& w, const ClockBridge& b) {
  w.begin_object();
  w.key("monotonic_before_ns");
  w.u64(b.monotonic_before_ns);
  w.key("instant_gate_offset_ns");
  w.i64(b.instant_gate_offset_ns);
  w.key("monotonic_after_ns");
  w.u64(b.monotonic_after_ns);
  w.end_object();
}

// Writes only the used entries, in the order they are stored.
template <class T, class F>
void write_top(json::Writer& w, const TopList<T>& list, F&& write) {
  w.begin_array();
  for (std::size_t i = 0; i < list.used; ++i) write(w, list.records[i]);
  w.end_array();
}

}  // namespace

// The phase_names and phases arrays pair by index. Unset optional fields are written as null
// rather than left out.
void write_json(json::Writer& w, const TimingReport& r) {
  w.begin_object();
  w.key("tid");
  w.u64(r.tid);
  w.key("valid");
  w.boolean(r.valid);
  w.key("error");
  w.string_or_null(r.error);
  w.key("phase_names");
  w.begin_array();
  for (std::string_view name : kPhaseNames) w.string(name);
  w.end_array();
  w.key("phases");
  w.begin_array();
  for (const PhaseTotals& t : r.phases) write_totals(w, t);
  w.end_array();
  // Plain counters are emitted in this table's order.
  const std::pair<const char*, std::uint64_t> counters[] = {
      {"ticks", r.ticks},
      {"sweeps", r.sweeps},
      {"no_work_sweeps", r.no_work_sweeps},
      {"sleep_calls", r.sleep_calls},
      {"requested_sleep_ns", r.requested_sleep_ns},
      {"max_sleep_overrun_ns", r.max_sleep_overrun_ns},
      {"prework_deadline_misses", r.prework_deadline_misses},
      {"postwork_resyncs", r.postwork_resyncs},
      {"queue_accepted", r.queue_accepted},
      {"queue_contended", r.queue_contended},
      {"queue_full", r.queue_full},
      {"queue_poisoned", r.queue_poisoned},
      {"clock_samples", r.clock_samples},
      {"calibration_pairs", r.calibration_pairs},
  };
  for (const auto& [key, value] : counters) {
    w.key(key);
    w.u64(value);
  }
  w.key("calibration");
  write_totals(w, r.calibration);
  w.key("saturated");
  w.boolean(r.saturated);
  w.key("top_ticks");
  write_top(w, r.top_ticks, write_tick);
  w.key("top_batches");
  write_top(w, r.top_batches, write_batch);
  w.key("proc_before");
  write_proc(w, r.proc_before);
  w.key("proc_after");
  write_proc(w, r.proc_after);
  w.key("initialization_begin_mono_ns");
  w.u64_or_null(r.initialization_begin_mono_ns);
  w.key("initialization_end_mono_ns");
  w.u64_or_null(r.initialization_end_mono_ns);
  w.key("gate_offset_at_first_tick_ns");
  if (r.gate_offset_at_first_tick_ns) {
    w.i64(*r.gate_offset_at_first_tick_ns);
  } else {
    w.null();
  }
  w.key("measured_span");
  if (r.measured_span) {
    write_sample(w, *r.measured_span);
  } else {
    w.null();
  }
  w.key("clock_bridge_before");
  write_bridge(w, r.clock_bridge_before);
  w.key("clock_bridge_after");
  write_bridge(w, r.clock_bridge_after);
  w.key("top_sleeps");
  write_top(w, r.top_sleeps, write_sleep);
  w.key("scope");
  // Adds the fixed text that states the scope and limits of these measurements.
  w.string(kTimingScope);
  w.end_object();
}

}  // namespace tonvik::pool
