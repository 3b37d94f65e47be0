// The command table's argument rules, walked row by row: every key of every
// command is refused when missing (unless optional), null (unless optional),
// of the wrong type, negative, fractional or too large; the refusal names the
// command and the key, comes before the guard and touches nothing.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/json/text_reader.h"
#include "desktop/command_table.h"
#include "desktop/commands.h"

namespace tonvik::shell {
namespace {

// If parsing fails, a test failure is recorded and a default Value is returned, so the caller
// keeps running and reports further mismatches.
json::Value parsed(const std::string& text) {
  std::string error;
  auto v = json::parse(text, &error);
  EXPECT_TRUE(v) << error << ": " << text;
  return v ? *v : json::Value();
}

// Only these four kinds accept null or absence; every other kind is a required key.
bool optional(ArgKind k) {
  return k == ArgKind::OptionalString || k == ArgKind::OptionalBoolean || k == ArgKind::OptionalUnsignedInteger ||
         k == ArgKind::OptionalRecord;
}

// Each test gets a fresh Bench and Caller, and every call goes through dispatch on the same bench,
// so generation counts add up across calls.
struct TableFixture : ::testing::Test {
  Bench bench;
  Caller caller;
  Result<std::string> call(std::string_view command, const json::Value& args) {
    return dispatch(bench, caller, command, args);
  }

  // A value the key accepts. Records come from the commands that answer their defaults.
  json::Value valid(const KeySpec& k) {
    switch (k.kind) {
      case ArgKind::String:
      case ArgKind::OptionalString:
        return "x";
      case ArgKind::Boolean:
      case ArgKind::OptionalBoolean:
        return false;
      case ArgKind::UnsignedInteger:
      case ArgKind::OptionalUnsignedInteger:
        return 0;
      case ArgKind::Channel:
        // A channel is an object with the single key "__channel__" holding an unsigned integer;
        // extra keys or a different key are refused further down.
        return parsed(R"({"__channel__":1})");
      case ArgKind::Record:
      case ArgKind::OptionalRecord: {
        // The "workload" key takes its value from workload_default and every other record key from
        // defaults; the command's JSON text is parsed back into a Value.
        const std::string source = std::string(k.name) == "workload" ? "workload_default" : "defaults";
        auto answer = call(source, json::Value::object());
        EXPECT_TRUE(answer) << "no default for key " << k.name;
        return answer ? parsed(*answer) : json::Value();
      }
    }
    // This is reached only by a kind the switch does not list, and it yields null.
    return json::Value();
  }

  // Values the key refuses, each with the start of the reader's reason.
  std::vector<std::pair<json::Value, std::string>> invalid(const KeySpec& k) {
    std::vector<std::pair<json::Value, std::string>> v;
    auto wrong = [&](json::Value x, std::string why) { v.emplace_back(std::move(x), std::move(why)); };
    // Null is refused only for required kinds, because for optional kinds null means the same as
    // absent.
    if (!optional(k.kind)) wrong(nullptr, "invalid type: null");
    switch (k.kind) {
      case ArgKind::String:
      case ArgKind::OptionalString:
        wrong(1, "invalid type: integer `1`, expected a string");
        wrong(parsed("[\"x\"]"), "invalid type: sequence, expected a string");
        break;
      case ArgKind::Boolean:
      case ArgKind::OptionalBoolean:
        wrong("true", "invalid type: string \"true\", expected a boolean");
        wrong(1, "invalid type: integer `1`, expected a boolean");
        break;
      case ArgKind::UnsignedInteger:
      case ArgKind::OptionalUnsignedInteger:
        wrong(-1, "invalid value: integer `-1`, expected u64");
        wrong(0.5, "invalid type: floating point `0.5`, expected u64");
        // 2^64 is one past the largest u64 and reaches the reader as floating point, so only the
        // start of the reason is checked.
        wrong(parsed("18446744073709551616"), "invalid type: floating point");
        wrong("0", "invalid type: string \"0\", expected u64");
        break;
      case ArgKind::Record:
      case ArgKind::OptionalRecord:
        wrong("x", "invalid type: string \"x\"");
        // An empty reason means only the prefix naming the key and command is checked, and any
        // record error may follow it.
        wrong(parsed("{\"no_such_key\":1}"), "");
        break;
      case ArgKind::Channel:
        wrong(1, "invalid type: integer `1`, expected a channel");
        wrong(parsed(R"({"__channel__":-1})"), "invalid value: integer `-1`, expected u64");
        wrong(parsed(R"({"__channel__":1,"x":2})"), "invalid value: map, expected a channel");
        wrong(parsed(R"({"channel":1})"), "invalid value: map, expected a channel");
        break;
    }
    return v;
  }
};

TEST_F(TableFixture, NamesAreUniqueAndMatchedExactly) {
  std::set<std::string_view> names;
  for (const Command& c : command_table()) {
    // insert().second is false for a name already seen, which flags a duplicate row.
    EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
    EXPECT_EQ(find_command(c.name), &c);
    std::string upper(c.name);
    // The first letter is turned to upper case, for example "defaults" becomes "Defaults"; this
    // assumes names start lowercase.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(find_command(upper), nullptr);
    // Dispatch quotes the unmatched name in backticks.
    auto r = call(upper, json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown command `" + upper + "`");
    // Matching is exact: a trailing space or a name one character short finds nothing.
    EXPECT_EQ(find_command(std::string(c.name) + " "), nullptr);
    EXPECT_EQ(find_command(std::string(c.name).substr(0, c.name.size() - 1)), nullptr);
  }
  EXPECT_EQ(find_command(""), nullptr);
}

TEST_F(TableFixture, EveryKeyIsReadInOrderAndRefusedBeforeGuardAndBody) {
  // Refusals must come before the guard: call from a window the guards refuse.
  caller.label = "other";
  // No URL as well, so whichever guard a command has would refuse if it were reached.
  caller.url.reset();
  for (const Command& c : command_table()) {
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const KeySpec& k = c.keys[i];
      SCOPED_TRACE(std::string(c.name) + "." + std::string(k.name));
      json::Value args = json::Value::object();
      // Keys before i get values they accept, so key i is the first one that can fail.
      for (std::size_t j = 0; j < i; ++j) args[std::string(c.keys[j].name)] = valid(c.keys[j]);
      const std::string prefix = "invalid argument `" + std::string(k.name) + "` of command `" + std::string(c.name) + "`: ";
      // A missing required key is refused with its own reason before any value is examined.
      if (!optional(k.kind)) {
        auto r = call(c.name, args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), prefix + "missing required key");
      }
      for (auto& [value, why] : invalid(k)) {
        json::Value bad = args;
        bad[std::string(k.name)] = value;
        // Every later key is bad as well: the first key in table order is named.
        for (std::size_t j = i + 1; j < c.keys.size(); ++j) bad[std::string(c.keys[j].name)] = parsed("[[]]");
        auto r = call(c.name, bad);
        ASSERT_FALSE(r) << value.dump();
        // rfind with position 0 is a starts-with check, because the reader's reason may continue
        // past the expected text.
        EXPECT_EQ(r.error().rfind(prefix + why, 0), 0u) << value.dump() << " -> " << r.error();
      }
    }
  }
  // Generation is still 0, so none of the refused calls ran a body.
  EXPECT_EQ(bench.generation(), 0u);
}

TEST_F(TableFixture, OptionalKeysAcceptNullAndAbsence) {
  // With the guard refusing, a command whose keys were all accepted answers the guard's text.
  caller.label = "other";
  for (const Command& c : command_table()) {
    // Only shell-guarded commands are walked; with label "other", their guard gives one known
    // refusal once all keys have been read.
    if (c.guard != Guard::Shell) continue;
    json::Value absent = json::Value::object();
    json::Value null = json::Value::object();
    for (const KeySpec& k : c.keys) {
      if (optional(k.kind)) {
        null[std::string(k.name)] = nullptr;
      } else {
        // Required keys get accepted values in both objects; optional keys are left out of absent
        // and set to null in null.
        absent[std::string(k.name)] = null[std::string(k.name)] = valid(k);
      }
    }
    // Both shapes must get past the argument reader and reach the guard.
    for (const json::Value& args : {absent, null}) {
      auto r = call(c.name, args);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), "SDP commands are restricted to the bundled Test shell") << c.name << " " << args.dump();
    }
  }
  EXPECT_EQ(bench.generation(), 0u);
}

TEST_F(TableFixture, ExtraKeysAreIgnored) {
  // Unknown keys are mixed with names that other commands use (verifyOutput, leg) carrying values
  // those commands would refuse.
  const json::Value extra = parsed(R"({"unexpected":[1,2,3],"verifyOutput":"no","leg":-1})");
  EXPECT_EQ(*call("snapshot", extra), "null");
  EXPECT_EQ(*call("stop", extra), "null");
  EXPECT_EQ(*call("update_status", extra), "null");
  json::Value recipe = extra;
  recipe["id"] = "silence";
  // recipe_info still needs its own id, and the extra keys do not disturb it.
  EXPECT_TRUE(call("recipe_info", recipe));
  EXPECT_EQ(bench.generation(), 1u);  // the stop
}

TEST_F(TableFixture, UpdateCommandsAnswerUnavailableUntilAChecksExists) {
  EXPECT_EQ(*call("update_status", json::Value::object()), "null");
  // Before any check has run, check_for_updates answers an unavailable state with null latest
  // version and download URL.
  EXPECT_EQ(*call("check_for_updates", json::Value::object()),
            R"({"state":"unavailable","current_version":"0.1.1-beta.20261126.update1","latest_version":null,"download_url":null})");
  // A page other than the bundled shell makes the guard refuse, even for the update check.
  caller.url = "https://tonvik.localhost/other.html";
  EXPECT_EQ(call("check_for_updates", json::Value::object()).error(),
            "SDP commands are restricted to the bundled Test shell");
  // Neither update command adds to the generation count.
  EXPECT_EQ(bench.generation(), 0u);
}

}  // namespace
}  // namespace tonvik::shell
