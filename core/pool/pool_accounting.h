#pragma once
// The pooled submission counters of one item.

#include <cstdint>

#include "core/json/writer.h"

namespace tonvik {

struct PoolAccounting {
  /// Datagrams dropped without being accepted by the kernel: stop, cancel,
  /// stream end, or refused on their second offer. Local, never network loss.
  std::uint64_t unsubmitted_discarded = 0;
  /// Datagrams in the unaccepted tail of a batch the kernel took only in part.
  std::uint64_t partial_batch_suffixes = 0;
  /// Batch calls that failed as a whole, counted on the batch's first stream.
  std::uint64_t syscall_errors = 0;

  friend bool operator==(const PoolAccounting&, const PoolAccounting&) = default;
};

/// Keys in declaration order.
void write_json(json::Writer& w, const PoolAccounting& a);

}  // namespace tonvik
