#pragma once
// The options of a pooled run and the single gate in front of every pooled
// run: worker counts, the workload's shape, each item's identity and profile,
// and the summed reservations against fixed technical bounds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/result.h"
#include "core/json/writer.h"
#include "core/profile/profile.h"

namespace tonvik {

struct Workload;

struct PoolOptions {
  /// Every generated packet is decoded back and its PCM analysed.
  bool verify_output = false;
  /// Transmit workers, 1 to 4.
  std::size_t workers = 4;
  /// Check workers: 0 without verification, 1 to 4 with it.
  std::size_t analysis_workers = 0;

  /// The first failing check's message, or success. Changes and opens nothing.
  [[nodiscard]] Status validate(const Workload& workload) const;

  friend bool operator==(const PoolOptions&, const PoolOptions&) = default;
};

/// Keys in declaration order.
void write_json(json::Writer& w, const PoolOptions& o);

namespace pool {

inline constexpr const char* kWorkersMessage =
    "TX workers must be1..4; generation-only analysis_workers must be0; explicit verification requires1..4 "
    "analysis workers";
inline constexpr const char* kShapeMessage =
    "Pooled mode requires1..512 concurrent media profiles (technical resource bound)";
inline constexpr const char* kIdentityMessage = "Pooled IDs must be unique/bounded and concurrent starts must be0";
inline constexpr const char* kPtpMessage = "Pooled mode does not execute PTP replay";
inline constexpr const char* kPpsOverflow = "Pooled PPS overflow";
inline constexpr const char* kBandwidthOverflow = "Pooled bandwidth overflow";
inline constexpr const char* kQueueOverflow = "Pooled byte budget overflow";
inline constexpr const char* kConflictMessage = "Concurrent media identity or destination conflict";
inline constexpr const char* kOfferedLoadMessage =
    "Pooled configured offered-load reservation exceeds technical PPS/byte budget";
inline constexpr const char* kQueueBudgetMessage =
    "Pooled impairment/PCM queue logical payload reservation exceeds128MiB technical budget";

inline constexpr std::size_t kMaxItems = 512;
inline constexpr std::size_t kMaxIdBytes = 64;

/// The technical bounds of the summed reservations, and the largest value
/// the arithmetic may hold (the 64-bit maximum; smaller in tests).
struct ReservationBounds {
  std::uint64_t packets_per_second = 16'384'000;
  std::uint64_t bytes_per_second = 4'294'967'296;
  std::uint64_t queue_bytes = 134'217'728;
  std::uint64_t word_max = UINT64_MAX;
};

/// What one item reserves, from its profile.
struct ItemShape {
  std::uint64_t bytes_per_sample = 0;  // 2 for L16, 4 for AM824, 3 otherwise
  std::uint64_t legs = 0;              // enabled legs
  std::uint64_t frames = 0;
  std::uint64_t channels = 0;

  [[nodiscard]] static ItemShape of(const Profile& profile);
};

struct ReservationTotals {
  std::uint64_t packets_per_second = 0;
  std::uint64_t bytes_per_second = 0;
  std::uint64_t queue_bytes = 0;
};

/// Adds one item's three reservations to the running totals; an overflow of
/// any product or sum (beyond `bounds.word_max`) is that reservation's message.
[[nodiscard]] Status reserve_item(ReservationTotals& totals, const ItemShape& item, const ReservationBounds& bounds);

/// The two budget checks after the last item.
[[nodiscard]] Status check_totals(const ReservationTotals& totals, const ReservationBounds& bounds);

/// One workload item as the gate sees it.
struct ItemView {
  std::string_view id;
  std::uint32_t start_ms = 0;
  const Profile* media = nullptr;  // null for a PTP replay item
};

/// The whole gate over a workload's parts.
[[nodiscard]] Status validate_pool(const PoolOptions& options, std::string_view name, std::string_view mode,
                                   std::span<const ItemView> items, const ReservationBounds& bounds = {});

}  // namespace pool
}  // namespace tonvik
