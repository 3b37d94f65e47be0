#pragma once
// The shell's side of pooled runs: the pooled-run slot of the managed test
// state, validation and start on behalf of the page, stop, cancel and
// selection, reaping a settled session into its final report, the status
// object of the state feed, and the pooled result file.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/json/value.h"
#include "core/pool/pool_options.h"
#include "core/pool/pool_report.h"
#include "core/pool/pooled_session.h"
#include "core/workload/workload.h"

namespace tonvik::shell {

struct BenchState;

/// The value of BenchState::pooled_run: absent until the first successful
/// start, replaced by the next one, never emptied.
struct PooledRun {
  /// The item whose detail the status shows.
  std::optional<std::size_t> selected;
  /// The last summary seen for each item, in workload order.
  std::vector<PooledItemStatus> items;
  /// Held from the start until the run is reaped or stopped by the shell.
  std::unique_ptr<PooledSession> session;
  /// Present once the session has been finished.
  std::optional<PoolReport> report;
  std::chrono::steady_clock::time_point started;
  PoolOptions options;
  /// Set by a stop of the whole pool.
  bool stopping = false;
  bool timing_diagnostics = false;
};

inline constexpr std::size_t kPoolInputBytes = 8'388'608;
inline constexpr const char* kPoolInputTooLarge = "Pooled workload input exceeds 8 MiB";
inline constexpr const char* kTimingNotSupported = "Timing diagnostics require Linux";
inline constexpr const char* kPoolSettling = "Stop or complete pool first";

/// The workload's compact JSON text is at most `limit` bytes.
[[nodiscard]] Status check_pool_input_size(const Workload& workload, std::size_t limit = kPoolInputBytes);

/// The gate, the 8 MiB bound on the workload's compact text, and a timing
/// request this kernel cannot serve. Touches no shared state.
[[nodiscard]] Status validate_pool_options(const Workload& workload, const PoolOptions& options, bool timing);

/// The validation summary answered by pool_validate.
[[nodiscard]] json::Value pool_validation_summary(const Workload& workload, const PoolOptions& options, bool timing);

/// Starts a pooled run in the slot of `state` (which is locked).
[[nodiscard]] Status start_pool(BenchState& state, Workload workload, const PoolOptions& options, bool timing);

/// Stops a held session (joining every worker) and finishes it into the report.
void stop_pool(std::optional<PooledRun>& slot);

/// Finishes a held session whose workers have all ended; otherwise nothing.
void reap_pool(std::optional<PooledRun>& slot);

/// A pooled run is still settling: a session is held and a worker still runs.
[[nodiscard]] bool pool_settling(const std::optional<PooledRun>& slot);

/// The state feed's "pool" object (null without a pooled run); reaps first.
/// Reads a live session only without waiting.
[[nodiscard]] json::Value pool_status_json(std::optional<PooledRun>& slot);

/// The pool's `active` flag as the status reports it.
[[nodiscard]] bool pool_active(const json::Value& status);

/// Cancels the whole pool (no id) or one item; nothing is joined.
[[nodiscard]] Status stop_pool_items(std::optional<PooledRun>& slot, const std::optional<std::string>& id);

/// Selects the first item with this id, or clears the selection.
[[nodiscard]] Status select_pool_item(std::optional<PooledRun>& slot, const std::optional<std::string>& id);

/// Writes "pool-result-{ns}.json" into the application data directory;
/// answers its path.
[[nodiscard]] Result<std::string> export_pool(std::optional<PooledRun>& slot);

}  // namespace tonvik::shell
