// Builders for PTP messages, capture descriptors and ticks, and a small owner
// of an observer state, shared by the observer's tests.
#pragma once

#include "native/ptp/tonvik_ptp.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ptptest {

// Every time in these tests is in nanoseconds, so 50 * kMs is 50 ms on the monotonic scale used by
// ingest and tick.
constexpr uint64_t kMs = 1'000'000;
// The same pair goes into the config, every descriptor and every tick; the tick tests show that a
// tick with either binding set to zero is refused with -1.
constexpr uint64_t kBinding0 = 0x1111;
constexpr uint64_t kBinding1 = 0x2222;

// All checks off, one-second window, room for everything.
inline tonvik_ptp_config default_config()
{
    // The memset zeroes every field not set below, including all the limit arrays, which tests
    // then raise one at a time, for example silence_limit_ns[0].
    tonvik_ptp_config c;
    std::memset(&c, 0, sizeof c);
    c.struct_size = sizeof c;
    c.version = 1;
    c.abi = 1;
    c.mode = 0;
    c.max_sources = 32;
    c.pair_slots = 128;
    c.event_capacity = 64;
    c.user_tag0 = 0xA0A0;
    c.user_tag1 = 0xB0B0;
    c.binding0 = kBinding0;
    c.binding1 = kBinding1;
    // The pairing tests show this window in use: a lone sync at 1 ms is still pending at 500 ms
    // and counts as an expired half-pair at 1001 ms, when 1000 ms have passed.
    c.window_ns = 1000 * kMs;
    // With a count of 1, one clean evaluation clears a raised check; tests that need more evidence
    // override it.
    c.clear_count = 1;
    return c;
}

// One PTP message; bytes() lays it out on the wire.
struct Message {
    uint8_t type = TONVIK_PTP_TYPE_SYNC;
    uint8_t major_sdo = 0;
    // Copied as it is into byte 1, so a test can put any version on the wire.
    uint8_t version_byte = 0x02;
    uint8_t domain = 0;
    uint16_t flags = TONVIK_PTP_FLAG_TWO_STEP;
    int64_t correction = 0;
    // The same bytes start grandmaster, so a fresh announce names its sender as grandmaster; the
    // event tests change grandmaster[0] to cause grandmaster changes.
    uint8_t clock_identity[8] = {0x11, 0x22, 0x33, 0xFF, 0xFE, 0x44, 0x55, 0x66};
    uint16_t port = 1;
    uint16_t sequence = 0;
    uint8_t control = 0;
    int8_t log_interval = -3;
    uint64_t origin_seconds = 0;
    uint32_t origin_nanoseconds = 0;
    // Announce body
    int16_t utc_offset = 37;
    uint8_t priority1 = 128;
    uint8_t clock_class = 248;
    uint8_t clock_accuracy = 0xFE;
    uint16_t variance = 0xFFFF;
    uint8_t priority2 = 127;
    uint8_t grandmaster[8] = {0x11, 0x22, 0x33, 0xFF, 0xFE, 0x44, 0x55, 0x66};
    uint16_t steps_removed = 0;
    uint8_t time_source = 0xA0;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> tlvs;
    int length_override = -1; // message_length field when >= 0

    // A default message is a two-step sync with control 0 and log interval -3.
    static Message sync(uint16_t seq) { Message m; m.sequence = seq; return m; }
    // The flags are cleared, so a follow-up carries no two-step bit; pairing matches it to the
    // sync with the same sequence.
    static Message follow_up(uint16_t seq)
    {
        Message m;
        m.type = TONVIK_PTP_TYPE_FOLLOW_UP;
        m.flags = 0;
        m.control = 2;
        m.sequence = seq;
        return m;
    }
    static Message announce(uint16_t seq)
    {
        Message m;
        m.type = TONVIK_PTP_TYPE_ANNOUNCE;
        m.flags = 0;
        m.control = 5;
        m.log_interval = 1;
        m.sequence = seq;
        return m;
    }

    // Sync and follow-up use a 44-byte header plus origin timestamp; an announce adds 20 body
    // bytes. TLVs are appended after this fixed part.
    size_t body_length() const { return type == TONVIK_PTP_TYPE_ANNOUNCE ? 64 : 44; }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b(body_length(), 0);
        // Writes big-endian: v = 0x1234 at 6 gives b[6] = 0x12 and b[7] = 0x34.
        auto put16 = [&](size_t at, uint16_t v) { b[at] = uint8_t(v >> 8); b[at + 1] = uint8_t(v); };
        // The high nibble holds major_sdo and the low nibble holds type; for example, major_sdo 1
        // and type 8 give 0x18, and type bits above the low nibble are dropped.
        b[0] = uint8_t((major_sdo << 4) | (type & 0x0F));
        b[1] = version_byte;
        b[4] = domain;
        put16(6, flags);
        // Writes the two's-complement bits big-endian, so a correction of -1 becomes eight 0xFF
        // bytes.
        for (int i = 0; i < 8; ++i) b[8 + i] = uint8_t(uint64_t(correction) >> (56 - 8 * i));
        std::memcpy(&b[20], clock_identity, 8);
        put16(28, port);
        put16(30, sequence);
        b[32] = control;
        b[33] = uint8_t(log_interval);
        // Only the low 48 bits of origin_seconds reach the wire, big-endian, in bytes 34 to 39.
        for (int i = 0; i < 6; ++i) b[34 + i] = uint8_t(origin_seconds >> (40 - 8 * i));
        for (int i = 0; i < 4; ++i) b[40 + i] = uint8_t(origin_nanoseconds >> (24 - 8 * i));
        if (type == TONVIK_PTP_TYPE_ANNOUNCE) {
            put16(44, uint16_t(utc_offset));
            b[47] = priority1;
            b[48] = clock_class;
            b[49] = clock_accuracy;
            put16(50, variance);
            b[52] = priority2;
            std::memcpy(&b[53], grandmaster, 8);
            put16(61, steps_removed);
            b[63] = time_source;
        }
        // Each TLV is a 2-byte type, a 2-byte length and the value; only the low 16 bits of the
        // value size are written.
        for (const auto& [tlv_type, value] : tlvs) {
            b.push_back(uint8_t(tlv_type >> 8));
            b.push_back(uint8_t(tlv_type));
            b.push_back(uint8_t(value.size() >> 8));
            b.push_back(uint8_t(value.size()));
            b.insert(b.end(), value.begin(), value.end());
        }
        // The length is written last so that it covers the TLVs. An override lets a test state any
        // length regardless of the real byte count, cut to 16 bits.
        const size_t length = length_override >= 0 ? size_t(length_override) : b.size();
        put16(2, uint16_t(length));
        return b;
    }
};

// A descriptor for bytes captured at at_ns: original length, destination
// 224.0.1.129 (kind 2) and a receive timestamp equal to the capture time.
inline tonvik_ptp_packet descriptor(const std::vector<uint8_t>& bytes, uint64_t at_ns)
{
    tonvik_ptp_packet p;
    std::memset(&p, 0, sizeof p);
    p.struct_size = sizeof p;
    p.flags = TONVIK_PTP_FLAG_ORIGINAL_LENGTH | TONVIK_PTP_FLAG_DESTINATION | TONVIK_PTP_FLAG_RX_TIMESTAMP;
    // The descriptor only points into bytes, so the vector must outlive every use of p;
    // ingest(Message) keeps its bytes local until the call returns for this reason.
    p.data = bytes.data();
    p.captured_length = bytes.size();
    p.original_length = bytes.size();
    p.encapsulation = TONVIK_PTP_ENCAPSULATION_UDP;
    p.interface = 0;
    p.monotonic_ns = at_ns;
    p.binding0 = kBinding0;
    p.binding1 = kBinding1;
    p.address_family = 4;
    p.destination_kind = 2;
    const uint8_t group[4] = {224, 0, 1, 129};
    std::memcpy(p.destination_address, group, 4);
    // The receive timestamp is split from the capture time: at_ns 1'250'000'000 gives rx_seconds 1
    // and rx_nanoseconds 250'000'000.
    p.rx_seconds = at_ns / 1'000'000'000;
    p.rx_nanoseconds = uint32_t(at_ns % 1'000'000'000);
    p.rx_timestamp_kind = 1;
    p.rx_clock_id0 = 5;
    p.rx_clock_id1 = 0;
    p.rx_source = 1;
    p.rx_attribute = 0;
    return p;
}

// previous_ns must equal the time of the last accepted tick; on the very first tick it must equal
// at_ns itself, as FirstTickMustReferToItself shows.
inline tonvik_ptp_tick_input tick_input(uint64_t at_ns, uint64_t previous_ns)
{
    tonvik_ptp_tick_input t;
    std::memset(&t, 0, sizeof t);
    t.struct_size = sizeof t;
    // Kind 1 with both capture flags set to 1 is the combination the trust tests treat as clean;
    // other values make the period untrusted or get the tick refused.
    t.kind = 1;
    t.monotonic_ns = at_ns;
    t.binding0 = kBinding0;
    t.binding1 = kBinding1;
    t.previous_tick_ns = previous_ns;
    t.capture_flag0 = 1;
    t.capture_flag1 = 1;
    return t;
}

// Zeroed with only struct_size set; ingest resets last to this before each call so that no field
// from an earlier result remains.
inline tonvik_ptp_ingest_result fresh_result()
{
    tonvik_ptp_ingest_result r;
    std::memset(&r, 0, sizeof r);
    r.struct_size = sizeof r;
    return r;
}

// Owns one observer state in heap memory of the advertised size.
class Observer {
public:
    // The state is held in uint64_t units, so the memory is 8-byte aligned. The init code is
    // stored rather than asserted, so a test can build an observer from a bad config and read
    // init_result().
    explicit Observer(const tonvik_ptp_config& config = default_config())
        : memory_(new uint64_t[TONVIK_PTP_STATE_SIZE / 8])
    {
        rc_ = tonvik_ptp_init(memory_.get(), TONVIK_PTP_STATE_SIZE, &config, &state_);
    }
    // The body runs before memory_ is freed, because members are destroyed after the destructor
    // body, so destroy still sees live memory.
    ~Observer() { tonvik_ptp_destroy(state_); }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    int32_t init_result() const { return rc_; }
    tonvik_ptp_state* state() const { return state_; }

    // Ingests a descriptor; the result lands in last.
    int32_t ingest(const tonvik_ptp_packet& p)
    {
        last = fresh_result();
        return tonvik_ptp_ingest(state_, &p, &last);
    }
    // Ingests a message with the default descriptor at at_ns.
    int32_t ingest(const Message& m, uint64_t at_ns)
    {
        const auto bytes = m.bytes();
        auto p = descriptor(bytes, at_ns);
        return ingest(p);
    }

    // Ticks at at_ns, chaining previous_tick_ns from the last tick.
    int32_t tick(uint64_t at_ns) { return tick(tick_input(at_ns, ticked_ ? last_tick_ : at_ns)); }
    int32_t tick(const tonvik_ptp_tick_input& t)
    {
        const int32_t rc = tonvik_ptp_tick(state_, &t);
        // Only accepted ticks move the chain forward, so after a refused tick the next call still
        // names the last good tick as its previous.
        if (rc == TONVIK_PTP_OK) {
            ticked_ = true;
            last_tick_ = t.monotonic_ns;
        }
        return rc;
    }
    uint64_t last_tick() const { return last_tick_; }

    // The return code goes to snapshot_rc, which is mutable so that this const method can set it,
    // because the struct itself is what gets returned.
    tonvik_ptp_snapshot snapshot(uint32_t index = TONVIK_PTP_AGGREGATE) const
    {
        tonvik_ptp_snapshot s;
        std::memset(&s, 0, sizeof s);
        s.struct_size = sizeof s;
        snapshot_rc = tonvik_ptp_get_snapshot(state_, index, &s);
        return s;
    }

    // Public so tests can read the outcome of the latest ingest directly.
    tonvik_ptp_ingest_result last{};
    mutable int32_t snapshot_rc = 0;

private:
    std::unique_ptr<uint64_t[]> memory_;
    tonvik_ptp_state* state_ = nullptr;
    int32_t rc_ = 0;
    bool ticked_ = false;
    uint64_t last_tick_ = 0;
};

// Text form of a snapshot, one field per line, for golden comparisons.
std::string describe(const tonvik_ptp_snapshot& s);

} // namespace ptptest
