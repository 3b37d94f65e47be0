#pragma once
// The managed test state: every live test object the page can reach, behind
// one mutex, with the command counter and the window-closed flag.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/sdp/description.h"
#include "core/profile/profile.h"
#include "core/base/result.h"
#include "core/run/run.h"
#include "core/sap/sap_advertiser.h"
#include "core/sap/sap_set_advertiser.h"

namespace tonvik::shell {

struct BenchState {
  std::unique_ptr<Run> editor_run;
  std::optional<SdpSession> editor_session;
  std::optional<Profile> single_context;
  /// SAP owners; a stopped owner stays, so its final status stays visible.
  std::unique_ptr<SapAdvertiser> sap_owner;
  std::unique_ptr<SapSetAdvertiser> sap_set_owner;
  /// Handed to every SAP owner started; called from owner threads with no
  /// lock of theirs held (set it to the state feed's notification).
  sap::Notifier change_notifier;
  std::uint64_t generation = 0;
  bool window_closed = false;

  /// Creates or reconfigures the editor description; answers a copy of it.
  [[nodiscard]] Result<SdpSession> configure_description(const Profile& profile);
};

class Bench {
 public:
  Bench() = default;
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;
  ~Bench();

  /// The common shape of the commands that change the state: lock, closed
  /// check, the operation, then the counter. `op` answers JSON text or a message.
  [[nodiscard]] Result<std::string> common(const std::function<Result<std::string>(BenchState&)>& op);

  /// Read-only access: no closed check, no counter.
  [[nodiscard]] Result<std::string> read(const std::function<Result<std::string>(BenchState&)>& op);

  /// Stops everything; repeatable.
  void shutdown();

  /// For tests.
  [[nodiscard]] std::uint64_t generation();

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  BenchState state_;
};

}  // namespace tonvik::shell
