#pragma once
// What the SAP owner threads take from the outside world, injectable so that
// timing, expiry and failure paths are tested in milliseconds.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/result.h"
#include "core/profile/interface_selection.h"
#include "core/sap/message_identity.h"
#include "core/sap/sap_io.h"
#include "core/sap/timing.h"

namespace tonvik::sap {

/// The stop request of one owner thread: a flag behind a mutex, with a
/// condition variable to wake the thread's waits.
struct StopSignal {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
};

struct Seams {
  /// Monotonic now.
  std::function<Instant()> now;
  /// An instant as Unix milliseconds (none when it cannot be told).
  std::function<std::optional<std::uint64_t>(Instant)> unix_ms;
  std::function<std::uint32_t()> random;
  /// Waits up to `d` with `lock` (of `signal.mutex`) held; returns early when
  /// the stop flag is set.
  std::function<void(std::unique_lock<std::mutex>& lock, StopSignal& signal, Duration d)> wait;
  /// Opens the SAP sockets of one selection.
  std::function<Result<std::unique_ptr<SapIo>>(const InterfaceSelection&)> open;
  /// Where message identities come from.
  IdentitySpace* identities = nullptr;

  /// The system's clocks, randomness, sockets and the process-wide identities.
  [[nodiscard]] static Seams system();
};

/// The change notifier: called by owner threads after a status change, with
/// none of the owner's locks held.
using Notifier = std::function<void()>;

}  // namespace tonvik::sap
