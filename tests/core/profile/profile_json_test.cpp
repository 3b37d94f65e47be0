/*
 * Tests reading and writing Profile as JSON: compact and indented text that round-trip, a value
 * tree whose dump sorts keys by byte order, defaults for left-out keys, positional array forms and
 * the exact reader messages. Text input yields messages ending in a line and column, while a
 * parsed json::Value or a buffered member list yields the same wording without a position. kBase
 * is the valid baseline, and each error case edits one spot of it through replaced, so the
 * expected position can be read against the line numbers noted beside kBase.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/read.h"
#include "core/json/text_reader.h"
#include "core/profile/profile_json.h"

namespace tonvik {
namespace {

using json::Layout;

// Drops spaces and newlines outside string literals so indented output can be compared with
// compact output. Inside a string every character is kept, and after a backslash the next one is
// copied too, so an escaped quote does not end the string.
std::string without_whitespace(const std::string& text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\') {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (c != ' ' && c != '\n') {
      out.push_back(c);
    }
  }
  return out;
}

// Parses the text or records a test failure with the parser's message, then returns an empty Value
// so the calling test can go on to its own checks.
json::Value value_of(const std::string& text) {
  std::string error;
  auto v = json::parse(text, &error);
  EXPECT_TRUE(v) << error;
  return v ? *v : json::Value();
}

TEST(ProfileJson, DefaultProfileRoundTripsInBothLayouts) {
  const Profile p = Profile::default_profile();
  const std::string compact = json::to_text(p);
  const std::string indented = json::to_text(p, Layout::Indented);
  EXPECT_EQ(without_whitespace(indented), compact);
  // rfind with position 0 tests for a prefix: the indented layout puts each key on its own line,
  // two spaces in, with a space after the colon.
  EXPECT_EQ(indented.rfind("{\n  \"name\": \"Stereo reference\",\n", 0), 0u);
  EXPECT_EQ(indented.back(), '}');
  EXPECT_NE(indented.find("\"level_dbfs\": -18.0,"), std::string::npos);
  EXPECT_NE(indented.find("\"faults\": [],"), std::string::npos);
  // An absent channel layout is written as null and comes last, and an empty fault list is written
  // as [].
  EXPECT_NE(indented.find("\"channel_layout\": null\n}"), std::string::npos);

  auto from_indented = json::from_text<Profile>(indented);
  ASSERT_TRUE(from_indented) << from_indented.error();
  EXPECT_EQ(*from_indented, p);
  auto from_value = json::from_value<Profile>(value_of(compact));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, p);
}

TEST(ProfileJson, ValueTreeKeysAreInByteOrder) {
  Profile p = Profile::default_profile();
  p.faults.push_back({1, 5, 9, FaultKind::Delay, 20});
  p.channel_layout = "stereo_left_right";
  const std::string text = json::dump(json::to_value(p));
  // dump of the value tree sorts keys, so allow_external comes first and timestamp last: the first
  // 18 characters are the opening brace, the quoted allow_external and the colon, and the last 23
  // are the quoted timestamp, colon, ten digits and closing brace. 4294963200 is 2^32 - 4096.
  EXPECT_EQ(text.substr(0, 18), "{\"allow_external\":");
  EXPECT_EQ(text.substr(text.size() - 23), "\"timestamp\":4294963200}");
  // Keys inside nested objects are sorted too: end_packet before kind, leg, start_packet and
  // value.
  EXPECT_NE(text.find(R"("faults":[{"end_packet":9,"kind":"delay","leg":1,"start_packet":5,"value":20}])"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"destination_ip":"127.0.0.1","destination_mode":"unicast","drop_every":0,)"),
            std::string::npos);
  // The direct form keeps declaration order.
  EXPECT_NE(json::to_text(p).find(R"({"leg":1,"start_packet":5,"end_packet":9,"kind":"delay","value":20})"),
            std::string::npos);
}

TEST(ProfileJson, LeftOutKeysTakeTheirDefaults) {
  // Mixes both forms: leg A is an object lacking interface, destination_ip and destination_mode,
  // which take the defaults checked below, and leg B is a positional array of nine elements.
  // faults and allow_external are left out, and channel_layout is an explicit null.
  const std::string text = R"({"name":"","format":"L16","channels":1,"frames":6,"duration_ms":1,"level_dbfs":-18,
    "recipe":"tone","seed":0,"ssrc":0,"sequence":0,"timestamp":0,"payload_type":96,
    "legs":[{"enabled":true,"port":1,"drop_every":0,"duplicate_every":0,"fault_start_ms":0,"fault_end_ms":0},
            [false,2,{"id":"source-address","local_ip":"10.0.0.1"},"239.1.1.1","multicast",0,0,0,0]],
    "channel_layout":null})";
  auto p = json::from_text<Profile>(text);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->faults.empty());
  EXPECT_FALSE(p->allow_external);
  EXPECT_FALSE(p->channel_layout);
  EXPECT_EQ(p->level_dbfs, -18.0);
  EXPECT_EQ(p->legs[0].interface, InterfaceSelection::default_selection());
  EXPECT_EQ(p->legs[0].destination_ip, "127.0.0.1");
  EXPECT_EQ(p->legs[0].destination_mode, "unicast");
  EXPECT_EQ(p->legs[1].interface.id, "source-address");
  EXPECT_EQ(p->legs[1].interface.local_ip, (Ipv4{10, 0, 0, 1}));
  EXPECT_EQ(p->legs[1].destination_mode, "multicast");
}

// A small profile laid out over lines so that positions are easy to read.
const char* const kBase =
    "{\n"
    "  \"name\": \"n\",\n"            // line 2
    "  \"format\": \"L24\",\n"        // line 3
    "  \"channels\": 2,\n"            // line 4
    "  \"frames\": 48,\n"             // line 5
    "  \"duration_ms\": 5000,\n"      // line 6
    "  \"level_dbfs\": -18.0,\n"      // line 7
    "  \"recipe\": \"tone\",\n"       // line 8
    "  \"seed\": 1,\n"                // line 9
    "  \"ssrc\": 2,\n"                // line 10
    "  \"sequence\": 3,\n"            // line 11
    "  \"timestamp\": 4,\n"           // line 12
    "  \"payload_type\": 96,\n"       // line 13
    "  \"legs\": [\n"                 // line 14
    "    {\"enabled\": true, \"port\": 5004, \"interface\": {\"id\": \"loopback\", \"local_ip\": \"127.0.0.1\"}, "
    "\"drop_every\": 0, \"duplicate_every\": 0, \"fault_start_ms\": 0, \"fault_end_ms\": 0},\n"  // line 15
    "    {\"enabled\": false, \"port\": 5006, \"drop_every\": 0, \"duplicate_every\": 0, \"fault_start_ms\": 0, "
    "\"fault_end_ms\": 0}\n"          // line 16
    "  ],\n"
    "  \"faults\": [{\"leg\": 0, \"start_packet\": 0, \"end_packet\": 1, \"kind\": \"delay\", \"value\": 5}]\n"  // 18
    "}";

// Replaces the first occurrence only. A pattern that is not found fails the current test and
// leaves the text unchanged, so the later checks of that case run on kBase itself.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ProfileJson, ReaderMessagesFromTextCarryPositions) {
  // The base must read cleanly so that each case below fails because of its single edit.
  ASSERT_TRUE(json::from_text<Profile>(kBase));
  struct Case {
    std::string from, to, message;
  };
  // Unknown-key messages list every Profile field in declaration order, including the optional
  // allow_external and channel_layout.
  const std::string profile_keys =
      "expected one of `name`, `format`, `channels`, `frames`, `duration_ms`, `level_dbfs`, `recipe`, `seed`, "
      "`ssrc`, `sequence`, `timestamp`, `payload_type`, `legs`, `faults`, `allow_external`, `channel_layout`";
  const Case cases[] = {
      {"  \"seed\": 1,\n", "", "missing field `seed` at line 18 column 1"},
      {"\"seed\": 1", "\"seed\": 1, \"seed\": 1", "duplicate field `seed` at line 9 column 19"},
      {"\"seed\": 1", "\"comment\": 1", "unknown field `comment`, " + profile_keys + " at line 9 column 11"},
      {"\"seed\": 1", "\"Seed\": 1", "unknown field `Seed`, " + profile_keys + " at line 9 column 8"},
      {"\"payload_type\": 96", "\"payload_type\": 300", "invalid value: integer `300`, expected u8 at line 13 column 21"},
      {"\"sequence\": 3", "\"sequence\": -3", "invalid value: integer `-3`, expected u16 at line 11 column 16"},
      {"\"seed\": 1", "\"seed\": 1.0", "invalid type: floating point `1.0`, expected u32 at line 9 column 13"},
      {"\"seed\": 1", "\"seed\": 4294967296", "invalid value: integer `4294967296`, expected u32 at line 9 column 20"},
      {"\"channels\": 2", "\"channels\": \"2\"", "invalid type: string \"2\", expected u64 at line 4 column 17"},
      {"\"channels\": 2", "\"channels\": null", "invalid type: null, expected u64 at line 4 column 18"},
      {"\"channels\": 2", "\"channels\": {}", "invalid type: map, expected u64 at line 4 column 14"},
      {"\"name\": \"n\"", "\"name\": true", "invalid type: boolean `true`, expected a string at line 2 column 14"},
      {"\"level_dbfs\": -18.0", "\"level_dbfs\": \"-18\"", "invalid type: string \"-18\", expected f64 at line 7 column 21"},
      {"\"legs\": [\n", "\"legs\": [\n    {\"enabled\": true, \"port\": 1, \"drop_every\": 0, \"duplicate_every\": 0, "
                        "\"fault_start_ms\": 0, \"fault_end_ms\": 0},\n",
       "trailing characters at line 17 column 5"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Profile>(replaced(kBase, c.from, c.to));
    ASSERT_FALSE(r) << c.to;
    EXPECT_EQ(r.error(), c.message);
  }
  // This group reaches into legs and faults. Both bad addresses are ten characters long, so both
  // are reported at the closing quote, column 92; the ten-digit integer 2130706433 ends two
  // columns earlier, at 90. The two i32 cases are one past each end of the range, and the minus
  // sign moves the column from 96 to 97. With faults set to 7, the reader stops at that value
  // before it reaches the extra key x.
  const struct {
    std::string from, to, message;
  } more[] = {
      {"\"legs\": [\n    {\"enabled\": true", "\"legs\": [\n    {\"enabled\": 1",
       "invalid type: integer `1`, expected a boolean at line 15 column 17"},
      {",\n    {\"enabled\": false, \"port\": 5006, \"drop_every\": 0, \"duplicate_every\": 0, \"fault_start_ms\": 0, "
       "\"fault_end_ms\": 0}\n  ]",
       "\n  ]", "invalid length 1, expected an array of length 2 at line 16 column 3"},
      {"\"legs\": [", "\"legs\": {", "invalid type: map, expected an array of length 2 at line 14 column 10"},
      {"\"local_ip\": \"127.0.0.1\"", "\"local_ip\": \"127.0.0.01\"",
       "invalid IPv4 address syntax at line 15 column 92"},
      {"\"local_ip\": \"127.0.0.1\"", "\"local_ip\": \"127.0.0.1 \"",
       "invalid IPv4 address syntax at line 15 column 92"},
      {"\"local_ip\": \"127.0.0.1\"", "\"local_ip\": 2130706433",
       "invalid type: integer `2130706433`, expected IPv4 address at line 15 column 90"},
      {"{\"id\": \"loopback\", ", "{\"iD\": \"loopback\", ",
       "unknown field `iD`, expected `id` or `local_ip` at line 15 column 54"},
      {"\"kind\": \"delay\"", "\"kind\": \"Delay\"",
       "unknown variant `Delay`, expected one of `burst-loss`, `interruption`, `duplicate`, `delay`, `reorder`, "
       "`sequence-offset`, `timestamp-offset` at line 18 column 75"},
      {"\"kind\": \"delay\"", "\"kind\": 3", "expected value at line 18 column 69"},
      {"\"value\": 5", "\"value\": 2147483648", "invalid value: integer `2147483648`, expected i32 at line 18 column 96"},
      {"\"value\": 5", "\"value\": -2147483649", "invalid value: integer `-2147483649`, expected i32 at line 18 column 97"},
      {"\"faults\": [{", "\"faults\": [3, {", "invalid type: integer `3`, expected struct ScheduledFault at line 18 column 14"},
      {"\"faults\": [", "\"faults\": 7, \"x\": [", "invalid type: integer `7`, expected a sequence at line 18 column 13"},
      {"{\n  \"name\"", "7 {\n  \"name\"", "invalid type: integer `7`, expected struct Profile at line 1 column 1"},
      {"}\n  ],", "}\n  ,", "trailing characters at line 18 column 3"},
  };
  for (const auto& c : more) {
    auto r = json::from_text<Profile>(replaced(kBase, c.from, c.to));
    ASSERT_FALSE(r) << c.to;
    EXPECT_EQ(r.error(), c.message);
  }
  // A kind given as an object whose single member is null reads as that variant.
  auto delay = json::from_text<Profile>(replaced(kBase, "\"kind\": \"delay\"", "\"kind\": {\"delay\": null}"));
  ASSERT_TRUE(delay) << delay.error();
  EXPECT_EQ(delay->faults[0].kind, FaultKind::Delay);
  // Trailing text after the profile.
  auto trailing = json::from_text<Profile>(std::string(kBase) + "\n}");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(), "trailing characters at line 20 column 1");
}

// In array form, a Profile needs its first 13 elements, name through legs. faults, allow_external
// and channel_layout may be left off from the end, and a 17th element counts as trailing
// characters. Twelve elements, with legs missing, give an invalid length message. Short Leg and
// InterfaceSelection arrays are refused with their expected struct size, and so is a
// ScheduledFault with 4 of its 5 elements.
TEST(ProfileJson, PositionalArrayForms) {
  const std::string leg = R"([true,5004,{"id":"loopback","local_ip":"127.0.0.1"},"127.0.0.1","unicast",0,0,0,0])";
  const std::string head = R"(["n","L24",2,48,5000,-18.0,"tone",1,2,3,4,96,[)" + leg + "," + leg + "]";
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {head + "]", ""},
      {head + ",[]]", ""},
      {head + ",[],false]", ""},
      {head + ",[],false,\"mono\"]", ""},
      {head + ",[],false,null,1]", "trailing characters at line 1 column 228"},
      {R"(["n","L24",2,48,5000,-18.0,"tone",1,2,3,4,96])",
       "invalid length 12, expected struct Profile with 16 elements at line 1 column 45"},
      {R"(["n","L24",2,48,5000,-18.0,"tone",1,2,3,4,96,[[true,5004]]])",
       "invalid length 5, expected struct Leg with 9 elements at line 1 column 57"},
      {R"(["n","L24",2,48,5000,-18.0,"tone",1,2,3,4,96,[[true,5004,["loopback"]]]])",
       "invalid length 1, expected struct InterfaceSelection with 2 elements at line 1 column 69"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Profile>(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.message);
    }
  }
  auto fault = json::from_text<ScheduledFault>(R"([1,0,1,"burst-loss"])");
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error(), "invalid length 4, expected struct ScheduledFault with 5 elements at line 1 column 20");
}

// Read from a value tree, the messages carry no position, and some wording differs from the text
// reader. A third leg gives "expected fewer elements in array" rather than trailing characters. A
// numeric kind gives "expected string or map", because a kind may be a string or a one-member map.
// An empty array is read as a positional Profile of length 0.
TEST(ProfileJson, ReaderMessagesFromAValueHaveNoPosition) {
  const json::Value base = value_of(kBase);
  struct Case {
    std::function<void(json::Value&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](json::Value& v) { v.erase("legs"); }, "missing field `legs`"},
      {[](json::Value& v) { v["Name"] = "x"; },
       "unknown field `Name`, expected one of `name`, `format`, `channels`, `frames`, `duration_ms`, `level_dbfs`, "
       "`recipe`, `seed`, `ssrc`, `sequence`, `timestamp`, `payload_type`, `legs`, `faults`, `allow_external`, "
       "`channel_layout`"},
      {[](json::Value& v) { v["payload_type"] = 300; }, "invalid value: integer `300`, expected u8"},
      {[](json::Value& v) { v["frames"] = 1.5; }, "invalid type: floating point `1.5`, expected u64"},
      {[](json::Value& v) { v["legs"].erase(1); }, "invalid length 1, expected an array of length 2"},
      {[](json::Value& v) { v["legs"].push_back(v["legs"][0]); }, "invalid length 3, expected fewer elements in array"},
      {[](json::Value& v) { v["faults"][0]["kind"] = 5; }, "invalid type: integer `5`, expected string or map"},
      {[](json::Value& v) { v["faults"][0]["kind"] = "Delay"; },
       "unknown variant `Delay`, expected one of `burst-loss`, `interruption`, `duplicate`, `delay`, `reorder`, "
       "`sequence-offset`, `timestamp-offset`"},
      {[](json::Value& v) { v["legs"][0]["interface"]["local_ip"] = "1.2.3"; }, "invalid IPv4 address syntax"},
      {[](json::Value& v) { v["legs"][0]["interface"]["local_ip"] = nullptr; },
       "invalid type: null, expected IPv4 address"},
      {[](json::Value& v) { v = json::Value::array(); }, "invalid length 0, expected struct Profile with 16 elements"},
      {[](json::Value& v) { v = "profile"; }, "invalid type: string \"profile\", expected struct Profile"},
  };
  for (const auto& c : cases) {
    json::Value v = base;
    c.change(v);
    auto r = json::from_value<Profile>(v);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(ProfileJson, BufferedMembersReadTheSameRecordAndRefuseDuplicates) {
  const json::Value base = value_of(kBase);
  json::Members members;
  // Copies the members of kBase into a buffered list in the value tree's iteration order, so
  // from_members is checked against from_text on the same record.
  for (auto it = base.begin(); it != base.end(); ++it) members.emplace_back(it.key(), it.value());
  auto p = json::from_members<Profile>(members);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, *json::from_text<Profile>(kBase));
  // A second seed appended at the end is refused as a duplicate, with no position in the message.
  members.emplace_back("seed", 9);
  auto dup = json::from_members<Profile>(members);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `seed`");
}

}  // namespace
}  // namespace tonvik
