/*
 * Records the outcome of each datagram submission in a leg's counters. A full acceptance without
 * an error is only counted. Any other outcome counts a send error and rewrites the single
 * last_send_error record in place, writing its texts through BoundedText into strings reserved
 * once. The first failure is copied into first_send_error and kept from then on.
 */
#include "core/net/send_error.h"

#include <limits>

#include "core/base/bounded_text.h"
#include "core/base/os_error.h"

namespace tonvik::send_error {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The sum stops at the maximum instead of wrapping: max-1 plus 5 gives max.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A negative elapsed time, meaning a start in the future, counts as 0.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void write_error_texts(SendErrorRecord& record, const IoError& error) {
  record.kind.clear();
  BoundedText kind(record.kind, BoundedText::kKindBytes);
  kind.write(io_error_kind_name(error.kind));

  record.message.clear();
  BoundedText message(record.message, BoundedText::kMessageBytes);
  // With an OS error code, the message is the system's description followed by the code, such as
  // "... (os error 5)"; otherwise it is the error's own description.
  if (error.os_error) {
    char buffer[kOsErrorBufferBytes];
    message.write(os_error_description(*error.os_error, buffer));
    message.write(" (os error ");
    message.write_decimal(static_cast<std::int64_t>(*error.os_error));
    message.write(")");
  } else {
    message.write(error.description);
  }
  // Records whether BoundedText cut the message at its limit.
  record.message_truncated = message.truncated();
}

}  // namespace

void record_submit(LegCounters& counters, const SubmitResult& result, std::uint64_t datagram_bytes,
                   std::uint64_t packet_index, std::chrono::steady_clock::time_point run_start) {
  // Success needs both no error and every byte accepted; a short count counts as a failure.
  if (!result.error && result.accepted == datagram_bytes) {
    ++counters.submitted;
    return;
  }
  ++counters.send_errors;
  const std::uint64_t elapsed = whole_ms_since(run_start);

  if (!counters.last_send_error) {
    SendErrorRecord& fresh = counters.last_send_error.emplace();
    // Reserved once, so later failures rewrite the texts in place.
    fresh.kind.reserve(BoundedText::kKindBytes);
    fresh.message.reserve(BoundedText::kMessageBytes);
  }
  SendErrorRecord& record = *counters.last_send_error;

  if (result.error) {
    const IoError& error = *result.error;
    // When both the code and the kind match the last record, the texts would come out the same, so
    // they are not rewritten.
    const bool same_as_before = error.os_error && record.raw_os_error == error.os_error &&
                                record.kind == io_error_kind_name(error.kind);
    if (!same_as_before) write_error_texts(record, error);
    record.raw_os_error = error.os_error;
    // submitted_bytes describes only length mismatches, so it is cleared for I/O errors.
    record.submitted_bytes.reset();
  } else {
    record.kind.clear();
    BoundedText kind(record.kind, BoundedText::kKindBytes);
    kind.write("DatagramLengthMismatch");
    record.message.clear();
    BoundedText message(record.message, BoundedText::kMessageBytes);
    message.write("UDP submit returned ");
    message.write_decimal(result.accepted);
    message.write(" bytes; expected ");
    message.write_decimal(datagram_bytes);
    record.message_truncated = message.truncated();
    record.raw_os_error.reset();
    record.submitted_bytes = result.accepted;
  }

  // The attempt number counts both outcomes: 7 submitted plus 3 errors, this one included, makes
  // attempt 10.
  record.submission_attempt = saturating_add(counters.submitted, counters.send_errors);
  record.packet_index = packet_index;
  record.elapsed_ms = elapsed;
  record.expected_bytes = datagram_bytes;

  // The record is copied only on the first failure; later failures change only last_send_error.
  if (!counters.first_send_error) counters.first_send_error = record;
}

}  // namespace tonvik::send_error
