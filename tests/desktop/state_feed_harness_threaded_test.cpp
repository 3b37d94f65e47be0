// The state feed end to end through the harness: a channel argument, frames
// printed as channel lines between the answers, acknowledgements, and the
// refresh while a run sends.

#include <gtest/gtest.h>

#include <deque>

#include "tests/core/net/udp_sink.h"
#include "tests/desktop/harness_client.h"

namespace tonvik::test {
namespace {

// The first frame after start-up, byte for byte.
constexpr const char* kFirstFrame =
    R"({"channel":3,"message":{"data":{"discovery":{"capacity":1,"enabled":false,"media_state":"not_transmitting",)"
    R"("phase":"disabled","scope":"single_editor_leg"},"discovery_set":{"capacity":16,"enabled":false,"error":null,)"
    R"("interface_capacity":4,"interfaces":0,"phase":"disabled","scope":null,"sessions":[]},"pool":null,)"
    R"("single":null,"single_context":null,"workload":null},"generation":0,"sequence":1,"subscription":1}})";

// The harness with its output split into answers and channel messages.
class FeedClient {
 public:
  Harness h;

  /// Sends a request; its answer line (channel lines seen meanwhile are kept).
  Value request(const std::string& cmd, const Value& args = Value::object()) {
    Value req = {{"cmd", cmd}, {"args", args}};
    EXPECT_TRUE(h.send_line(req.dump()));
    for (;;) {
      auto line = h.read_line(20s);
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd;
        return Value();
      }
      Value v = Value::parse(*line, nullptr, false);
      if (v.contains("channel")) {
        lines_.push_back(*line);
        continue;
      }
      return v;
    }
  }

  /// The next channel line within `timeout`, raw.
  std::optional<std::string> channel_line(std::chrono::milliseconds timeout = 10s) {
    if (lines_.empty()) {
      auto line = h.read_line(timeout);
      if (!line) return std::nullopt;
      lines_.push_back(*line);
    }
    std::string l = lines_.front();
    lines_.pop_front();
    return l;
  }

  /// The next channel message, parsed, with its channel number.
  std::optional<std::pair<int, Value>> frame(std::chrono::milliseconds timeout = 10s) {
    auto line = channel_line(timeout);
    if (!line) return std::nullopt;
    Value v = Value::parse(*line, nullptr, false);
    EXPECT_TRUE(v.contains("channel")) << *line;
    if (!v.contains("channel")) return std::nullopt;
    return std::make_pair(v["channel"].get<int>(), v["message"]);
  }

  void ack(std::uint64_t subscription, std::uint64_t sequence) {
    EXPECT_EQ(request("acknowledge_state", {{"subscription", subscription}, {"sequence", sequence}}),
              Value({{"ok", nullptr}}));
  }

 private:
  std::deque<std::string> lines_;
};

TEST(StateFeedHarness, FirstFrameSubscriptionsAndAcknowledgements) {
  FeedClient c;
  EXPECT_EQ(c.request("observe_state", {{"channel", {{"__channel__", 3}}}}), Value({{"ok", 1}}));
  EXPECT_EQ(c.channel_line(), std::optional<std::string>(kFirstFrame));

  // A second subscription takes over and continues the sequence, with unchanged data.
  EXPECT_EQ(c.request("observe_state", {{"channel", {{"__channel__", 4}}}}), Value({{"ok", 2}}));
  auto second = c.frame();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, 4);
  EXPECT_EQ(second->second["subscription"], 2);
  EXPECT_EQ(second->second["sequence"], 2);
  EXPECT_EQ(second->second["generation"], 0);

  // A command while the frame is in flight: no frame until the right acknowledgement.
  EXPECT_EQ(c.request("stop"), Value({{"ok", nullptr}}));
  c.ack(2, 1);
  c.ack(1, 2);
  EXPECT_FALSE(c.channel_line(400ms));
  c.ack(2, 2);
  auto third = c.frame();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->first, 4);
  EXPECT_EQ(third->second["sequence"], 3);
  EXPECT_EQ(third->second["generation"], 1);

  // Idle and acknowledged: nothing more.
  c.ack(2, 3);
  EXPECT_FALSE(c.channel_line(400ms));
  // Unsubscribed: a command changes the state but no frame comes.
  EXPECT_EQ(c.request("unobserve_state", {{"subscription", 2}}), Value({{"ok", nullptr}}));
  EXPECT_EQ(c.request("stop"), Value({{"ok", nullptr}}));
  EXPECT_FALSE(c.channel_line(300ms));
  EXPECT_EQ(c.request("observe_state", {{"channel", {{"__channel__", 3}}}}), Value({{"ok", 3}}));
  auto fourth = c.frame();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->second["sequence"], 4);
  EXPECT_EQ(fourth->second["generation"], 2);
}

TEST(StateFeedHarness, RefreshesWhileARunSendsAndFallsSilentWhenIdle) {
  // A receiver on the leg's port, so the run's datagrams have somewhere to go.
  const test::UdpSink sink;

  FeedClient c;
  Value profile = c.request("defaults")["ok"];
  profile["duration_ms"] = 60000;
  profile["legs"][0]["port"] = sink.port();
  EXPECT_EQ(c.request("observe_state", {{"channel", {{"__channel__", 1}}}}), Value({{"ok", 1}}));
  auto first = c.frame();
  ASSERT_TRUE(first);
  EXPECT_EQ(c.request("start", {{"profile", profile}}), Value({{"ok", nullptr}}));
  c.ack(1, 1);

  // Acknowledged frames follow each other while the run sends.
  const auto window = 1500ms;
  const auto until = Clock::now() + window;
  int frames = 0;
  std::uint64_t sequence = 1;
  Value last;
  while (Clock::now() < until) {
    auto f = c.frame(2s);
    ASSERT_TRUE(f) << "no refresh while the run sends";
    ++frames;
    EXPECT_GT(f->second["sequence"].get<std::uint64_t>(), sequence);
    sequence = f->second["sequence"];
    last = f->second["data"];
    c.ack(1, sequence);
  }
  EXPECT_GE(frames, 3);
  EXPECT_LE(frames, 1 + static_cast<int>(window / 100ms) + 1) << "refreshed faster than every 100 ms";
  ASSERT_TRUE(last["single"].is_object());
  EXPECT_EQ(last["single"]["running"], true);
  EXPECT_EQ(last["single_context"]["profile"]["duration_ms"], 60000);
  EXPECT_TRUE(last["single_context"]["recipe_duration_evidence"].is_object());

  // After the stop: the stopped state once, then silence.
  EXPECT_EQ(c.request("stop"), Value({{"ok", nullptr}}));
  for (;;) {
    auto f = c.frame(2s);
    ASSERT_TRUE(f) << "no frame shows the stop";
    sequence = f->second["sequence"];
    c.ack(1, sequence);
    if (!f->second["data"]["single"]["running"].get<bool>()) break;
  }
  EXPECT_FALSE(c.channel_line(500ms)) << "frames while idle";
}

}  // namespace
}  // namespace tonvik::test
