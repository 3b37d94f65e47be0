/*
 * Hands out SAP message identities from 1 to 65,535, each at most once per space, starting from a
 * point set by a seed drawn on first use.
 */
#include "core/sap/message_identity.h"

#include "core/sap/timing.h"

namespace tonvik::sap {

Result<std::uint16_t> IdentitySpace::take() {
  std::uint32_t value = counter_.load();
  do {
    if (value >= kIdentityCapacity) return Error{"SAP message identity capacity exhausted; restart the app"};
  } while (!counter_.compare_exchange_weak(value, value + 1));
  std::call_once(seeded_, [this] { seed_ = seed_source_() % kIdentityCapacity; });
  // A rotation of the reserved value: with seed 65534 and value 1, (1 + 65534) % 65535 + 1 gives
  // 1, so 0 never appears.
  return static_cast<std::uint16_t>((value + seed_) % kIdentityCapacity + 1);
}

IdentitySpace& process_identities() {
  static IdentitySpace space(random_u32);
  return space;
}

Result<std::uint16_t> take_message_identity() { return process_identities().take(); }

}  // namespace tonvik::sap
