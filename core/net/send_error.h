#pragma once
// Counting each UDP submission of a leg and keeping evidence of its failures.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/io_error_kind.h"
#include "core/net/leg_counters.h"

namespace tonvik {

/// An input/output error: an operating-system error number, or a kind with a
/// description of its own.
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::optional<int> os_error;
  /// Used only for an error without a number; must outlive the recording.
  std::string_view description;

  /// The error for an errno value.
  [[nodiscard]] static IoError from_os(int code) { return {io_error_kind_of(code), code, {}}; }
};

/// The outcome of one submission: the bytes the system accepted, or an error.
struct SubmitResult {
  std::uint64_t accepted = 0;
  std::optional<IoError> error;

  [[nodiscard]] static SubmitResult bytes(std::uint64_t n) { return {n, std::nullopt}; }
  [[nodiscard]] static SubmitResult os_error(int code) { return {0, IoError::from_os(code)}; }
  [[nodiscard]] static SubmitResult failure(IoError e) { return {0, e}; }
};

namespace send_error {

/// Counts one submission of a datagram of `datagram_bytes` bytes carrying
/// packet `packet_index` on the leg of `counters`. An acceptance of exactly
/// that length counts as submitted; anything else counts as a send error and
/// is recorded in last_send_error (and once in first_send_error). Repeated
/// identical failures neither allocate nor format.
void record_submit(LegCounters& counters, const SubmitResult& result, std::uint64_t datagram_bytes,
                   std::uint64_t packet_index, std::chrono::steady_clock::time_point run_start);

}  // namespace send_error
}  // namespace tonvik
