/*
 * Runs the state feed's hub and its publisher thread. publish_loop waits until a subscriber is
 * ready and the state is dirty (or, while a test is active, until the 100 ms deadline passes). It
 * then gathers with the hub unlocked and hands one frame to the sink, sending no other until that
 * frame is acknowledged. Commands and owner threads only bump a change counter and wake the loop,
 * and a gather that overlapped a change is discarded and redone. An exception from the sink or
 * from gather poisons the lock it held, and later use of that lock ends the process.
 */
#include "desktop/state_feed.h"

#include <limits>
#include <system_error>

#include "core/base/fatal.h"
#include "core/json/writer.h"
#include "desktop/test_state.h"

namespace tonvik::shell::push {
namespace {

constexpr auto kRefresh = std::chrono::milliseconds(100);
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::string frame_text(const Frame& frame) {
  json::Value v = json::Value::object();
  v["data"] = frame.data;
  v["generation"] = frame.generation;
  v["sequence"] = frame.sequence;
  v["subscription"] = frame.subscription;
  return json::dump(v);
}

// Every hub entry point goes through here, so once the sink has thrown, any further call ends the
// process through fatal.
std::unique_lock<std::mutex> Observation::lock() {
  std::unique_lock l(mutex_);
  if (poisoned_) fatal("Window observation lock poisoned");
  return l;
}

void Observation::mark_changed_locked() {
  // changes_ lets publish_loop detect a change that happened while it was gathering.
  ++changes_;
  dirty_ = true;
  wake_.notify_all();
}

void Observation::drop_sink_locked() {
  sink_ = nullptr;
  last_data_.reset();
  state_ = SinkState::None;
}

Result<std::uint64_t> Observation::subscribe(Sink sink) {
  auto l = lock();
  if (closed_) return Error{"Window observation closed"};
  // Ids count up from 1 and are never reused; at the maximum, subscribe fails instead of wrapping
  // around.
  if (last_subscription_ == kMax) return Error{"Observation identity exhausted"};
  subscription_ = ++last_subscription_;
  sink_ = std::move(sink);
  last_data_.reset();
  state_ = SinkState::Ready;
  // last_data_ was cleared, so the new subscriber receives a full frame even if the state is
  // unchanged.
  mark_changed_locked();
  return subscription_;
}

void Observation::acknowledge(std::uint64_t subscription, std::uint64_t sequence) {
  auto l = lock();
  // An acknowledgement from an older subscription or for another sequence is ignored, and the feed
  // stays blocked until the frame in flight is echoed.
  if (state_ == SinkState::AwaitingAck && subscription == subscription_ && sequence == in_flight_) {
    state_ = SinkState::Ready;
    wake_.notify_all();
  }
}

void Observation::unsubscribe(std::uint64_t subscription) {
  auto l = lock();
  if (state_ == SinkState::None || subscription != subscription_) return;
  drop_sink_locked();
  active_ = false;
  mark_changed_locked();
}

void Observation::notify() {
  auto l = lock();
  mark_changed_locked();
}

Notifier Observation::notifier() {
  // Holds a shared reference, so a notifier kept by an owner thread keeps the hub alive after the
  // Publisher is gone; once the hub is closed, the notifier does nothing.
  return [hub = shared_from_this()] {
    auto l = hub->lock();
    if (!hub->closed_) hub->mark_changed_locked();
  };
}

void Observation::close() {
  auto l = lock();
  closed_ = true;
  drop_sink_locked();
  wake_.notify_all();
}

bool Observation::closed() {
  auto l = lock();
  return closed_;
}

void Observation::set_counters_for_test(std::uint64_t last_subscription, std::uint64_t frames) {
  auto l = lock();
  last_subscription_ = last_subscription;
  frames_ = frames;
}

void Observation::publish_loop(const std::function<Gathered()>& gather) {
  auto l = lock();
  for (;;) {
    if (closed_) return;
    if (state_ != SinkState::Ready) {
      wake_.wait(l);
      continue;
    }
    // When the state is not dirty, an inactive feed sleeps until notified, while an active one
    // waits out the refresh deadline and then gathers anyway.
    if (!dirty_) {
      if (!active_) {
        wake_.wait(l);
        continue;
      }
      if (std::chrono::steady_clock::now() < deadline_) {
        wake_.wait_until(l, deadline_);
        continue;
      }
    }
    const std::uint64_t subscription = subscription_;
    const std::uint64_t changes = changes_;
    l.unlock();
    Gathered g = gather();  // takes the Bench lock; never with the hub held
    l.lock();
    if (poisoned_) fatal("Window observation lock poisoned");
    // If the state changed, the hub closed, or the subscriber was dropped or replaced during the
    // gather, the result is discarded and the loop retries.
    if (closed_ || changes_ != changes || state_ == SinkState::None || subscription_ != subscription) continue;
    dirty_ = false;
    active_ = g.active;
    deadline_ = std::chrono::steady_clock::now() + kRefresh;
    // Example: an active feed whose data and generation do not change sends nothing every 100 ms,
    // though the deadline still moves forward.
    if (last_data_ && last_generation_ == g.generation && *last_data_ == g.data) continue;
    if (frames_ == kMax) fatal("Observation sequence exhausted");
    const std::uint64_t sequence = ++frames_;
    last_data_ = g.data;
    in_flight_ = sequence;
    last_generation_ = g.generation;
    // Until acknowledge restores Ready, the loop waits in the not-Ready branch at the top.
    state_ = SinkState::AwaitingAck;
    if (!sink_) fatal("Window observation ready without a sink");
    bool sent = false;
    try {
      sent = sink_(Frame{subscription, sequence, g.generation, std::move(g.data)});
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    // A failed delivery drops the subscriber, and the page must subscribe again to receive frames.
    if (!sent) {
      drop_sink_locked();
      active_ = false;
    }
  }
}

Publisher::Publisher(std::shared_ptr<Observation> hub, std::thread thread)
    : hub_(std::move(hub)), thread_(std::move(thread)) {}

Publisher::~Publisher() {
  // Closing first wakes a waiting loop, so the join cannot hang.
  hub_->close();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<Publisher> start_publisher(std::shared_ptr<BenchShared> bench) {
  auto hub = std::make_shared<Observation>();
  auto gather = [bench] {
    // Takes the Bench lock only here, while the hub lock is released, and poisons it if
    // gather_state throws.
    std::lock_guard lock(bench->mutex);
    if (bench->poisoned) fatal("Test owner lock poisoned");
    try {
      return gather_state(bench->state);
    } catch (...) {
      bench->poisoned = true;
      throw;
    }
  };
  std::thread thread;
  try {
    thread = std::thread([hub, gather] {
      try {
        hub->publish_loop(gather);
      } catch (...) {
        // A failed publisher sends nothing more; its owner ignores the failure when it joins.
      }
    });
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  return std::make_unique<Publisher>(std::move(hub), std::move(thread));
}

}  // namespace tonvik::shell::push
