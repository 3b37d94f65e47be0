#pragma once
// What a pooled session reports: a compact summary per item while it runs,
// an item's full result, and the final report of the whole run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.h"
#include "core/pool/pool_accounting.h"
#include "core/pool/pool_options.h"
#include "core/pool/timing_recorder.h"
#include "core/profile/profile.h"
#include "core/run/run.h"

namespace tonvik {

struct Workload;

struct PooledItemStatus {
  std::string id;
  bool running = false;
  bool cancelled = false;
  std::uint64_t generated_packets = 0;
  std::uint64_t intended_packets = 0;
  std::uint64_t deadline_misses = 0;
  std::uint64_t analysis_dropped_packets = 0;
  std::uint64_t submitted_packets = 0;
  std::uint64_t send_errors = 0;
  std::uint64_t packet_validation_errors = 0;
  std::optional<std::string> analysis_error;
  bool analysis_finished = false;
  std::optional<std::string> error;
  PoolAccounting pooled;
  /// Set by the shell when it shows an older copy.
  bool stale = false;

  /// The summary of an item from its published parts.
  [[nodiscard]] static PooledItemStatus from(const std::string& id, const Snapshot& state,
                                             const PoolAccounting& accounting, const dsp::AnalysisStatus& analysis,
                                             bool verified);
  /// The summary shown before an item was first read: zeros, stale.
  [[nodiscard]] static PooledItemStatus initial(const std::string& id);
};

struct PooledItemReport {
  std::string id;
  Profile profile;
  Snapshot result;  // with the item's analysis status and its analysis lag
  PoolAccounting pooled;
};

struct PoolReport {
  std::uint64_t actual_tx_workers = 0;
  std::uint64_t actual_analysis_workers = 0;
  std::optional<std::vector<pool::TimingReport>> timing_diagnostics;
  std::shared_ptr<const Workload> workload;
  PoolOptions options;
  std::uint64_t elapsed_ms = 0;
  std::vector<PooledItemReport> items;
  std::vector<std::string> worker_errors;
  std::string evidence;
};

inline constexpr const char* kPoolEvidenceVerified =
    "Explicit verification enabled; generated TX self-check and local UDP acceptance only, no receiver/wire/PTP "
    "qualification. Unsubmitted suffix discards are not remote loss.";
inline constexpr const char* kPoolEvidenceGenerationOnly =
    "Generation-only; output verification/DSP analysis not requested. Local UDP acceptance only, no "
    "receiver/wire/PTP qualification. Unsubmitted suffix discards are not remote loss.";

/// Direct forms, keys in declaration order. As value trees (json::to_value)
/// every object's keys come out in ascending byte order.
void write_json(json::Writer& w, const PooledItemStatus& s);
void write_json(json::Writer& w, const PooledItemReport& r);
void write_json(json::Writer& w, const PoolReport& r);

}  // namespace tonvik
