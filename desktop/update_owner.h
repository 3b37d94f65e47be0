#pragma once
// The managed update state: the last finished check, the application handle
// that announces a newer release to the page, and the single-flight flag.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "desktop/updates/status.h"
#include "desktop/update_check.h"

namespace tonvik::updates {

/// Emits one application event with a JSON payload to the page; must not block.
using EventEmitter = std::function<void(std::string_view event, const std::string& payload_json)>;

/// Runs one check; `manual` selects the user agent's last word.
using Checker = std::function<Status(bool manual)>;

inline constexpr std::string_view kUpdateEvent = "generator-update";

class Owner final : public shell::UpdateCheck {
 public:
  /// `checker` is the real fetch unless a test supplies another.
  explicit Owner(Checker checker);
  Owner();

  /// True when it set the running flag; false when a check already runs or
  /// the lock was left poisoned.
  [[nodiscard]] bool try_begin();

  /// Clears the flag, stores the status and, for "update_available" with a
  /// stored handle, emits "generator-update" after unlocking.
  void finish(const Status& status);

  /// Stores the handle used for events (the start-up check does).
  void set_emitter(EventEmitter emitter);

  /// `update_status`: the stored status when it announces an update, else
  /// null; "Update information unavailable" for a poisoned lock.
  [[nodiscard]] Result<std::string> update_status() override;

  /// `check_for_updates`: "pending" while another check runs; otherwise runs
  /// one manual check on the calling thread and answers its status.
  [[nodiscard]] Result<std::string> check_for_updates() override;

  /// Runs the checker, turning any failure into "unavailable".
  [[nodiscard]] Status run_checker(bool manual);

  /// For tests: leaves the lock poisoned, as a failure while holding it would.
  void poison_for_test();

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<Status> status_;
  EventEmitter emitter_;
  bool running_ = false;
  Checker checker_;
};

/// Thread starter: runs the body on a new thread (never joined); false when
/// the thread cannot be started.
using ThreadStarter = std::function<bool(std::function<void()> body)>;

/// The default starter: a detached thread named "update-check".
[[nodiscard]] bool start_detached_thread(std::function<void()> body);

/// The start-up check after a plain launch: stores the handle, takes the
/// flag and runs one check on its own thread; a thread that cannot start
/// finishes at once with "unavailable".
void spawn_startup_check(const std::shared_ptr<Owner>& owner, EventEmitter emitter,
                         const ThreadStarter& start = start_detached_thread);

}  // namespace tonvik::updates
