#pragma once
// What a workload reports of one item.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/run/run.h"
#include "core/workload/ptp_replay.h"

namespace tonvik {

struct WorkItemStatus {
  std::string id;
  std::string status = "ready";  // "ready", "running", "completed", "cancelled" or "failed"
  std::uint32_t scheduled_start_ms = 0;
  /// Whole milliseconds from the session's start (or last "Run all") to the item's last start.
  std::optional<std::uint64_t> actual_start_ms;
  /// Only for starts made by a scheduled "Run all".
  std::optional<std::uint64_t> schedule_lateness_ms;
  std::optional<Snapshot> media;
  /// Filled in each workload snapshot; absent in the stored status.
  std::optional<json::Value> recipe_duration_evidence;
  std::optional<PtpReplayEvidence> ptp;
  /// The message of the scheduler's failed start.
  std::optional<std::string> error;
};

/// Direct form: keys in declaration order, absent values null.
void write_json(json::Writer& w, const WorkItemStatus& s);

}  // namespace tonvik
