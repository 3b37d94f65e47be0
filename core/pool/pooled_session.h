#pragma once
// A running pooled workload: every item one media stream, all started at one
// instant, shared out over one to four transmit workers ("test-tx-N") and,
// with verification, one to four check workers ("test-check-N").

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/result.h"
#include "core/pool/pool_options.h"
#include "core/pool/pool_report.h"
#include "core/pool/transmit_loop.h"

namespace tonvik {

struct Workload;

namespace pool {
struct SessionShared;

/// One pooled item: its identity and media profile.
struct ItemSpec {
  std::string id;
  Profile profile;
};

/// The items of a workload in order; PTP replay items have no profile.
struct WorkloadItems {
  std::string_view name;
  std::string_view mode;
  std::vector<ItemView> views;
};
[[nodiscard]] WorkloadItems workload_items(const Workload& workload);

/// Whether this kernel offers per-thread processor clocks and scheduler
/// statistics, which timing diagnostics need.
[[nodiscard]] bool timing_diagnostics_supported();
inline constexpr const char* kTimingRefusal = "Timing diagnostics require Linux thread clocks/proc observations";

/// Test seams, never set outside tests.
struct SessionTestHooks {
  BatchFunction batch = nullptr;          // replaces the batch sender
  bool fail_check_spawn = false;          // the first check worker cannot be started
  std::optional<std::size_t> fail_tx_spawn;  // this transmit worker cannot be started
  bool tx_worker_failure = false;         // every transmit loop breaks at once
};
void set_session_test_hooks(const SessionTestHooks& hooks);
}  // namespace pool

class PooledSession {
 public:
  /// Validates, binds the shared sockets, starts the workers and opens the
  /// start gate. Nothing stays open or running when it fails.
  [[nodiscard]] static Result<std::unique_ptr<PooledSession>> start(Workload workload, PoolOptions options);
  /// The same, with a timing recorder on every transmit worker.
  [[nodiscard]] static Result<std::unique_ptr<PooledSession>> start_with_timing_diagnostics(Workload workload,
                                                                                           PoolOptions options);

  PooledSession(const PooledSession&) = delete;
  PooledSession& operator=(const PooledSession&) = delete;
  /// Stops.
  ~PooledSession();

  /// Sets the stop flag; returns at once.
  void cancel_all();
  /// Cancels the first item with this identity; "Unknown pooled item ID".
  [[nodiscard]] Status cancel_item(std::string_view id);
  /// Sets the stop flag and joins every worker. Repeatable.
  void stop();
  /// Every worker thread has ended.
  [[nodiscard]] bool workers_settled() const;

  /// The item's summary, or nothing when the index is unknown or a lock is busy.
  [[nodiscard]] std::optional<PooledItemStatus> try_summary(std::size_t index) const;
  /// The item's full result under the same rule.
  [[nodiscard]] std::optional<PooledItemReport> try_detail(std::size_t index) const;
  /// Joins the workers and builds the final report.
  [[nodiscard]] PoolReport finish();

  [[nodiscard]] std::size_t item_count() const;
  [[nodiscard]] const PoolOptions& options() const { return options_; }

 private:
  PooledSession() = default;
  [[nodiscard]] static Result<std::unique_ptr<PooledSession>> start_session(Workload workload, PoolOptions options,
                                                                           bool timing);
  void join();

  std::shared_ptr<const Workload> workload_;
  std::vector<pool::ItemSpec> specs_;
  PoolOptions options_;
  pool::Clock::time_point t0_{};
  std::shared_ptr<pool::SessionShared> shared_;
  std::vector<std::thread> tx_;
  std::vector<std::thread> check_;
};

}  // namespace tonvik
