/*
 * Lets only one update check run at a time. try_begin takes the running flag under the mutex, and
 * the check itself runs outside the lock. finish then stores the status, clears the flag and, for
 * an available update, emits the event. check_for_updates runs a manual check on the caller's
 * thread, while spawn_startup_check hands an automatic one to a thread starter. Once poisoned_ is
 * set, try_begin refuses, finish and set_emitter do nothing, and update_status answers an error.
 */
#include "desktop/update_owner.h"

#include <pthread.h>

#include <thread>
#include <utility>

#include "core/json/writer.h"
#include "desktop/updates/check.h"

namespace tonvik::updates {

Owner::Owner(Checker checker) : checker_(std::move(checker)) {}

Owner::Owner() : Owner([](bool manual) { return check(manual); }) {}

bool Owner::try_begin() {
  std::lock_guard lock(mutex_);
  if (poisoned_ || running_) return false;
  running_ = true;
  return true;
}

void Owner::finish(const Status& status) {
  // The emitter is copied under the lock and called after it is released, so an emitter that calls
  // back into this owner does not meet a held, non-recursive mutex.
  EventEmitter emitter;
  {
    std::lock_guard lock(mutex_);
    if (poisoned_) return;
    try {
      status_ = status;
      emitter = emitter_;
    } catch (...) {
      poisoned_ = true;
      return;
    }
    running_ = false;
  }
  if (status.state == "update_available" && emitter) {
    try {
      emitter(kUpdateEvent, json::to_text(status));
    } catch (...) {
      // an emit failure is ignored
    }
  }
}

void Owner::set_emitter(EventEmitter emitter) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  emitter_ = std::move(emitter);
}

Result<std::string> Owner::update_status() {
  std::optional<Status> stored;
  {
    std::lock_guard lock(mutex_);
    if (poisoned_) return Error{"Update information unavailable"};
    stored = status_;
  }
  if (!stored || stored->state != "update_available") return std::string("null");
  return json::to_text(*stored);
}

Status Owner::run_checker(bool manual) {
  try {
    return checker_(manual);
  } catch (...) {
    return Status::unavailable();
  }
}

Result<std::string> Owner::check_for_updates() {
  if (!try_begin()) return json::to_text(Status::pending());
  // From here on the flag is ours: every path finishes, or every later
  // check would answer "pending" for good.
  const Status result = run_checker(true);
  finish(result);
  return json::to_text(result);
}

void Owner::poison_for_test() {
  std::lock_guard lock(mutex_);
  poisoned_ = true;
}

bool start_detached_thread(std::function<void()> body) {
  try {
    std::thread t([body = std::move(body)] {
      pthread_setname_np(pthread_self(), "update-check");
      body();
    });
    t.detach();
    return true;
  } catch (...) {
    return false;
  }
}

void spawn_startup_check(const std::shared_ptr<Owner>& owner, EventEmitter emitter, const ThreadStarter& start) {
  owner->set_emitter(std::move(emitter));
  if (!owner->try_begin()) return;
  bool started = false;
  try {
    // The body captures the shared_ptr, so the owner lives as long as a detached thread that is
    // still checking.
    started = start([owner] { owner->finish(owner->run_checker(false)); });
  } catch (...) {
    started = false;
  }
  // Without this finish, the flag taken above would stay set and every later manual check would
  // answer pending.
  if (!started) owner->finish(Status::unavailable());
}

}  // namespace tonvik::updates
