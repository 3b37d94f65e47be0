#pragma once
// The managed test state: every live test object the page can reach, behind
// one mutex, with the command counter and the window-closed flag, and the
// state-feed publisher that watches it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/json/value.h"
#include "core/profile/profile.h"
#include "core/run/run.h"
#include "core/sap/sap_advertiser.h"
#include "core/sap/sap_set_advertiser.h"
#include "core/sdp/description.h"
#include "core/workload/workload_session.h"
#include "desktop/pool_controller.h"
#include "desktop/state_feed.h"

namespace tonvik::shell {

struct BenchState {
  std::unique_ptr<Run> editor_run;
  std::optional<SdpSession> editor_session;
  std::optional<Profile> single_context;
  /// SAP owners; a stopped owner stays, so its final status stays visible.
  std::unique_ptr<SapAdvertiser> sap_owner;
  std::unique_ptr<SapSetAdvertiser> sap_set_owner;
  /// The applied workload; replaced by workload_configure, never removed.
  std::unique_ptr<WorkloadSession> workload;
  std::optional<PooledRun> pooled_run;
  std::uint64_t generation = 0;
  bool window_closed = false;

  /// Creates or reconfigures the editor description; answers a copy of it.
  [[nodiscard]] Result<SdpSession> configure_description(const Profile& profile);

  /// The per-leg discovery status (state feed "discovery", SAP answers).
  [[nodiscard]] json::Value discovery_status();
  /// The set discovery status (state feed "discovery_set", SAP answers).
  [[nodiscard]] json::Value discovery_set_status();

  /// Stops every owner, in shutdown order; every stop is repeatable.
  void stop_all();
};

/// The state behind its mutex, shared with the publisher thread. `poisoned`
/// is set when an exception leaves an operation that held the lock.
struct BenchShared {
  std::mutex mutex;
  bool poisoned = false;
  BenchState state;
};

class Bench {
 public:
  /// The initial state, and the state-feed publisher started over it.
  Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;
  /// Shuts down, then closes the feed and joins its thread.
  ~Bench();

  using Operation = std::function<Result<std::string>(BenchState&)>;

  /// The common shape of the commands that change the state: lock, poisoned
  /// and closed checks, the operation, then the counter and the feed
  /// notification. `op` answers JSON text or a message; an exception leaving
  /// it poisons the state and propagates.
  [[nodiscard]] Result<std::string> common(const Operation& op);

  /// Read-only access: no closed check, no counter, no notification; a
  /// poisoned state is fatal.
  [[nodiscard]] Result<std::string> read(const Operation& op);

  /// Closes the feed, then stops everything in order; repeatable.
  void shutdown();

  /// The state feed's hub (the three state-feed commands, change notifiers).
  [[nodiscard]] push::Observation& feed() { return publisher_->hub(); }

  [[nodiscard]] std::uint64_t generation();
  /// Test seam: the counter continues from here.
  void set_generation_for_test(std::uint64_t generation);

 private:
  std::shared_ptr<BenchShared> shared_;
  std::unique_ptr<push::Publisher> publisher_;
};

}  // namespace tonvik::shell
