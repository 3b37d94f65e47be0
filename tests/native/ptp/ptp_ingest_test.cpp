// Ingest: call checks, parse outcomes, header fields, sources, sequence
// tracking, arrival intervals and pairing.
#include "tests/native/ptp/ptp_test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ptptest;

namespace {

// Sums every outcome count. Each ingest that returned 0 adds exactly one, so the total equals the
// number of counted ingests.
uint64_t total_outcomes(const tonvik_ptp_snapshot& s)
{
    uint64_t n = 0;
    for (uint64_t c : s.outcome_count) n += c;
    return n;
}

// ---- invalid calls ---------------------------------------------------------

struct DescriptorCase {
    // The case label, shown through SCOPED_TRACE when a check fails.
    const char* name;
    // Alters one field of the valid descriptor built by descriptor().
    std::function<void(tonvik_ptp_packet&)> change;
    // The expected return code: 0 when the ingest is accepted and counted, -1 when it is refused.
    int32_t expected;
};

// Only flag bits 0–5 are defined, and bit 5 (rx_extra) needs bit 4 (the receive timestamp). Fields
// are checked only when their flag is set. An unflagged original length, source address,
// destination or timestamp is ignored, which is why the "unflagged" cases pass. With address
// family 4, only the first four address bytes may be non-zero. interface, address_family,
// destination_kind, rx_timestamp_kind and rx_source each have a fixed valid range, and
// rx_nanoseconds must stay below 1e9. Padding is never read, but reserved and both binding fields
// are.
const DescriptorCase kDescriptorCases[] = {
    {"valid", [](tonvik_ptp_packet&) {}, 0},
    {"struct_size 159", [](tonvik_ptp_packet& p) { p.struct_size = 159; }, -1},
    {"reserved", [](tonvik_ptp_packet& p) { p.reserved = 1; }, -1},
    {"padding is not read", [](tonvik_ptp_packet& p) { p.padding0 = 0xFFFFFFFF; }, 0},
    {"flags 64", [](tonvik_ptp_packet& p) { p.flags = 64; }, -1},
    {"flags 63", [](tonvik_ptp_packet& p) { p.flags = 63; p.rx_extra = 9; }, 0},
    {"null data with bytes", [](tonvik_ptp_packet& p) { p.data = nullptr; }, -1},
    {"null data, no bytes", [](tonvik_ptp_packet& p) { p.data = nullptr; p.captured_length = 0; p.original_length = 0; }, 0},
    {"interface 2", [](tonvik_ptp_packet& p) { p.interface = 2; }, 0},
    {"interface 3", [](tonvik_ptp_packet& p) { p.interface = 3; }, -1},
    {"family 5", [](tonvik_ptp_packet& p) { p.address_family = 5; }, -1},
    {"family 6", [](tonvik_ptp_packet& p) { p.address_family = 6; std::memset(p.destination_address, 0xFF, 16); }, 0},
    {"destination kind 3", [](tonvik_ptp_packet& p) { p.destination_kind = 3; }, -1},
    {"original below captured", [](tonvik_ptp_packet& p) { p.original_length = p.captured_length - 1; }, -1},
    {"original below captured, not flagged", [](tonvik_ptp_packet& p) { p.flags &= ~1u; p.original_length = 1; }, 0},
    {"source flag, family 0", [](tonvik_ptp_packet& p) { p.flags = 0x02; p.address_family = 0; }, -1},
    {"destination flag, family 0", [](tonvik_ptp_packet& p) { p.address_family = 0; }, -1},
    {"destination flag, kind 0", [](tonvik_ptp_packet& p) { p.destination_kind = 0; }, -1},
    {"no destination flag, family 0 kind 0", [](tonvik_ptp_packet& p) { p.flags = 0x11; p.address_family = 0; p.destination_kind = 0; }, 0},
    {"family 4, destination byte 12", [](tonvik_ptp_packet& p) { p.destination_address[12] = 1; }, -1},
    {"family 4, destination byte 4", [](tonvik_ptp_packet& p) { p.destination_address[4] = 1; }, -1},
    {"family 4, unflagged destination byte 12", [](tonvik_ptp_packet& p) { p.flags = 0x11; p.destination_address[12] = 1; }, 0},
    {"family 4, source byte 15", [](tonvik_ptp_packet& p) { p.flags |= 0x02; p.source_address[15] = 1; }, -1},
    {"family 4, unflagged source byte 15", [](tonvik_ptp_packet& p) { p.source_address[15] = 1; }, 0},
    {"flags 32", [](tonvik_ptp_packet& p) { p.flags = 32; }, -1},
    {"rx nanoseconds 1e9", [](tonvik_ptp_packet& p) { p.rx_nanoseconds = 1000000000; }, -1},
    {"rx nanoseconds 1e9 unflagged", [](tonvik_ptp_packet& p) { p.flags = 0x05; p.rx_nanoseconds = 1000000000; p.rx_source = 0; }, 0},
    {"rx kind 4", [](tonvik_ptp_packet& p) { p.rx_timestamp_kind = 4; }, -1},
    {"rx kind 3", [](tonvik_ptp_packet& p) { p.rx_timestamp_kind = 3; }, 0},
    {"rx source 0", [](tonvik_ptp_packet& p) { p.rx_source = 0; }, -1},
    {"rx source 4", [](tonvik_ptp_packet& p) { p.rx_source = 4; }, -1},
    {"rx source 3", [](tonvik_ptp_packet& p) { p.rx_source = 3; }, 0},
    {"binding0", [](tonvik_ptp_packet& p) { p.binding0 = 1; }, -1},
    {"binding1", [](tonvik_ptp_packet& p) { p.binding1 = 1; }, -1},
};

// Every case starts from a fresh Observer, so the snapshot shows only this one call.
TEST(PtpIngest, InvalidDescriptorsAreRefusedAndCountNothing)
{
    const auto bytes = Message::sync(1).bytes();
    for (const auto& tc : kDescriptorCases) {
        SCOPED_TRACE(tc.name);
        Observer o;
        auto p = descriptor(bytes, 5 * kMs);
        tc.change(p);
        tonvik_ptp_ingest_result r;
        // Filling the result with 0xAB first means any write the library makes shows up.
        // struct_size is then set so the record itself is valid.
        std::memset(&r, 0xAB, sizeof r);
        r.struct_size = sizeof r;
        const int32_t rc = tonvik_ptp_ingest(o.state(), &p, &r);
        EXPECT_EQ(rc, tc.expected);
        const auto s = o.snapshot();
        if (tc.expected == 0) {
            EXPECT_EQ(total_outcomes(s), 1u);
            EXPECT_EQ(s.now_ns, 5 * kMs);
        } else {
            EXPECT_EQ(total_outcomes(s), 0u);
            EXPECT_EQ(s.now_ns, 0u);
            EXPECT_EQ(s.source_count, 0u);
            EXPECT_EQ(r.outcome, 0xABABABABu) << "the result is left alone";
        }
    }
}

// A null packet, a null result and a result struct_size of 175 are all refused. 175 is one byte
// short of the 176-byte record the next test relies on.
TEST(PtpIngest, NullArgumentsAndShortResultAreRefused)
{
    Observer o;
    const auto bytes = Message::sync(1).bytes();
    const auto p = descriptor(bytes, kMs);
    auto r = fresh_result();
    EXPECT_EQ(tonvik_ptp_ingest(o.state(), nullptr, &r), -1);
    EXPECT_EQ(tonvik_ptp_ingest(o.state(), &p, nullptr), -1);
    // Set after the two null checks, so those calls had a record of full size.
    r.struct_size = 175;
    EXPECT_EQ(tonvik_ptp_ingest(o.state(), &p, &r), -1);
    EXPECT_EQ(total_outcomes(o.snapshot()), 0u);
}

// Ingest time must not decrease. An equal time is accepted, and a tick advances the same clock
// that ingests are checked against.
TEST(PtpIngest, TimeGoingBackwardsIsRefusedWithoutEffect)
{
    Observer o;
    ASSERT_EQ(o.ingest(Message::sync(1), 10 * kMs), 0);
    // Refused 1 ns early: now_ns stays at 10 ms and the Sync class still shows one message
    // received.
    EXPECT_EQ(o.ingest(Message::sync(2), 10 * kMs - 1), -4);
    auto s = o.snapshot(0);
    EXPECT_EQ(s.now_ns, 10 * kMs);
    EXPECT_EQ(s.class_stats[0].received, 1u);
    EXPECT_EQ(o.ingest(Message::sync(2), 10 * kMs), 0) << "the same time is not earlier";
    ASSERT_EQ(o.tick(20 * kMs), 0);
    EXPECT_EQ(o.ingest(Message::sync(3), 19 * kMs), -4) << "a tick moves the observer time too";
}

// A caller may pass a result larger than the library's record. The library writes only the first
// 176 bytes, zeroes its padding fields and keeps the caller's struct_size.
TEST(PtpIngest, ResultKeepsCallerBytesBeyondItsRecord)
{
    Observer o;
    const auto bytes = Message::sync(1).bytes();
    const auto p = descriptor(bytes, kMs);
    std::vector<uint8_t> buffer(256, 0xCD);
    auto* r = reinterpret_cast<tonvik_ptp_ingest_result*>(buffer.data());
    r->struct_size = 256;
    ASSERT_EQ(tonvik_ptp_ingest(o.state(), &p, r), 0);
    EXPECT_EQ(r->struct_size, 256u);
    EXPECT_EQ(r->padding0, 0u);
    EXPECT_EQ(r->padding1, 0u);
    for (size_t i = 176; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCD) << i;
}

// ---- parse outcomes --------------------------------------------------------

struct ParseCase {
    // The case label, shown through SCOPED_TRACE when a check fails.
    const char* name;
    // Produces the packet bytes the descriptor points at.
    std::function<std::vector<uint8_t>()> bytes;
    std::function<void(tonvik_ptp_packet&)> change; // after the descriptor is built
    // The expected outcome code, which is also the index into the snapshot's outcome_count array.
    uint32_t outcome;
    // 1 when the header was parsed and its message type counted, 0 otherwise.
    uint32_t parsed;
};

// Returns a copy of b resized to n bytes. Growing pads with zeros; shrinking drops the tail.
std::vector<uint8_t> cut(std::vector<uint8_t> b, size_t n)
{
    b.resize(n);
    return b;
}

// Appends count TLVs of types 0x8000, 0x8001 and so on, each with `length` bytes of 0x5A.
Message with_tlvs(Message m, int count, size_t length)
{
    for (int i = 0; i < count; ++i) m.tlvs.push_back({uint16_t(0x8000 + i), std::vector<uint8_t>(length, 0x5A)});
    return m;
}

// Outcome 0 means accepted. Outcome 1 covers bytes all present but inconsistent: lengths, TLVs or
// nanoseconds. Outcome 2 is a capture shorter than its flagged original. Outcome 3 is a short
// capture with no original length. Outcome 4 is a non-UDP encapsulation, 5 a version other than
// 2.0, 6 an unwatched type and 7 oversized. Worked limits: 16 TLVs pass and 17 do not. Two TLVs of
// 2044 bytes plus 4-byte headers total 4096 and pass, while 2046 gives 4100 and is oversized. A
// Sync needs 44 bytes and an Announce 64.
const ParseCase kParseCases[] = {
    {"sync", [] { return Message::sync(1).bytes(); }, nullptr, 0, 1},
    {"follow_up", [] { return Message::follow_up(1).bytes(); }, nullptr, 0, 1},
    {"announce", [] { return Message::announce(1).bytes(); }, nullptr, 0, 1},
    {"not udp", [] { return Message::sync(1).bytes(); }, [](tonvik_ptp_packet& p) { p.encapsulation = 2; }, 4, 0},
    {"encapsulation 0", [] { return Message::sync(1).bytes(); }, [](tonvik_ptp_packet& p) { p.encapsulation = 0; }, 4, 0},
    {"captured 65536", [] { return std::vector<uint8_t>(65536, 0); }, nullptr, 7, 0},
    {"original 65536", [] { return Message::sync(1).bytes(); }, [](tonvik_ptp_packet& p) { p.original_length = 65536; }, 7, 0},
    {"original 65536 unflagged", [] { return Message::sync(1).bytes(); }, [](tonvik_ptp_packet& p) { p.flags &= ~1u; p.original_length = 65536; }, 0, 1},
    {"empty", [] { return std::vector<uint8_t>(); }, [](tonvik_ptp_packet& p) { p.flags &= ~1u; }, 3, 0},
    {"33 bytes, no original", [] { return cut(Message::sync(1).bytes(), 33); }, [](tonvik_ptp_packet& p) { p.flags &= ~1u; }, 3, 0},
    {"33 bytes, original 80", [] { return cut(Message::sync(1).bytes(), 33); }, [](tonvik_ptp_packet& p) { p.original_length = 80; }, 2, 0},
    {"33 bytes, original 33", [] { return cut(Message::sync(1).bytes(), 33); }, nullptr, 1, 0},
    {"minor version 1", [] { auto m = Message::sync(1); m.version_byte = 0x12; return m.bytes(); }, nullptr, 5, 1},
    {"version 1", [] { auto m = Message::sync(1); m.version_byte = 0x01; return m.bytes(); }, nullptr, 5, 1},
    {"version 3", [] { auto m = Message::sync(1); m.version_byte = 0x03; return m.bytes(); }, nullptr, 5, 1},
    {"message_length 33", [] { auto m = Message::sync(1); m.length_override = 33; return m.bytes(); }, nullptr, 1, 1},
    {"message_length beyond capture, no original", [] { auto m = Message::sync(1); m.length_override = 50; return m.bytes(); },
     [](tonvik_ptp_packet& p) { p.flags &= ~1u; }, 3, 1},
    {"message_length beyond capture, truncated", [] { auto m = Message::sync(1); m.length_override = 50; return m.bytes(); },
     [](tonvik_ptp_packet& p) { p.original_length = 60; }, 2, 1},
    {"message_length beyond capture, original equal", [] { auto m = Message::sync(1); m.length_override = 50; return m.bytes(); },
     nullptr, 1, 1},
    {"delay_req", [] { auto m = Message::sync(1); m.type = 1; return m.bytes(); }, nullptr, 6, 1},
    {"pdelay_req", [] { auto m = Message::sync(1); m.type = 2; return m.bytes(); }, nullptr, 6, 1},
    {"signaling", [] { auto m = Message::sync(1); m.type = 12; return m.bytes(); }, nullptr, 6, 1},
    {"sync of 43 bytes", [] { auto m = Message::sync(1); m.length_override = 43; return m.bytes(); }, nullptr, 1, 1},
    {"announce of 63 bytes", [] { auto m = Message::announce(1); m.length_override = 63; return m.bytes(); }, nullptr, 1, 1},
    {"origin nanoseconds 1e9", [] { auto m = Message::sync(1); m.origin_nanoseconds = 1000000000; return m.bytes(); }, nullptr, 1, 1},
    {"origin nanoseconds 999999999", [] { auto m = Message::sync(1); m.origin_nanoseconds = 999999999; return m.bytes(); }, nullptr, 0, 1},
    {"16 tlvs of 4 bytes", [] { return with_tlvs(Message::sync(1), 16, 0).bytes(); }, nullptr, 0, 1},
    {"17 tlvs of 4 bytes", [] { return with_tlvs(Message::sync(1), 17, 0).bytes(); }, nullptr, 7, 1},
    {"tlv with odd length", [] { return with_tlvs(Message::sync(1), 1, 3).bytes(); }, nullptr, 1, 1},
    {"3 trailing bytes", [] { auto m = Message::sync(1); m.length_override = 47; auto b = m.bytes(); b.resize(47); return b; }, nullptr, 1, 1},
    {"tlvs totalling 4096", [] { return with_tlvs(Message::sync(1), 2, 2044).bytes(); }, nullptr, 0, 1},
    {"tlvs totalling 4100", [] { return with_tlvs(Message::sync(1), 2, 2046).bytes(); }, nullptr, 7, 1},
    {"tlv bytes 4096 then more", [] { auto m = with_tlvs(Message::sync(1), 2, 2044); m.tlvs.push_back({1, {}}); return m.bytes(); }, nullptr, 7, 1},
    {"tlv longer than the message", [] {
         // The Sync body ends at byte 44, so the first TLV starts there. Its big-endian length
         // sits in bytes 46–47.
         auto b = with_tlvs(Message::sync(1), 1, 8).bytes();
         b[44 + 3] = 20; // claims 20 bytes, 8 are there
         return b;
     }, nullptr, 1, 1},
    {"tlv claiming beyond the byte limit", [] {
         auto b = with_tlvs(Message::sync(1), 1, 8).bytes();
         b[44 + 2] = 0x10; // 4096 + 8 bytes: over the limit before the length check
         return b;
     }, nullptr, 7, 1},
    {"bytes beyond message_length ignored", [] { auto b = Message::sync(1).bytes(); b.resize(60, 0xFF); return b; }, nullptr, 0, 1},
    {"announce with tlv", [] { return with_tlvs(Message::announce(1), 1, 10).bytes(); }, nullptr, 0, 1},
};

// Checks each case's outcome against the snapshot. A message type is counted only when parsed, and
// only an accepted message gets source index 0.
TEST(PtpIngest, ParseOutcomes)
{
    for (const auto& tc : kParseCases) {
        SCOPED_TRACE(tc.name);
        Observer o;
        const auto bytes = tc.bytes();
        auto p = descriptor(bytes, kMs);
        // An empty vector may still have a data pointer. Nulling it matches the descriptor rule
        // that null data is accepted only with no bytes.
        if (bytes.empty()) p.data = nullptr;
        if (tc.change) tc.change(p);
        ASSERT_EQ(o.ingest(p), 0);
        EXPECT_EQ(o.last.outcome, tc.outcome);
        EXPECT_EQ(o.last.parsed, tc.parsed);
        EXPECT_EQ(o.last.struct_size, sizeof(tonvik_ptp_ingest_result));
        const auto s = o.snapshot();
        EXPECT_EQ(s.outcome_count[tc.outcome], 1u);
        EXPECT_EQ(total_outcomes(s), 1u);
        uint64_t typed = 0;
        for (uint64_t c : s.message_type_count) typed += c;
        EXPECT_EQ(typed, tc.parsed);
        if (tc.parsed) {
            EXPECT_EQ(s.message_type_count[o.last.message_type], 1u);
        }
        // An oversized message with a sound header still names its source.
        const bool sourced = tc.outcome == 0 || (tc.outcome == 7 && tc.parsed);
        EXPECT_EQ(s.source_count, sourced ? 1u : 0u);
        EXPECT_EQ(o.last.source_index, tc.outcome == 0 ? 0 : -1);
    }
}

// TLV types and lengths come back in wire order. Entries past tlv_count stay zero.
TEST(PtpIngest, TlvsAreListedInOrder)
{
    Observer o;
    auto m = Message::sync(1);
    m.tlvs = {{0x0008, std::vector<uint8_t>(2)}, {0x0003, std::vector<uint8_t>(6)}, {0x7FFF, {}}};
    ASSERT_EQ(o.ingest(m, kMs), 0);
    EXPECT_EQ(o.last.outcome, 0u);
    ASSERT_EQ(o.last.tlv_count, 3u);
    EXPECT_EQ(o.last.tlv_type[0], 0x0008);
    EXPECT_EQ(o.last.tlv_length[0], 2);
    EXPECT_EQ(o.last.tlv_type[1], 0x0003);
    EXPECT_EQ(o.last.tlv_length[1], 6);
    EXPECT_EQ(o.last.tlv_type[2], 0x7FFF);
    EXPECT_EQ(o.last.tlv_length[2], 0);
    EXPECT_EQ(o.last.tlv_type[3], 0);
}

// A message with minor version 1 is refused as outcome 5, yet every common-header field is still
// filled in, including a negative 64-bit correction. The Sync body is not read.
TEST(PtpIngest, HeaderFieldsAreReadEvenFromTheWrongVersion)
{
    Observer o;
    auto m = Message::sync(0xBEEF);
    m.version_byte = 0x12;
    m.major_sdo = 1;
    m.domain = 127;
    m.flags = 0x0208;
    m.correction = -0x123456789A;
    m.control = 0;
    m.log_interval = -7;
    m.port = 0x0102;
    ASSERT_EQ(o.ingest(m, kMs), 0);
    const auto& r = o.last;
    EXPECT_EQ(r.outcome, 5u);
    EXPECT_EQ(r.parsed, 1u);
    EXPECT_EQ(r.major_sdo_id, 1u);
    EXPECT_EQ(r.message_type, 0u);
    EXPECT_EQ(r.minor_version_ptp, 1u);
    EXPECT_EQ(r.version_ptp, 2u);
    EXPECT_EQ(r.message_length, 44);
    EXPECT_EQ(r.domain_number, 127u);
    EXPECT_EQ(r.flag_field, 0x0208);
    EXPECT_EQ(r.correction_field, -0x123456789A);
    EXPECT_EQ(std::memcmp(r.clock_identity, m.clock_identity, 8), 0);
    const uint8_t port_on_wire[2] = {0x01, 0x02};
    // port_number holds the two wire bytes as they arrive, so the check compares bytes rather than
    // a value.
    EXPECT_EQ(std::memcmp(&r.port_number, port_on_wire, 2), 0) << "as on the wire";
    EXPECT_EQ(r.sequence_id, 0xBEEF);
    EXPECT_EQ(r.log_message_interval, -7);
    EXPECT_EQ(r.origin_seconds, 0u) << "body not read for a foreign version";
    EXPECT_EQ(o.snapshot().message_type_count[0], 1u);
}

// Sync fills only the origin timestamp. Announce fills the grandmaster fields, which the
// per-source snapshot then keeps.
TEST(PtpIngest, BodyFieldsOfSyncAndAnnounce)
{
    Observer o;
    auto sync = Message::sync(3);
    sync.origin_seconds = 0xABCDEF012345ull;
    sync.origin_nanoseconds = 999999999;
    ASSERT_EQ(o.ingest(sync, kMs), 0);
    EXPECT_EQ(o.last.origin_seconds, 0xABCDEF012345ull);
    EXPECT_EQ(o.last.origin_nanoseconds, 999999999u);
    EXPECT_EQ(o.last.clock_class, 0) << "Sync carries no Announce fields";
    EXPECT_EQ(o.last.grandmaster_identity[0], 0);

    auto a = Message::announce(9);
    a.utc_offset = -5;
    a.priority1 = 1;
    a.clock_class = 6;
    a.clock_accuracy = 0x21;
    a.variance = 0x4E5D;
    a.priority2 = 2;
    const uint8_t gm[8] = {0xEC, 0x46, 0x70, 0xFF, 0xFE, 0x00, 0x12, 0x34};
    std::memcpy(a.grandmaster, gm, 8);
    a.steps_removed = 3;
    a.time_source = 0x20;
    ASSERT_EQ(o.ingest(a, 2 * kMs), 0);
    const auto& r = o.last;
    EXPECT_EQ(r.outcome, 0u);
    EXPECT_EQ(r.message_type, 11u);
    EXPECT_EQ(r.current_utc_offset, -5);
    EXPECT_EQ(r.grandmaster_priority1, 1);
    EXPECT_EQ(r.clock_class, 6);
    EXPECT_EQ(r.clock_accuracy, 0x21);
    EXPECT_EQ(r.offset_scaled_log_variance, 0x4E5D);
    EXPECT_EQ(r.grandmaster_priority2, 2);
    EXPECT_EQ(std::memcmp(r.grandmaster_identity, gm, 8), 0);
    EXPECT_EQ(r.steps_removed, 3);
    EXPECT_EQ(r.time_source, 0x20);
    EXPECT_EQ(r.pairing_result, TONVIK_PTP_PAIRING_ANNOUNCE);
    EXPECT_EQ(std::memcmp(o.snapshot(0).grandmaster_identity, gm, 8), 0);
}

// ---- sources -----------------------------------------------------------------

TEST(PtpIngest, SourceKeySeparatesPortsDomainsInterfacesAndDestinations)
{
    // A source is identified by port, domain, major SDO id, interface and destination. A new
    // combination takes the next free index, while the source address and the message class do not
    // create a new source.
    Observer o;
    const auto base = Message::sync(1);
    ASSERT_EQ(o.ingest(base, kMs), 0);
    EXPECT_EQ(o.last.source_index, 0);

    auto other_port = base;
    other_port.port = 2;
    auto other_domain = base;
    other_domain.domain = 1;
    auto other_sdo = base;
    other_sdo.major_sdo = 1;
    ASSERT_EQ(o.ingest(other_port, 2 * kMs), 0);
    EXPECT_EQ(o.last.source_index, 1);
    ASSERT_EQ(o.ingest(other_domain, 3 * kMs), 0);
    EXPECT_EQ(o.last.source_index, 2);
    ASSERT_EQ(o.ingest(other_sdo, 4 * kMs), 0);
    EXPECT_EQ(o.last.source_index, 3);

    const auto bytes = base.bytes();
    auto p = descriptor(bytes, 5 * kMs);
    p.interface = 2;
    ASSERT_EQ(o.ingest(p), 0);
    EXPECT_EQ(o.last.source_index, 4);
    p = descriptor(bytes, 6 * kMs);
    p.destination_address[3] = 107; // 224.0.1.107
    ASSERT_EQ(o.ingest(p), 0);
    EXPECT_EQ(o.last.source_index, 5);
    p = descriptor(bytes, 7 * kMs);
    p.flags = 0x11; // no destination
    ASSERT_EQ(o.ingest(p), 0);
    EXPECT_EQ(o.last.source_index, 6);
    p = descriptor(bytes, 8 * kMs);
    p.flags = 0x13; // a source address does not take part
    p.source_address[0] = 10;
    ASSERT_EQ(o.ingest(p), 0);
    EXPECT_EQ(o.last.source_index, 6);
    ASSERT_EQ(o.ingest(Message::follow_up(1), 9 * kMs), 0);
    EXPECT_EQ(o.last.source_index, 0) << "all classes of a port share its source";

    auto s = o.snapshot(0);
    EXPECT_EQ(s.source_count, 7u);
    EXPECT_EQ(s.source_key.domain_number, 0u);
    EXPECT_EQ(std::memcmp(s.source_key.clock_identity, base.clock_identity, 8), 0);
    const uint8_t port_on_wire[2] = {0, 1};
    EXPECT_EQ(std::memcmp(&s.source_key.port_number, port_on_wire, 2), 0);
    // Source 0's key records the flagged destination. Source 6, ingested without a destination
    // flag, has every destination field zero.
    EXPECT_EQ(s.source_key.has_destination, 1u);
    EXPECT_EQ(s.source_key.address_family, 4u);
    EXPECT_EQ(s.source_key.destination_kind, 2u);
    EXPECT_EQ(s.source_key.destination_address[0], 224);
    EXPECT_EQ(s.source_key.destination_address[3], 129);
    s = o.snapshot(6);
    EXPECT_EQ(s.source_key.has_destination, 0u);
    EXPECT_EQ(s.source_key.address_family, 0u);
    EXPECT_EQ(s.source_key.destination_kind, 0u);
    EXPECT_EQ(s.source_key.destination_address[0], 0);
    EXPECT_EQ(o.snapshot(2).source_key.domain_number, 1u);
    EXPECT_EQ(o.snapshot(3).source_key.major_sdo_id, 1u);
    EXPECT_EQ(o.snapshot(4).source_key.interface, 2u);
}

// With one source allowed, a message from a new port is still accepted. It just gets index -1, no
// pairing and a raised source_table_full, while the known source keeps tracking its sequence.
TEST(PtpIngest, FullSourceTableDropsOnlyNewSources)
{
    auto config = default_config();
    config.max_sources = 1;
    Observer o(config);
    ASSERT_EQ(o.ingest(Message::sync(1), kMs), 0);
    auto second = Message::sync(1);
    second.port = 2;
    ASSERT_EQ(o.ingest(second, 2 * kMs), 0);
    EXPECT_EQ(o.last.outcome, 0u);
    EXPECT_EQ(o.last.source_index, -1);
    EXPECT_EQ(o.last.pairing_result, 0u);
    ASSERT_EQ(o.ingest(Message::sync(2), 3 * kMs), 0);
    EXPECT_EQ(o.last.source_index, 0);
    EXPECT_EQ(o.last.sequence_result, TONVIK_PTP_SEQUENCE_FORWARD);
    const auto s = o.snapshot();
    EXPECT_EQ(s.source_count, 1u);
    EXPECT_EQ(s.source_table_full, 1u);
    EXPECT_EQ(s.outcome_count[0], 3u);
}

// ---- sequence tracking -------------------------------------------------------

struct SequenceCase {
    // The case label, shown through SCOPED_TRACE when a check fails.
    const char* name;
    // Announce sequence ids, ingested 1 ms apart.
    std::vector<uint16_t> ids;
    // The expected sequence_result for each id: 0 first, 1 forward, 2 duplicate, 3 late, 4 too
    // old.
    std::vector<uint32_t> results;
    // The expected counters for the Announce class once all ids are in.
    uint64_t gaps, recovered, duplicates, late, too_old;
};

// Worked trace for {0, 1, 3, 2, 2}: 3 skips 2, giving one gap; 2 arrives late and recovers it; the
// second 2 is a duplicate. Ids 63 behind the newest are late and 64 behind are too old. Within
// half the 16-bit range counts as forward, so 0 then 32767 gives 32766 gaps, while 32768 away
// counts as behind. In "jump of 70", ids 69 and 7 are within 63 of 70 and recover gaps, while 6 is
// too old.
const SequenceCase kSequenceCases[] = {
    {"gap then recovery then duplicate", {0, 1, 3, 2, 2}, {0, 1, 1, 3, 2}, 1, 1, 1, 1, 0},
    {"wrap-around", {65535, 0, 1}, {0, 1, 1}, 0, 0, 0, 0, 0},
    {"wrap-around with gap", {65534, 1}, {0, 1}, 2, 0, 0, 0, 0},
    {"half the range away", {100, 100 + 32768}, {0, 4}, 0, 0, 0, 0, 1},
    {"just under half forward", {0, 32767}, {0, 1}, 32766, 0, 0, 0, 0},
    {"just over half is behind", {0, 32769}, {0, 4}, 0, 0, 0, 0, 1},
    {"63 behind is late", {100, 37}, {0, 3}, 0, 0, 0, 1, 0},
    {"64 behind is too old", {100, 36}, {0, 4}, 0, 0, 0, 0, 1},
    {"immediate duplicate", {10, 10}, {0, 2}, 0, 0, 1, 0, 0},
    {"duplicate inside the window", {0, 5, 0}, {0, 1, 2}, 4, 0, 1, 0, 0},
    {"late then duplicate of late", {0, 5, 3, 3}, {0, 1, 3, 2}, 4, 1, 1, 1, 0},
    {"jump of 64 resets the window", {0, 64, 63, 1, 0}, {0, 1, 3, 3, 4}, 63, 2, 0, 2, 1},
    {"jump of 70", {0, 70, 69, 7, 6}, {0, 1, 3, 3, 4}, 69, 2, 0, 2, 1},
    {"late arrival that was never skipped", {5, 6, 7, 4}, {0, 1, 1, 3}, 0, 0, 0, 1, 0},
};

TEST(PtpIngest, SequenceTracking)
{
    for (const auto& tc : kSequenceCases) {
        SCOPED_TRACE(tc.name);
        Observer o;
        ASSERT_EQ(tc.ids.size(), tc.results.size());
        uint64_t at = kMs;
        for (size_t i = 0; i < tc.ids.size(); ++i) {
            auto m = Message::announce(tc.ids[i]);
            ASSERT_EQ(o.ingest(m, at += kMs), 0);
            EXPECT_EQ(o.last.sequence_result, tc.results[i]) << "message " << i;
        }
        const auto& c = o.snapshot(0).class_stats[TONVIK_PTP_CLASS_ANNOUNCE];
        EXPECT_EQ(c.received, tc.ids.size());
        // Duplicates and too-old messages are received but not accepted, so for {0, 1, 3, 2, 2}
        // accepted is 5 − 1 − 0 = 4.
        EXPECT_EQ(c.accepted, tc.ids.size() - tc.duplicates - tc.too_old);
        EXPECT_EQ(c.sequence_gaps, tc.gaps);
        EXPECT_EQ(c.gaps_recovered, tc.recovered);
        EXPECT_EQ(c.duplicates, tc.duplicates);
        EXPECT_EQ(c.late, tc.late);
        EXPECT_EQ(c.too_old, tc.too_old);
    }
}

// Sync, Follow_Up and Announce keep separate sequence state, so the same id 10 is FIRST in each
// class. Sync 10 then 12 leaves one gap in class 0 only.
TEST(PtpIngest, EachClassTracksItsOwnSequence)
{
    Observer o;
    ASSERT_EQ(o.ingest(Message::sync(10), 1 * kMs), 0);
    ASSERT_EQ(o.ingest(Message::follow_up(10), 2 * kMs), 0);
    EXPECT_EQ(o.last.sequence_result, TONVIK_PTP_SEQUENCE_FIRST);
    ASSERT_EQ(o.ingest(Message::announce(10), 3 * kMs), 0);
    EXPECT_EQ(o.last.sequence_result, TONVIK_PTP_SEQUENCE_FIRST);
    ASSERT_EQ(o.ingest(Message::sync(12), 4 * kMs), 0);
    const auto s = o.snapshot(0);
    EXPECT_EQ(s.class_stats[0].sequence_gaps, 1u);
    EXPECT_EQ(s.class_stats[1].sequence_gaps, 0u);
    EXPECT_EQ(s.class_stats[0].first_seen_ns, 1 * kMs);
    EXPECT_EQ(s.class_stats[0].last_seen_ns, 4 * kMs);
    EXPECT_EQ(s.class_stats[0].seen, 1u);
}

// ---- arrival intervals and timestamps -------------------------------------

TEST(PtpIngest, IntervalsNeedAContinuousReceiveClock)
{
    // Sync at 100 and 225 ms gives one measured interval. Each later break then stops measuring: a
    // missing timestamp, another clock id, another timestamp kind, and a stamp earlier than the
    // last. That makes four breaks. The tick at 900 ms turns the period's single 125 ms interval
    // into interval_count 1 and resets the period count.
    Observer o;
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), 100 * kMs), 0);
    ASSERT_EQ(o.ingest(Message::sync(2), 225 * kMs), 0);
    EXPECT_EQ(o.snapshot(0).class_stats[0].period_interval_count, 1u);

    const auto bytes3 = Message::sync(3).bytes();
    auto p = descriptor(bytes3, 350 * kMs);
    p.flags &= ~(TONVIK_PTP_FLAG_RX_TIMESTAMP);
    ASSERT_EQ(o.ingest(p), 0);
    auto c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.timestamp_breaks, 1u) << "no timestamp";
    EXPECT_EQ(c.timestamp_flags, 0u);
    EXPECT_EQ(c.last_timestamp[0], 0);
    // Sync 4 follows the unstamped Sync 3, so it has no earlier stamp to measure against and adds
    // no interval.
    ASSERT_EQ(o.ingest(Message::sync(4), 475 * kMs), 0);
    c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.period_interval_count, 1u) << "nothing measured across the missing timestamp";
    EXPECT_EQ(c.timestamp_breaks, 1u);

    const auto bytes5 = Message::sync(5).bytes();
    p = descriptor(bytes5, 600 * kMs);
    p.rx_clock_id0 = 6; // another clock stamped it
    ASSERT_EQ(o.ingest(p), 0);
    const auto bytes6 = Message::sync(6).bytes();
    p = descriptor(bytes6, 725 * kMs);
    p.rx_clock_id0 = 6;
    p.rx_timestamp_kind = 2; // another kind
    ASSERT_EQ(o.ingest(p), 0);
    const auto bytes7 = Message::sync(7).bytes();
    p = descriptor(bytes7, 850 * kMs);
    p.rx_clock_id0 = 6;
    p.rx_timestamp_kind = 2;
    p.rx_seconds = 0;
    p.rx_nanoseconds = 1; // stamped earlier than the last one
    ASSERT_EQ(o.ingest(p), 0);
    c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.timestamp_breaks, 4u);
    EXPECT_EQ(c.period_interval_count, 1u);

    ASSERT_EQ(o.tick(900 * kMs), 0);
    c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.interval_count, 1u);
    EXPECT_EQ(c.interval_mean_ns, 125 * kMs);
    EXPECT_EQ(c.period_interval_count, 0u);
}

TEST(PtpIngest, TimestampKindZeroCannotStartAnInterval)
{
    // Timestamp kind 0 counts as a break and gives nothing to measure from, so two such Syncs
    // yield no interval.
    Observer o;
    const auto b1 = Message::sync(1).bytes();
    auto p = descriptor(b1, 100 * kMs);
    p.rx_timestamp_kind = 0;
    ASSERT_EQ(o.ingest(p), 0);
    const auto b2 = Message::sync(2).bytes();
    p = descriptor(b2, 200 * kMs);
    p.rx_timestamp_kind = 0;
    ASSERT_EQ(o.ingest(p), 0);
    const auto c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.period_interval_count, 0u);
    EXPECT_EQ(c.timestamp_breaks, 1u);
}

TEST(PtpIngest, IntervalsAcrossSecondsBorrowNanoseconds)
{
    // 0 s + 999 ms to 1 s + 1 ms: the seconds differ by 1, so the nanosecond difference borrows
    // 1e9. That gives 1000000000 + 1000000 − 999000000 = 2 ms.
    Observer o;
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), 999 * kMs), 0);      // 0 s + 999 ms
    ASSERT_EQ(o.ingest(Message::sync(2), 1001 * kMs), 0);     // 1 s + 1 ms
    ASSERT_EQ(o.tick(1002 * kMs), 0);
    EXPECT_EQ(o.snapshot(0).class_stats[0].interval_sum_ns, 2 * kMs);
}

TEST(PtpIngest, LastTimestampCopiesTheDescriptorBlock)
{
    // The 40 bytes at offset 112 of the descriptor are copied into last_timestamp. The following 8
    // bytes hold rx_extra only when flag bit 5 is set. timestamp_flags moves from 0x10 to 0x30
    // once that bit is present.
    Observer o;
    const auto bytes = Message::sync(1).bytes();
    auto p = descriptor(bytes, 5 * kMs);
    p.rx_attribute = 77;
    p.rx_extra = 0x1234;
    ASSERT_EQ(o.ingest(p), 0);
    auto c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.timestamp_flags, 0x10u);
    EXPECT_EQ(std::memcmp(c.last_timestamp, reinterpret_cast<const uint8_t*>(&p) + 112, 40), 0);
    uint64_t extra;
    std::memcpy(&extra, c.last_timestamp + 40, 8);
    EXPECT_EQ(extra, 0u) << "rx_extra only with bit 5";

    const auto bytes2 = Message::sync(2).bytes();
    p = descriptor(bytes2, 6 * kMs);
    p.flags |= TONVIK_PTP_FLAG_RX_EXTRA;
    p.rx_extra = 0x1234;
    ASSERT_EQ(o.ingest(p), 0);
    c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.timestamp_flags, 0x30u);
    std::memcpy(&extra, c.last_timestamp + 40, 8);
    EXPECT_EQ(extra, 0x1234u);

    // A duplicate id is not accepted, so the stored timestamp and last_seen_ns stay those of the
    // Sync at 6 ms.
    ASSERT_EQ(o.ingest(Message::sync(2), 7 * kMs), 0); // duplicate: not accepted
    c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.timestamp_flags, 0x30u) << "only accepted messages update it";
    EXPECT_EQ(c.last_seen_ns, 6 * kMs);
}

TEST(PtpIngest, DuplicateWithoutTimestampBreaksContinuity)
{
    // A duplicate is not accepted, yet its missing timestamp still counts as a break. So Sync 2
    // has nothing to measure from, and accepted stays at 2.
    Observer o;
    ASSERT_EQ(o.ingest(Message::sync(1), 100 * kMs), 0);
    const auto bytes = Message::sync(1).bytes();
    auto p = descriptor(bytes, 150 * kMs);
    p.flags &= ~TONVIK_PTP_FLAG_RX_TIMESTAMP;
    ASSERT_EQ(o.ingest(p), 0);
    EXPECT_EQ(o.last.sequence_result, TONVIK_PTP_SEQUENCE_DUPLICATE);
    ASSERT_EQ(o.ingest(Message::sync(2), 200 * kMs), 0);
    const auto c = o.snapshot(0).class_stats[0];
    EXPECT_EQ(c.timestamp_breaks, 1u);
    EXPECT_EQ(c.period_interval_count, 0u);
    EXPECT_EQ(c.accepted, 2u);
}

// ---- pairing ---------------------------------------------------------------

TEST(PtpPairing, TwoStepSyncAndFollowUpPairAndAConflictIsCounted)
{
    // Repeating the identical Follow_Up is a duplicate that still reads COMPLETE. A Follow_Up with
    // a different origin time conflicts and is REJECTED. Further variants are rejected too, but
    // only one conflict is counted per pair. At the next tick the pair is counted as tainted
    // rather than matched.
    Observer o;
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(7), 1 * kMs), 0);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_HALF);
    EXPECT_EQ(o.snapshot().pairs_pending, 1u);
    auto fu = Message::follow_up(7);
    fu.origin_seconds = 100;
    ASSERT_EQ(o.ingest(fu, 2 * kMs), 0);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_COMPLETE);
    ASSERT_EQ(o.ingest(fu, 3 * kMs), 0); // the same Follow_Up again
    EXPECT_EQ(o.last.sequence_result, TONVIK_PTP_SEQUENCE_DUPLICATE);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_COMPLETE);
    fu.origin_nanoseconds = 5;
    ASSERT_EQ(o.ingest(fu, 4 * kMs), 0); // a different one
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_REJECTED);
    fu.origin_nanoseconds = 6;
    ASSERT_EQ(o.ingest(fu, 5 * kMs), 0);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_REJECTED);
    auto s = o.snapshot(0);
    EXPECT_EQ(s.pair_conflicts, 1u) << "one conflict per pair";
    EXPECT_EQ(s.pairs_pending, 1u);
    ASSERT_EQ(o.tick(10 * kMs), 0);
    s = o.snapshot(0);
    EXPECT_EQ(s.matched_pairs, 0u);
    EXPECT_EQ(s.tainted_pairs, 1u);
}

TEST(PtpPairing, WithoutDestinationNothingIsPaired)
{
    // Without a destination flag, two-step messages are NOT_PAIRED and no slot opens. A one-step
    // Sync (two-step flag clear) and an Announce still report their own results, and the one-step
    // Sync is counted.
    Observer o;
    auto one_step = Message::sync(2);
    one_step.flags = 0;
    const std::vector<std::pair<Message, uint32_t>> cases = {
        {Message::sync(1), TONVIK_PTP_PAIRING_NOT_PAIRED},
        {Message::follow_up(1), TONVIK_PTP_PAIRING_NOT_PAIRED},
        {one_step, TONVIK_PTP_PAIRING_ONE_STEP},
        {Message::announce(1), TONVIK_PTP_PAIRING_ANNOUNCE},
    };
    uint64_t at = kMs;
    for (const auto& [m, expected] : cases) {
        const auto bytes = m.bytes();
        auto p = descriptor(bytes, at += kMs);
        p.flags = TONVIK_PTP_FLAG_RX_TIMESTAMP;
        ASSERT_EQ(o.ingest(p), 0);
        EXPECT_EQ(o.last.pairing_result, expected);
    }
    const auto s = o.snapshot(0);
    EXPECT_EQ(s.one_step_syncs, 1u);
    EXPECT_EQ(s.pairs_pending, 0u);
}

TEST(PtpPairing, OneStepSyncHoldsItsSlotForOneWindow)
{
    // A one-step Sync holds a slot for one window and is then dropped without counting as matched
    // or expired. At 1000 ms it is 999 ms old and still pending. At 1001 ms it is 1000 ms old and
    // released. Its duplicate is not counted a second time.
    Observer o;
    ASSERT_EQ(o.tick(0), 0);
    auto m = Message::sync(1);
    m.flags = 0;
    ASSERT_EQ(o.ingest(m, kMs), 0);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_ONE_STEP);
    ASSERT_EQ(o.ingest(m, 2 * kMs), 0); // duplicate: not counted again
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_ONE_STEP);
    EXPECT_EQ(o.snapshot(0).one_step_syncs, 1u);
    ASSERT_EQ(o.tick(1000 * kMs), 0);
    EXPECT_EQ(o.snapshot().pairs_pending, 1u) << "999 ms old";
    ASSERT_EQ(o.tick(1001 * kMs), 0);
    const auto s = o.snapshot(0);
    EXPECT_EQ(s.pairs_pending, 0u);
    EXPECT_EQ(s.matched_pairs, 0u);
    EXPECT_EQ(s.expired_half_pairs, 0u);
}

TEST(PtpPairing, DuplicateWithoutSlotAndTooOldAreRejected)
{
    // The Sync at 1 ms expires at the 1001 ms tick. Re-sending id 100 is a duplicate that opens no
    // slot. Id 10 is 90 behind 100, so it is too old and holds a slot that can only end tainted.
    // Its Follow_Up therefore only half-fills a pair, and by the 2003 ms tick that pair is
    // tainted.
    Observer o;
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(100), 1 * kMs), 0);
    ASSERT_EQ(o.tick(1001 * kMs), 0); // the half pair expires
    EXPECT_EQ(o.snapshot(0).expired_half_pairs, 1u);
    ASSERT_EQ(o.ingest(Message::sync(100), 1002 * kMs), 0);
    EXPECT_EQ(o.last.sequence_result, TONVIK_PTP_SEQUENCE_DUPLICATE);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_REJECTED);
    EXPECT_EQ(o.snapshot().pairs_pending, 0u) << "a duplicate opens no slot";
    ASSERT_EQ(o.ingest(Message::sync(10), 1003 * kMs), 0);
    EXPECT_EQ(o.last.sequence_result, TONVIK_PTP_SEQUENCE_TOO_OLD);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_REJECTED);
    EXPECT_EQ(o.snapshot().pairs_pending, 1u) << "a too-old message holds a tainted slot";
    ASSERT_EQ(o.ingest(Message::follow_up(10), 1004 * kMs), 0);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_HALF) << "the rejected Sync filled nothing";
    ASSERT_EQ(o.tick(2003 * kMs), 0);
    const auto s = o.snapshot(0);
    EXPECT_EQ(s.tainted_pairs, 1u);
    EXPECT_EQ(s.expired_half_pairs, 1u);
    EXPECT_EQ(s.pairs_pending, 0u);
}

TEST(PtpPairing, AnyTlvTaintsThePair)
{
    // A Follow_Up carrying any TLV is accepted but rejected for pairing. The clean Follow_Up that
    // then completes the pair still leaves it counted as tainted.
    Observer o;
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), kMs), 0);
    auto fu = Message::follow_up(1);
    fu.tlvs.push_back({3, std::vector<uint8_t>(4)});
    ASSERT_EQ(o.ingest(fu, 2 * kMs), 0);
    EXPECT_EQ(o.last.outcome, 0u);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_REJECTED);
    ASSERT_EQ(o.ingest(Message::follow_up(1), 3 * kMs), 0);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_COMPLETE);
    ASSERT_EQ(o.tick(4 * kMs), 0);
    EXPECT_EQ(o.snapshot(0).tainted_pairs, 1u);
}

TEST(PtpPairing, SlotsBeforeTheFirstTickAreTainted)
{
    // The pair completed before the first tick is tainted, while the pair after it is matched.
    // Both slots are still held at the 6 ms tick, well inside the one-second window.
    Observer o;
    ASSERT_EQ(o.ingest(Message::sync(1), kMs), 0);
    ASSERT_EQ(o.ingest(Message::follow_up(1), 2 * kMs), 0);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_COMPLETE);
    ASSERT_EQ(o.tick(3 * kMs), 0);
    ASSERT_EQ(o.ingest(Message::sync(2), 4 * kMs), 0);
    ASSERT_EQ(o.ingest(Message::follow_up(2), 5 * kMs), 0);
    ASSERT_EQ(o.tick(6 * kMs), 0);
    const auto s = o.snapshot(0);
    EXPECT_EQ(s.tainted_pairs, 1u);
    EXPECT_EQ(s.matched_pairs, 1u);
    EXPECT_EQ(s.pairs_pending, 2u);
}

TEST(PtpPairing, PairOutsideTheWindowIsRejected)
{
    // A Follow_Up 1000 ms after its Sync is outside the window and rejected. The Sync's half pair
    // then expires at the 1002 ms tick.
    Observer o;
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), kMs), 0);
    ASSERT_EQ(o.ingest(Message::follow_up(1), 1001 * kMs), 0);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_REJECTED);
    ASSERT_EQ(o.tick(1002 * kMs), 0);
    const auto s = o.snapshot(0);
    EXPECT_EQ(s.expired_half_pairs, 1u);
    EXPECT_EQ(s.pairs_pending, 0u);
}

// With one slot taken by Sync 1, the Follow_Up for id 2 finds no slot. It is noted in the recent
// table and reported as TABLE_FULL. When id 2 is paired later, the Follow_Up is a duplicate, and
// the note makes the pair tainted with pairing health UNKNOWN for ambiguity. Before that, the
// expired half pair had made health BAD even though the note existed.
TEST(PtpPairing, FullPairTableFallsBackToTheRecentTableAndTaintsLaterPairs)
{
    auto config = default_config();
    config.pair_slots = 1;
    config.pairing_check = 1;
    Observer o(config);
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(1), 1 * kMs), 0);
    ASSERT_EQ(o.ingest(Message::follow_up(2), 2 * kMs), 0);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_TABLE_FULL);
    auto s = o.snapshot(0);
    EXPECT_EQ(s.pair_table_full, 1u);
    EXPECT_EQ(s.recent_active, 1u);
    EXPECT_EQ(s.pairs_pending, 1u);

    // The half pair of id 1 expires; id 2 is still remembered as unpaired.
    ASSERT_EQ(o.tick(1001 * kMs), 0);
    s = o.snapshot(0);
    EXPECT_EQ(s.expired_half_pairs, 1u);
    EXPECT_EQ(s.pairs_pending, 0u);
    EXPECT_EQ(s.pairing_health.condition, TONVIK_PTP_CONDITION_BAD) << "expiry outranks the mark";

    // This Sync takes the slot freed at the 1001 ms tick.
    ASSERT_EQ(o.ingest(Message::sync(2), 1001 * kMs + 500000), 0);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_HALF);
    ASSERT_EQ(o.ingest(Message::follow_up(2), 1001 * kMs + 600000), 0);
    EXPECT_EQ(o.last.sequence_result, TONVIK_PTP_SEQUENCE_DUPLICATE);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_COMPLETE);
    ASSERT_EQ(o.tick(1002 * kMs), 0);
    s = o.snapshot(0);
    EXPECT_EQ(s.tainted_pairs, 1u) << "recently unpaired: the pair is not trusted";
    EXPECT_EQ(s.matched_pairs, 0u);
    EXPECT_EQ(s.pairing_health.condition, TONVIK_PTP_CONDITION_UNKNOWN);
    EXPECT_EQ(s.pairing_health.reason, TONVIK_PTP_REASON_AMBIGUOUS_PAIRING);

    // A window after the note the recent entry is gone.
    ASSERT_EQ(o.tick(1003 * kMs), 0);
    EXPECT_EQ(o.snapshot(0).recent_active, 0u);
}

// The recent table holds 128 notes. The 129th TABLE_FULL sets recent_table_full instead.
// Afterwards any pair of this source is tainted, here id 500, which has no note of its own.
TEST(PtpPairing, FullRecentTableSetsTheSourceMarker)
{
    auto config = default_config();
    config.pair_slots = 1;
    Observer o(config);
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(0), kMs), 0); // takes the only slot
    for (uint16_t id = 1; id <= 129; ++id) {
        ASSERT_EQ(o.ingest(Message::sync(id), kMs + id), 0);
        ASSERT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_TABLE_FULL);
    }
    auto s = o.snapshot();
    EXPECT_EQ(s.pair_table_full, 129u);
    EXPECT_EQ(s.recent_active, 128u);
    EXPECT_EQ(s.recent_table_full, 1u);
    // The slot frees a window later; the marker is as old as the last note.
    ASSERT_EQ(o.tick(1001 * kMs), 0);
    ASSERT_EQ(o.ingest(Message::sync(500), 1001 * kMs), 0);
    ASSERT_EQ(o.ingest(Message::follow_up(500), 1001 * kMs + 1), 0);
    ASSERT_EQ(o.tick(1001 * kMs + 2), 0);
    s = o.snapshot(0);
    EXPECT_EQ(s.tainted_pairs, 1u) << "the marker taints any id of the source";
    EXPECT_EQ(s.expired_half_pairs, 1u);
}

// A Follow_Up with 17 TLVs is oversized. It gets no source index and is not counted as received,
// but its id is noted in the recent table, so the clean Follow_Up that then completes the pair
// leaves it tainted.
TEST(PtpPairing, OversizedMessageTaintsItsPairAndIsRemembered)
{
    Observer o;
    ASSERT_EQ(o.tick(0), 0);
    ASSERT_EQ(o.ingest(Message::sync(4), kMs), 0);
    auto big = Message::follow_up(4);
    for (int i = 0; i < 17; ++i) big.tlvs.push_back({1, {}});
    ASSERT_EQ(o.ingest(big, 2 * kMs), 0);
    EXPECT_EQ(o.last.outcome, TONVIK_PTP_OUTCOME_OVERSIZED);
    EXPECT_EQ(o.last.source_index, -1);
    auto s = o.snapshot(0);
    EXPECT_EQ(s.recent_active, 1u);
    EXPECT_EQ(s.class_stats[1].received, 0u) << "an oversized message is not counted as received";
    ASSERT_EQ(o.ingest(Message::follow_up(4), 3 * kMs), 0);
    EXPECT_EQ(o.last.pairing_result, TONVIK_PTP_PAIRING_COMPLETE);
    ASSERT_EQ(o.tick(4 * kMs), 0);
    s = o.snapshot(0);
    EXPECT_EQ(s.tainted_pairs, 1u);
    EXPECT_EQ(s.matched_pairs, 0u);
}

TEST(PtpPairing, OversizedMessageFromANewPortAddsItsSource)
{
    // An oversized message whose header parsed still adds its port as a source. A message refused
    // for its version, from port 9, adds none.
    Observer o;
    auto big = Message::announce(1);
    big.tlvs.push_back({1, std::vector<uint8_t>(4096)});
    ASSERT_EQ(o.ingest(big, kMs), 0);
    EXPECT_EQ(o.last.outcome, TONVIK_PTP_OUTCOME_OVERSIZED);
    EXPECT_EQ(o.snapshot().source_count, 1u);
    auto bad_version = Message::sync(1);
    bad_version.port = 9;
    bad_version.version_byte = 0x12;
    ASSERT_EQ(o.ingest(bad_version, 2 * kMs), 0);
    EXPECT_EQ(o.snapshot().source_count, 1u) << "other outcomes touch no source";
}

// A change of grandmaster is counted only from an Announce whose sequence moves forward. A
// duplicate id or a late one carrying another grandmaster changes neither the count nor the stored
// identity.
TEST(PtpIngest, GrandmasterChangesAreCountedFromNewAnnouncesOnly)
{
    Observer o;
    auto a = Message::announce(1);
    ASSERT_EQ(o.ingest(a, 1 * kMs), 0);
    EXPECT_EQ(o.snapshot(0).grandmaster_changes, 0u);
    a.sequence = 2;
    ASSERT_EQ(o.ingest(a, 2 * kMs), 0);
    EXPECT_EQ(o.snapshot(0).grandmaster_changes, 0u);
    a.sequence = 3;
    a.grandmaster[7] = 0x99;
    ASSERT_EQ(o.ingest(a, 3 * kMs), 0);
    auto s = o.snapshot(0);
    EXPECT_EQ(s.grandmaster_changes, 1u);
    EXPECT_EQ(s.grandmaster_identity[7], 0x99);
    a.grandmaster[7] = 0x11; // a duplicate id with yet another grandmaster
    ASSERT_EQ(o.ingest(a, 4 * kMs), 0);
    a.sequence = 0; // and a late one
    ASSERT_EQ(o.ingest(a, 5 * kMs), 0);
    EXPECT_EQ(o.last.sequence_result, TONVIK_PTP_SEQUENCE_LATE);
    s = o.snapshot(0);
    EXPECT_EQ(s.grandmaster_changes, 1u);
    EXPECT_EQ(s.grandmaster_identity[7], 0x99);
}

} // namespace
