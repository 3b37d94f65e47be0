#pragma once
// One scheduled impairment of one leg over a half-open range of packets.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tonvik {

enum class FaultKind : std::uint8_t {
  BurstLoss = 0,
  Interruption = 1,
  Duplicate = 2,
  Delay = 3,
  Reorder = 4,
  SequenceOffset = 5,
  TimestampOffset = 6,
};

inline constexpr std::size_t kFaultKindCount = 7;

/// JSON spelling: "burst-loss", "interruption", ...
[[nodiscard]] std::string_view fault_kind_text(FaultKind kind);
/// Variant name as run events show it: "BurstLoss", "Interruption", ...
[[nodiscard]] std::string_view fault_kind_name(FaultKind kind);
/// Exact (case-sensitive) match of the JSON spelling.
[[nodiscard]] std::optional<FaultKind> fault_kind_from_text(std::string_view text);
/// The seven JSON spellings in variant order.
[[nodiscard]] const std::array<std::string_view, kFaultKindCount>& fault_kind_texts();

struct ScheduledFault {
  std::uint64_t leg = 0;           // 0 = A, 1 = B
  std::uint64_t start_packet = 0;  // inclusive
  std::uint64_t end_packet = 0;    // exclusive
  FaultKind kind = FaultKind::BurstLoss;
  std::int32_t value = 0;

  /// True when the fault is acceptable for a run of packet_count packets.
  [[nodiscard]] bool validate(std::uint64_t packet_count) const;

  friend bool operator==(const ScheduledFault&, const ScheduledFault&) = default;
};

}  // namespace tonvik
