/*
 * Checks the pool timing recorder in three parts: parsing a thread's schedstat and status text
 * into a ProcObservation, a TopList that keeps only the largest offered records, and one recorded
 * pass. That pass runs gate, sweep, a tick with a phase and a queue outcome, a batch, a submission
 * and a sleep, then finish() yields a TimingReport and its JSON text.
 */
#include "core/pool/timing_recorder.h"

#include <gtest/gtest.h>

#include <string>

namespace tonvik::pool {
namespace {

TEST(TimingRecorderTest, ProcFiles) {
  struct Case {
    std::string schedstat;
    bool valid;
  };
  // Only exactly three numeric fields are accepted, with or without a trailing newline; two, four
  // or non-numeric fields leave schedstat empty and set the error text.
  const Case cases[] = {
      {"123 456 7\n", true}, {"0 3769595 1", true}, {"1 2\n", false}, {"a b c\n", false}, {"1 2 3 4\n", false},
  };
  for (const Case& c : cases) {
    ProcObservation o;
    parse_schedstat(c.schedstat, o);
    EXPECT_EQ(o.schedstat.has_value(), c.valid) << c.schedstat;
    if (!c.valid) {
      EXPECT_EQ(o.error, "invalid schedstat");
    }
  }
  ProcObservation o;
  parse_status("Name:\ttest-tx-0\nvoluntary_ctxt_switches:\t12\nnonvoluntary_ctxt_switches:\t3\n", o);
  EXPECT_EQ(o.voluntary_switches, 12u);
  EXPECT_EQ(o.involuntary_switches, 3u);
  // An id with no thread makes the schedstat read fail; rfind at position 0 checks that the error
  // starts with that text.
  EXPECT_EQ(observe_thread(999'999'999).error.value_or("").rfind("schedstat: No such file or directory", 0), 0u);
}

TEST(TimingRecorderTest, TopListKeepsTheLargest) {
  TopList<std::uint64_t> top;
  // Because 7 and 40 share no factor, (k * 7) % 40 visits each of 0..39 once in mixed order, e.g.
  // k = 6 gives 2; only 16 may stay.
  for (std::uint64_t k = 0; k < 40; ++k) top.offer((k * 7) % 40, (k * 7) % 40);
  top.sort();
  ASSERT_EQ(top.used, 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(top.records[i], 39 - i);
}

TEST(TimingRecorderTest, RecordsOnePassAndFinishes) {
  TimingRecorder r;
  const TimingMark t0 = r.mark();
  r.gate_opened(t0.wall_ns);
  r.sweep_begin(t0.wall_ns + 1000);
  r.tick_begin(3, 0, t0.wall_ns);
  TimingMark m = r.mark();
  r.phase(Phase::Generate, m);
  r.queue(QueueOutcome::Full);
  r.tick_end(false, true);
  m = r.mark();
  r.batch(2, 0, 0, 1, m);
  r.submission_done();
  m = r.mark();
  r.sleep(1000, std::nullopt, m);
  const TimingReport report = r.finish();
  EXPECT_TRUE(report.valid);
  EXPECT_EQ(report.ticks, 1u);
  EXPECT_EQ(report.sweeps, 1u);
  EXPECT_EQ(report.queue_full, 1u);
  EXPECT_EQ(report.prework_deadline_misses, 1u);
  EXPECT_EQ(report.sleep_calls, 1u);
  EXPECT_EQ(report.phases[static_cast<std::size_t>(Phase::Generate)].count, 1u);
  EXPECT_EQ(report.phases[static_cast<std::size_t>(Phase::TickNestedTotal)].count, 1u);
  ASSERT_EQ(report.top_ticks.used, 1u);
  EXPECT_EQ(report.top_ticks.records[0].source_index, 3u);
  EXPECT_EQ(report.top_ticks.records[0].late_ns, 1000u);
  EXPECT_EQ(report.calibration_pairs, 64u);
  EXPECT_TRUE(report.measured_span);
  const std::string text = json::to_text(report);
  EXPECT_NE(text.find("\"phase_names\":[\"dispatch\",\"generate\""), std::string::npos);
  EXPECT_NE(text.find(R"("pcm_decode_legacy_unused")"), std::string::npos);
}

}  // namespace
}  // namespace tonvik::pool
