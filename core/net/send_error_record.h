#pragma once
// Evidence of one failed UDP submission.

#include <cstdint>
#include <optional>
#include <string>

namespace tonvik {

struct SendErrorRecord {
  /// Submissions on the leg so far, this one included (submitted + send_errors).
  std::uint64_t submission_attempt = 0;
  std::uint64_t packet_index = 0;
  /// Whole milliseconds from the run's start to the recording.
  std::uint64_t elapsed_ms = 0;
  /// An error kind name, or "DatagramLengthMismatch"; at most 64 bytes.
  std::string kind;
  std::optional<std::int32_t> raw_os_error;
  /// At most 256 bytes.
  std::string message;
  bool message_truncated = false;
  std::uint64_t expected_bytes = 0;
  /// The bytes accepted by a short acceptance; absent for an error.
  std::optional<std::uint64_t> submitted_bytes;

  friend bool operator==(const SendErrorRecord&, const SendErrorRecord&) = default;
};

}  // namespace tonvik
