#pragma once
// The held and delayed datagrams of one leg's fault stage.

#include <cstdint>
#include <vector>

namespace tonvik {

/// The bytes of one datagram as it will be submitted.
using Datagram = std::vector<std::uint8_t>;

/// A datagram held back until the packet with index `due` has been handled.
struct HeldDatagram {
  std::uint64_t due = 0;
  Datagram bytes;
};

/// Per leg and run, owned by the thread that sends the leg. Entries keep the
/// order in which they were queued.
struct FaultState {
  std::vector<HeldDatagram> queue;
};

}  // namespace tonvik
