/*
 * Drives the command dispatcher against a real Bench, covering stateless commands, argument
 * reading, the generation counter, the shell guard, runs, SDP descriptions and shutdown. Each
 * fixture builds its own Bench and Caller. call sends a command name and JSON arguments through
 * dispatch and gets back the answer text or the error message. bench.generation() rises for
 * commands whose body ran, even a refused one, and stays the same for snapshot, argument refusals,
 * guard refusals and calls after shutdown. That makes it the check for whether a body ran at all.
 */
#include "desktop/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json/text_reader.h"
#include "core/profile/profile_json.h"

namespace tonvik::shell {
namespace {

using namespace std::chrono_literals;

json::Value parsed(const std::string& text) {
  std::string error;
  auto v = json::parse(text, &error);
  EXPECT_TRUE(v) << error << ": " << text;
  return v ? *v : json::Value();
}

// Runs the default profile for the given duration; below 3000 ms every leg's fault window is set
// to zero, so the 200 ms run below has none while 4000 and 5000 keep the defaults.
json::Value profile_value(std::uint32_t duration_ms = 5000) {
  Profile p = Profile::default_profile();
  p.duration_ms = duration_ms;
  p.legs[0].port = 47004;  // nobody listens; sends to loopback still succeed
  if (duration_ms < 3000) {
    for (Leg& leg : p.legs) leg.fault_start_ms = leg.fault_end_ms = 0;
  }
  return json::to_value(p);
}

struct Fixture : ::testing::Test {
  Bench bench;
  Caller caller;
  Result<std::string> call(std::string_view command, json::Value args = json::Value::object()) {
    return dispatch(bench, caller, command, args);
  }
};

TEST_F(Fixture, StatelessCommands) {
  auto defaults = call("defaults");
  ASSERT_TRUE(defaults);
  // defaults answers exactly the JSON text of the default profile.
  EXPECT_EQ(*defaults, json::to_text(Profile::default_profile()));
  auto recipe = call("recipe_info", parsed(R"({"id":"silence"})"));
  ASSERT_TRUE(recipe);
  // Only the start is fixed: the id comes first, then the expected field.
  EXPECT_EQ(recipe->rfind("{\"id\":\"silence\",\"expected\":", 0), 0u);
  auto interfaces = call("interfaces");
  ASSERT_TRUE(interfaces) << interfaces.error();
  // This relies on the host having a loopback interface named lo at 127.0.0.1.
  EXPECT_NE(interfaces->find("{\"id\":\"loopback\",\"name\":\"lo\",\"local_ip\":\"127.0.0.1\",\"available\":true,"),
            std::string::npos);
  EXPECT_EQ(bench.generation(), 0u);
}

TEST_F(Fixture, ArgumentsAreReadBeforeAnyBody) {
  struct Case {
    const char* command;
    const char* args;
    const char* message;
  };
  // Every refusal has the form "invalid argument `key` of command `name`: reason", including
  // errors from inside a nested record such as a missing `format`; an unknown name is refused
  // before any key is read.
  const Case cases[] = {
      {"recipe_info", "{}", "invalid argument `id` of command `recipe_info`: missing required key"},
      {"start", "{}", "invalid argument `profile` of command `start`: missing required key"},
      {"start", R"({"profile":{"name":"x"}})", "invalid argument `profile` of command `start`: missing field `format`"},
      {"describe_run_sdp", R"({"leg":-1})",
       "invalid argument `leg` of command `describe_run_sdp`: invalid value: integer `-1`, expected u64"},
      {"describe_run_sdp", R"({"leg":0.5})",
       "invalid argument `leg` of command `describe_run_sdp`: invalid type: floating point `0.5`, expected u64"},
      {"Defaults", "{}", "unknown command `Defaults`"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, parsed(c.args));
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), c.message);
  }
  json::Value start = json::Value::object();
  start["profile"] = profile_value();
  // The profile is valid, yet the wrong type of verifyOutput still refuses the whole call, so
  // every key is read before the body.
  start["verifyOutput"] = "yes";
  auto r = call("start", start);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid argument `verifyOutput` of command `start`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(bench.generation(), 0u);  // no body ran
}

TEST_F(Fixture, CommonShapeCountsEveryCompletedCommand) {
  auto stop = call("stop");
  ASSERT_TRUE(stop);
  // stop with no run active still succeeds, answers "null" and counts one generation.
  EXPECT_EQ(*stop, "null");
  EXPECT_EQ(bench.generation(), 1u);
  EXPECT_EQ(*call("snapshot"), "null");
  EXPECT_EQ(bench.generation(), 1u);  // read-only

  auto no_run = call("describe_run_sdp", parsed(R"({"leg":0})"));
  ASSERT_FALSE(no_run);
  EXPECT_EQ(no_run.error(), "No actual run to describe");
  EXPECT_EQ(bench.generation(), 2u);  // a refused operation still counts

  // The shell guard refuses before the body and touches nothing.
  caller.label = "other";
  auto guarded = call("describe_run_sdp", parsed(R"({"leg":0})"));
  ASSERT_FALSE(guarded);
  EXPECT_EQ(guarded.error(), "SDP commands are restricted to the bundled Test shell");
  caller.label = "main";
  // A shell URL with a query string is not accepted as the bundled shell.
  caller.url = "tonvik://localhost/index.html?x=1";
  EXPECT_EQ(call("describe_run_sdp", parsed(R"({"leg":0})")).error(),
            "SDP commands are restricted to the bundled Test shell");
  caller.url.reset();
  // The main label with no URL gets a different refusal from a wrong page.
  EXPECT_EQ(call("describe_run_sdp", parsed(R"({"leg":0})")).error(), "Test shell unavailable");
  // None of the three guard refusals counted.
  EXPECT_EQ(bench.generation(), 2u);
}

TEST_F(Fixture, StartDescribeStopAndShutdown) {
  json::Value args = json::Value::object();
  args["profile"] = profile_value();
  // A null verifyOutput is read as absent.
  args["verifyOutput"] = nullptr;
  auto started = call("start", args);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, "null");
  auto again = call("start", args);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "A run is already active");

  json::Value describe = json::Value::object();
  describe["profile"] = profile_value();
  describe["leg"] = 0;
  auto configured = call("describe_sdp", describe);
  ASSERT_TRUE(configured) << configured.error();
  auto last_run = call("describe_run_sdp", parsed(R"({"leg":0})"));
  ASSERT_TRUE(last_run) << last_run.error();
  // The run's session is the editor session it started from: same id and version.
  const json::Value c = parsed(*configured);
  const json::Value l = parsed(*last_run);
  EXPECT_EQ(c["session_id"], l["session_id"]);
  // session_version is a string, and it starts at "1" for the first description.
  EXPECT_EQ(c["session_version"], "1");
  EXPECT_EQ(c["scope"], "configured");
  EXPECT_EQ(l["scope"], "last_run");
  describe["leg"] = 2;
  // Leg 0 is A and 1 is B; 2 is out of range, and in the default profile leg B is disabled.
  EXPECT_EQ(call("describe_sdp", describe).error(), "Select leg A or B");
  describe["leg"] = 1;
  EXPECT_EQ(call("describe_sdp", describe).error(), "Selected leg is disabled");

  const json::Value running = parsed(*call("snapshot"));
  EXPECT_EQ(running["running"], true);
  ASSERT_TRUE(call("stop"));
  const std::string stopped = *call("snapshot");
  // A stopped run still reports, with running false and cancelled true.
  EXPECT_EQ(stopped.rfind("{\"verification_enabled\":false,\"running\":false,\"cancelled\":true,", 0), 0u);
  // The stopped run still describes itself.
  EXPECT_TRUE(call("describe_run_sdp", parsed(R"({"leg":0})")));

  // A changed profile raises the editor description's version.
  json::Value changed = profile_value(4000);
  describe["profile"] = changed;
  describe["leg"] = 0;
  // Changing the duration to 4000 moves the editor session from version 1 to 2.
  EXPECT_EQ(parsed(*call("describe_sdp", describe))["session_version"], "2");

  const std::uint64_t before = bench.generation();
  // After shutdown, every command that would change the bench is refused with "Test window closed"
  // and adds no generation.
  bench.shutdown();
  EXPECT_EQ(call("start", args).error(), "Test window closed");
  EXPECT_EQ(call("stop").error(), "Test window closed");
  EXPECT_EQ(bench.generation(), before);
  EXPECT_EQ(*call("snapshot"), stopped);  // read-only commands still answer
  bench.shutdown();                       // a second shutdown finds nothing new
}

TEST_F(Fixture, RefusedStartKeepsThePreviousRun) {
  json::Value args = json::Value::object();
  args["profile"] = profile_value(200);
  ASSERT_TRUE(call("start", args));
  ASSERT_TRUE(call("stop"));
  Profile invalid = Profile::default_profile();
  // A profile with zero channels fails validation.
  invalid.channels = 0;
  args["profile"] = json::to_value(invalid);
  auto refused = call("start", args);
  ASSERT_FALSE(refused);
  // The message starts with "Invalid profile:" and the rest is not checked.
  EXPECT_EQ(refused.error().rfind("Invalid profile:", 0), 0u);
  EXPECT_EQ(parsed(*call("snapshot"))["cancelled"], true);  // still the old run
}

}  // namespace
}  // namespace tonvik::shell
