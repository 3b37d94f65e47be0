#pragma once
// The PTP replay workload item: a built-in synthetic Sync/Follow_Up sequence fed
// offline through the observer library, kept as six figures of evidence. It
// never touches the network; its interface is context only.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/json/writer.h"

namespace tonvik {

inline constexpr std::string_view kPtpReplayEvidenceText =
    "Synthetic normalized payloads into existing observer core. Interface is scenario context only. No capture, "
    "PTP transmission, host clock changes, offset measurement or lock.";

struct PtpReplayEvidence {
  std::string mode;  // always "isolated-offline-replay"
  std::uint8_t domain = 0;
  std::string scenario;
  std::uint64_t peer_count = 0;
  std::uint64_t matched_pairs = 0;
  std::uint64_t pending_pairs = 0;  // complete pairs keep their slot until the pairing window passes
  std::uint64_t observed_sequence_gaps = 0;
  std::uint64_t sync_interarrival_ns = 0;
  std::uint64_t wire_mapping_reason = 0;
  std::string evidence;

  friend bool operator==(const PtpReplayEvidence&, const PtpReplayEvidence&) = default;
};

/// Direct form: keys in declaration order; json::to_value gives the value tree.
void write_json(json::Writer& w, const PtpReplayEvidence& e);

/// The replay code of a scenario text: 0 "baseline", 1 "sync-gap",
/// 2 "follow-up-gap"; -1 for any other text.
[[nodiscard]] int ptp_replay_scenario_code(std::string_view scenario);

/// Runs the replay of one item to its end on the calling thread (it needs
/// about 256 KiB of stack). Messages: "Unknown PTP replay scenario",
/// "PTP observer replay failed".
[[nodiscard]] Result<PtpReplayEvidence> replay_ptp(std::uint8_t domain, std::string_view scenario);

}  // namespace tonvik
