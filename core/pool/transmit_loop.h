#pragma once
// The pooled transmit loop: one transmit worker paces all of its streams from
// the common start instant, builds, checks and impairs their packets, and
// submits the datagrams of each shared socket in batches.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/base/ipv4.h"
#include "core/faults/fault_state.h"
#include "core/net/transport.h"
#include "core/pool/pool_accounting.h"
#include "core/pool/shared_item.h"
#include "core/profile/profile.h"
#include "core/run/run.h"
#include "core/signal/signal_plan.h"
#include "native/udp_batch/udp_batch.h"

namespace tonvik::pool {

using Clock = std::chrono::steady_clock;

/// The batch sender's signature; tests substitute their own.
using BatchFunction = std::int32_t (*)(std::int32_t fd, tonvik_udp_message* messages, std::size_t count,
                                       std::int32_t* error);

/// A datagram waiting in a socket group.
struct Prepared {
  Datagram bytes;
  std::uint32_t stream = 0;  // index in the worker's stream list
  std::uint8_t leg = 0;      // 0 = A, 1 = B
  std::uint8_t offers = 0;   // 1 once it has been offered and refused
  std::uint16_t port = 0;
  Ipv4 destination{};
  std::uint64_t packet = 0;
};

/// One socket of a transmit worker, shared by every leg with the same key.
struct SocketGroup {
  Transport transport;
  std::vector<Prepared> pending;
};

/// The transmit state of one item, owned by its transmit worker.
struct Stream {
  std::size_t item = 0;  // index in the session's item list
  Profile profile;
  SignalPlan plan;
  Snapshot working;
  std::array<std::optional<std::size_t>, 2> group;  // per leg; absent when disabled
  std::array<Ipv4, 2> destination{};
  std::array<FaultState, 2> fault_state;
  std::array<bool, 2> fault_window{false, false};
  Clock::duration period{};
  Clock::time_point deadline{};
  std::uint64_t intended = 0;
  std::uint64_t next_packet = 0;
  std::uint32_t stimulus_ms = 0;
  PoolAccounting accounting;
  bool verified = false;
  bool finished = false;
  bool recipe_event_issued = false;
  bool end_unpublished = false;  // ended this pass; published once its discards are counted
};

/// A stream at its start: packet count, period and signal plan from the
/// profile, the initial snapshot as given.
[[nodiscard]] Stream make_stream(std::size_t item, const Profile& profile, bool verified, Snapshot initial);

class TimingRecorder;

struct LoopContext {
  Clock::time_point t0{};
  std::vector<Stream>* streams = nullptr;
  std::vector<SocketGroup>* groups = nullptr;
  std::span<const std::unique_ptr<SharedItem>> items;
  const std::atomic<bool>* stop = nullptr;
  BatchFunction batch = tonvik_udp_batch;
  TimingRecorder* timing = nullptr;  // absent unless diagnostics were asked for
};

/// Runs until every stream has finished and no datagram is pending, then
/// publishes every stream a last time and closes the groups' sockets.
void run_transmit_loop(const LoopContext& context);

}  // namespace tonvik::pool
