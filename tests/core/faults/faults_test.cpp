/*
 * Tests the per-packet fault injector that senders call for each outgoing packet. append_events
 * logs entries into and exits from fault ranges, active_fault picks the fault for a leg and packet
 * index, and apply turns one packet into zero or more datagrams. apply also updates counters and a
 * queue of held packets in FaultState. LegDrive repeats that order of calls for one leg and
 * records which packet tags leave at each step, so tests can assert reordering, delay and loss by
 * index. Two fault sources are covered: the leg's own every-Nth drop or duplicate inside a
 * media-time window, and scheduled faults over packet-index ranges.
 */
#include "core/faults/faults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tonvik {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// An RTP-like packet whose bytes 12..19 carry its index, so every submitted
// datagram can be traced back to the packet it came from.
Datagram make_packet(std::uint64_t n, std::uint16_t sequence = 0, std::uint32_t timestamp = 0) {
  // The fixed first bytes mimic an RTP header; the sequence goes big-endian into bytes 2..3 and
  // the timestamp big-endian into 4..7, the fields that the offset faults rewrite.
  Datagram p(20, 0);
  p[0] = 0x80;
  p[1] = 96;
  p[2] = static_cast<std::uint8_t>(sequence >> 8);
  p[3] = static_cast<std::uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
  // The tag is stored in host byte order and tag_of reads it back the same way, so only the round
  // trip matters.
  std::memcpy(p.data() + 12, &n, sizeof n);
  return p;
}

std::uint64_t tag_of(const Datagram& d) {
  std::uint64_t n;
  std::memcpy(&n, d.data() + 12, sizeof n);
  return n;
}

// One leg driven packet by packet the way the senders drive it.
struct LegDrive {
  std::uint64_t leg_index = 0;
  Leg leg;
  std::vector<ScheduledFault> faults;
  // Since 6 frames give 8 packets per millisecond, the default of 48 frames gives one packet per
  // millisecond: packet n sits at media n ms.
  std::uint64_t frames = 48;
  FaultState state;
  LegCounters counters;
  // Passed by reference to append_events, which uses it to report entering and leaving the legacy
  // window once each rather than on every packet.
  bool window = false;
  std::vector<std::string> events;
  std::vector<std::uint64_t> sent;                // packet tags in submission order
  std::vector<std::vector<std::uint64_t>> at;     // tags submitted at each call

  // A window whose start equals its end never opens (see the closed case below), so legacy
  // settings do nothing unless a test sets a window.
  LegDrive() {
    leg.enabled = true;
    leg.fault_start_ms = 0;
    leg.fault_end_ms = 0;
  }

  void run(std::uint64_t count) {
    for (std::uint64_t n = 0; n < count; ++n) step(n, make_packet(n));
  }

  // Same order as the senders: events, then the active fault, then apply; at gains one entry per
  // call even when nothing leaves, so at[n] always lines up with packet n.
  std::vector<Datagram> step(std::uint64_t n, const Datagram& packet) {
    faults::append_events(leg_index, n, frames, leg, faults, window, events);
    const ScheduledFault* active = faults::active_fault(faults, leg_index, n);
    std::vector<Datagram> out = faults::apply(state, n, frames, leg, active, packet, counters);
    at.emplace_back();
    for (const Datagram& d : out) {
      sent.push_back(tag_of(d));
      at.back().push_back(tag_of(d));
    }
    return out;
  }

  // Packets still queued after the last step are discarded and counted instead of sent.
  void end() { faults::discard_pending(state, counters); }
};

std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> v;
  for (std::uint64_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(Faults, LegacyDropEverySecondInsideTheWindow) {
  LegDrive d;
  d.leg.drop_every = 2;
  d.leg.fault_start_ms = 1000;
  d.leg.fault_end_ms = 3000;
  d.run(3100);
  // The window 1000..3000 ms covers packets 1000..2999, and drop_every 2 removes the 1000 of them
  // whose n + 1 is even, leaving 3100 - 1000 = 2100 sent.
  EXPECT_EQ(d.counters.injected_drops, 1000u);
  EXPECT_EQ(d.counters.injected_burst_drops, 0u);
  EXPECT_EQ(d.sent.size(), 2100u);
  EXPECT_THAT(d.at[999], ElementsAre(999u));  // n + 1 even but outside the window
  EXPECT_THAT(d.at[1000], ElementsAre(1000u));
  // 1001 + 1 is even and the packet is inside the window, so nothing leaves.
  EXPECT_TRUE(d.at[1001].empty());
  EXPECT_TRUE(d.at[2999].empty());
  // Packet 3001 would be dropped inside the window, so the window's end is exclusive.
  EXPECT_THAT(d.at[3001], ElementsAre(3001u));
  EXPECT_THAT(d.events, ElementsAre("Leg 0 fault window entered at media 1000ms",
                                    "Leg 0 fault window recovered at media 3000ms"));
}

TEST(Faults, LegacyDuplicateAndWindowEdges) {
  LegDrive d;
  d.leg.duplicate_every = 3;
  d.leg.fault_start_ms = 0;
  d.leg.fault_end_ms = 6;
  d.frames = 6;  // 8 packets per millisecond
  d.run(60);
  // (n + 1) mod 3 = 0 inside media 0..5 ms (packets 0..47): 16 packets.
  EXPECT_EQ(d.counters.injected_duplicates, 16u);
  EXPECT_THAT(d.at[2], ElementsAre(2u, 2u));
  // 50 + 1 = 51 is a multiple of 3, but packet 50 sits at media 6 ms, past the exclusive end, so
  // it is sent once.
  EXPECT_THAT(d.at[50], ElementsAre(50u));
  EXPECT_THAT(d.events, ElementsAre("Leg 0 fault window entered at media 0ms",
                                    "Leg 0 fault window recovered at media 6ms"));

  LegDrive closed;  // start = end: never open, no event
  closed.leg.drop_every = 2;
  closed.leg.fault_start_ms = closed.leg.fault_end_ms = 5;
  closed.run(20);
  EXPECT_TRUE(closed.events.empty());
  EXPECT_EQ(closed.counters.injected_drops, 0u);
}

TEST(Faults, ReorderSwapsPairs) {
  struct Case {
    std::uint64_t end;
    std::vector<std::uint64_t> order;
    std::uint64_t reordered;
  };
  const Case cases[] = {
      {14, {8, 9, 11, 10, 13, 12, 14, 15}, 4},  // 13 ends the range and leaves at once
      {13, {8, 9, 11, 10, 12, 13, 14, 15}, 3},  // 12 is the last packet: not held
  };
  for (const auto& c : cases) {
    LegDrive d;
    // Fields are leg, first packet, exclusive end packet, kind and value.
    d.faults = {{0, 10, c.end, FaultKind::Reorder, 0}};
    d.run(16);
    // Packets 0..7 pass untouched; the slice from index 8 shows each held packet leaving right
    // after its successor.
    EXPECT_EQ(std::vector<std::uint64_t>(d.sent.begin() + 8, d.sent.end()), c.order) << c.end;
    EXPECT_EQ(d.counters.injected_reordered, c.reordered);
    EXPECT_EQ(d.counters.pending_packets, 0u);
    EXPECT_EQ(d.sent.size(), 16u);
  }
}

TEST(Faults, DelayLeavesAfterTheLaterPacketAndCountsWhatIsLeft) {
  LegDrive d;
  // At 48 frames, 5 ms is 5 packets: 20 leaves during step 25, and from 30 on each packet goes out
  // first, ahead of the held packet falling due.
  d.faults = {{0, 20, 30, FaultKind::Delay, 5}, {0, 36, 40, FaultKind::Delay, 5}};
  d.run(40);
  EXPECT_THAT(d.at[20], ElementsAre());
  EXPECT_THAT(d.at[25], ElementsAre(20u));  // 25 itself is delayed too
  EXPECT_THAT(d.at[29], ElementsAre(24u));
  EXPECT_THAT(d.at[30], ElementsAre(30u, 25u));
  EXPECT_THAT(d.at[34], ElementsAre(34u, 29u));
  // 10 packets held from 20..30 and 4 from 36..40 make 14.
  EXPECT_EQ(d.counters.injected_delayed, 14u);
  // 36..39 fall due at 41..44, after the last packet.
  EXPECT_EQ(d.counters.pending_packets, 4u);
  d.end();
  EXPECT_EQ(d.counters.discarded_pending, 4u);
  EXPECT_EQ(d.counters.pending_packets, 0u);
  EXPECT_TRUE(d.state.queue.empty());
}

TEST(Faults, DelayRoundsUpToWholePackets) {
  struct Case {
    std::uint64_t frames;
    std::int32_t ms;
    std::uint64_t due_after;
  };
  // The due index is packet 0 plus the delay in packets: 48 frames give 1 per ms, 6 frames give 8,
  // 12 frames give 4 × 3 = 12, and 24 frames give 2 × 100 = 200.
  for (const Case c : {Case{48, 1, 1}, Case{6, 1, 8}, Case{12, 3, 12}, Case{24, 100, 200}}) {
    FaultState state;
    LegCounters counters;
    Leg leg;
    const ScheduledFault delay{0, 0, 1, FaultKind::Delay, c.ms};
    EXPECT_TRUE(faults::apply(state, 0, c.frames, leg, &delay, make_packet(0), counters).empty());
    ASSERT_EQ(state.queue.size(), 1u);
    EXPECT_EQ(state.queue[0].due, c.due_after) << c.frames << " " << c.ms;
  }
}

TEST(Faults, InterruptionDiscardsDelayedPacketsFallingDueInside) {
  LegDrive d;
  d.faults = {{0, 90, 100, FaultKind::Delay, 10}, {0, 100, 200, FaultKind::Interruption, 0}};
  d.run(210);
  // Packets 90..99, delayed by 10, fall due at 100..109 inside the interruption and are discarded
  // there, so drops are 100 + 10 = 110.
  EXPECT_EQ(d.counters.injected_drops, 110u);
  EXPECT_EQ(d.counters.injected_burst_drops, 110u);
  EXPECT_EQ(d.counters.injected_delayed, 10u);
  EXPECT_EQ(d.sent, [] {
    auto v = range(0, 90);
    auto tail = range(200, 210);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  }());
  // Scheduled ranges report transitions by packet index, while the legacy window reports them in
  // media milliseconds.
  EXPECT_THAT(d.events, ElementsAre("Leg 0 Delay entered at packet 90", "Leg 0 Delay recovered at packet 100",
                                    "Leg 0 Interruption entered at packet 100",
                                    "Leg 0 Interruption recovered at packet 200"));
}

TEST(Faults, BurstLossDropsTheRangeAndReleasesWhatIsDue) {
  LegDrive d;
  d.leg_index = 1;
  // The reorder range 3..5 and the loss range 5..8 touch, and packets 8 and 9 come after the loss
  // ends.
  d.faults = {{1, 3, 5, FaultKind::Reorder, 0}, {1, 5, 8, FaultKind::BurstLoss, 0}};
  d.run(10);
  // 3 is held until 4; burst loss (unlike an interruption) lets due packets out.
  EXPECT_EQ(d.sent, (std::vector<std::uint64_t>{0, 1, 2, 4, 3, 8, 9}));
  EXPECT_EQ(d.counters.injected_drops, 3u);
  EXPECT_EQ(d.counters.injected_burst_drops, 3u);
  EXPECT_THAT(d.events, ElementsAre("Leg 1 Reorder entered at packet 3", "Leg 1 Reorder recovered at packet 5",
                                    "Leg 1 BurstLoss entered at packet 5", "Leg 1 BurstLoss recovered at packet 8"));
}

TEST(Faults, DuplicateOnLegBWithItsEvents) {
  LegDrive d;
  d.leg_index = 1;
  d.faults = {{0, 0, 10, FaultKind::BurstLoss, 0}, {1, 5, 6, FaultKind::Duplicate, 0}};
  std::vector<Datagram> five;
  for (std::uint64_t n = 0; n < 8; ++n) {
    // Keeps the output of packet 5 so its two copies can be compared by address below.
    auto out = d.step(n, make_packet(n));
    if (n == 5) five = std::move(out);
  }
  EXPECT_EQ(d.counters.injected_duplicates, 1u);
  EXPECT_EQ(d.counters.injected_drops, 0u);  // leg A's fault is not this leg's
  EXPECT_THAT(d.at[5], ElementsAre(5u, 5u));
  EXPECT_THAT(d.at[6], ElementsAre(6u));
  ASSERT_EQ(five.size(), 2u);
  EXPECT_NE(five[0].data(), five[1].data());  // independent copies
  EXPECT_THAT(d.events,
              ElementsAre("Leg 1 Duplicate entered at packet 5", "Leg 1 Duplicate recovered at packet 6"));
}

TEST(Faults, OffsetsRewriteTheHeaderOfTheCopyOnly) {
  struct Case {
    FaultKind kind;
    std::int32_t value;
    std::uint16_t sequence;
    std::uint32_t timestamp;
    std::uint16_t want_sequence;
    std::uint32_t want_timestamp;
  };
  // The offsets wrap: sequence 0 - 1 becomes 65535, and timestamp 4294963200 + 48000 passes 2^32
  // and wraps; the other bytes and the tag stay the same.
  const Case cases[] = {
      {FaultKind::SequenceOffset, -1, 0, 7, 65535, 7},
      {FaultKind::SequenceOffset, 32767, 65000, 7, static_cast<std::uint16_t>(65000 + 32767), 7},
      {FaultKind::TimestampOffset, 48000, 1, 4294963200u, 1, static_cast<std::uint32_t>(4294963200ull + 48000)},
      {FaultKind::TimestampOffset, -48000, 1, 100, 1, static_cast<std::uint32_t>(100 - 48000)},
  };
  for (const auto& c : cases) {
    FaultState state;
    LegCounters counters;
    Leg leg;
    const ScheduledFault fault{0, 0, 1, c.kind, c.value};
    const Datagram packet = make_packet(0, c.sequence, c.timestamp);
    const Datagram original = packet;
    auto out = faults::apply(state, 0, 48, leg, &fault, packet, counters);
    ASSERT_EQ(out.size(), 1u);
    // The input packet is unchanged; only the returned copy carries the new header.
    EXPECT_EQ(packet, original);
    const Datagram want = make_packet(0, c.want_sequence, c.want_timestamp);
    EXPECT_EQ(out[0], want) << static_cast<int>(c.kind) << " " << c.value;
    const bool sequence = c.kind == FaultKind::SequenceOffset;
    EXPECT_EQ(counters.injected_sequence_offsets, sequence ? 1u : 0u);
    EXPECT_EQ(counters.injected_timestamp_offsets, sequence ? 0u : 1u);
  }
}

TEST(Faults, RangeEndingAtThePacketCountHasNoRecovery) {
  LegDrive d;
  d.faults = {{0, 2, 6, FaultKind::SequenceOffset, 1}};
  d.run(6);
  // The range ends at packet 6, which is never stepped, so no recovery is logged; packets 2..5
  // each get an offset, 4 in all.
  EXPECT_THAT(d.events, ElementsAre("Leg 0 SequenceOffset entered at packet 2"));
  EXPECT_EQ(d.counters.injected_sequence_offsets, 4u);
}

TEST(Faults, ActiveFaultIsTheFirstOfTheLegInListOrder) {
  const std::vector<ScheduledFault> list = {{1, 0, 10, FaultKind::Delay, 3},
                                            {0, 5, 10, FaultKind::Reorder, 0},
                                            {0, 5, 8, FaultKind::Duplicate, 0}};
  // Packet 4 precedes both leg-0 ranges; at 6 both leg-0 faults match and the earlier entry wins;
  // 10 is past leg 1's exclusive end.
  EXPECT_EQ(faults::active_fault(list, 0, 4), nullptr);
  EXPECT_EQ(faults::active_fault(list, 0, 6), &list[1]);
  EXPECT_EQ(faults::active_fault(list, 1, 9), &list[0]);
  EXPECT_EQ(faults::active_fault(list, 1, 10), nullptr);
}

}  // namespace
}  // namespace tonvik
