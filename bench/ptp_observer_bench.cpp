// Cost of the PTP observer: ingest per message (by kind of message and path)
// and tick per call (idle, and with every table full and every check on).
#include "native/ptp/tonvik_ptp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Nanoseconds per millisecond; every time value in the configuration and in the tick and packet
// inputs is in nanoseconds.
constexpr uint64_t kMs = 1'000'000;

// The window is 1 s. With checks on, each of the three kinds gets a 2 s silence limit and an
// interval range of 1 ns to 2 s, and pairing is checked with a 500 ms raise holdoff; with checks
// off, all of these stay zero from the memset.
tonvik_ptp_config bench_config(bool checks)
{
    tonvik_ptp_config c;
    std::memset(&c, 0, sizeof c);
    c.struct_size = sizeof c;
    c.version = 1;
    c.abi = 1;
    c.max_sources = 32;
    c.pair_slots = 128;
    c.event_capacity = 64;
    c.window_ns = 1000 * kMs;
    c.clear_count = 1;
    if (checks) {
        for (int k = 0; k < 3; ++k) {
            c.silence_limit_ns[k] = 2000 * kMs;
            c.interval_min_ns[k] = 1;
            c.interval_max_ns[k] = 2000 * kMs;
        }
        c.pairing_check = 1;
        c.raise_holdoff_ns = 500 * kMs;
    }
    return c;
}

class Bench {
public:
    // The state buffer is a uint64_t array, so it is 8-byte aligned. A failed init aborts the
    // whole run rather than timing an unusable state.
    explicit Bench(const tonvik_ptp_config& c) : memory_(new uint64_t[TONVIK_PTP_STATE_SIZE / 8])
    {
        if (tonvik_ptp_init(memory_.get(), TONVIK_PTP_STATE_SIZE, &c, &state) != 0) std::abort();
    }
    // Destroy runs in the destructor body, before memory_ is released.
    ~Bench() { tonvik_ptp_destroy(state); }

    // The first tick reports its own time as the previous tick. Each later tick reports the last
    // one: tick(0) then tick(250 ms) passes 0 as the previous tick.
    void tick(uint64_t at)
    {
        tonvik_ptp_tick_input t;
        std::memset(&t, 0, sizeof t);
        t.struct_size = sizeof t;
        t.kind = 1;
        t.monotonic_ns = at;
        t.previous_tick_ns = ticked_ ? last_tick_ : at;
        t.capture_flag0 = 1;
        t.capture_flag1 = 1;
        if (tonvik_ptp_tick(state, &t) != 0) std::abort();
        ticked_ = true;
        last_tick_ = at;
    }

    // The state is public so the benchmarks can pass it straight to the ingest and snapshot calls.
    tonvik_ptp_state* state = nullptr;

private:
    std::unique_ptr<uint64_t[]> memory_;
    bool ticked_ = false;
    uint64_t last_tick_ = 0;
};

// The buffer starts with at least 64 zeroed bytes so that the writes up to offset 33 stay in
// bounds, then it is trimmed to length. A 20-byte message therefore loses its port and sequence
// bytes but keeps length 20 in bytes 2–3.
std::vector<uint8_t> message(uint8_t type, uint16_t port, size_t length)
{
    std::vector<uint8_t> b(std::max<size_t>(length, 64), 0);
    b[0] = type;
    b[1] = 0x02;
    b[2] = uint8_t(length >> 8);
    b[3] = uint8_t(length);
    b[6] = type == 0 ? 0x02 : 0x00;
    b[20] = 0x11;
    b[28] = uint8_t(port >> 8);
    b[29] = uint8_t(port);
    b[33] = 0xFD;
    b.resize(length);
    return b;
}

// Writes the sequence number big-endian into bytes 30–31; the message must be at least 32 bytes
// long.
void set_sequence(std::vector<uint8_t>& b, uint16_t seq)
{
    b[30] = uint8_t(seq >> 8);
    b[31] = uint8_t(seq);
}

// The receive timestamp splits `at` into seconds and nanoseconds: at = 1,500,000,000 gives 1 s and
// 500,000,000 ns. The captured and original lengths are both the buffer size.
tonvik_ptp_packet packet(const std::vector<uint8_t>& b, uint64_t at, bool destination)
{
    tonvik_ptp_packet p;
    std::memset(&p, 0, sizeof p);
    p.struct_size = sizeof p;
    p.flags = TONVIK_PTP_FLAG_ORIGINAL_LENGTH | TONVIK_PTP_FLAG_RX_TIMESTAMP |
              (destination ? TONVIK_PTP_FLAG_DESTINATION : 0u);
    p.data = b.data();
    p.captured_length = b.size();
    p.original_length = b.size();
    p.encapsulation = 1;
    p.monotonic_ns = at;
    p.address_family = 4;
    p.destination_kind = 2;
    p.destination_address[0] = 224;
    p.destination_address[2] = 1;
    p.destination_address[3] = 129;
    p.rx_seconds = at / 1'000'000'000;
    p.rx_nanoseconds = uint32_t(at % 1'000'000'000);
    p.rx_timestamp_kind = 1;
    p.rx_source = 1;
    return p;
}

// Ingest of one message kind, timed alone; an untimed tick follows every 128
// messages. spacing_ns sets the message rate: paired streams run at a rate
// whose pairs fit the table within the one-second window, as a live master's do.
void ingest_stream(benchmark::State& state, uint8_t type, size_t length, bool destination, bool paired,
                   uint64_t spacing_ns = 500'000)
{
    Bench b(bench_config(true));
    auto sync = message(0, 1, 44);
    auto follow_up = message(8, 1, 44);
    auto other = message(type, 1, length);
    tonvik_ptp_ingest_result r;
    std::memset(&r, 0, sizeof r);
    r.struct_size = sizeof r;
    uint64_t at = 0;
    uint16_t seq = 0;
    // An initial tick at time 0 comes before the first ingest.
    b.tick(at);
    constexpr int kBatch = 128;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            at += spacing_ns;
            std::vector<uint8_t>* m = &other;
            // Paired streams alternate Sync (even i) and Follow_Up (odd i), both carrying the same
            // sequence. The sequence advances only after the Follow_Up, and after every message
            // when unpaired; it is a uint16_t, so it wraps after 65,535.
            if (paired) m = (i & 1) ? &follow_up : &sync;
            set_sequence(*m, seq);
            if (!paired || (i & 1)) ++seq;
            const auto p = packet(*m, at, destination);
            benchmark::DoNotOptimize(tonvik_ptp_ingest(b.state, &p, &r));
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        // The tick comes 1 ns after the batch's last message and lies outside the measured
        // interval.
        b.tick(at += 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
    // Inverting the rate gives the measured time per message: 1 ms for 12,800 messages reads as
    // about 78 ns.
    state.counters["ns_per_message"] = benchmark::Counter(
        double(state.iterations()) * kBatch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 32 Sync and 32 Follow_Up per second: 32 pairs live in the window.
void BM_IngestSyncFollowUpPaired(benchmark::State& s) { ingest_stream(s, 0, 44, true, true, 15'625'000); }
// 2,000 per second: the pair table overflows and the recent table takes the rest.
void BM_IngestSyncFollowUpTableFull(benchmark::State& s) { ingest_stream(s, 0, 44, true, true); }
// The unpaired cases below send 2,000 messages per second with a new sequence each; only the type,
// the length and the destination flag differ between them.
void BM_IngestSyncWithoutDestination(benchmark::State& s) { ingest_stream(s, 0, 44, false, false); }
void BM_IngestAnnounce(benchmark::State& s) { ingest_stream(s, 11, 64, true, false); }
void BM_IngestUnsupportedType(benchmark::State& s) { ingest_stream(s, 1, 44, true, false); }
void BM_IngestTooShort(benchmark::State& s) { ingest_stream(s, 0, 20, true, false); }

BENCHMARK(BM_IngestSyncFollowUpPaired)->UseManualTime();
BENCHMARK(BM_IngestSyncFollowUpTableFull)->UseManualTime();
BENCHMARK(BM_IngestSyncWithoutDestination)->UseManualTime();
BENCHMARK(BM_IngestAnnounce)->UseManualTime();
BENCHMARK(BM_IngestUnsupportedType)->UseManualTime();
BENCHMARK(BM_IngestTooShort)->UseManualTime();

// One source, every check on: the common case.
void BM_TickOneSource(benchmark::State& state)
{
    Bench b(bench_config(true));
    auto sync = message(0, 1, 44);
    tonvik_ptp_ingest_result r;
    std::memset(&r, 0, sizeof r);
    r.struct_size = sizeof r;
    b.tick(0);
    // One Sync at time 1 creates the single source. The ticks then advance by 250 ms with no
    // further messages, so after eight iterations the clock has passed the 2 s silence limit.
    const auto p = packet(sync, 1, true);
    tonvik_ptp_ingest(b.state, &p, &r);
    uint64_t at = 1;
    for (auto _ : state) b.tick(at += 250 * kMs);
}
BENCHMARK(BM_TickOneSource);

// Worst case: 32 sources with three classes each, all 128 pair slots and all
// 128 recent entries in use (an endless window keeps them), every check on.
void BM_TickFullTables(benchmark::State& state)
{
    auto config = bench_config(true);
    // The maximum window ages nothing out. The loop feeds 32 ports × 3 types × 10 sequences = 960
    // messages, 1 µs apart.
    config.window_ns = UINT64_MAX;
    Bench b(config);
    tonvik_ptp_ingest_result r;
    std::memset(&r, 0, sizeof r);
    r.struct_size = sizeof r;
    b.tick(0);
    uint64_t at = 0;
    for (uint16_t port = 1; port <= 32; ++port) {
        for (uint8_t type : {uint8_t(0), uint8_t(8), uint8_t(11)}) {
            auto m = message(type, port, type == 11 ? 64 : 44);
            for (uint16_t seq = 0; seq < 10; ++seq) {
                set_sequence(m, seq);
                const auto p = packet(m, at += 1000, true);
                tonvik_ptp_ingest(b.state, &p, &r);
            }
        }
    }
    tonvik_ptp_snapshot s;
    std::memset(&s, 0, sizeof s);
    s.struct_size = sizeof s;
    tonvik_ptp_get_snapshot(b.state, TONVIK_PTP_AGGREGATE, &s);
    // If the tables are not full, the case skips instead of timing a lighter state than it claims.
    if (s.source_count != 32 || s.pairs_pending != 128 || s.recent_active != 128) {
        state.SkipWithError("tables not full");
        return;
    }
    for (auto _ : state) b.tick(at += 250 * kMs);
}
BENCHMARK(BM_TickFullTables);

void BM_Snapshot(benchmark::State& state)
{
    // Unlike the tick cases, this one ingests its single Sync without a tick first and times only
    // the snapshot read.
    Bench b(bench_config(true));
    auto sync = message(0, 1, 44);
    tonvik_ptp_ingest_result r;
    std::memset(&r, 0, sizeof r);
    r.struct_size = sizeof r;
    const auto p = packet(sync, 1, true);
    tonvik_ptp_ingest(b.state, &p, &r);
    tonvik_ptp_snapshot s;
    std::memset(&s, 0, sizeof s);
    s.struct_size = sizeof s;
    for (auto _ : state) benchmark::DoNotOptimize(tonvik_ptp_get_snapshot(b.state, 0, &s));
}
BENCHMARK(BM_Snapshot);

void BM_ReplaySelfTest(benchmark::State& state)
{
    uint64_t values[6];
    // Times the replay self-test called with 127 and 0, filling the six-entry array on each call.
    for (auto _ : state) benchmark::DoNotOptimize(tonvik_test_ptp_replay(127, 0, values));
}
BENCHMARK(BM_ReplaySelfTest);

} // namespace
