/*
 * Applies one leg's faults to each built packet. active_fault finds the scheduled fault covering
 * the packet, append_events reports transitions, and apply turns the packet into the datagrams to
 * send, holding delayed or reordered copies in the caller's FaultState until their due index.
 * Media time treats 48 frames as one millisecond.
 */
#include "core/faults/faults.h"

namespace tonvik::faults {
namespace {

// With 6 frames per packet, packet 1000 lies at 6000 / 48 = 125 ms.
std::uint64_t media_ms(std::uint64_t n, std::uint64_t frames) { return n * frames / 48; }

bool window_open_at(const Leg& leg, std::uint64_t m) { return leg.fault_start_ms <= m && m < leg.fault_end_ms; }

// Counts from one: every 3 hits n = 2, 5, 8, the third, sixth and ninth packets; 0 turns the rule
// off.
bool every_nth(std::uint32_t every, bool window, std::uint64_t n) { return every != 0 && window && (n + 1) % every == 0; }

// Adds the signed offset modulo 2^(8·width): a 2-byte 0xFFFF plus 1 becomes 0x0000, and 0x0000
// plus -1 becomes 0xFFFF.
void add_to_big_endian(std::uint8_t* field, std::size_t width, std::int64_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | field[i];
  // Two's-complement wrap, then keep the field's width.
  value += static_cast<std::uint64_t>(offset);
  for (std::size_t i = width; i-- > 0;) {
    field[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace

const ScheduledFault* active_fault(std::span<const ScheduledFault> faults, std::uint64_t leg, std::uint64_t n) {
  for (const ScheduledFault& fault : faults) {
    if (fault.leg == leg && fault.start_packet <= n && n < fault.end_packet) return &fault;
  }
  return nullptr;
}

void append_events(std::uint64_t leg, std::uint64_t n, std::uint64_t frames, const Leg& leg_profile,
                   std::span<const ScheduledFault> faults, bool& window_open, std::vector<std::string>& events) {
  const std::uint64_t m = media_ms(n, frames);
  const bool w = window_open_at(leg_profile, m);
  if (w != window_open) {
    events.push_back("Leg " + std::to_string(leg) + " fault window " + (w ? "entered" : "recovered") + " at media " +
                     std::to_string(m) + "ms");
    window_open = w;
  }
  for (const ScheduledFault& fault : faults) {
    if (fault.leg != leg) continue;
    // A fault ends at end_packet, the first packet outside its range, so "recovered" is reported
    // there.
    const char* change = n == fault.start_packet ? "entered" : n == fault.end_packet ? "recovered" : nullptr;
    if (change == nullptr) continue;
    events.push_back("Leg " + std::to_string(leg) + " " + std::string(fault_kind_name(fault.kind)) + " " + change +
                     " at packet " + std::to_string(n));
  }
}

std::vector<Datagram> apply(FaultState& state, std::uint64_t n, std::uint64_t frames, const Leg& leg,
                            const ScheduledFault* active, std::span<const std::uint8_t> packet,
                            LegCounters& counters) {
  std::vector<Datagram> out;
  Datagram copy(packet.begin(), packet.end());

  const bool window = window_open_at(leg, media_ms(n, frames));
  const bool legacy_drop = every_nth(leg.drop_every, window, n);
  bool duplicate = false;
  bool emit = true;  // false once the packet itself is dropped or queued

  if (active != nullptr) {
    switch (active->kind) {
      case FaultKind::BurstLoss:
      case FaultKind::Interruption:
        ++counters.injected_burst_drops;
        ++counters.injected_drops;
        emit = false;
        break;
      case FaultKind::Duplicate:
        duplicate = true;
        break;
      case FaultKind::Delay: {
        const auto v = static_cast<std::uint64_t>(active->value);
        // Rounds the delay in milliseconds up to whole packets: 3 ms at 6 frames per packet gives
        // (144 + 5) / 6 = 24 packets.
        state.queue.push_back({n + (v * 48 + frames - 1) / frames, std::move(copy)});
        ++counters.injected_delayed;
        emit = false;
        break;
      }
      case FaultKind::Reorder:
        ++counters.injected_reordered;
        // Holds each packet at an even offset for one index, so it follows the next packet's own
        // copy: with range 10 to 14 the order is 11, 10, 13, 12. A final packet with no successor
        // in range is sent as usual.
        if ((n - active->start_packet) % 2 == 0 && n + 1 < active->end_packet) {
          state.queue.push_back({n + 1, std::move(copy)});
          emit = false;
        }
        break;
      case FaultKind::SequenceOffset:
        // Changes the 16-bit field at bytes 2 and 3; packets too short for the field pass
        // unchanged but are still counted.
        if (copy.size() >= 4) add_to_big_endian(copy.data() + 2, 2, active->value);
        ++counters.injected_sequence_offsets;
        break;
      case FaultKind::TimestampOffset:
        if (copy.size() >= 8) add_to_big_endian(copy.data() + 4, 4, active->value);
        ++counters.injected_timestamp_offsets;
        break;
    }
  }

  // Tested only while emit is true, so a packet already dropped or queued by a scheduled fault is
  // not counted twice.
  if (emit && legacy_drop) {
    ++counters.injected_drops;
    emit = false;
  }
  if (emit) {
    if (duplicate || every_nth(leg.duplicate_every, window, n)) {
      ++counters.injected_duplicates;
      out.push_back(copy);
    }
    out.push_back(std::move(copy));
  }

  // Release what is due, keeping the rest in queue order.
  const bool interrupted = active != nullptr && active->kind == FaultKind::Interruption;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < state.queue.size(); ++i) {
    HeldDatagram& entry = state.queue[i];
    if (entry.due > n) {
      // Compacts in place so held entries keep their queue order; a 0 ms delay is queued with due
      // n and leaves again in this same call.
      if (kept != i) state.queue[kept] = std::move(entry);
      ++kept;
    } else if (interrupted) {
      ++counters.injected_drops;
      ++counters.injected_burst_drops;
    } else {
      out.push_back(std::move(entry.bytes));
    }
  }
  state.queue.resize(kept);
  counters.pending_packets = state.queue.size();
  return out;
}

void discard_pending(FaultState& state, LegCounters& counters) {
  counters.discarded_pending += state.queue.size();
  counters.pending_packets = 0;
  // Swapping with an empty vector releases the queue's storage, not only its entries.
  std::vector<HeldDatagram>().swap(state.queue);
}

}  // namespace tonvik::faults
