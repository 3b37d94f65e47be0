#pragma once
// SAP message identities: process-wide, at most 65,535, never reused.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/base/result.h"

namespace tonvik::sap {

inline constexpr std::uint32_t kIdentityCapacity = 65535;

/// One identity space. The program uses the process-wide one; tests make
/// their own with a fixed seed.
class IdentitySpace {
 public:
  /// `seed_source` is called once, on first use; its value is taken modulo 65,535.
  explicit IdentitySpace(std::function<std::uint32_t()> seed_source) : seed_source_(std::move(seed_source)) {}

  /// A hash from 1 to 65,535, or "SAP message identity capacity exhausted;
  /// restart the app". Safe from any thread.
  [[nodiscard]] Result<std::uint16_t> take();

 private:
  std::atomic<std::uint32_t> counter_{0};
  std::once_flag seeded_;
  std::uint32_t seed_ = 0;
  std::function<std::uint32_t()> seed_source_;
};

/// The process-wide space shared by every SAP owner.
[[nodiscard]] IdentitySpace& process_identities();

/// Takes an identity from the process-wide space.
[[nodiscard]] Result<std::uint16_t> take_message_identity();

}  // namespace tonvik::sap
