// Which window and page may call the guarded commands: the seven addresses of
// the bundled page from the window "main", and nothing else; the state-feed
// commands look at the label only. A refusal touches nothing.

#include "desktop/shell_guard.h"

#include <gtest/gtest.h>

#include "core/json/text_reader.h"
#include "desktop/command_table.h"
#include "desktop/commands.h"

namespace tonvik::shell {
namespace {

// The guard's refusal for a caller in the main window at any address other than the bundled page;
// it is compared exactly.
constexpr const char* kRestricted = "SDP commands are restricted to the bundled Test shell";

// The tonvik scheme is accepted with or without a trailing slash. The http and https forms need a
// path of "/" or "/index.html".
const char* const kBundled[] = {
    "tonvik://localhost",        "tonvik://localhost/",          "tonvik://localhost/index.html",
    "http://tonvik.localhost/",  "http://tonvik.localhost/index.html",
    "https://tonvik.localhost/", "https://tonvik.localhost/index.html",
};

// The label must be exactly "main": case matters, "main2" is not a prefix match, and empty is
// refused.
TEST(ShellGuard, OnlyTheBundledPageInTheMainWindow) {
  for (const char* url : kBundled) {
    EXPECT_TRUE(is_bundled_shell("main", url)) << url;
    EXPECT_FALSE(is_bundled_shell("Main", url)) << url;
    EXPECT_FALSE(is_bundled_shell("main2", url)) << url;
    EXPECT_FALSE(is_bundled_shell("", url)) << url;
  }
  // Any change is refused: a query or fragment even when empty, any explicit port including the
  // scheme's default, another path, and uppercase in the scheme or host. Surrounding spaces and
  // the empty string are refused too.
  const char* const refused[] = {
      "tonvik://localhost/index.html?x=1",   // query
      "tonvik://localhost/?",                 // empty query
      "https://tonvik.localhost/#top",        // fragment
      "https://tonvik.localhost/index.html#", // empty fragment
      "https://tonvik.localhost:443/",        // port
      "http://tonvik.localhost:80/index.html",
      "tonvik://localhost:1/",
      "https://tonvik.localhost/other.html",  // another path
      "https://tonvik.localhost/index.htm",
      "https://tonvik.localhost//index.html",
      "https://tonvik.localhost/index.html/",
      "tonvik://localhost/page/index.html",
      "http://tonvik.localhost",              // the web schemes always carry a path
      "https://tonvik.localhost",
      "https://example.com/",                 // another host
      "https://tonvik.localhost.example.com/",
      "tonvik://otherhost/",
      "https://TONVIK.localhost/",
      "ftp://tonvik.localhost/",              // another scheme
      "file:///index.html",
      "TONVIK://localhost/",
      "tonvik://localhost/ ",
      " tonvik://localhost/",
      "",
      "about:blank",
  };
  for (const char* url : refused) EXPECT_FALSE(is_bundled_shell("main", url)) << url;
}

// describe_run_sdp fails either way. A guard refusal returns the guard's text, and a caller that
// passes gets the body's "No actual run to describe", so the message tells the two apart.
TEST(ShellGuard, GuardedCommandsAnswerTheGuardsTextsAndChangeNothing) {
  Bench bench;
  struct Case {
    const char* label;
    std::optional<std::string> url;
    const char* answer;  // null: passes the guard
  };
  // Without an address the answer is "Test shell unavailable", whatever the label.
  const std::vector<Case> cases = {
      {"main", "tonvik://localhost", nullptr},
      {"main", "https://tonvik.localhost/index.html", nullptr},
      {"main", "tonvik://localhost/index.html?x", kRestricted},
      {"main", "tonvik://localhost/index.html#x", kRestricted},
      {"main", "https://tonvik.localhost:8443/", kRestricted},
      {"main", "https://tonvik.localhost/a.html", kRestricted},
      {"main", "https://evil.example/", kRestricted},
      {"other", "tonvik://localhost/", kRestricted},
      {"main", std::nullopt, "Test shell unavailable"},
      {"other", std::nullopt, "Test shell unavailable"},
  };
  // The expected bench generation rises by one for each case whose body ran.
  std::uint64_t generation = 0;
  for (const Case& c : cases) {
    Caller caller;
    caller.label = c.label;
    caller.url = c.url;
    SCOPED_TRACE(std::string(c.label) + " " + c.url.value_or("(none)"));
    auto r = dispatch(bench, caller, "describe_run_sdp", {{"leg", 0}});
    ASSERT_FALSE(r);
    if (c.answer) {
      EXPECT_EQ(r.error(), c.answer);
      // A refusal leaves the generation where it was.
      EXPECT_EQ(bench.generation(), generation);
      // update_status and check_for_updates give the same guard answer for the same caller.
      EXPECT_EQ(dispatch(bench, caller, "update_status", json::Value::object()).error(), c.answer);
      EXPECT_EQ(dispatch(bench, caller, "check_for_updates", json::Value::object()).error(), c.answer);
    } else {
      EXPECT_EQ(r.error(), "No actual run to describe");  // the body ran
      // The body advances the generation even though it fails.
      EXPECT_EQ(bench.generation(), ++generation);
    }
  }
}

TEST(ShellGuard, TheFeedCommandsLookAtTheLabelOnly) {
  Bench bench;
  Caller caller;
  // Without an address, the main label still reaches the body. Unknown subscription 9 answers null
  // for both unobserve_state and acknowledge_state.
  caller.url.reset();  // the address is not examined
  EXPECT_EQ(*dispatch(bench, caller, "unobserve_state", {{"subscription", 9}}), "null");
  EXPECT_EQ(*dispatch(bench, caller, "acknowledge_state", {{"subscription", 9}, {"sequence", 1}}), "null");
  // Each wrong label, including "Main" and empty, is refused with the observation text by all
  // three feed commands.
  for (const char* label : {"other", "Main", ""}) {
    caller.label = label;
    for (auto [command, args] : std::vector<std::pair<const char*, json::Value>>{
             {"observe_state", {{"channel", {{"__channel__", 1}}}}},
             {"unobserve_state", {{"subscription", 1}}},
             {"acknowledge_state", {{"subscription", 1}, {"sequence", 1}}}}) {
      auto r = dispatch(bench, caller, command, args);
      ASSERT_FALSE(r) << command;
      EXPECT_EQ(r.error(), "Observation is local to the main window");
    }
  }
  // Refused before the hub: the first subscription still gets id 1.
  caller.label = "main";
  // A channel sink that accepts every frame, so observe_state can deliver its first frame.
  caller.channels = [](std::uint64_t, const std::string&) { return true; };
  // Id 1 shows that the refused observe_state calls allocated no subscription.
  EXPECT_EQ(*dispatch(bench, caller, "observe_state", {{"channel", {{"__channel__", 1}}}}), "1");
  // Neither the refusals nor the feed commands advance the generation.
  EXPECT_EQ(bench.generation(), 0u);
}

}  // namespace
}  // namespace tonvik::shell
