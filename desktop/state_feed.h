#pragma once
// The state feed: one publisher thread gathers the live state of every test
// object under the Bench lock and hands it, one unacknowledged frame at a
// time, to the page's subscription. Commands and the SAP owners only mark the
// feed dirty; while a test is active the feed refreshes every 100 ms.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/result.h"
#include "core/json/value.h"

namespace tonvik::shell {

struct BenchShared;
struct BenchState;

namespace push {

/// One frame as the sink receives it.
struct Frame {
  std::uint64_t subscription = 0;
  std::uint64_t sequence = 0;
  std::uint64_t generation = 0;
  json::Value data;
};

/// The frame as one JSON text: a value tree, keys data, generation, sequence, subscription.
[[nodiscard]] std::string frame_text(const Frame& frame);

/// Delivers a frame; false when it could not be delivered. Called under the
/// hub lock: it must not wait for anything that may wait for the hub.
using Sink = std::function<bool(const Frame&)>;

/// The change notifier: marks the feed dirty. Shareable, callable from any thread.
using Notifier = std::function<void()>;

/// The state gathered under the Bench lock.
struct Gathered {
  std::uint64_t generation = 0;
  json::Value data;
  bool active = false;
};

/// Gathers the feed's state; called with the Bench lock held, in the gather
/// order: pool, editor snapshot, single_context, workload, generation, then
/// discovery and discovery_set.
[[nodiscard]] Gathered gather_state(BenchState& state);

/// The hub, shared between the publisher thread, Bench and every notifier.
class Observation : public std::enable_shared_from_this<Observation> {
 public:
  Observation() = default;
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;

  /// Installs a new subscriber (the previous one silently stops receiving);
  /// its id, "Window observation closed" or "Observation identity exhausted".
  [[nodiscard]] Result<std::uint64_t> subscribe(Sink sink);
  /// Unblocks the feed when it echoes the frame in flight; otherwise nothing.
  void acknowledge(std::uint64_t subscription, std::uint64_t sequence);
  /// Drops the current subscriber when the id is its own; otherwise nothing.
  void unsubscribe(std::uint64_t subscription);
  /// Marks the state changed (every command of the common shape, under the Bench lock).
  void notify();
  /// A change notifier for owners that change on their own (the SAP threads).
  [[nodiscard]] Notifier notifier();
  /// No further frames; the publisher thread ends.
  void close();

  [[nodiscard]] bool closed();

  /// Test seams: the next subscription id and frame sequence continue from these.
  void set_counters_for_test(std::uint64_t last_subscription, std::uint64_t frames);

  /// The publisher thread's loop; `gather` locks Bench and gathers.
  void publish_loop(const std::function<Gathered()>& gather);

 private:
  enum class SinkState { None, Ready, AwaitingAck };

  std::unique_lock<std::mutex> lock();
  void mark_changed_locked();
  void drop_sink_locked();

  std::mutex mutex_;
  bool poisoned_ = false;  // an exception left the sink while it held the lock
  std::condition_variable wake_;
  SinkState state_ = SinkState::None;
  Sink sink_;
  std::uint64_t subscription_ = 0;
  std::uint64_t in_flight_ = 0;
  std::uint64_t last_generation_ = 0;
  std::optional<json::Value> last_data_;
  std::uint64_t last_subscription_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t changes_ = 0;
  bool dirty_ = false;
  bool active_ = false;
  bool closed_ = false;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now();
};

/// Owns one reference to the hub and the publisher thread. Destroying it
/// closes the hub and joins the thread.
class Publisher {
 public:
  Publisher(std::shared_ptr<Observation> hub, std::thread thread);
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;
  ~Publisher();

  [[nodiscard]] Observation& hub() { return *hub_; }
  [[nodiscard]] const std::shared_ptr<Observation>& shared_hub() { return hub_; }

 private:
  std::shared_ptr<Observation> hub_;
  std::thread thread_;
};

/// Creates the hub and starts the publisher thread over the shared Bench state.
[[nodiscard]] std::unique_ptr<Publisher> start_publisher(std::shared_ptr<BenchShared> bench);

}  // namespace push
}  // namespace tonvik::shell
