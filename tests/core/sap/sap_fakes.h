#pragma once
// Fakes behind the SAP seams: a socket pair the test feeds and reads, a clock
// the owner's waits move forward, and fixed randomness.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/sap/seams.h"

namespace tonvik::sap::testing {

using namespace std::chrono_literals;

/// What a fake interface has seen and will answer. Shared by the test and the
/// owner's SapIo.
struct FakeLink {
  std::mutex mutex;
  std::deque<std::vector<std::uint8_t>> incoming;
  std::deque<int> receive_errors;  // answered before the next datagram
  std::vector<std::vector<std::uint8_t>> sent;
  std::optional<std::string> revalidate_error;
  std::optional<std::string> send_error;
  /// Fail the send with this message from the n-th send on (0-based).
  std::optional<std::size_t> fail_from_send;
  int passes = 0;

  void push(std::vector<std::uint8_t> d) {
    std::lock_guard lock(mutex);
    incoming.push_back(std::move(d));
  }
  std::vector<std::vector<std::uint8_t>> sent_copy() {
    std::lock_guard lock(mutex);
    return sent;
  }
};

class FakeIo final : public SapIo {
 public:
  explicit FakeIo(std::shared_ptr<FakeLink> link) : link_(std::move(link)) {}
  Status revalidate() override {
    std::lock_guard lock(link_->mutex);
    if (link_->revalidate_error) return Error{*link_->revalidate_error};
    return {};
  }
  SapReceive receive(std::span<std::uint8_t> buffer) override {
    std::lock_guard lock(link_->mutex);
    if (!link_->receive_errors.empty()) {
      const int e = link_->receive_errors.front();
      link_->receive_errors.pop_front();
      return {0, e};
    }
    if (link_->incoming.empty()) {
      ++link_->passes;
      return {0, EAGAIN};
    }
    auto d = std::move(link_->incoming.front());
    link_->incoming.pop_front();
    const std::size_t n = std::min(d.size(), buffer.size());
    std::copy_n(d.begin(), n, buffer.begin());
    return {d.size(), 0};
  }
  Status send(std::span<const std::uint8_t> datagram) override {
    std::lock_guard lock(link_->mutex);
    if (link_->fail_from_send && link_->sent.size() >= *link_->fail_from_send) {
      return Error{link_->send_error.value_or("SAP datagram submission failed: Network is down (os error 100)")};
    }
    if (link_->send_error) return Error{*link_->send_error};
    link_->sent.emplace_back(datagram.begin(), datagram.end());
    return {};
  }

 private:
  std::shared_ptr<FakeLink> link_;
};

/// A monotonic clock that moves only when the owner waits (or the test says).
struct FakeClock {
  static constexpr std::int64_t kStart = 1'000'000'000'000;
  std::atomic<std::int64_t> ns{kStart};
  /// Waits never move the clock past this (nanoseconds since the start).
  std::atomic<std::int64_t> limit{std::numeric_limits<std::int64_t>::max() / 2};
  Instant now() const { return Instant(std::chrono::nanoseconds(ns.load())); }
  void advance(Duration d) {
    const std::int64_t room = kStart + limit.load() - ns.load();
    ns += std::max<std::int64_t>(0, std::min<std::int64_t>(d.count(), room));
  }
  void hold_at(Duration since_start) { limit = since_start.count(); }
  void release() { limit = std::numeric_limits<std::int64_t>::max() / 2; }
};

/// Seams over fakes: links by interface id, the given clock, a fixed random
/// value and the given identity space. Each wait moves the clock by its full
/// length at once and yields briefly, so 400 s pass in well under a second.
inline Seams fake_seams(std::shared_ptr<FakeClock> clock, std::map<std::string, std::shared_ptr<FakeLink>> links,
                        IdentitySpace& identities, std::uint32_t random_value = 0) {
  Seams s;
  s.now = [clock] { return clock->now(); };
  s.unix_ms = [clock](Instant at) -> std::optional<std::uint64_t> {
    // Unix time 1,700,000,000 s at the fake clock's start.
    return 1'700'000'000'000ull +
           static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          at.time_since_epoch() - std::chrono::nanoseconds(1'000'000'000'000))
                                          .count());
  };
  s.random = [random_value] { return random_value; };
  s.wait = [clock](std::unique_lock<std::mutex>& lock, StopSignal& signal, Duration d) {
    clock->advance(d);
    signal.wake.wait_for(lock, 100us, [&] { return signal.stop; });
  };
  s.open = [links](const InterfaceSelection& selection) -> Result<std::unique_ptr<SapIo>> {
    auto it = links.find(selection.id);
    if (it == links.end()) return Error{"Selected SAP interface/address changed; refresh and reselect"};
    return std::unique_ptr<SapIo>(std::make_unique<FakeIo>(it->second));
  };
  s.identities = &identities;
  return s;
}

/// Polls `pred` for up to 10 s of real time.
template <class P>
bool eventually(P pred) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace tonvik::sap::testing
