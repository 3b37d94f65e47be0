#pragma once
// The fault stage: impairs one leg's datagrams packet by packet, after the
// packet was built and checked, so the generated signal stays fault-free.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/faults/fault_state.h"
#include "core/net/leg_counters.h"
#include "core/profile/profile.h"
#include "core/profile/scheduled_fault.h"

namespace tonvik::faults {

/// The active scheduled fault of leg `leg` (0 = A, 1 = B) at packet `n`: the
/// first in list order whose range holds n, or null.
[[nodiscard]] const ScheduledFault* active_fault(std::span<const ScheduledFault> faults, std::uint64_t leg,
                                                 std::uint64_t n);

/// Appends the fault events of leg `leg` for packet `n` to `events`: the
/// legacy window's "entered"/"recovered" transitions (tracked in
/// `window_open`, false at the start) and the start and end of each of the
/// leg's scheduled faults. Called before apply, for enabled legs only.
void append_events(std::uint64_t leg, std::uint64_t n, std::uint64_t frames, const Leg& leg_profile,
                   std::span<const ScheduledFault> faults, bool& window_open, std::vector<std::string>& events);

/// The datagrams to submit now on the leg for packet `n` (bytes of `packet`,
/// `frames` frames per packet), in order: the packet's own copies (none, one
/// or two) followed by held and delayed datagrams now due. `active` is the
/// leg's active fault or null. Every returned buffer is an independent copy;
/// counts what it did in `counters` and keeps the rest in `state`.
[[nodiscard]] std::vector<Datagram> apply(FaultState& state, std::uint64_t n, std::uint64_t frames,
                                          const Leg& leg, const ScheduledFault* active,
                                          std::span<const std::uint8_t> packet, LegCounters& counters);

/// End of the run: the datagrams still queued are never sent; they are
/// counted in discarded_pending and freed, and pending_packets becomes 0.
void discard_pending(FaultState& state, LegCounters& counters);

}  // namespace tonvik::faults
