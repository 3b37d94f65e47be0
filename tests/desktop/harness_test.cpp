// The harness's line protocol: every request line gets exactly one answer, in
// order; a malformed line answers an error and the harness goes on; end of
// input stops a running run and ends the harness with status 0.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/desktop/harness_client.h"

namespace tonvik::test {
namespace {

TEST(HarnessProtocol, MalformedLinesAnswerAnErrorAndTheHarnessGoesOn) {
  Harness h;
  const char* const lines[] = {
      "not json",
      "   ",
      "{\"cmd\": \"defaults\"",           // cut short
      "[\"defaults\"]",                   // not an object
      "\"defaults\"",
      "42",
      "null",
      "{}",                                // no cmd
      "{\"command\": \"defaults\"}",
      "{\"cmd\": 7}",                      // cmd not a string
      "{\"cmd\": null}",
      "{\"cmd\": {\"name\": \"defaults\"}}",
      "{\"cmd\": \"defaults\", \"args\": []}",
      "{\"cmd\": \"defaults\", \"args\": \"x\"}",
      "{\"cmd\": \"defaults\", \"label\": 1}",
      "{\"cmd\": \"defaults\", \"url\": 1}",
      "{\"cmd\": \"no_such_command\"}",
      "{\"cmd\": \"recipe_info\"}",        // missing argument
      "{\"cmd\": \"recipe_info\", \"args\": {\"id\": 5}}",
      "{\"cmd\": \"start\", \"args\": {\"profile\": {\"name\": 1}}}",
      "{\"cmd\": \"describe_sdp\", \"args\": {\"profile\": null, \"leg\": 0}}",
      "{\"cmd\": \"de\xff\xfe\"}",         // not UTF-8
      "{\"cmd\": \"defaults\"} trailing",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(h.send_line(line));
    const auto answer = h.read_line(10s);
    ASSERT_TRUE(answer) << "no answer";
    const Value v = Value::parse(*answer, nullptr, false);
    ASSERT_TRUE(v.is_object()) << *answer;
    EXPECT_EQ(v.size(), 1u) << *answer;
    ASSERT_TRUE(v.contains("err")) << *answer;
    ASSERT_TRUE(v["err"].is_string());
    EXPECT_FALSE(v["err"].get<std::string>().empty());
  }
  // Still serving.
  const Value defaults = h.ok("defaults");
  ASSERT_TRUE(defaults.is_object());
  EXPECT_EQ(defaults["name"], "Stereo reference");
  const auto status = h.finish(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST(HarnessProtocol, SurroundingWhiteSpaceNullArgsAndGuardKeysAreAccepted) {
  Harness h;
  const char* const lines[] = {
      "{\"cmd\":\"recipe_info\",\"args\":{\"id\":\"tone\"}}\r",  // CR LF line ends
      "  \t{\"cmd\":\"recipe_info\",\"args\":{\"id\":\"tone\"}}  ",
      "{\"args\":{\"id\":\"tone\"},\"cmd\":\"recipe_info\",\"label\":\"main\",\"url\":null}",
      "{\"cmd\":\"recipe_info\",\"args\":{\"id\":\"tone\"},\"label\":\"main\"}",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(h.send_line(line));
    const auto answer = h.read_line(10s);
    ASSERT_TRUE(answer);
    const Value v = Value::parse(*answer, nullptr, false);
    ASSERT_TRUE(v.contains("ok")) << *answer;
    EXPECT_EQ(v["ok"]["id"], "tone");
  }
  ASSERT_TRUE(h.send_line("{\"cmd\":\"snapshot\",\"args\":null}"));
  EXPECT_EQ(h.read_line(10s), std::optional<std::string>("{\"ok\":null}")) << "no run yet";
}

// An empty line is a request line that is not a JSON object: it answers an
// error like any other, or a client waiting for its answer would hang.
TEST(HarnessProtocol, EmptyLineAnswersAnError) {
  Harness h;
  ASSERT_TRUE(h.send_line(""));
  const auto answer = h.read_line(3s);
  ASSERT_TRUE(answer) << "no answer to an empty line";
  EXPECT_EQ(Value::parse(*answer, nullptr, false).count("err"), 1u) << *answer;
}

// A line beyond the limit is refused without being kept, and the next line is served.
TEST(HarnessProtocol, OverlongLineAnswersAnError) {
  Harness h;
  ASSERT_TRUE(h.send_line(std::string((16u << 20) + 10, ' ')));
  EXPECT_EQ(h.read_line(10s), std::optional<std::string>("{\"err\":\"request line longer than 16 MiB\"}"));
  ASSERT_TRUE(h.send_line("{\"cmd\":\"stop\"}"));
  EXPECT_EQ(h.read_line(10s), std::optional<std::string>("{\"ok\":null}"));
}

TEST(HarnessProtocol, AnswersComeInRequestOrder) {
  Harness h;
  // Everything is written before anything is read.
  std::string batch;
  constexpr int kRequests = 300;
  for (int i = 0; i < kRequests; ++i) {
    if (i % 3 == 2) {
      batch += "{\"cmd\": " + std::to_string(i) + "}\n";
    } else {
      batch += "{\"cmd\":\"recipe_info\",\"args\":{\"id\":\"id-" + std::to_string(i) + "\"}}\n";
    }
  }
  batch.pop_back();
  ASSERT_TRUE(h.send_line(batch));
  for (int i = 0; i < kRequests; ++i) {
    const auto line = h.read_line(10s);
    ASSERT_TRUE(line) << "answer " << i << " missing";
    const Value v = Value::parse(*line, nullptr, false);
    if (i % 3 == 2) {
      EXPECT_TRUE(v.contains("err")) << i << ": " << *line;
    } else {
      ASSERT_TRUE(v.contains("ok")) << i << ": " << *line;
      EXPECT_EQ(v["ok"]["id"], "id-" + std::to_string(i));
    }
  }
  EXPECT_FALSE(h.read_line(200ms)) << "more answers than requests";
}

class EndOfInput : public ::testing::TestWithParam<bool> {};

TEST_P(EndOfInput, StopsTheRunningRunAndExitsZero) {
  // A local receiver on a free port stands in for the leg's destination.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::uint16_t port = ntohs(addr.sin_port);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // Datagrams that arrive within `wait`; with `first`, returns at the first.
  auto packets_within = [fd](std::chrono::milliseconds wait, bool first = false) {
    std::size_t count = 0;
    const auto until = Clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0 || (first && count > 0)) return count;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[2048];
      while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) ++count;
    }
  };

  Harness h;
  Value profile = h.ok("defaults");
  ASSERT_TRUE(profile.is_object());
  profile["duration_ms"] = 60000;
  profile["legs"][0]["port"] = port;
  profile["legs"][0]["fault_start_ms"] = 0;
  profile["legs"][0]["fault_end_ms"] = 0;
  ASSERT_TRUE(h.ok("start", {{"profile", profile}, {"verifyOutput", GetParam()}}).is_null());
  EXPECT_GT(packets_within(10s, true), 0u) << "the run sends";
  const Value before = h.ok("snapshot");
  ASSERT_TRUE(before.is_object());
  EXPECT_TRUE(before["running"].get<bool>());

  const auto status = h.finish(15s);
  ASSERT_TRUE(status) << "the harness did not end after its input closed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_FALSE(h.read_line(1s)) << "no output after the last answer";
  packets_within(50ms);  // what was already queued
  EXPECT_EQ(packets_within(300ms), 0u) << "the run went on sending after the harness ended";
}

INSTANTIATE_TEST_SUITE_P(Runs, EndOfInput, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Verified" : "GenerationOnly"; });

}  // namespace
}  // namespace tonvik::test
