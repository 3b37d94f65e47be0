/*
 * Maps each fault kind to its JSON spelling and display name through two tables indexed by the
 * enum's numeric value, and parses a spelling back by linear search. validate checks a scheduled
 * fault's leg, packet range and kind-specific value against a run length.
 */
#include "core/profile/scheduled_fault.h"

namespace tonvik {
namespace {

// Both tables follow the enum's order, so index i holds the strings of the kind whose value is i.
constexpr std::array<std::string_view, kFaultKindCount> kTexts = {
    "burst-loss", "interruption", "duplicate", "delay", "reorder", "sequence-offset", "timestamp-offset"};
constexpr std::array<std::string_view, kFaultKindCount> kNames = {
    "BurstLoss", "Interruption", "Duplicate", "Delay", "Reorder", "SequenceOffset", "TimestampOffset"};

}  // namespace

std::string_view fault_kind_text(FaultKind kind) { return kTexts[static_cast<std::size_t>(kind)]; }
std::string_view fault_kind_name(FaultKind kind) { return kNames[static_cast<std::size_t>(kind)]; }
const std::array<std::string_view, kFaultKindCount>& fault_kind_texts() { return kTexts; }

std::optional<FaultKind> fault_kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    if (kTexts[i] == text) return static_cast<FaultKind>(i);
  }
  return std::nullopt;
}

bool ScheduledFault::validate(std::uint64_t packet_count) const {
  if (leg > 1) return false;
  // Rejects empty ranges and ranges past the run: with packet_count 100, both start 10 end 10 and
  // start 90 end 101 fail.
  if (!(start_packet < end_packet && end_packet <= packet_count)) return false;
  switch (kind) {
    case FaultKind::Delay:
      return value >= 1 && value <= 100;
    case FaultKind::SequenceOffset:
      return value != 0 && value >= -32768 && value <= 32767;
    case FaultKind::TimestampOffset:
      return value != 0 && value >= -48000 && value <= 48000;
    case FaultKind::BurstLoss:
    case FaultKind::Interruption:
    case FaultKind::Duplicate:
    case FaultKind::Reorder:
      return value == 0;
  }
  return false;
}

}  // namespace tonvik
