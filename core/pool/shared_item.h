#pragma once
// The state of one pooled item that its transmit worker, its check worker and
// the status readers share. Every part has its own lock and no code path holds
// two of them at once.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/packet/verified_decode.h"
#include "core/pool/pool_accounting.h"
#include "core/run/run.h"
#include "dsp/analysis_status.h"

namespace tonvik::pool {

/// One packet's generated PCM on its way to the check worker.
struct PcmChunk {
  /// Media frame index of the packet's first frame.
  std::uint64_t first_frame = 0;
  verified_decode::Pcm pcm;
};

/// A first-in first-out queue of at most 16 chunks in fixed storage.
class PcmQueue {
 public:
  static constexpr std::size_t kCapacity = 16;

  [[nodiscard]] bool full() const { return count_ == kCapacity; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] std::size_t size() const { return count_; }

  /// False (and the chunk untouched) when full.
  bool push(PcmChunk& chunk) {
    if (full()) return false;
    slots_[(head_ + count_) % kCapacity] = std::move(chunk);
    ++count_;
    return true;
  }

  [[nodiscard]] std::optional<PcmChunk> pop() {
    if (empty()) return std::nullopt;
    PcmChunk out = std::move(slots_[head_]);
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return out;
  }

 private:
  std::array<PcmChunk, kCapacity> slots_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

/// A check worker's wake-up; carries no data.
struct WakeSignal {
  std::mutex mutex;
  std::condition_variable cv;
  void notify() { cv.notify_all(); }
};

struct SharedItem {
  std::mutex state_mutex;
  Snapshot state;  // replaced at each publication of the item's stream

  std::mutex accounting_mutex;
  PoolAccounting accounting;

  std::mutex pcm_mutex;
  PcmQueue pcm;  // the transmit worker only tries this lock
  /// The wake-up of the check worker that analyses this item; none without
  /// verification. Waking only that worker keeps the others asleep.
  WakeSignal* check_wake = nullptr;

  std::mutex analysis_mutex;
  dsp::AnalysisStatus analysis;

  /// No further PCM will come: the item's stream has ended, or a stop.
  std::atomic<bool> settled{false};
  /// Set by a cancel of this item and by the check worker after a failed push.
  std::atomic<bool> cancel{false};
};

}  // namespace tonvik::pool
