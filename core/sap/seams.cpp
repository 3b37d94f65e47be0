/*
 * Builds the production `Seams`: the steady clock, wall-clock conversion, kernel randomness,
 * condition-variable waits and real socket opening.
 */
#include "core/sap/seams.h"

#include "core/sap/sap_transport.h"

namespace tonvik::sap {

Seams Seams::system() {
  Seams s;
  s.now = [] { return Instant::clock::now(); };
  s.unix_ms = [](Instant at) { return wall_clock_ms(at); };
  s.random = random_u32;
  s.wait = [](std::unique_lock<std::mutex>& lock, StopSignal& signal, Duration d) {
    // The predicate form ignores spurious wakeups and returns at once if stop is already set. The
    // lock is held again on return.
    signal.wake.wait_for(lock, d, [&] { return signal.stop; });
  };
  s.open = [](const InterfaceSelection& selection) -> Result<std::unique_ptr<SapIo>> {
    auto transport = platform::open_sap_transport(selection);
    if (!transport) return Error{transport.error()};
    // The transport is converted to the base `SapIo` pointer, so test seams can return a different
    // implementation.
    return std::unique_ptr<SapIo>(std::make_unique<SapTransport>(std::move(*transport)));
  };
  s.identities = &process_identities();
  return s;
}

}  // namespace tonvik::sap
