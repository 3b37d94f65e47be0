// The managed test state: the common shape's counter and feed notification,
// the counter's end, poisoning, and shutdown with the feed closed.

#include "desktop/test_state.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <stdexcept>

#include "core/json/text_reader.h"
#include "core/profile/profile_json.h"
#include "desktop/commands.h"

namespace tonvik::shell {
namespace {

using namespace std::chrono_literals;

// Frames of a subscription made straight on the hub.
struct Frames {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<push::Frame> frames;
  push::Sink sink() {
    return [this](const push::Frame& f) {
      std::lock_guard l(mutex);
      frames.push_back(f);
      cv.notify_all();
      return true;
    };
  }
  std::optional<push::Frame> next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock l(mutex);
    if (!cv.wait_for(l, timeout, [&] { return !frames.empty(); })) return std::nullopt;
    auto f = std::move(frames.front());
    frames.pop_front();
    return f;
  }
};

const std::string kNull = "null";

TEST(BenchShape, EveryCompletedCommandRaisesTheGenerationAndWakesTheFeed) {
  Bench bench;
  Frames frames;
  const auto id = bench.feed().subscribe(frames.sink());
  ASSERT_TRUE(id);
  auto first = frames.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->generation, 0u);
  bench.feed().acknowledge(*id, first->sequence);

  // A refused operation counts as well, and its frame is never skipped.
  auto refused = bench.common([](BenchState&) -> Result<std::string> { return Error{"No"}; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No");
  auto second = frames.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->generation, 1u);
  EXPECT_EQ(second->data, first->data);

  // Read-only access neither counts nor wakes the feed.
  bench.feed().acknowledge(*id, second->sequence);
  EXPECT_EQ(*bench.read([](BenchState&) -> Result<std::string> { return kNull; }), "null");
  EXPECT_FALSE(frames.next(200ms));
  EXPECT_EQ(bench.generation(), 1u);
}

TEST(BenchShape, TheLastGenerationIsExhaustedAfterTheOperation) {
  Bench bench;
  bench.set_generation_for_test(UINT64_MAX - 1);
  EXPECT_EQ(*bench.common([](BenchState&) -> Result<std::string> { return kNull; }), "null");
  EXPECT_EQ(bench.generation(), UINT64_MAX);
  bool ran = false;
  auto r = bench.common([&](BenchState&) -> Result<std::string> {
    ran = true;
    return kNull;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Test generation exhausted");
  EXPECT_TRUE(ran);  // what the operation did stays done
  EXPECT_EQ(bench.generation(), UINT64_MAX);
  r = bench.common([](BenchState&) -> Result<std::string> { return Error{"refused"}; });
  EXPECT_EQ(r.error(), "Test generation exhausted");
}

TEST(BenchShapeDeathTest, AnExceptionInAnOperationPoisonsTheState) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The common shape answers; read-only access and shutdown take the fatal path.
  EXPECT_EXIT(
      {
        Bench bench;
        try {
          (void)bench.common([](BenchState&) -> Result<std::string> { throw std::runtime_error("broken"); });
        } catch (const std::runtime_error&) {
        }
        bool ran = false;
        auto r = bench.common([&](BenchState&) -> Result<std::string> {
          ran = true;
          return kNull;
        });
        fprintf(stderr, "%s %d %llu\n", r.error().c_str(), ran, static_cast<unsigned long long>(bench.generation()));
        (void)bench.read([](BenchState&) -> Result<std::string> { return kNull; });
      },
      ::testing::ExitedWithCode(101), "^Test owner unavailable 0 0\nTest owner lock poisoned\n$");
  // The closed feed's thread has ended unjoined when the fatal path exits: not a leak here.
  const char* tsan = getenv("TSAN_OPTIONS");
  const std::string saved = tsan ? tsan : "";
  setenv("TSAN_OPTIONS", (saved + ":report_thread_leaks=0").c_str(), 1);
  EXPECT_EXIT(
      {
        Bench bench;
        try {
          (void)bench.read([](BenchState&) -> Result<std::string> { throw std::runtime_error("broken"); });
        } catch (const std::runtime_error&) {
        }
        bench.shutdown();
      },
      ::testing::ExitedWithCode(101), "^Test owner lock poisoned\n$");
  if (tsan) {
    setenv("TSAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("TSAN_OPTIONS");
  }
}

json::Value short_profile() {
  Profile p = Profile::default_profile();
  p.duration_ms = 3000;
  p.legs[0].port = 47014;
  return json::to_value(p);
}

TEST(BenchShutdown, ClosesTheFeedStopsTheRunAndIsRepeatable) {
  Bench bench;
  Caller caller;
  Frames frames;
  caller.channels = [&](std::uint64_t, const std::string& text) {
    std::string error;
    auto v = json::parse(text, &error);
    push::Frame f;
    f.sequence = (*v)["sequence"];
    f.generation = (*v)["generation"];
    f.data = (*v)["data"];
    return frames.sink()(f);
  };
  ASSERT_EQ(*dispatch(bench, caller, "observe_state", {{"channel", {{"__channel__", 4}}}}), "1");
  ASSERT_TRUE(frames.next());
  auto started = dispatch(bench, caller, "start", {{"profile", short_profile()}});
  ASSERT_TRUE(started) << started.error();
  const std::uint64_t generation = bench.generation();

  bench.shutdown();
  {
    // Frames are handed over synchronously: whatever came before the close is here now.
    std::lock_guard l(frames.mutex);
    frames.frames.clear();
  }
  EXPECT_EQ(dispatch(bench, caller, "start", {{"profile", short_profile()}}).error(), "Test window closed");
  EXPECT_EQ(dispatch(bench, caller, "stop", json::Value::object()).error(), "Test window closed");
  EXPECT_EQ(dispatch(bench, caller, "describe_run_sdp", {{"leg", 0}}).error(), "Test window closed");
  EXPECT_EQ(dispatch(bench, caller, "observe_state", {{"channel", {{"__channel__", 5}}}}).error(),
            "Window observation closed");
  EXPECT_EQ(*dispatch(bench, caller, "unobserve_state", {{"subscription", 1}}), "null");
  EXPECT_EQ(*dispatch(bench, caller, "acknowledge_state", {{"subscription", 1}, {"sequence", 1}}), "null");
  EXPECT_EQ(bench.generation(), generation);
  // The stopped run's snapshot still answers.
  std::string error;
  auto snapshot = json::parse(*dispatch(bench, caller, "snapshot", json::Value::object()), &error);
  ASSERT_TRUE(snapshot) << error;
  EXPECT_EQ((*snapshot)["running"], false);
  EXPECT_EQ((*snapshot)["cancelled"], true);
  bench.shutdown();  // the window's destruction after its close request
  EXPECT_EQ(bench.generation(), generation);
  // No frame after the close.
  bench.feed().notify();
  bench.feed().acknowledge(1, 1);
  bench.feed().acknowledge(1, 2);
  EXPECT_FALSE(frames.next(200ms));
}

}  // namespace
}  // namespace tonvik::shell
