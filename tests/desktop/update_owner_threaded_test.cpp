/*
 * Tests the update Owner, which runs a check function while holding a busy flag, keeps the last
 * "update_available" answer, and emits "generator-update" events once spawn_startup_check has
 * given it an emitter. check_for_updates passes true to the check function and the start-up path
 * passes false. A check started while another runs answers pending without calling the function. A
 * failing check answers unavailable and frees the flag. A poisoned lock turns the status into an
 * error and every check into pending.
 */
#include "desktop/update_owner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/json/writer.h"

namespace tonvik::updates {
namespace {

// Fields are state, current version, latest version and download address, in the order that
// json::to_text writes them.
Status newer() {
  return {"update_available", "0.1.1-beta.20261126.update1", "0.2.0", "https://h/downloads/x"};
}
// A "current" answer carries no download address; the owner does not keep it as the stored status.
Status current() { return {"current", "0.1.1-beta.20261126.update1", "0.1.0", std::nullopt}; }

// Collects events emitted from other threads under a mutex and wakes waiters on each one; the
// emitter captures this, so an Events must outlive every owner that was given its emitter.
struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> seen;
  EventEmitter emitter() {
    return [this](std::string_view event, const std::string& payload) {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::string(event), payload);
      cv.notify_all();
    };
  }
  // Waits up to ten seconds for at least n events and returns false on timeout, so an ASSERT fails
  // instead of the test hanging.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
  }
};

TEST(UpdateOwner, ManualChecksStoreButEmitOnlyWithAHandle) {
  std::vector<bool> manual_flags;
  std::vector<Status> answers = {newer(), current()};
  // Each call records its manual flag and answers with the next queued Status, first newer() and
  // then current().
  Owner owner([&](bool manual) {
    manual_flags.push_back(manual);
    Status s = answers.front();
    answers.erase(answers.begin());
    return s;
  });
  // With no check done yet, the stored status serialises as the JSON literal null.
  EXPECT_EQ(*owner.update_status(), "null");
  EXPECT_EQ(*owner.check_for_updates(), json::to_text(newer()));
  EXPECT_EQ(*owner.update_status(), json::to_text(newer()));  // stored, though no handle sent an event
  EXPECT_EQ(*owner.check_for_updates(), json::to_text(current()));
  EXPECT_EQ(*owner.update_status(), "null");  // only "update_available" is answered
  // Both calls went through check_for_updates, so both received manual = true.
  EXPECT_EQ(manual_flags, (std::vector<bool>{true, true}));
}

// The check function signals `entered`, then blocks on `released`, which keeps the busy flag held
// while the second check runs.
TEST(UpdateOwner, ACheckWhileAnotherRunsIsPending) {
  std::promise<void> entered;
  std::promise<void> release;
  // A shared_future lets the check thread wait on the release while the test thread owns the
  // promise.
  auto released = release.get_future().share();
  Owner owner([&](bool) {
    entered.set_value();
    released.wait();
    return newer();
  });
  auto first = std::async(std::launch::async, [&] { return owner.check_for_updates(); });
  // Without this wait the second check could run before the first takes the flag and would not see
  // it busy.
  entered.get_future().wait();
  const auto pending = owner.check_for_updates();
  EXPECT_EQ(*pending, json::to_text(Status::pending()));
  EXPECT_EQ(*owner.update_status(), "null");  // pending is never stored
  // Releasing must come before first.get(); otherwise get() would wait on a check that is itself
  // waiting for the release.
  release.set_value();
  EXPECT_EQ(*first.get(), json::to_text(newer()));
  EXPECT_EQ(*owner.update_status(), json::to_text(newer()));
}

TEST(UpdateOwner, StartupCheckEmitsTheEventOnce) {
  Events events;
  std::atomic<int> calls{0};
  std::atomic<bool> last_manual{true};
  // spawn_startup_check takes the owner as a shared pointer, so the owner is created with
  // make_shared.
  auto owner = std::make_shared<Owner>([&](bool manual) {
    ++calls;
    last_manual = manual;
    return newer();
  });
  spawn_startup_check(owner, events.emitter());
  // The start-up check runs on another thread, so the test waits for its event rather than reading
  // `seen` at once.
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.seen[0].first, "generator-update");
  EXPECT_EQ(events.seen[0].second, json::to_text(newer()));
  EXPECT_FALSE(last_manual);
  // The flag is free again; a manual check with the handle stored emits too.
  EXPECT_EQ(*owner->check_for_updates(), json::to_text(newer()));
  // The emitter stored by the start-up check also announces this manual result, which makes a
  // second event.
  ASSERT_TRUE(events.wait_for(2));
  EXPECT_EQ(calls, 2);
}

TEST(UpdateOwner, CurrentIsNotAnnounced) {
  Events events;
  auto owner = std::make_shared<Owner>([](bool) { return current(); });
  std::promise<void> done;
  // The third argument starts the check body and returns whether it started; here it runs the body
  // on a detached thread and sets `done` afterwards, because a "current" answer emits no event
  // that could be waited for.
  spawn_startup_check(owner, events.emitter(), [&](std::function<void()> body) {
    std::thread([body, &done] {
      body();
      done.set_value();
    }).detach();
    return true;
  });
  done.get_future().wait();
  EXPECT_TRUE(events.seen.empty());
}

TEST(UpdateOwner, FailuresFinishAsUnavailableAndFreeTheFlag) {
  Events events;
  int calls = 0;
  auto owner = std::make_shared<Owner>([&](bool) -> Status {
    ++calls;
    throw std::runtime_error("client thread could not start");
  });
  // A start-up thread that cannot start finishes at once.
  spawn_startup_check(owner, events.emitter(), [](std::function<void()>) { return false; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(*owner->update_status(), "null");
  // A manual check whose task fails answers "unavailable" and frees the flag.
  EXPECT_EQ(*owner->check_for_updates(), json::to_text(Status::unavailable()));
  EXPECT_EQ(*owner->check_for_updates(), json::to_text(Status::unavailable()));
  EXPECT_EQ(calls, 2);
  // try_begin succeeding after two failed checks shows that each failure released the flag.
  EXPECT_TRUE(owner->try_begin());
}

// After poisoning, update_status yields the error text, try_begin refuses, and check_for_updates
// answers pending without running a check.
TEST(UpdateOwner, PoisonedLock) {
  Owner owner([](bool) { return newer(); });
  owner.poison_for_test();
  EXPECT_EQ(owner.update_status().error(), "Update information unavailable");
  EXPECT_FALSE(owner.try_begin());
  EXPECT_EQ(*owner.check_for_updates(), json::to_text(Status::pending()));
}

}  // namespace
}  // namespace tonvik::updates
