// Tick: call checks, capture trust, health checks with hold-off and clean
// evidence, interval folding, saturation and events.
#include "tests/native/ptp/ptp_test_support.h"

#include "native/ptp/ptp_events.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ptptest;

namespace {

// Copies every event the ring holds, in index order; a failed read shows up as a test failure and
// leaves that slot value-initialised.
std::vector<tonvik_ptp_event> events(const Observer& o)
{
    std::vector<tonvik_ptp_event> out(tonvik_ptp_event_count(o.state()));
    for (uint32_t i = 0; i < out.size(); ++i) EXPECT_EQ(tonvik_ptp_event_at(o.state(), i, &out[i]), 0);
    return out;
}

// ---- invalid calls ---------------------------------------------------------

struct TickCase {
    const char* name;
    // Changes an otherwise valid tick at 200 ms whose previous tick is 50 ms.
    std::function<void(tonvik_ptp_tick_input&)> change;
    int32_t expected;
};

// Notes on the cases: size 87 is refused while 200 is accepted, so only smaller sizes are
// rejected; kind 2 is accepted here but the trust table shows it makes the period untrusted. The
// last case shows that -4 takes precedence over a wrong previous tick.
const TickCase kTickCases[] = {
    {"valid", [](tonvik_ptp_tick_input&) {}, 0},
    {"struct_size 87", [](tonvik_ptp_tick_input& t) { t.struct_size = 87; }, -1},
    {"struct_size larger", [](tonvik_ptp_tick_input& t) { t.struct_size = 200; }, 0},
    {"kind 2", [](tonvik_ptp_tick_input& t) { t.kind = 2; }, 0},
    {"kind 3", [](tonvik_ptp_tick_input& t) { t.kind = 3; }, -1},
    {"capture_flag0 2", [](tonvik_ptp_tick_input& t) { t.capture_flag0 = 2; }, -1},
    {"capture_flag1 2", [](tonvik_ptp_tick_input& t) { t.capture_flag1 = 2; }, -1},
    {"reserved0", [](tonvik_ptp_tick_input& t) { t.reserved0 = 1; }, -1},
    {"reserved1", [](tonvik_ptp_tick_input& t) { t.reserved1 = 1; }, -1},
    {"binding0", [](tonvik_ptp_tick_input& t) { t.binding0 = 0; }, -1},
    {"binding1", [](tonvik_ptp_tick_input& t) { t.binding1 = 0; }, -1},
    {"previous does not match", [](tonvik_ptp_tick_input& t) { t.previous_tick_ns -= 1; }, -1},
    {"time backwards", [](tonvik_ptp_tick_input& t) { t.monotonic_ns = 99 * kMs; t.previous_tick_ns = 50 * kMs; }, -4},
    {"time backwards wins over previous", [](tonvik_ptp_tick_input& t) { t.monotonic_ns = 99 * kMs; t.previous_tick_ns = 7; }, -4},
};

// A tick at 50 ms and a sync at 100 ms set the baseline; a refused tick must leave now_ns at the
// ingest time of 100 ms, count no drops, and keep untrusted_ticks at 1 from the first tick alone.
TEST(PtpTick, InvalidTicksAreRefusedWithoutEffect)
{
    for (const auto& tc : kTickCases) {
        SCOPED_TRACE(tc.name);
        Observer o;
        ASSERT_EQ(o.tick(50 * kMs), 0);
        ASSERT_EQ(o.ingest(Message::sync(1), 100 * kMs), 0);
        auto t = tick_input(200 * kMs, 50 * kMs);
        // The drops show whether the tick took effect: 3 after an accepted tick and 0 after a
        // refused one.
        t.drops0 = 3;
        tc.change(t);
        EXPECT_EQ(o.tick(t), tc.expected);
        const auto s = o.snapshot();
        if (tc.expected == 0) {
            EXPECT_EQ(s.now_ns, 200 * kMs);
            EXPECT_EQ(s.drops0_total, 3u);
        } else {
            EXPECT_EQ(s.now_ns, 100 * kMs);
            EXPECT_EQ(s.drops0_total, 0u);
            EXPECT_EQ(s.untrusted_ticks, 1u);
        }
    }
}

TEST(PtpTick, FirstTickMustReferToItselfAndNullsAreRefused)
{
    Observer o;
    EXPECT_EQ(tonvik_ptp_tick(o.state(), nullptr), -1);
    // A previous time of 0 for a first tick at 10 ms does not name the tick itself, so it is
    // refused.
    auto t = tick_input(10 * kMs, 0);
    EXPECT_EQ(o.tick(t), -1);
    t.previous_tick_ns = 10 * kMs;
    EXPECT_EQ(o.tick(t), 0);
    // The second tick may not refer to itself any more.
    EXPECT_EQ(o.tick(tick_input(20 * kMs, 20 * kMs)), -1);
    EXPECT_EQ(o.tick(tick_input(20 * kMs, 10 * kMs)), 0);
    EXPECT_EQ(o.tick(tick_input(20 * kMs, 20 * kMs)), 0) << "the same time again is not earlier";
}

// ---- trust -----------------------------------------------------------------

struct TrustCase {
    const char* name;
    std::function<void(tonvik_ptp_tick_input&)> change;
    bool trusted;
};

// Each change is applied to an accepted second tick at 250 ms; every case except "clean" leaves
// the tick accepted but its period untrusted.
const TrustCase kTrustCases[] = {
    {"clean", [](tonvik_ptp_tick_input&) {}, true},
    {"kind 0", [](tonvik_ptp_tick_input& t) { t.kind = 0; }, false},
    {"kind 2", [](tonvik_ptp_tick_input& t) { t.kind = 2; }, false},
    {"capture_flag0 0", [](tonvik_ptp_tick_input& t) { t.capture_flag0 = 0; }, false},
    {"capture_flag1 0", [](tonvik_ptp_tick_input& t) { t.capture_flag1 = 0; }, false},
    {"drops0", [](tonvik_ptp_tick_input& t) { t.drops0 = 1; }, false},
    {"drops1", [](tonvik_ptp_tick_input& t) { t.drops1 = 1; }, false},
    {"drops2", [](tonvik_ptp_tick_input& t) { t.drops2 = 1; }, false},
};

TEST(PtpTick, CaptureTrust)
{
    for (const auto& tc : kTrustCases) {
        SCOPED_TRACE(tc.name);
        Observer o;
        ASSERT_EQ(o.tick(0), 0);
        auto s = o.snapshot();
        EXPECT_EQ(s.capture_trusted, 0u) << "the first tick is never trusted";
        EXPECT_EQ(s.untrusted_ticks, 1u);
        // A previous time of 0 matches the first tick, which came at 0.
        auto t = tick_input(250 * kMs, 0);
        tc.change(t);
        ASSERT_EQ(o.tick(t), 0);
        s = o.snapshot();
        EXPECT_EQ(s.capture_trusted, tc.trusted ? 1u : 0u);
        EXPECT_EQ(s.untrusted_ticks, tc.trusted ? 1u : 2u);
        // Drops add to the totals only in the drop cases, where each case expects 1; the kind and
        // flag cases have no drops, so they expect 0 either way.
        EXPECT_EQ(s.drops0_total + s.drops1_total + s.drops2_total, tc.trusted ? 0u : uint64_t(t.drops0 + t.drops1 + t.drops2));
        ASSERT_EQ(o.tick(500 * kMs), 0);
        EXPECT_EQ(o.snapshot().capture_trusted, 1u) << "the next clean tick is trusted again";
    }
}

TEST(PtpTick, TruncatedCaptureMakesThePeriodUntrusted)
{
    auto config = default_config();
    config.silence_limit_ns[0] = 100 * kMs;
    Observer o(config);
    ASSERT_EQ(o.tick(0), 0);
    const auto bytes = Message::sync(1).bytes();
    auto p = descriptor(bytes, 10 * kMs);
    // An original length of 60 is greater than the 44 captured bytes. The sync is still accepted
    // with outcome 0, but the period from 0 to 50 ms becomes untrusted.
    p.original_length = 60; // accepted, but the capture cut it
    ASSERT_EQ(o.ingest(p), 0);
    EXPECT_EQ(o.last.outcome, 0u);
    ASSERT_EQ(o.tick(50 * kMs), 0);
    auto s = o.snapshot(0);
    EXPECT_EQ(s.capture_trusted, 0u);
    EXPECT_EQ(s.untrusted_ticks, 2u);
    // An untrusted evaluation turns silence from a verdict into unknown, and gives the reason as
    // capture loss.
    EXPECT_EQ(s.class_stats[0].silence_health.condition, TONVIK_PTP_CONDITION_UNKNOWN);
    EXPECT_EQ(s.class_stats[0].silence_health.reason, TONVIK_PTP_REASON_CAPTURE_LOST);
    ASSERT_EQ(o.tick(100 * kMs), 0);
    s = o.snapshot(0);
    EXPECT_EQ(s.capture_trusted, 1u);
    EXPECT_EQ(s.class_stats[0].silence_health.condition, TONVIK_PTP_CONDITION_UNKNOWN)
        << "disarmed: a good period needs messages before silence is judged";
    EXPECT_EQ(s.class_stats[0].silence_health.reason, TONVIK_PTP_REASON_NOT_DECISIVE);

    // A too-short capture truncates the period as well.
    ASSERT_EQ(o.ingest(Message::sync(2), 110 * kMs), 0);
    // Ten zero bytes without an original length give the too-short outcome, yet ingest still
    // returns 0.
    const std::vector<uint8_t> stub(10, 0);
    p = descriptor(stub, 120 * kMs);
    p.flags &= ~TONVIK_PTP_FLAG_ORIGINAL_LENGTH;
    ASSERT_EQ(o.ingest(p), 0);
    EXPECT_EQ(o.last.outcome, TONVIK_PTP_OUTCOME_TOO_SHORT);
    ASSERT_EQ(o.tick(150 * kMs), 0);
    // One short packet at 120 ms makes the whole period up to 150 ms untrusted, even though a good
    // sync came at 110 ms.
    EXPECT_EQ(o.snapshot().capture_trusted, 0u);
}

// ---- silence check, hold-off and clean evidence ----------------------------

TEST(PtpHealth, SilenceRaisesAtOnceAndClearsAfterEnoughCleanEvidence)
{
    auto config = default_config();
    config.silence_limit_ns[0] = 100 * kMs;
    config.clear_count = 3;
    Observer o(config);
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), 10 * kMs), 0);
    ASSERT_EQ(o.tick(50 * kMs), 0);
    auto h = o.snapshot(0).class_stats[0].silence_health;
    EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_GOOD);
    EXPECT_EQ(h.raised, 0u);
    // Silence is the evaluation time minus the last sync: 50 - 10 = 40 ms, under the 100 ms limit.
    EXPECT_EQ(h.measured, 40 * kMs);

    // 200 - 10 = 190 ms is past the limit; with no hold-off configured, the check is raised at
    // this same evaluation.
    ASSERT_EQ(o.tick(200 * kMs), 0);
    h = o.snapshot(0).class_stats[0].silence_health;
    EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_BAD);
    EXPECT_EQ(h.reason, TONVIK_PTP_REASON_LIMIT_CROSSED);
    EXPECT_EQ(h.raised, 1u);
    EXPECT_EQ(h.measured, 190 * kMs);
    EXPECT_EQ(h.lower_limit, 0u);
    EXPECT_EQ(h.upper_limit, 100 * kMs);
    // The reference is the time of the last sync the silence is measured from.
    EXPECT_EQ(h.reference_ns, 10 * kMs);
    EXPECT_EQ(h.evaluated_ns, 200 * kMs);
    EXPECT_EQ(h.level, 1u);
    // A trusted period reads 1; an untrusted one reads 0, and an untrusted one with saturated
    // counters reads 2, as later tests show.
    EXPECT_EQ(h.capture_state, 1u);

    ASSERT_EQ(o.ingest(Message::sync(2), 210 * kMs), 0);
    ASSERT_EQ(o.tick(250 * kMs), 0);
    h = o.snapshot(0).class_stats[0].silence_health;
    EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_GOOD);
    EXPECT_EQ(h.raised, 1u) << "one message of evidence, three needed";
    ASSERT_EQ(o.ingest(Message::sync(3), 260 * kMs), 0);
    ASSERT_EQ(o.ingest(Message::sync(4), 270 * kMs), 0);
    ASSERT_EQ(o.tick(300 * kMs), 0);
    h = o.snapshot(0).class_stats[0].silence_health;
    // Syncs 3 and 4 bring the clean evidence to three messages, which meets clear_count, so the
    // check clears.
    EXPECT_EQ(h.raised, 0u);

    const auto ev = events(o);
    ASSERT_EQ(ev.size(), 4u) << "nothing seen -> good, raise, good while raised, clear";
    // The tick at 0 ms, before any sync, adds no event; the four events match the ticks at 50,
    // 200, 250 and 300 ms.
    const uint32_t conditions[4] = {0, 1, 0, 0};
    const uint32_t raised[4] = {0, 1, 1, 0};
    const uint64_t times[4] = {50 * kMs, 200 * kMs, 250 * kMs, 300 * kMs};
    for (size_t i = 0; i < ev.size(); ++i) {
        SCOPED_TRACE(i);
        // Each event reports a struct_size of 120.
        EXPECT_EQ(ev[i].struct_size, 120u);
        EXPECT_EQ(ev[i].type, TONVIK_PTP_EVENT_HEALTH_CHANGE);
        // Event sequence numbers start at 1 and rise by one for each event.
        EXPECT_EQ(ev[i].sequence, i + 1);
        EXPECT_EQ(ev[i].time_ns, times[i]);
        EXPECT_EQ(ev[i].source_index, 0u);
        EXPECT_EQ(ev[i].message_class, TONVIK_PTP_CLASS_SYNC);
        EXPECT_EQ(ev[i].payload.health_change.health.check, TONVIK_PTP_CHECK_SILENCE);
        EXPECT_EQ(ev[i].payload.health_change.health.condition, conditions[i]);
        EXPECT_EQ(ev[i].payload.health_change.health.raised, raised[i]);
        EXPECT_EQ(ev[i].payload.health_change.health.evaluated_ns, times[i]);
        for (uint8_t b : ev[i].payload.health_change.zero) EXPECT_EQ(b, 0);
    }
    const auto last = o.snapshot(0).class_stats[0].silence_health;
    // The last event's health equals the snapshot's silence record byte for byte, padding
    // included.
    EXPECT_EQ(std::memcmp(&ev[3].payload.health_change.health, &last, sizeof last), 0);
}

// With clear_count 2, a bad evaluation between clean ones throws away the evidence gathered so
// far.
TEST(PtpHealth, BadEvaluationRestartsTheCleanCount)
{
    auto config = default_config();
    config.silence_limit_ns[0] = 100 * kMs;
    config.clear_count = 2;
    Observer o(config);
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), 10 * kMs), 0);
    ASSERT_EQ(o.tick(50 * kMs), 0);
    ASSERT_EQ(o.tick(200 * kMs), 0); // raised
    ASSERT_EQ(o.ingest(Message::sync(2), 210 * kMs), 0);
    ASSERT_EQ(o.tick(250 * kMs), 0); // 1 of 2
    // 400 - 210 = 190 ms is past the 100 ms limit.
    ASSERT_EQ(o.tick(400 * kMs), 0); // bad again: back to 0
    ASSERT_EQ(o.ingest(Message::sync(3), 410 * kMs), 0);
    ASSERT_EQ(o.tick(450 * kMs), 0); // 1 of 2
    EXPECT_EQ(o.snapshot(0).class_stats[0].silence_health.raised, 1u);
    ASSERT_EQ(o.ingest(Message::sync(4), 460 * kMs), 0);
    ASSERT_EQ(o.tick(500 * kMs), 0); // 2 of 2
    EXPECT_EQ(o.snapshot(0).class_stats[0].silence_health.raised, 0u);
}

// Every evaluation is bad, measuring 240 ms and more since the sync at 10 ms. The raise waits
// until the bad state has lasted the hold-off: from 250 ms to 1250 ms is 1000 ms, while at 1000 ms
// only 750 ms have passed.
TEST(PtpHealth, HoldOffRaisesAtTheFifthBadEvaluationOfQuarterSecondTicks)
{
    auto config = default_config();
    config.silence_limit_ns[0] = 100 * kMs;
    config.raise_holdoff_ns = 1000 * kMs;
    Observer o(config);
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), 10 * kMs), 0);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(o.tick(250 * kMs * i), 0);
        const auto h = o.snapshot(0).class_stats[0].silence_health;
        EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_BAD) << i;
        EXPECT_EQ(h.raised, i == 5 ? 1u : 0u) << "evaluation " << i;
    }
}

// An untrusted period keeps a raised check raised. The next trusted period had no messages, so it
// cannot judge silence either.
TEST(PtpHealth, UntrustedTickMakesChecksUndecidedWithoutClearing)
{
    auto config = default_config();
    config.silence_limit_ns[0] = 100 * kMs;
    Observer o(config);
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), 10 * kMs), 0);
    ASSERT_EQ(o.tick(50 * kMs), 0);
    ASSERT_EQ(o.tick(200 * kMs), 0);
    ASSERT_EQ(o.snapshot(0).class_stats[0].silence_health.raised, 1u);
    // Two dropped packets make the period from 200 to 250 ms untrusted.
    auto t = tick_input(250 * kMs, 200 * kMs);
    t.drops1 = 2;
    ASSERT_EQ(o.tick(t), 0);
    auto h = o.snapshot(0).class_stats[0].silence_health;
    EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_UNKNOWN);
    EXPECT_EQ(h.reason, TONVIK_PTP_REASON_CAPTURE_LOST);
    EXPECT_EQ(h.raised, 1u);
    EXPECT_EQ(h.capture_state, 0u);
    ASSERT_EQ(o.tick(300 * kMs), 0);
    h = o.snapshot(0).class_stats[0].silence_health;
    EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_UNKNOWN) << "disarmed by the untrusted period";
    EXPECT_EQ(h.reason, TONVIK_PTP_REASON_NOT_DECISIVE);
    EXPECT_EQ(h.raised, 1u);
}

TEST(PtpHealth, UntrustedTickCancelsAPendingRaise)
{
    auto config = default_config();
    config.silence_limit_ns[0] = 100 * kMs;
    config.raise_holdoff_ns = 500 * kMs;
    Observer o(config);
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), 10 * kMs), 0);
    // 250 - 10 = 240 ms is past the limit.
    ASSERT_EQ(o.tick(250 * kMs), 0); // bad: pending from 250
    auto t = tick_input(500 * kMs, 250 * kMs);
    t.capture_flag1 = 0;
    ASSERT_EQ(o.tick(t), 0); // undecided: pending cancelled
    ASSERT_EQ(o.ingest(Message::sync(2), 510 * kMs), 0);
    // 750 - 510 = 240 ms is past the limit, so the wait restarts from 750 ms.
    ASSERT_EQ(o.tick(750 * kMs), 0); // bad again: pending from 750
    ASSERT_EQ(o.tick(1000 * kMs), 0);
    EXPECT_EQ(o.snapshot(0).class_stats[0].silence_health.raised, 0u) << "250 ms since the new start";
    ASSERT_EQ(o.tick(1250 * kMs), 0);
    // 1250 - 750 = 500 ms equals the hold-off, so a bad state that has lasted exactly the hold-off
    // is raised.
    EXPECT_EQ(o.snapshot(0).class_stats[0].silence_health.raised, 1u);
}

// Limits are set only for class 1, the follow-ups.
TEST(PtpHealth, OversizedMessageMakesItsClassUndecided)
{
    auto config = default_config();
    config.silence_limit_ns[1] = 100 * kMs;
    config.interval_max_ns[1] = 200 * kMs;
    Observer o(config);
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::follow_up(1), 10 * kMs), 0);
    ASSERT_EQ(o.tick(50 * kMs), 0);
    ASSERT_EQ(o.ingest(Message::follow_up(2), 60 * kMs), 0);
    auto big = Message::follow_up(3);
    // Seventeen empty TLVs of four bytes each give a 112-byte follow-up; ingest still returns 0,
    // but its class is judged oversized for that period.
    for (int i = 0; i < 17; ++i) big.tlvs.push_back({1, {}});
    ASSERT_EQ(o.ingest(big, 70 * kMs), 0);
    ASSERT_EQ(o.tick(100 * kMs), 0);
    auto c = o.snapshot(0).class_stats[1];
    EXPECT_EQ(c.silence_health.condition, TONVIK_PTP_CONDITION_UNKNOWN);
    EXPECT_EQ(c.silence_health.reason, TONVIK_PTP_REASON_OVERSIZED);
    EXPECT_EQ(c.interval_health.condition, TONVIK_PTP_CONDITION_UNKNOWN);
    EXPECT_EQ(c.interval_health.reason, TONVIK_PTP_REASON_OVERSIZED);
    EXPECT_EQ(c.interval_count, 0u) << "the period's interval is not folded in";
    EXPECT_EQ(o.snapshot().capture_trusted, 1u) << "other classes stay judged";
    ASSERT_EQ(o.ingest(Message::follow_up(4), 110 * kMs), 0);
    ASSERT_EQ(o.tick(150 * kMs), 0);
    c = o.snapshot(0).class_stats[1];
    EXPECT_EQ(c.silence_health.condition, TONVIK_PTP_CONDITION_GOOD);
    EXPECT_EQ(c.interval_health.reason, TONVIK_PTP_REASON_NO_INTERVALS)
        << "the oversized message cut the timestamp chain";
}

// ---- interval check and running intervals ----------------------------------

TEST(PtpHealth, IntervalBoundsAndRunningStatistics)
{
    auto config = default_config();
    config.interval_min_ns[0] = 100 * kMs;
    config.interval_max_ns[0] = 150 * kMs;
    Observer o(config);
    ASSERT_EQ(o.tick(0), 0);
    // Syncs at 10, 135 and 260 ms give two intervals of 125 ms, inside the range of 100 to 150 ms.
    for (uint16_t i = 0; i < 3; ++i) ASSERT_EQ(o.ingest(Message::sync(i), (10 + 125 * i) * kMs), 0);
    ASSERT_EQ(o.tick(300 * kMs), 0);
    auto c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.interval_health.condition, TONVIK_PTP_CONDITION_GOOD);
    EXPECT_EQ(c.interval_health.measured, 125 * kMs);
    EXPECT_EQ(c.interval_health.reference_ns, 0u);
    EXPECT_EQ(c.interval_count, 2u);
    EXPECT_EQ(c.interval_low_ns, 125 * kMs);
    EXPECT_EQ(c.interval_high_ns, 125 * kMs);
    EXPECT_EQ(c.interval_sum_ns, 250 * kMs);
    EXPECT_EQ(c.interval_mean_ns, 125 * kMs);
    EXPECT_EQ(c.interval_valid, 1u);

    ASSERT_EQ(o.ingest(Message::sync(3), 560 * kMs), 0); // 300 ms
    ASSERT_EQ(o.tick(600 * kMs), 0);
    c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.interval_health.condition, TONVIK_PTP_CONDITION_BAD);
    EXPECT_EQ(c.interval_health.reason, TONVIK_PTP_REASON_LIMIT_CROSSED);
    EXPECT_EQ(c.interval_health.measured, 300 * kMs);
    EXPECT_EQ(c.interval_health.lower_limit, 100 * kMs);
    EXPECT_EQ(c.interval_health.upper_limit, 150 * kMs);
    EXPECT_EQ(c.interval_health.reference_ns, 300 * kMs);
    EXPECT_EQ(c.interval_health.raised, 1u);
    EXPECT_EQ(c.interval_high_ns, 300 * kMs);
    // The mean uses integer division: (125 + 125 + 300) / 3 ms.
    EXPECT_EQ(c.interval_mean_ns, 550 * kMs / 3);

    ASSERT_EQ(o.ingest(Message::sync(4), 610 * kMs), 0); // 50 ms
    ASSERT_EQ(o.ingest(Message::sync(5), 810 * kMs), 0); // 200 ms
    ASSERT_EQ(o.tick(850 * kMs), 0);
    c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.interval_health.condition, TONVIK_PTP_CONDITION_BAD);
    EXPECT_EQ(c.interval_health.measured, 50 * kMs) << "the minimum when it is below the bound";
    EXPECT_EQ(c.interval_low_ns, 50 * kMs);
    EXPECT_EQ(c.interval_count, 5u);
    // The total is 125 + 125 + 300 + 50 + 200 = 800 ms over five intervals.
    EXPECT_EQ(c.interval_sum_ns, 800 * kMs);

    ASSERT_EQ(o.tick(900 * kMs), 0); // nothing measured
    c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.interval_health.condition, TONVIK_PTP_CONDITION_UNKNOWN);
    EXPECT_EQ(c.interval_health.reason, TONVIK_PTP_REASON_NO_INTERVALS);

    const auto bytes = Message::sync(6).bytes();
    auto p = descriptor(bytes, 935 * kMs);
    // Without a receive timestamp, sync 6 breaks the chain, so neither 5 to 6 nor 6 to 7 is
    // measured; only 7 to 8, at 125 ms, counts.
    p.flags &= ~TONVIK_PTP_FLAG_RX_TIMESTAMP;
    ASSERT_EQ(o.ingest(p), 0);
    ASSERT_EQ(o.ingest(Message::sync(7), 1060 * kMs), 0);
    ASSERT_EQ(o.ingest(Message::sync(8), 1185 * kMs), 0);
    ASSERT_EQ(o.tick(1200 * kMs), 0);
    c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.interval_health.condition, TONVIK_PTP_CONDITION_UNKNOWN) << "a break leaves the period undecided";
    EXPECT_EQ(c.interval_health.reason, TONVIK_PTP_REASON_NO_INTERVALS);
    EXPECT_EQ(c.interval_count, 6u) << "its good interval still counts";
}

// The untrusted period up to 200 ms drops its interval from 10 to 135 ms and forgets sync 2. Only
// the interval from 260 to 385 ms, 125 ms, is folded in.
TEST(PtpHealth, UntrustedPeriodsFoldNoIntervals)
{
    Observer o;
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), 10 * kMs), 0);
    ASSERT_EQ(o.ingest(Message::sync(2), 135 * kMs), 0);
    auto t = tick_input(200 * kMs, 0);
    t.kind = 0;
    ASSERT_EQ(o.tick(t), 0);
    ASSERT_EQ(o.ingest(Message::sync(3), 260 * kMs), 0); // its predecessor was forgotten
    ASSERT_EQ(o.ingest(Message::sync(4), 385 * kMs), 0);
    ASSERT_EQ(o.tick(400 * kMs), 0);
    const auto c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.interval_count, 1u);
    EXPECT_EQ(c.interval_sum_ns, 125 * kMs);
}

// ---- pairing check ---------------------------------------------------------

TEST(PtpHealth, ExpiredHalfPairRaisesThePairingCheck)
{
    auto config = default_config();
    config.pairing_check = 1;
    Observer o(config);
    ASSERT_EQ(o.tick(0), 0);
    // A two-step sync with no follow-up stays a half-pair until the window runs out.
    ASSERT_EQ(o.ingest(Message::sync(1), 1 * kMs), 0);
    ASSERT_EQ(o.tick(500 * kMs), 0);
    auto h = o.snapshot(0).pairing_health;
    EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_NOTHING_SEEN) << "kept: nothing settled yet";
    EXPECT_EQ(h.reason, TONVIK_PTP_REASON_NOTHING_SEEN);
    // 1001 - 1 = 1000 ms, the configured window, so the half-pair expires at this tick.
    ASSERT_EQ(o.tick(1001 * kMs), 0);
    const auto s = o.snapshot(0);
    EXPECT_EQ(s.expired_half_pairs, 1u);
    h = s.pairing_health;
    EXPECT_EQ(h.check, TONVIK_PTP_CHECK_PAIRING);
    EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_BAD);
    EXPECT_EQ(h.reason, TONVIK_PTP_REASON_LIMIT_CROSSED);
    // The measurement is the number of expired half-pairs.
    EXPECT_EQ(h.measured, 1u);
    EXPECT_EQ(h.level, 2u);
    EXPECT_EQ(h.raised, 1u);
    EXPECT_EQ(h.reference_ns, 500 * kMs);
    const auto ev = events(o);
    ASSERT_EQ(ev.size(), 1u);
    // Pairing events carry the source class, not the sync class.
    EXPECT_EQ(ev[0].message_class, TONVIK_PTP_CLASS_SOURCE);
    EXPECT_EQ(ev[0].payload.health_change.health.check, TONVIK_PTP_CHECK_PAIRING);
}

// With a hold-off of 600 ms, the bad state found at 1001 ms is not raised at 1300 ms, after 299
// ms, but is raised at 1601 ms, after 600 ms, while nothing new has expired.
TEST(PtpHealth, KeptBadPairingMaturesItsPendingRaise)
{
    auto config = default_config();
    config.pairing_check = 1;
    config.raise_holdoff_ns = 600 * kMs;
    Observer o(config);
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), 1 * kMs), 0);
    ASSERT_EQ(o.tick(1001 * kMs), 0);
    auto h = o.snapshot(0).pairing_health;
    EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_BAD);
    EXPECT_EQ(h.raised, 0u);
    ASSERT_EQ(o.tick(1300 * kMs), 0);
    EXPECT_EQ(o.snapshot(0).pairing_health.raised, 0u);
    ASSERT_EQ(o.tick(1601 * kMs), 0);
    h = o.snapshot(0).pairing_health;
    EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_BAD);
    EXPECT_EQ(h.reason, TONVIK_PTP_REASON_LIMIT_CROSSED);
    EXPECT_EQ(h.measured, 1u) << "kept with its measurement";
    EXPECT_EQ(h.reference_ns, 0u) << "and its reference";
    EXPECT_EQ(h.evaluated_ns, 1601 * kMs);
    EXPECT_EQ(h.raised, 1u);
}

TEST(PtpHealth, PairingCheckOutcomes)
{
    auto config = default_config();
    config.pairing_check = 1;
    {
        SCOPED_TRACE("matched pairs are good, then kept");
        Observer o(config);
        ASSERT_EQ(o.tick(0), 0);
        ASSERT_EQ(o.ingest(Message::sync(1), 1 * kMs), 0);
        // The same sequence number pairs this follow-up with sync 1.
        ASSERT_EQ(o.ingest(Message::follow_up(1), 2 * kMs), 0);
        ASSERT_EQ(o.tick(10 * kMs), 0);
        auto h = o.snapshot(0).pairing_health;
        EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_GOOD);
        EXPECT_EQ(h.reason, TONVIK_PTP_REASON_NONE);
        EXPECT_EQ(o.snapshot(0).matched_pairs, 1u);
        ASSERT_EQ(o.tick(20 * kMs), 0);
        h = o.snapshot(0).pairing_health;
        EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_GOOD);
        EXPECT_EQ(h.evaluated_ns, 20 * kMs);
        // Only the first change to good makes an event; a repeated good result adds none.
        EXPECT_EQ(events(o).size(), 1u);
    }
    {
        SCOPED_TRACE("no destination");
        Observer o(config);
        ASSERT_EQ(o.tick(0), 0);
        const auto bytes = Message::sync(1).bytes();
        auto p = descriptor(bytes, kMs);
        // Keeping only the timestamp flag drops the destination, which leaves the pairing
        // ambiguous.
        p.flags = TONVIK_PTP_FLAG_RX_TIMESTAMP;
        ASSERT_EQ(o.ingest(p), 0);
        ASSERT_EQ(o.tick(10 * kMs), 0);
        const auto h = o.snapshot(0).pairing_health;
        EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_UNKNOWN);
        EXPECT_EQ(h.reason, TONVIK_PTP_REASON_AMBIGUOUS_PAIRING);
    }
    {
        SCOPED_TRACE("announce only");
        Observer o(config);
        ASSERT_EQ(o.tick(0), 0);
        // An announce gives pairing nothing to judge.
        ASSERT_EQ(o.ingest(Message::announce(1), kMs), 0);
        ASSERT_EQ(o.tick(10 * kMs), 0);
        const auto h = o.snapshot(0).pairing_health;
        EXPECT_EQ(h.condition, TONVIK_PTP_CONDITION_NOTHING_SEEN);
        EXPECT_EQ(h.reason, TONVIK_PTP_REASON_NOTHING_SEEN);
    }
    {
        SCOPED_TRACE("untrusted period");
        Observer o(config);
        ASSERT_EQ(o.tick(0), 0);
        ASSERT_EQ(o.ingest(Message::sync(1), 1 * kMs), 0);
        ASSERT_EQ(o.ingest(Message::follow_up(1), 2 * kMs), 0);
        auto t = tick_input(10 * kMs, 0);
        // Because of the drop, the period is untrusted: the pair is counted as tainted instead of
        // matched.
        t.drops2 = 1;
        ASSERT_EQ(o.tick(t), 0);
        const auto s = o.snapshot(0);
        EXPECT_EQ(s.pairing_health.condition, TONVIK_PTP_CONDITION_UNKNOWN);
        EXPECT_EQ(s.pairing_health.reason, TONVIK_PTP_REASON_CAPTURE_LOST);
        EXPECT_EQ(s.tainted_pairs, 1u);
        EXPECT_EQ(s.matched_pairs, 0u);
    }
}

// ---- saturation and events -------------------------------------------------

TEST(PtpSaturation, DropTotalsSaturateAndRaiseTheFlag)
{
    auto config = default_config();
    config.silence_limit_ns[0] = 100 * kMs;
    Observer o(config);
    // The sync is ingested before any tick, so the first tick below must name itself, 10 ms, as
    // its previous.
    ASSERT_EQ(o.ingest(Message::sync(1), kMs), 0);
    auto t = tick_input(10 * kMs, 10 * kMs);
    // UINT64_MAX - 1 still fits, so nothing has saturated yet.
    t.drops0 = UINT64_MAX - 1;
    ASSERT_EQ(o.tick(t), 0);
    EXPECT_EQ(o.snapshot().counters_saturated, 0u);
    t = tick_input(20 * kMs, 10 * kMs);
    // Adding 5 to UINT64_MAX - 1 would overflow, so the total is clamped at UINT64_MAX and the
    // saturation flag is set.
    t.drops0 = 5;
    t.drops1 = UINT64_MAX;
    ASSERT_EQ(o.tick(t), 0);
    const auto s = o.snapshot(0);
    EXPECT_EQ(s.drops0_total, UINT64_MAX);
    EXPECT_EQ(s.drops1_total, UINT64_MAX);
    EXPECT_EQ(s.counters_saturated, 1u);
    // The drops also make this period untrusted.
    EXPECT_EQ(s.class_stats[0].silence_health.capture_state, 2u) << "untrusted, saturated";
}

// Receive timestamps 9e9 s apart: each interval is 9e18 ns, which fits, but
// their sum does not.
void ingest_far_apart(Observer& o, uint16_t first_id, int count, uint64_t at_ns, uint64_t first_second)
{
    // Capture times differ by 1 ns, so ingest order stays monotonic while the receive seconds jump
    // by 9e9 each time.
    for (int i = 0; i < count; ++i) {
        const auto bytes = Message::sync(uint16_t(first_id + i)).bytes();
        auto p = descriptor(bytes, at_ns + uint64_t(i));
        p.rx_seconds = first_second + 9'000'000'000ull * uint64_t(i);
        p.rx_nanoseconds = 0;
        ASSERT_EQ(o.ingest(p), 0);
    }
}

TEST(PtpSaturation, IntervalSumSaturatesForGood)
{
    {
        SCOPED_TRACE("within one period");
        Observer o;
        ASSERT_EQ(o.tick(0), 0);
        // Four messages give three intervals of 9e18 ns; their sum of 2.7e19 is past UINT64_MAX,
        // about 1.8e19, so the flag is set already at ingest.
        ingest_far_apart(o, 1, 4, kMs, 0);
        EXPECT_EQ(o.snapshot().counters_saturated, 1u);
        ASSERT_EQ(o.tick(10 * kMs), 0);
        const auto c = o.snapshot(0).class_stats[0];
        EXPECT_EQ(c.interval_count, 3u);
        EXPECT_EQ(c.interval_sum_ns, UINT64_MAX);
        EXPECT_EQ(c.interval_valid, 0u);
        EXPECT_EQ(c.interval_mean_ns, 0u);
        EXPECT_EQ(c.interval_high_ns, 9'000'000'000'000'000'000ull);
    }
    {
        SCOPED_TRACE("across two periods");
        Observer o;
        ASSERT_EQ(o.tick(0), 0);
        ingest_far_apart(o, 1, 2, kMs, 0);
        ASSERT_EQ(o.tick(10 * kMs), 0);
        EXPECT_EQ(o.snapshot(0).class_stats[0].interval_valid, 1u);
        // Starting at 18e9 s links this period to the earlier second at 9e9 s, so the third 9e18
        // interval pushes the sum past UINT64_MAX.
        ingest_far_apart(o, 3, 2, 20 * kMs, 18'000'000'000ull);
        ASSERT_EQ(o.tick(30 * kMs), 0);
        auto c = o.snapshot(0).class_stats[0];
        EXPECT_EQ(c.interval_count, 3u);
        EXPECT_EQ(c.interval_sum_ns, UINT64_MAX);
        EXPECT_EQ(c.interval_valid, 0u);
        EXPECT_EQ(c.interval_mean_ns, 0u);
        EXPECT_EQ(o.snapshot().counters_saturated, 1u);
        // Small intervals later do not bring the mean back.
        ASSERT_EQ(o.ingest(Message::sync(10), 40 * kMs), 0);
        ASSERT_EQ(o.ingest(Message::sync(11), 50 * kMs), 0);
        ASSERT_EQ(o.tick(60 * kMs), 0);
        c = o.snapshot(0).class_stats[0];
        EXPECT_EQ(c.interval_count, 4u);
        EXPECT_EQ(c.interval_valid, 0u);
        EXPECT_EQ(c.interval_mean_ns, 0u);
        EXPECT_EQ(c.interval_low_ns, 10 * kMs);
    }
}

TEST(PtpEvents, RingKeepsTheFirstEventsAndCountsTheRest)
{
    auto config = default_config();
    // With capacity 1, the ring keeps the first event and counts the later ones as dropped.
    config.event_capacity = 1;
    Observer o(config);
    auto a = Message::announce(1);
    // The first announce only records the grandmaster; each of the next three changes it, giving
    // three events.
    ASSERT_EQ(o.ingest(a, 1 * kMs), 0);
    for (uint16_t i = 2; i <= 4; ++i) {
        a.sequence = i;
        a.grandmaster[0] = uint8_t(i);
        ASSERT_EQ(o.ingest(a, i * kMs), 0);
    }
    const auto s = o.snapshot(0);
    EXPECT_EQ(s.grandmaster_changes, 3u);
    EXPECT_EQ(s.events_dropped, 2u);
    const auto ev = events(o);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, TONVIK_PTP_EVENT_GRANDMASTER_CHANGE);
    EXPECT_EQ(ev[0].sequence, 1u);
    EXPECT_EQ(ev[0].time_ns, 2 * kMs);
    EXPECT_EQ(ev[0].message_class, TONVIK_PTP_CLASS_ANNOUNCE);
    EXPECT_EQ(ev[0].payload.grandmaster_change.previous_identity[0], 0x11);
    EXPECT_EQ(ev[0].payload.grandmaster_change.new_identity[0], 2);
    for (uint8_t b : ev[0].payload.grandmaster_change.zero) EXPECT_EQ(b, 0);
    tonvik_ptp_event e;
    // Index 1 is past the one held event, and a null output is refused; both return -1.
    EXPECT_EQ(tonvik_ptp_event_at(o.state(), 1, &e), -1);
    EXPECT_EQ(tonvik_ptp_event_at(o.state(), 0, nullptr), -1);
}

TEST(PtpEvents, SequenceNumbersCountDroppedEventsToo)
{
    auto config = default_config();
    config.event_capacity = 2;
    config.silence_limit_ns[2] = 100 * kMs;
    Observer o(config);
    auto a = Message::announce(1);
    ASSERT_EQ(o.ingest(a, 1 * kMs), 0);
    for (uint16_t i = 2; i <= 3; ++i) {
        a.sequence = i;
        a.grandmaster[0] = uint8_t(i);
        ASSERT_EQ(o.ingest(a, i * kMs), 0);
    }
    const auto ev = events(o);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].sequence, 1u);
    EXPECT_EQ(ev[1].sequence, 2u);
    EXPECT_EQ(o.snapshot().events_dropped, 0u);
    ASSERT_EQ(o.tick(10 * kMs), 0); // untrusted first tick: nothing seen -> undecided
    // The third event, a health change from the first tick, would carry sequence 3 but finds the
    // two-slot ring full.
    EXPECT_EQ(o.snapshot().events_dropped, 1u);
}

} // namespace
