#pragma once
// What happened to one leg's datagrams during a run.

#include <cstdint>
#include <optional>
#include <string>

#include "core/net/send_error_record.h"

namespace tonvik {

struct LegCounters {
  /// Datagrams accepted whole.
  std::uint64_t submitted = 0;
  std::uint64_t injected_drops = 0;
  std::uint64_t injected_duplicates = 0;
  /// Failed submissions: errors and short acceptances.
  std::uint64_t send_errors = 0;
  /// The run's first failure; never changes once set.
  std::optional<SendErrorRecord> first_send_error;
  /// The latest failure, rewritten in place.
  std::optional<SendErrorRecord> last_send_error;
  // Binding of the leg's socket, filled by its owner at the start.
  std::optional<std::uint16_t> source_port;
  std::optional<std::uint32_t> bound_interface_index;
  std::optional<std::string> bound_interface_id;
  std::optional<std::string> bound_local_ip;
  std::uint64_t injected_burst_drops = 0;
  std::uint64_t injected_delayed = 0;
  std::uint64_t injected_reordered = 0;
  std::uint64_t injected_sequence_offsets = 0;
  std::uint64_t injected_timestamp_offsets = 0;
  /// Entries left in the leg's fault queue after the latest packet.
  std::uint64_t pending_packets = 0;
  /// Queued entries thrown away at the end of the run.
  std::uint64_t discarded_pending = 0;

  friend bool operator==(const LegCounters&, const LegCounters&) = default;
};

}  // namespace tonvik
