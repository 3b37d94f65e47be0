#pragma once
// Everything the operator sees of an applied workload: the workload, one status
// per item, totals with planned and achieved rates, and what they prove.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.h"
#include "core/workload/work_item_status.h"
#include "core/workload/workload.h"

namespace tonvik {

inline constexpr std::string_view kWorkloadEvidenceVerified =
    "Explicit TX self-check; rates averaged over workload wall time; local submit not receiver proof. PTP is "
    "offline observer replay.";
inline constexpr std::string_view kWorkloadEvidenceGenerationOnly =
    "Generation-only media; no output verification/DSP requested; rates averaged over workload wall time; local "
    "submit not receiver proof. PTP is offline observer replay.";

struct WorkloadTotals {
  std::uint64_t configured_media_streams = 0;
  std::uint64_t intended_channels = 0;
  std::uint64_t channels_with_generated_pcm = 0;
  double intended_packets_per_second = 0.0;
  double intended_payload_bits_per_second = 0.0;
  std::uint64_t submitted_packets = 0;
  std::uint64_t send_errors = 0;
  std::uint64_t generated_packets = 0;
  double actual_submitted_pps = 0.0;
  double actual_payload_bits_per_second = 0.0;
  std::uint64_t actual_generated_channel_samples = 0;
  std::uint64_t sender_deadline_misses = 0;
  std::vector<std::string> warnings;
};

struct WorkloadSnapshot {
  bool verification_enabled = false;
  Workload workload;
  std::uint64_t elapsed_ms = 0;
  std::vector<WorkItemStatus> items;
  WorkloadTotals totals;
  std::string evidence;
};

struct WorkloadObservation {
  WorkloadSnapshot snapshot;
  /// An item is running, ready while "Run all" is set, or holds a run that is
  /// sending or whose requested verification has not settled.
  bool active = false;
};

/// Builds a snapshot from refreshed statuses (one per item, in item order):
/// totals, the duration evidence of every media item that holds a run
/// snapshot, and the evidence text.
[[nodiscard]] WorkloadSnapshot make_workload_snapshot(bool verification, const Workload& workload,
                                                      std::uint64_t elapsed_ms, std::vector<WorkItemStatus> statuses);

/// The totals of a workload over its statuses.
[[nodiscard]] WorkloadTotals workload_totals(const Workload& workload, const std::vector<WorkItemStatus>& statuses,
                                             std::uint64_t elapsed_ms);

/// Whether a run snapshot still counts as live: sending, or verified with its
/// analysis neither finished nor failed.
[[nodiscard]] bool run_unsettled(const Snapshot& s);

/// The observation's `active` over refreshed statuses.
[[nodiscard]] bool workload_active(const std::vector<WorkItemStatus>& statuses, bool run_all);

/// Direct forms (compact or indented through json::to_text, value tree through
/// json::to_value): records in declaration order, rates as shortest round-trip numbers.
void write_json(json::Writer& w, const WorkloadTotals& t);
void write_json(json::Writer& w, const WorkloadSnapshot& s);

}  // namespace tonvik
