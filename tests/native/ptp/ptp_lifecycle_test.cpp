// Configuration checks, requirements, init, destroy and snapshot calls.
#include "tests/native/ptp/ptp_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>

using namespace ptptest;

namespace {

// One table row: a name shown by SCOPED_TRACE, an edit applied to a fresh default configuration,
// and the return code that both tonvik_ptp_requirements and init must give for the edited
// configuration.
struct ConfigCase {
    const char* name;
    std::function<void(tonvik_ptp_config&)> change;
    int32_t expected;
};

// Each row changes only what it names; the rest stays at default_config. Zero means accepted, -2
// means the version or abi is refused, and -1 means any other bad field. "short record wins over
// version" expects -1 rather than -2, so the struct_size check must run before the version check.
// "struct_size larger" shows that a longer record is accepted. "upper 0 switches off" shows that a
// maximum of 0 turns the interval check off even when the minimum is 10.
const ConfigCase kConfigCases[] = {
    {"defaults", [](tonvik_ptp_config&) {}, 0},
    {"version 2", [](tonvik_ptp_config& c) { c.version = 2; }, -2},
    {"version 0", [](tonvik_ptp_config& c) { c.version = 0; }, -2},
    {"abi 2", [](tonvik_ptp_config& c) { c.abi = 2; }, -2},
    {"struct_size 191", [](tonvik_ptp_config& c) { c.struct_size = 191; }, -1},
    {"short record wins over version", [](tonvik_ptp_config& c) { c.struct_size = 8; c.version = 9; }, -1},
    {"struct_size larger", [](tonvik_ptp_config& c) { c.struct_size = 4096; }, 0},
    {"reserved0", [](tonvik_ptp_config& c) { c.reserved0 = 1; }, -1},
    {"mode 1", [](tonvik_ptp_config& c) { c.mode = 1; }, 0},
    {"mode 2", [](tonvik_ptp_config& c) { c.mode = 2; }, -1},
    {"max_sources 0", [](tonvik_ptp_config& c) { c.max_sources = 0; }, -1},
    {"max_sources 1", [](tonvik_ptp_config& c) { c.max_sources = 1; }, 0},
    {"max_sources 33", [](tonvik_ptp_config& c) { c.max_sources = 33; }, -1},
    {"pair_slots 0", [](tonvik_ptp_config& c) { c.pair_slots = 0; }, -1},
    {"pair_slots 1", [](tonvik_ptp_config& c) { c.pair_slots = 1; }, 0},
    {"pair_slots 129", [](tonvik_ptp_config& c) { c.pair_slots = 129; }, -1},
    {"event_capacity 0", [](tonvik_ptp_config& c) { c.event_capacity = 0; }, -1},
    {"event_capacity 1", [](tonvik_ptp_config& c) { c.event_capacity = 1; }, 0},
    {"event_capacity 65", [](tonvik_ptp_config& c) { c.event_capacity = 65; }, -1},
    {"window 0", [](tonvik_ptp_config& c) { c.window_ns = 0; }, -1},
    {"pairing_check 1", [](tonvik_ptp_config& c) { c.pairing_check = 1; }, 0},
    {"pairing_check 2", [](tonvik_ptp_config& c) { c.pairing_check = 2; }, -1},
    {"clear_count 0", [](tonvik_ptp_config& c) { c.clear_count = 0; }, -1},
    {"sync upper below lower", [](tonvik_ptp_config& c) { c.interval_min_ns[0] = 10; c.interval_max_ns[0] = 9; }, -1},
    {"follow_up upper below lower", [](tonvik_ptp_config& c) { c.interval_min_ns[1] = 10; c.interval_max_ns[1] = 9; }, -1},
    {"announce upper below lower", [](tonvik_ptp_config& c) { c.interval_min_ns[2] = 10; c.interval_max_ns[2] = 9; }, -1},
    {"upper equal to lower", [](tonvik_ptp_config& c) { c.interval_min_ns[0] = 10; c.interval_max_ns[0] = 10; }, 0},
    {"upper 0 switches off", [](tonvik_ptp_config& c) { c.interval_min_ns[2] = 10; c.interval_max_ns[2] = 0; }, 0},
    {"reserved1[0]", [](tonvik_ptp_config& c) { c.reserved1[0] = 1; }, -1},
    {"reserved1[3]", [](tonvik_ptp_config& c) { c.reserved1[3] = 1u << 31; }, -1},
    {"any tags and bindings", [](tonvik_ptp_config& c) { c.user_tag0 = ~0ull; c.binding1 = ~0ull; }, 0},
};

// Runs every table row through both entry points so that requirements and init cannot disagree on
// which configurations are valid.
TEST(PtpConfig, RequirementsAndInitJudgeTheConfigurationAlike)
{
    for (const auto& tc : kConfigCases) {
        SCOPED_TRACE(tc.name);
        auto config = default_config();
        tc.change(config);
        // The memory record is zeroed and given its own size before the call, because requirements
        // checks that record as well.
        tonvik_ptp_memory m{};
        m.struct_size = sizeof m;
        EXPECT_EQ(tonvik_ptp_requirements(&config, &m), tc.expected);
        // When a configuration is accepted, the required size is 98568 bytes with 8-byte
        // alignment. When it is refused, state_size must be left at 0, so a caller that ignores
        // the return code still cannot size a block from it.
        if (tc.expected == 0) {
            EXPECT_EQ(m.state_size, 98568u);
            EXPECT_EQ(m.state_alignment, 8u);
        } else {
            EXPECT_EQ(m.state_size, 0u);
        }
        // The same edited configuration goes through init by way of Observer, whose init_result
        // must match the code from requirements.
        Observer o(config);
        EXPECT_EQ(o.init_result(), tc.expected);
    }
}

TEST(PtpConfig, RequirementsChecksItsRecordAfterTheConfiguration)
{
    auto config = default_config();
    // A null memory record is refused with -1, whether or not the configuration pointer is also
    // null.
    EXPECT_EQ(tonvik_ptp_requirements(&config, nullptr), -1);
    EXPECT_EQ(tonvik_ptp_requirements(nullptr, nullptr), -1);
    tonvik_ptp_memory m{};
    // The test treats a record of 23 bytes as too short, and a nonzero reserved field in a 24-byte
    // record is refused.
    m.struct_size = 23;
    EXPECT_EQ(tonvik_ptp_requirements(&config, &m), -1);
    m.struct_size = 24;
    m.reserved = 1;
    EXPECT_EQ(tonvik_ptp_requirements(&config, &m), -1);
    // A bad version combined with the still-bad record gives -2, not -1, which shows that the
    // configuration is judged before the record.
    config.version = 2;
    EXPECT_EQ(tonvik_ptp_requirements(&config, &m), -2) << "configuration first";
    config.version = 1;
    m.reserved = 0;
    m.struct_size = 64;
    ASSERT_EQ(tonvik_ptp_requirements(&config, &m), 0);
    // On success the function fills state_size but leaves the caller's struct_size of 64
    // untouched.
    EXPECT_EQ(m.struct_size, 64u) << "struct_size is the caller's";
    EXPECT_EQ(m.state_size, 98568u);
}

TEST(PtpConfig, InitRefusesBadMemoryAndHandleLocation)
{
    const auto config = default_config();
    // Two spare words let the pointer moved 4 bytes forward still have TONVIK_PTP_STATE_SIZE bytes
    // inside the vector, so that only its alignment is wrong.
    std::vector<uint64_t> memory(TONVIK_PTP_STATE_SIZE / 8 + 2);
    tonvik_ptp_state* state = nullptr;
    // A null handle location gives -1. A null block, a block one byte short (98567) and a block 4
    // bytes off 8-byte alignment each give -3.
    EXPECT_EQ(tonvik_ptp_init(memory.data(), TONVIK_PTP_STATE_SIZE, &config, nullptr), -1);
    EXPECT_EQ(tonvik_ptp_init(nullptr, TONVIK_PTP_STATE_SIZE, &config, &state), -3);
    EXPECT_EQ(tonvik_ptp_init(memory.data(), 98567, &config, &state), -3);
    auto* misaligned = reinterpret_cast<uint8_t*>(memory.data()) + 4;
    EXPECT_EQ(tonvik_ptp_init(misaligned, TONVIK_PTP_STATE_SIZE, &config, &state), -3);
    // No refused init writes the handle, so it is still null here.
    EXPECT_EQ(state, nullptr);
    auto bad = config;
    bad.version = 2;
    // With null memory and a null handle location, a bad version still gives -2, so the
    // configuration is checked first.
    EXPECT_EQ(tonvik_ptp_init(nullptr, 0, &bad, nullptr), -2) << "configuration first";
    bad = config;
    bad.pair_slots = 0;
    EXPECT_EQ(tonvik_ptp_init(nullptr, 0, &bad, nullptr), -1);
}

TEST(PtpConfig, InitClearsDirtyMemoryAndStoresTheHandle)
{
    const auto config = default_config();
    // Every byte starts as all ones, and one word past the state acts as a guard. Init is told the
    // block is 8 bytes bigger than needed but must clear only the state itself.
    std::vector<uint64_t> memory(TONVIK_PTP_STATE_SIZE / 8 + 1, ~0ull);
    tonvik_ptp_state* state = nullptr;
    ASSERT_EQ(tonvik_ptp_init(memory.data(), TONVIK_PTP_STATE_SIZE + 8, &config, &state), 0);
    EXPECT_EQ(static_cast<void*>(state), static_cast<void*>(memory.data()));
    // The first four bytes of the cleared block must equal "1PTP".
    EXPECT_EQ(std::memcmp(memory.data(), "1PTP", 4), 0);
    EXPECT_EQ(memory.back(), ~0ull) << "nothing beyond the state is written";
    tonvik_ptp_snapshot s{};
    s.struct_size = sizeof s;
    // A fresh state reports no sources, a time of zero and no untrusted ticks, but keeps the
    // configured user_tag0.
    ASSERT_EQ(tonvik_ptp_get_snapshot(state, TONVIK_PTP_AGGREGATE, &s), 0);
    EXPECT_EQ(s.source_count, 0u);
    EXPECT_EQ(s.now_ns, 0u);
    EXPECT_EQ(s.untrusted_ticks, 0u);
    EXPECT_EQ(s.user_tag0, config.user_tag0);
    tonvik_ptp_destroy(state);
}

TEST(PtpConfig, ConfigurationInsideTheBlockIsCopiedBeforeClearing)
{
    std::vector<uint64_t> memory(TONVIK_PTP_STATE_SIZE / 8);
    // The configuration is placed 100 words (800 bytes) into the very block that init will clear.
    // The tag and bindings can only survive if init reads the configuration before it zeroes the
    // memory.
    auto* config = reinterpret_cast<tonvik_ptp_config*>(memory.data() + 100);
    *config = default_config();
    tonvik_ptp_state* state = nullptr;
    ASSERT_EQ(tonvik_ptp_init(memory.data(), TONVIK_PTP_STATE_SIZE, config, &state), 0);
    tonvik_ptp_snapshot s{};
    s.struct_size = sizeof s;
    ASSERT_EQ(tonvik_ptp_get_snapshot(state, TONVIK_PTP_AGGREGATE, &s), 0);
    EXPECT_EQ(s.user_tag0, 0xA0A0u);
    auto t = tick_input(0, 0);
    // A tick needs the bindings, so a return of 0 shows they were copied before the clear.
    EXPECT_EQ(tonvik_ptp_tick(state, &t), 0) << "bindings survived";
}

TEST(PtpLifecycle, DestroyForgetsTheStateAndEveryCallRefusesIt)
{
    Observer o;
    ASSERT_EQ(o.init_result(), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), kMs), 0);
    // The Observer has already taken one sync message. After destroy, every byte of the state must
    // be zero, and every later call on that handle must return -1.
    tonvik_ptp_destroy(o.state());
    const auto* bytes = reinterpret_cast<const uint8_t*>(o.state());
    EXPECT_EQ(std::count(bytes, bytes + TONVIK_PTP_STATE_SIZE, 0), TONVIK_PTP_STATE_SIZE);
    EXPECT_EQ(o.ingest(Message::sync(2), 2 * kMs), -1);
    EXPECT_EQ(o.tick(3 * kMs), -1);
    o.snapshot();
    EXPECT_EQ(o.snapshot_rc, -1);
    // Destroying twice, destroying null, or destroying memory that is not a state must not crash.
    // The garbage array must stay unchanged.
    tonvik_ptp_destroy(o.state()); // again: nothing happens
    tonvik_ptp_destroy(nullptr);
    uint64_t garbage[4] = {1, 2, 3, 4};
    tonvik_ptp_destroy(reinterpret_cast<tonvik_ptp_state*>(garbage));
    EXPECT_EQ(garbage[0], 1u);
}

TEST(PtpLifecycle, UnknownAndMisalignedHandlesAreRefused)
{
    std::vector<uint64_t> memory(TONVIK_PTP_STATE_SIZE / 8 + 1);
    // unknown is zeroed memory that never went through init. odd is one byte past an aligned
    // start.
    auto* unknown = reinterpret_cast<tonvik_ptp_state*>(memory.data());
    auto* odd = reinterpret_cast<tonvik_ptp_state*>(reinterpret_cast<uint8_t*>(memory.data()) + 1);
    const auto bytes = Message::sync(1).bytes();
    const auto p = descriptor(bytes, 0);
    auto r = fresh_result();
    const auto t = tick_input(0, 0);
    tonvik_ptp_snapshot s{};
    s.struct_size = sizeof s;
    // All three handles must be refused by ingest, tick and get_snapshot, and destroy on each must
    // return quietly.
    for (auto* state : {static_cast<tonvik_ptp_state*>(nullptr), unknown, odd}) {
        EXPECT_EQ(tonvik_ptp_ingest(state, &p, &r), -1);
        EXPECT_EQ(tonvik_ptp_tick(state, &t), -1);
        EXPECT_EQ(tonvik_ptp_get_snapshot(state, TONVIK_PTP_AGGREGATE, &s), -1);
        tonvik_ptp_destroy(state);
    }
}

TEST(PtpSnapshot, InvalidCallsAndIndexRange)
{
    Observer o;
    tonvik_ptp_snapshot s{};
    s.struct_size = sizeof s;
    EXPECT_EQ(tonvik_ptp_get_snapshot(o.state(), TONVIK_PTP_AGGREGATE, nullptr), -1);
    // A 1583-byte record is refused and 1584 is accepted. On refusal nothing is written, so
    // version stays 0.
    s.struct_size = 1583;
    EXPECT_EQ(tonvik_ptp_get_snapshot(o.state(), TONVIK_PTP_AGGREGATE, &s), -1);
    EXPECT_EQ(s.version, 0u) << "a refused call writes nothing";
    s.struct_size = 1584;
    EXPECT_EQ(tonvik_ptp_get_snapshot(o.state(), TONVIK_PTP_AGGREGATE, &s), 0);
    // Before any message arrives, source index 0 does not exist and gives -5. After one sync it
    // does, while index 1 and 0xFFFFFFFE are still out of range.
    EXPECT_EQ(tonvik_ptp_get_snapshot(o.state(), 0, &s), -5);
    ASSERT_EQ(o.ingest(Message::sync(1), kMs), 0);
    EXPECT_EQ(tonvik_ptp_get_snapshot(o.state(), 0, &s), 0);
    EXPECT_EQ(tonvik_ptp_get_snapshot(o.state(), 1, &s), -5);
    EXPECT_EQ(tonvik_ptp_get_snapshot(o.state(), 0xFFFFFFFEu, &s), -5);
}

TEST(PtpSnapshot, WritesEveryByteFromFourToTheEndAndNothingElse)
{
    Observer o;
    ASSERT_EQ(o.ingest(Message::sync(1), kMs), 0);
    for (uint32_t index : {TONVIK_PTP_AGGREGATE, 0u}) {
        SCOPED_TRACE(index);
        // The record claims 2000 bytes and is filled with 0xEE. get_snapshot must fill exactly
        // sizeof(tonvik_ptp_snapshot) bytes, leave struct_size as given, and leave every byte past
        // the struct at 0xEE.
        std::vector<uint8_t> buffer(2000, 0xEE);
        auto* s = reinterpret_cast<tonvik_ptp_snapshot*>(buffer.data());
        s->struct_size = 2000;
        ASSERT_EQ(tonvik_ptp_get_snapshot(o.state(), index, s), 0);
        EXPECT_EQ(s->struct_size, 2000u) << "struct_size is never written";
        for (size_t i = sizeof(tonvik_ptp_snapshot); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
        EXPECT_EQ(s->version, 1u);
        EXPECT_EQ(s->source_index, index);
        EXPECT_EQ(s->layout_word0, 1u);
        EXPECT_EQ(s->layout_word1, 2u);
        EXPECT_EQ(s->layout_word2, 3u);
        EXPECT_EQ(s->wire_mapping_reason, 1u);
        EXPECT_EQ(s->now_ns, kMs);
        EXPECT_EQ(s->snapshot_time_ns, kMs);
        EXPECT_EQ(s->user_tag1, 0xB0B0u);
        // All zero and padding fields must be written as 0, never left at 0xEE, so that stale
        // buffer contents cannot leak into the snapshot.
        for (uint8_t b : s->zero0) ASSERT_EQ(b, 0);
        EXPECT_EQ(s->zero1, 0u);
        EXPECT_EQ(s->source_key.padding0, 0u);
        for (const auto& c : s->class_stats) EXPECT_EQ(c.zero0, 0u);
        if (index == TONVIK_PTP_AGGREGATE) {
            // For the aggregate, every byte from source_key to the end of the struct must be zero,
            // because no single source is described.
            const auto* tail = buffer.data() + offsetof(tonvik_ptp_snapshot, source_key);
            EXPECT_EQ(std::count(tail, static_cast<const uint8_t*>(buffer.data() + sizeof(tonvik_ptp_snapshot)), uint8_t(0)),
                      ptrdiff_t(sizeof(tonvik_ptp_snapshot) - offsetof(tonvik_ptp_snapshot, source_key)))
                << "the aggregate carries no source figures";
        } else {
            // The per-source snapshot counts the one sync message in class 0.
            EXPECT_EQ(s->class_stats[0].received, 1u);
        }
    }
}

TEST(PtpSnapshot, ModeComesFromTheConfiguration)
{
    auto config = default_config();
    config.mode = 1;
    // Only class 0 gets a silence limit. Its silence check is therefore active and reports nothing
    // seen yet, while class 1 reports its check as off.
    config.silence_limit_ns[0] = 100 * kMs;
    Observer o(config);
    ASSERT_EQ(o.ingest(Message::sync(1), kMs), 0);
    const auto s = o.snapshot(0);
    EXPECT_EQ(s.mode, 1u);
    EXPECT_EQ(s.class_stats[0].silence_health.mode, 1u);
    EXPECT_EQ(s.class_stats[0].silence_health.check, TONVIK_PTP_CHECK_SILENCE);
    EXPECT_EQ(s.class_stats[0].silence_health.check_version, 1u);
    EXPECT_EQ(s.class_stats[0].silence_health.condition, TONVIK_PTP_CONDITION_NOTHING_SEEN);
    EXPECT_EQ(s.class_stats[0].silence_health.reason, TONVIK_PTP_REASON_NOTHING_SEEN);
    EXPECT_EQ(s.class_stats[1].silence_health.condition, TONVIK_PTP_CONDITION_OFF);
    EXPECT_EQ(s.class_stats[1].silence_health.reason, TONVIK_PTP_REASON_CHECK_OFF);
    EXPECT_EQ(s.class_stats[0].interval_health.check, TONVIK_PTP_CHECK_INTERVAL);
    // The interval check for class 0 and the pairing check are reported as off.
    EXPECT_EQ(s.class_stats[0].interval_health.condition, TONVIK_PTP_CONDITION_OFF);
    EXPECT_EQ(s.pairing_health.check, TONVIK_PTP_CHECK_PAIRING);
    EXPECT_EQ(s.pairing_health.condition, TONVIK_PTP_CONDITION_OFF);
}

} // namespace
