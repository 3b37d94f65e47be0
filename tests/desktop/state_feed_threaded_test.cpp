// The state feed's hub and publisher thread over a scripted gather: one frame
// in flight at a time, acknowledgements, skipped duplicates, the refresh while
// active, subscriptions, failed sends and close.

#include "desktop/state_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tonvik::shell::push {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the scripted gather answers, and the frames the sinks received.
struct Script {
  // Guards generation, data, active and frames, so a sink appending a frame on the publisher
  // thread and a test calling set or next never race; gathers and sink_answer are atomics and are
  // also read without it.
  std::mutex mutex;
  // Notified by every sink call, so next() can wait for a frame instead of polling.
  std::condition_variable changed;
  std::uint64_t generation = 0;
  json::Value data = json::Value::object();
  bool active = false;
  // Incremented before the lock on each gather; the duplicate test polls it to learn that the
  // publisher has gathered again after a notify.
  std::atomic<int> gathers{0};
  std::deque<Frame> frames;
  // The value every sink returns at the time of its call; false makes each send report failure to
  // the hub.
  std::atomic<bool> sink_answer{true};

  Gathered gather() {
    ++gathers;
    std::lock_guard l(mutex);
    return Gathered{generation, data, active};
  }

  // Replaces the whole scripted state under the lock, so a concurrent gather sees either the old
  // triple or the new one, never a mix.
  void set(std::uint64_t g, json::Value d, bool a) {
    std::lock_guard l(mutex);
    generation = g;
    data = std::move(d);
    active = a;
  }

  // Each frame is copied and stamped with "_sink" = tag before queuing, so tests can tell which
  // subscription's sink received it; the lambda holds this, so the Script must outlive every use
  // of the sink.
  Sink sink(std::uint64_t tag = 0) {
    return [this, tag](const Frame& f) {
      std::lock_guard l(mutex);
      Frame copy = f;
      copy.data["_sink"] = tag;
      frames.push_back(std::move(copy));
      changed.notify_all();
      return sink_answer.load();
    };
  }

  // Frames come out in arrival order; nullopt means nothing arrived within the timeout, which the
  // drain loop below uses as its end.
  std::optional<Frame> next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock l(mutex);
    if (!changed.wait_for(l, timeout, [&] { return !frames.empty(); })) return std::nullopt;
    Frame f = std::move(frames.front());
    frames.pop_front();
    return f;
  }

  // Frames received but not yet taken by next(); tests assert 0 after a sleep to show the hub sent
  // nothing.
  std::size_t pending() {
    std::lock_guard l(mutex);
    return frames.size();
  }
};

// Each test gets one publisher thread running publish_loop over the script; TearDown closes before
// joining, so close() must make publish_loop return or the join blocks forever.
struct FeedFixture : ::testing::Test {
  Script script;
  std::shared_ptr<Observation> hub = std::make_shared<Observation>();
  std::thread publisher;

  void SetUp() override {
    publisher = std::thread([this] { hub->publish_loop([this] { return script.gather(); }); });
  }
  void TearDown() override {
    hub->close();
    publisher.join();
  }
};

// Subscription ids and sequences both start at 1, and the first frame carries the script's initial
// generation 0.
TEST_F(FeedFixture, OneFrameInFlightUntilTheRightAcknowledgement) {
  const auto id = hub->subscribe(script.sink());
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1u);
  auto first = script.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->subscription, 1u);
  EXPECT_EQ(first->sequence, 1u);
  EXPECT_EQ(first->generation, 0u);

  // Changes while the frame is in flight are folded into the next frame.
  script.set(1, {{"x", 1}}, false);
  // Both notifies arrive while frame 1 is still unacknowledged.
  hub->notify();
  script.set(2, {{"x", 2}}, false);
  hub->notify();
  // An acknowledgement releases the next frame only if both the subscription and the sequence
  // match the frame in flight.
  hub->acknowledge(1, 2);  // wrong sequence
  hub->acknowledge(2, 1);  // wrong subscription
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(script.pending(), 0u);

  // One frame carries both changes: generation 2 with x = 2, and generation 1 is never sent on its
  // own.
  hub->acknowledge(1, 1);
  auto second = script.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sequence, 2u);
  EXPECT_EQ(second->generation, 2u);
  EXPECT_EQ(second->data["x"], 2);
  // Frame 2 is in flight, so acknowledging sequence 1 again must not release anything.
  hub->acknowledge(1, 1);  // stale: ignored
  hub->acknowledge(1, 2);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(script.pending(), 0u);  // nothing changed, nothing active
}

TEST_F(FeedFixture, EqualStatesAreSkippedAndANewGenerationIsNot) {
  ASSERT_TRUE(hub->subscribe(script.sink()));
  ASSERT_TRUE(script.next());
  hub->acknowledge(1, 1);
  // Snapshot the gather count so the loop below can wait until the notify has actually produced a
  // gather.
  const int before = script.gathers;
  hub->notify();  // same generation, same data
  const auto until = Clock::now() + 5s;
  while (script.gathers == before && Clock::now() < until) std::this_thread::sleep_for(1ms);
  // Extra time for a frame from that gather to reach the sink if the hub wrongly sent one.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(script.pending(), 0u);
  // Same data under a new generation is a new frame.
  script.set(1, json::Value::object(), false);
  hub->notify();
  auto f = script.next();
  ASSERT_TRUE(f);
  // The skipped gather used no sequence number, so the next frame is 2.
  EXPECT_EQ(f->sequence, 2u);
  EXPECT_EQ(f->generation, 1u);
}

// With active true the hub gathers again after each acknowledgement without any notify, but not
// sooner than 100 ms after the previous refresh.
TEST_F(FeedFixture, RefreshesAbout10TimesASecondWhileActiveOnlyWhenAcknowledged) {
  script.set(0, {{"n", 0}}, true);
  ASSERT_TRUE(hub->subscribe(script.sink()));
  auto f = script.next();
  ASSERT_TRUE(f);
  Clock::time_point last = Clock::now();
  std::vector<std::chrono::milliseconds> gaps;
  for (int i = 1; i <= 6; ++i) {
    script.set(0, {{"n", i}}, true);  // the state moves on without any notification
    hub->acknowledge(1, f->sequence);
    f = script.next();
    ASSERT_TRUE(f) << i;
    const auto now = Clock::now();
    gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
    last = now;
    EXPECT_EQ(f->sequence, static_cast<std::uint64_t>(i + 1));
  }
  // Each refresh waits 100 ms after the previous one (a stalled reader can only
  // shorten one measured gap by its stall).
  std::chrono::milliseconds total{0};
  for (auto g : gaps) total += g;
  // Six gaps of at least 100 ms add up to 600; 450 leaves 150 ms of slack.
  EXPECT_GE(total.count(), 450) << "refreshes came before their 100 ms";
  // Unacknowledged: nothing more, however long.
  script.set(0, {{"n", 99}}, true);
  // Three refresh periods pass with changed, active state, yet frame 7 is unacknowledged, so
  // nothing is sent.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(script.pending(), 0u);
  // Idle again: after the acknowledgement one last frame shows the change, then silence.
  script.set(0, {{"n", 100}}, false);
  hub->acknowledge(1, f->sequence);
  auto last_frame = script.next();
  ASSERT_TRUE(last_frame);
  hub->acknowledge(1, last_frame->sequence);
  // More than three refresh periods pass with active false and the last frame acknowledged, so no
  // refresh may arrive.
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(script.pending(), 0u);
}

TEST_F(FeedFixture, ANewSubscriptionReplacesTheOldAndContinuesTheSequence) {
  ASSERT_TRUE(hub->subscribe(script.sink(1)));
  auto a = script.next();
  ASSERT_TRUE(a);
  // Subscribing again while frame 1 is in flight gives id 2 and drops the first subscription.
  const auto second = hub->subscribe(script.sink(2));  // while frame 1 is in flight
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2u);
  auto b = script.next();
  ASSERT_TRUE(b);  // unchanged data, but a new subscriber gets a frame
  EXPECT_EQ(b->subscription, 2u);
  // Sequence numbers belong to the hub, not to a subscription: the new subscriber's first frame is
  // 2, not 1.
  EXPECT_EQ(b->sequence, 2u);
  EXPECT_EQ(b->data["_sink"], 2);
  hub->acknowledge(1, 1);  // the old subscription's acknowledgement changes nothing
  hub->unsubscribe(1);     // nor does its unsubscription
  script.set(5, json::Value::object(), false);
  hub->notify();
  // Frame 2 for subscription 2 is unacknowledged, so the change to generation 5 waits.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(script.pending(), 0u);
  hub->acknowledge(2, 2);
  auto c = script.next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->sequence, 3u);
  EXPECT_EQ(c->data["_sink"], 2);

  // After unsubscribing, neither the acknowledgement of frame 3 nor a new generation produces a
  // frame.
  hub->unsubscribe(2);
  hub->acknowledge(2, 3);
  script.set(6, json::Value::object(), false);
  hub->notify();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(script.pending(), 0u);
  const auto third = hub->subscribe(script.sink(3));
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, 3u);
  auto d = script.next();
  ASSERT_TRUE(d);
  // Sequence keeps counting across subscriptions: 4 follows the 3 sent to subscription 2.
  EXPECT_EQ(d->sequence, 4u);
}

TEST_F(FeedFixture, AFailedSendEndsTheSubscriptionSilently) {
  script.sink_answer = false;
  script.set(0, json::Value::object(), true);
  ASSERT_TRUE(hub->subscribe(script.sink()));
  // The sink records the frame before returning false, so it shows up here even though the send
  // failed.
  ASSERT_TRUE(script.next());
  hub->acknowledge(1, 1);
  script.set(1, json::Value::object(), true);
  hub->notify();
  // Over two refresh periods with active state and a new generation, still no frame: the failed
  // send ended the subscription.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(script.pending(), 0u);
  script.sink_answer = true;
  ASSERT_TRUE(hub->subscribe(script.sink()));
  auto f = script.next();
  ASSERT_TRUE(f);
  // The failed frame still used sequence 1, so the new subscription's first frame is 2.
  EXPECT_EQ(f->sequence, 2u);
}

TEST_F(FeedFixture, NotifiersWorkFromOtherThreadsAndStopAfterClose) {
  ASSERT_TRUE(hub->subscribe(script.sink()));
  auto f = script.next();
  ASSERT_TRUE(f);
  // Taken while the hub is open and called again after close at the end of the test.
  Notifier notify = hub->notifier();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread sets generations t*1000 + 0, 50, 100 and 150, e.g. 3000 to 3150 for thread
        // 3; the generations differ across threads, so the final one is whichever set ran last.
        if (i % 50 == 0) script.set(static_cast<std::uint64_t>(t * 1000 + i), json::Value::object(), false);
        notify();
      }
    });
  }
  for (auto& th : threads) th.join();
  // Drain: the last frame shows the last state.
  std::uint64_t acked = f->sequence;
  std::uint64_t generation = f->generation;
  // Acknowledge the latest frame and wait 300 ms for another; the loop ends at the first quiet
  // wait, so generation holds the last frame's value.
  for (;;) {
    hub->acknowledge(1, acked);
    auto g = script.next(300ms);
    if (!g) break;
    EXPECT_GT(g->sequence, acked);
    acked = g->sequence;
    generation = g->generation;
  }
  // However the notifies interleaved, the last frame sent matches the script's final state.
  EXPECT_EQ(generation, script.gather().generation);
  // TearDown closes again afterwards, so a repeated close must be harmless.
  hub->close();
  EXPECT_TRUE(hub->closed());
  notify();  // after close: no effect, no failure
  const auto refused = hub->subscribe(script.sink());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Window observation closed");
}

TEST(FeedHub, IdentitiesRunOut) {
  auto hub = std::make_shared<Observation>();
  // With the identity counter at UINT64_MAX - 1, the next subscription gets UINT64_MAX and the one
  // after is refused rather than wrapping to 0.
  hub->set_counters_for_test(UINT64_MAX - 1, 0);
  const auto last = hub->subscribe([](const Frame&) { return true; });
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, UINT64_MAX);
  const auto refused = hub->subscribe([](const Frame&) { return true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Observation identity exhausted");
}

TEST(FeedHubDeathTest, TheSequenceRunsOutFatally) {
  // The threadsafe style re-runs the test binary for the child, which gtest recommends once
  // threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With the sequence counter at UINT64_MAX, sending the first frame must end the process with
  // code 101 and exactly this message.
  EXPECT_EXIT(
      {
        auto hub = std::make_shared<Observation>();
        hub->set_counters_for_test(0, UINT64_MAX);
        (void)hub->subscribe([](const Frame&) { return true; });
        hub->publish_loop([] { return Gathered{0, json::Value::object(), false}; });
      },
      ::testing::ExitedWithCode(101), "^Observation sequence exhausted\n$");
}

TEST(FeedFrame, KeysInAscendingOrder) {
  // Aggregate order is subscription 3, sequence 2, generation 1, then data; the text sorts keys at
  // every level, including inside data.
  Frame f{3, 2, 1, {{"b", nullptr}, {"a", 1}}};
  EXPECT_EQ(frame_text(f), R"({"data":{"a":1,"b":null},"generation":1,"sequence":2,"subscription":3})");
}

}  // namespace
}  // namespace tonvik::shell::push
