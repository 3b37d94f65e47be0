/*
 * Checks how send_error::record_submit turns each submit outcome into LegCounters. In these tests
 * a full acceptance only raises submitted, while an OS error, an error without a number, or a byte
 * count other than the expected one raises send_errors and fills a SendErrorRecord. The fixture
 * keeps one counters object and one run start, so calls in a test add up in order before the first
 * and last records are read. The first record keeps its first failure while the last is
 * overwritten in place, and the JSON test pins the key order and nulls of the counters dump.
 */
#include "core/net/send_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/net/send_result_json.h"

namespace tonvik {
namespace {

using Clock = std::chrono::steady_clock;

class RecordSubmit : public ::testing::Test {
 protected:
  // Forwards to record_submit with the fixture's shared counters and start, so successive calls in
  // one test add up into the same state.
  void submit(const SubmitResult& result, std::uint64_t bytes, std::uint64_t packet) {
    send_error::record_submit(counters, result, bytes, packet, start);
  }
  LegCounters counters;
  // Taken when the fixture is built; a test may overwrite it before submitting to move the origin
  // of elapsed_ms.
  Clock::time_point start = Clock::now();
};

TEST_F(RecordSubmit, SuccessOnlyCounts) {
  submit(SubmitResult::bytes(300), 300, 0);
  EXPECT_EQ(counters.submitted, 1u);
  EXPECT_EQ(counters.send_errors, 0u);
  EXPECT_FALSE(counters.last_send_error);
  EXPECT_FALSE(counters.first_send_error);
}

TEST_F(RecordSubmit, WouldBlockIsRecordedWithTheSystemText) {
  submit(SubmitResult::os_error(EAGAIN), 300, 4);
  EXPECT_EQ(counters.send_errors, 1u);
  ASSERT_TRUE(counters.last_send_error);
  const SendErrorRecord& r = *counters.last_send_error;
  EXPECT_EQ(r.kind, "WouldBlock");
  EXPECT_EQ(r.raw_os_error, EAGAIN);
  // The message is the system description followed by the raw number in parentheses, built here
  // from the EAGAIN constant rather than a literal.
  EXPECT_EQ(r.message, "Resource temporarily unavailable (os error " + std::to_string(EAGAIN) + ")");
  EXPECT_FALSE(r.message_truncated);
  EXPECT_EQ(r.submitted_bytes, std::nullopt);
  EXPECT_EQ(r.expected_bytes, 300u);
  EXPECT_EQ(r.packet_index, 4u);
  // submission_attempt counts every call, successes included, so the first call is attempt 1.
  EXPECT_EQ(r.submission_attempt, 1u);
  // After a single failure the first and last records hold equal values.
  EXPECT_EQ(counters.first_send_error, counters.last_send_error);
}

TEST_F(RecordSubmit, FirstStaysLastMovesAndAttemptsCount) {
  for (std::uint64_t n = 0; n < 10; ++n) submit(SubmitResult::bytes(300), 300, n);
  submit(SubmitResult::os_error(ENOBUFS), 300, 10);
  // Ten successes came first, so this failure is attempt 11, while packet_index is simply what the
  // caller passed.
  EXPECT_EQ(counters.last_send_error->submission_attempt, 11u);
  EXPECT_EQ(counters.last_send_error->kind, "Uncategorized");
  submit(SubmitResult::os_error(EPERM), 300, 20);
  // Only the ten full acceptances count as submitted; the two failures count under send_errors
  // instead.
  EXPECT_EQ(counters.submitted, 10u);
  EXPECT_EQ(counters.send_errors, 2u);
  const SendErrorRecord& first = *counters.first_send_error;
  const SendErrorRecord& last = *counters.last_send_error;
  // The first record keeps its ENOBUFS values even though a later EPERM failure replaced the last
  // one.
  EXPECT_EQ(first.packet_index, 10u);
  EXPECT_EQ(first.submission_attempt, 11u);
  EXPECT_EQ(first.kind, "Uncategorized");
  EXPECT_EQ(first.raw_os_error, ENOBUFS);
  EXPECT_EQ(last.packet_index, 20u);
  EXPECT_EQ(last.submission_attempt, 12u);
  EXPECT_EQ(last.kind, "PermissionDenied");
  EXPECT_EQ(last.message, "Operation not permitted (os error 1)");
}

TEST_F(RecordSubmit, ShortAcceptanceIsALengthMismatch) {
  submit(SubmitResult::os_error(EAGAIN), 300, 1);
  // Accepting 100 of 300 bytes is an error with no OS number; submitted_bytes then holds 100,
  // whereas for OS errors it stays empty.
  submit(SubmitResult::bytes(100), 300, 2);
  const SendErrorRecord& r = *counters.last_send_error;
  EXPECT_EQ(r.kind, "DatagramLengthMismatch");
  EXPECT_EQ(r.message, "UDP submit returned 100 bytes; expected 300");
  EXPECT_EQ(r.raw_os_error, std::nullopt);
  EXPECT_EQ(r.submitted_bytes, 100u);
  EXPECT_EQ(r.expected_bytes, 300u);
  EXPECT_EQ(counters.send_errors, 2u);
  // Neither the EAGAIN nor the short acceptance counts as submitted.
  EXPECT_EQ(counters.submitted, 0u);
  // A longer acceptance than the datagram is no success either.
  submit(SubmitResult::bytes(301), 300, 3);
  EXPECT_EQ(counters.last_send_error->message, "UDP submit returned 301 bytes; expected 300");
  // The earlier WouldBlock still sits in first_send_error after two length mismatches.
  EXPECT_EQ(counters.first_send_error->kind, "WouldBlock");
}

TEST_F(RecordSubmit, ErrorWithoutNumberKeepsItsKindAndDescription) {
  const std::string long_text(300, 'd');
  // An error with a kind but no OS number takes the supplied text as its message, cut to 256
  // characters with message_truncated set.
  submit(SubmitResult::failure({IoErrorKind::WriteZero, std::nullopt, long_text}), 50, 7);
  const SendErrorRecord& r = *counters.last_send_error;
  EXPECT_EQ(r.kind, "WriteZero");
  EXPECT_EQ(r.raw_os_error, std::nullopt);
  EXPECT_EQ(r.message, std::string(256, 'd'));
  EXPECT_TRUE(r.message_truncated);
  EXPECT_EQ(r.submitted_bytes, std::nullopt);
}

TEST_F(RecordSubmit, RepeatedFailureRewritesInPlaceWithoutFormatting) {
  submit(SubmitResult::os_error(EAGAIN), 300, 0);
  SendErrorRecord& r = *counters.last_send_error;
  // Data pointers and capacities are captured so that the later rewrites can be shown to reuse the
  // same allocations; kind holds at least 64 characters and message at least 256.
  const char* kind_data = r.kind.data();
  const char* message_data = r.message.data();
  const auto kind_capacity = r.kind.capacity();
  const auto message_capacity = r.message.capacity();
  EXPECT_GE(kind_capacity, 64u);
  EXPECT_GE(message_capacity, 256u);

  // Same code and kind: the texts are left as they are (a marker survives).
  r.message = "marker";
  // 999 more EAGAIN failures match the stored code and kind, so only packet_index and
  // submission_attempt change; the surviving marker shows the message was not rebuilt.
  for (std::uint64_t n = 1; n < 1000; ++n) submit(SubmitResult::os_error(EAGAIN), 300, n);
  EXPECT_EQ(r.message, "marker");
  EXPECT_EQ(r.packet_index, 999u);
  EXPECT_EQ(r.submission_attempt, 1000u);

  // Another code rewrites the same buffers.
  for (std::uint64_t n = 1000; n < 1010; ++n) {
    // Alternating ENOBUFS and EAGAIN, each followed by a 12-of-300 length mismatch, changes kind
    // and message on every call, yet the buffers must keep their address and capacity.
    submit(SubmitResult::os_error(n % 2 ? ENOBUFS : EAGAIN), 300, n);
    submit(SubmitResult::bytes(12), 300, n);
  }
  EXPECT_EQ(r.kind.data(), kind_data);
  EXPECT_EQ(r.message.data(), message_data);
  EXPECT_EQ(r.kind.capacity(), kind_capacity);
  EXPECT_EQ(r.message.capacity(), message_capacity);
  // None of the rewrites of the last record touch the first one.
  EXPECT_EQ(counters.first_send_error->message,
            "Resource temporarily unavailable (os error " + std::to_string(EAGAIN) + ")");
}

TEST_F(RecordSubmit, ElapsedIsMeasuredFromTheRunStart) {
  // Moving start 1.5 s into the past makes elapsed_ms at least 1500; it must also stay below
  // 60000.
  start = Clock::now() - std::chrono::milliseconds(1500);
  submit(SubmitResult::os_error(EPERM), 10, 0);
  EXPECT_GE(counters.last_send_error->elapsed_ms, 1500u);
  EXPECT_LT(counters.last_send_error->elapsed_ms, 60000u);
}

TEST(SendResultJson, KeysInByteOrderAndNullsForAbsentValues) {
  LegCounters counters;
  counters.source_port = 40000;
  counters.bound_local_ip = "127.0.0.1";
  send_error::record_submit(counters, SubmitResult::bytes(5), 10, 3, Clock::now());
  json::Value v = leg_counters_json(counters);
  // elapsed_ms depends on the clock, so both records are set to 0 before the dump is compared.
  v["first_send_error"]["elapsed_ms"] = 0;
  v["last_send_error"]["elapsed_ms"] = 0;
  const std::string record =
      R"({"elapsed_ms":0,"expected_bytes":10,"kind":"DatagramLengthMismatch",)"
      R"("message":"UDP submit returned 5 bytes; expected 10","message_truncated":false,"packet_index":3,)"
      R"("raw_os_error":null,"submission_attempt":1,"submitted_bytes":5})";
  // Keys appear in byte order and absent optionals as null; one failure sets both first and last,
  // so the same record text appears twice.
  EXPECT_EQ(v.dump(),
            R"({"bound_interface_id":null,"bound_interface_index":null,"bound_local_ip":"127.0.0.1",)"
            R"("discarded_pending":0,"first_send_error":)" + record +
                R"(,"injected_burst_drops":0,"injected_delayed":0,"injected_drops":0,"injected_duplicates":0,)"
                R"("injected_reordered":0,"injected_sequence_offsets":0,"injected_timestamp_offsets":0,)"
                R"("last_send_error":)" + record +
                R"(,"pending_packets":0,"send_errors":1,"source_port":40000,"submitted":0})");
}

}  // namespace
}  // namespace tonvik
