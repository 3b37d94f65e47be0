#pragma once
// An applied workload: one status per item, each media item's last run, and a
// scheduler thread that starts ready items by the workload's mode once "Run all"
// is asked for. Every operation happens under one state lock: a PTP replay runs
// there, a media run's threads are spawned and joined there.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/result.h"
#include "core/net/network_interface.h"
#include "core/sdp/description.h"
#include "core/workload/described_workload.h"
#include "core/workload/workload_snapshot.h"

namespace tonvik {

/// The interface inventory the session checks its items against when applied.
using InventorySource = std::function<Result<std::vector<Interface>>()>;

class WorkloadSession {
 public:
  /// Validates and checks the items against the inventory (read only when a
  /// PTP replay or a leg on a named interface needs it), then starts the
  /// scheduler, idle until "Run all". Media runs start without verification.
  [[nodiscard]] static Result<std::unique_ptr<WorkloadSession>> new_described(DescribedWorkload described);
  /// The same; media runs start with payload self-check and analysis.
  [[nodiscard]] static Result<std::unique_ptr<WorkloadSession>> new_described_verified(DescribedWorkload described);
  /// Either of the above with a given inventory source.
  [[nodiscard]] static Result<std::unique_ptr<WorkloadSession>> create(DescribedWorkload described, bool verification,
                                                                      const InventorySource& inventory);

  WorkloadSession(const WorkloadSession&) = delete;
  WorkloadSession& operator=(const WorkloadSession&) = delete;
  /// Ends the scheduler, whose last pass stops every item.
  ~WorkloadSession();

  /// Starts an item by hand from any status but "running". Messages: "Unknown
  /// item ID", "Item already running", "Item conflicts with an active stream
  /// identity/destination", and those of the replay, the description and the run.
  [[nodiscard]] Status start_item(std::string_view id);
  /// Stops the item's run; a ready or running item becomes "cancelled".
  [[nodiscard]] Status stop_item(std::string_view id);
  /// Ends scheduling and stops every item.
  void stop_all();
  /// Resets every item to "ready" and lets the scheduler start them; a manual
  /// workload becomes concurrent for good. Messages: validation, "Stop active
  /// items before Run all".
  [[nodiscard]] Status run_all();

  [[nodiscard]] WorkloadSnapshot snapshot();
  [[nodiscard]] WorkloadObservation observation();

  /// The configured description of a media item's leg, or with `actual_run`
  /// the description of its retained run. Messages: "Unknown workload item",
  /// "No actual media run retained for this workload item", "Select a
  /// configured media workload item", "Workload owner unavailable", and those
  /// of the description.
  [[nodiscard]] Result<SdpDescription> sdp(std::string_view id, std::uint64_t leg, bool actual_run);
  /// The description of the item's run while that run is sending; nothing otherwise.
  [[nodiscard]] std::optional<SdpDescription> running_sdp(std::string_view id, std::uint64_t leg);
  /// A copy of the applied descriptions.
  [[nodiscard]] DescribedWorkload described();

  struct State;  // shared with the scheduler thread

 private:
  explicit WorkloadSession(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread scheduler_;
};

}  // namespace tonvik
