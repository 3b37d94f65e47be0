/*
 * Tests reading and writing a Workload as JSON. Writing gives compact text, indented text and a
 * value tree with sorted keys, and all three read back to the same workload. Reading also accepts
 * each struct as an array of its fields in declaration order, and finds a test's kind anywhere in
 * its object. Errors read from text carry a line and column, while errors read from a value tree
 * carry none.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/read.h"
#include "core/json/text_reader.h"
#include "core/profile/profile_json.h"
#include "core/workload/workload_json.h"

namespace tonvik {
namespace {

using json::Layout;

// EXPECT_TRUE records a parse failure, but the test goes on with an empty Value.
json::Value value_of(const std::string& text) {
  std::string error;
  auto v = json::parse(text, &error);
  EXPECT_TRUE(v) << error;
  return v ? *v : json::Value();
}

// This is the same replay test as the default workload's second item, with its fields in
// declaration order.
const std::string kReplayTest =
    R"({"kind":"ptp-replay","interface":{"id":"loopback","local_ip":"127.0.0.1"},"domain":127,)"
    R"("scenario":"sync-gap","duration_ms":1000,"test_mode":"isolated-offline-replay"})";

// The test text is spliced in verbatim, so in_test can find where it starts.
std::string workload_with_test(const std::string& test) {
  return R"({"name":"n","mode":"manual","items":[{"id":"x","start_ms":0,"test":)" + test + "}]}";
}

TEST(WorkloadJson, DefaultWorkloadInAllForms) {
  const Workload w = Workload::default_workload();
  // The profile's own text is embedded unchanged inside the media item.
  const std::string profile = json::to_text(Profile::default_profile());
  const std::string compact = json::to_text(w);
  EXPECT_EQ(compact, R"({"name":"Reference workload","mode":"manual","items":[)"
                     R"({"id":"stream-1","start_ms":0,"test":{"kind":"media","profile":)" +
                         profile + R"(}},{"id":"ptp-replay","start_ms":1000,"test":)" + kReplayTest + "}]}");

  const std::string indented = json::to_text(w, Layout::Indented);
  // rfind(text, 0) can only match at position 0, which makes this a prefix check. Indentation
  // grows by two spaces per level.
  EXPECT_EQ(indented.rfind("{\n  \"name\": \"Reference workload\",\n  \"mode\": \"manual\",\n  \"items\": [\n    {\n"
                           "      \"id\": \"stream-1\",\n      \"start_ms\": 0,\n      \"test\": {\n"
                           "        \"kind\": \"media\",\n        \"profile\": {\n          \"name\": ",
                           0),
            0u)
      << indented;
  EXPECT_NE(indented.find("        \"kind\": \"ptp-replay\",\n        \"interface\": {\n          \"id\": \"loopback\","),
            std::string::npos);
  // Indented and compact text must parse to the same value.
  EXPECT_EQ(json::dump(value_of(indented)), json::dump(value_of(compact)));

  // Value tree: keys in ascending byte order at every level.
  const json::Value tree = json::to_value(w);
  // In the tree the profile's first key is allow_external, the lowest in byte order.
  EXPECT_EQ(json::dump(tree).rfind(R"({"items":[{"id":"stream-1","start_ms":0,"test":{"kind":"media","profile":{"allow_external")", 0),
            0u);
  EXPECT_NE(json::dump(tree).find(R"("test":{"domain":127,"duration_ms":1000,"interface":{"id":"loopback","local_ip":"127.0.0.1"},"kind":"ptp-replay","scenario":"sync-gap","test_mode":"isolated-offline-replay"}}],"mode":"manual","name":"Reference workload"})"),
            std::string::npos);

  // Both written texts must read back equal to the original workload.
  for (const std::string& text : {compact, indented}) {
    auto back = json::from_text<Workload>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, w);
  }
  auto from_tree = json::from_value<Workload>(tree);
  ASSERT_TRUE(from_tree) << from_tree.error();
  EXPECT_EQ(*from_tree, w);
}

TEST(WorkloadJson, KindAnywhereAndArrayForms) {
  const Workload w = Workload::default_workload();
  const std::string kind_last =
      R"({"interface":{"id":"loopback","local_ip":"127.0.0.1"},"domain":127,"scenario":"sync-gap",)"
      R"("duration_ms":1000,"test_mode":"isolated-offline-replay","kind":"ptp-replay"})";
  // Here the Workload is [name, mode, items] and each item is [id, start_ms, test]. The replay
  // test is an array led by its kind, while the media test keeps object form with kind after
  // profile.
  const std::string arrays =
      R"(["Reference workload","manual",[["stream-1",0,{"profile":)" + json::to_text(Profile::default_profile()) +
      R"(,"kind":"media"}],["ptp-replay",1000,["ptp-replay",["loopback","127.0.0.1"],127,"sync-gap",1000,"isolated-offline-replay"]]]])";
  auto a = json::from_text<Workload>(arrays);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, w);
  auto b = json::from_value<Workload>(value_of(arrays));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*b, w);
  // An object whose last field is kind still reads as the replay test.
  auto c = json::from_text<tonvik::Test>(kind_last);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*c, w.items[1].test);
}

// Reading accepts 512 items, and only validate enforces the item limit.
TEST(WorkloadJson, NoItemCapWhileReading) {
  std::string items;
  for (int i = 0; i < 512; ++i) {
    if (i) items += ",";
    items += R"({"id":"i)" + std::to_string(i) + R"(","start_ms":0,"test":)" + kReplayTest + "}";
  }
  auto w = json::from_text<Workload>(R"({"name":"big","mode":"concurrent","items":[)" + items + "]}");
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->items.size(), 512u);
  EXPECT_FALSE(w->validate());
}

TEST(WorkloadJson, ReaderMessagesFromText) {
  const std::string replay_fields = "one of `interface`, `domain`, `scenario`, `duration_ms`, `test_mode`";
  struct Case {
    std::string text;
    std::string expected;
  };
  // A failure found once a test has been taken whole is placed after the
  // closing bracket of the item that holds it.
  auto in_test = [](const std::string& test, const std::string& message) {
    const std::string text = workload_with_test(test);
    // The column is that of the test's last character, plus one when the test opens with a
    // bracket. The test starts at column 68, so `true` ends at 71, and the 10-character
    // `{"kind":3}` is reported at 78.
    const std::size_t column = text.find(test) + test.size() + (test.front() == '{' || test.front() == '[' ? 1 : 0);
    return Case{text, message + " at line 1 column " + std::to_string(column)};
  };
  // This is the shared opening of the replay cases, and each case supplies the text from the
  // domain value onward.
  const std::string replay_head =
      R"({"kind":"ptp-replay","interface":{"id":"loopback","local_ip":"127.0.0.1"},"domain":)";
  // Columns point at the last character read when the error is found. In the first case 28 is the
  // closing brace, and in the u32 case 68 is the last digit.
  const Case cases[] = {
      {R"({"name":"n","mode":"manual"})", "missing field `items` at line 1 column 28"},
      {R"({"name":"n","mode":"manual","items":[],"extra":1})",
       "unknown field `extra`, expected one of `name`, `mode`, `items` at line 1 column 46"},
      {R"({"name":"n","name":"m","mode":"manual","items":[]})", "duplicate field `name` at line 1 column 18"},
      {R"(["n","manual"])", "invalid length 2, expected struct Workload with 3 elements at line 1 column 14"},
      {R"("w")", "invalid type: string \"w\", expected struct Workload at line 1 column 3"},
      {"{\n\"name\":\"n\",\n\"mode\":\"manual\",\n\"items\":[[\"x\",0]]}",
       "invalid length 2, expected struct WorkItem with 3 elements at line 4 column 16"},
      {R"({"name":"n","mode":"manual","items":[5]})",
       "invalid type: integer `5`, expected struct WorkItem at line 1 column 38"},
      {R"({"name":"n","mode":"manual","items":[{"id":"x","start_ms":4294967296,"test":{}}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 68"},
      in_test(replay_head + R"(127,"scenario":"baseline","duration_ms":1,"test_mode":"isolated-offline-replay","comment":""})",
              "unknown field `comment`, expected " + replay_fields),
      in_test(replay_head + R"(127,"scenario":"baseline","duration_ms":1})", "missing field `test_mode`"),
      in_test(replay_head + R"(256,"scenario":"baseline","duration_ms":1,"test_mode":"isolated-offline-replay"})",
              "invalid value: integer `256`, expected u8"),
      in_test(replay_head + R"(1,"scenario":"baseline","duration_ms":-1,"test_mode":"isolated-offline-replay"})",
              "invalid value: integer `-1`, expected u32"),
      in_test(R"({"profile":{}})", "missing field `kind`"),
      in_test(R"({"kind":"media","kind":"media"})", "duplicate field `kind`"),
      in_test(R"({"kind":"Media"})", "unknown variant `Media`, expected `media` or `ptp-replay`"),
      in_test(R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"),
      in_test(R"(true)", "invalid type: boolean `true`, expected internally tagged enum Test"),
      in_test(R"({"kind":"media","domain":1,"profile":{}})", "unknown field `domain`, expected `profile`"),
      in_test(R"({"kind":"media"})", "missing field `profile`"),
      in_test(R"(["media"])", "invalid length 0, expected struct variant Test::Media with 1 element"),
      in_test(R"(["ptp-replay",["loopback","127.0.0.1"],1])",
              "invalid length 2, expected struct variant Test::PtpReplay with 5 elements"),
      in_test(R"([])", "missing field `kind`"),
      {R"({"name":"n","mode":"manual","items":[)", "EOF while parsing a list at line 1 column 37"},
  };
  // Each case must fail with exactly this message.
  for (const Case& c : cases) {
    auto r = json::from_text<Workload>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.expected) << c.text;
  }
}

// Read from a parsed value instead of text, the same failures give messages with no position.
TEST(WorkloadJson, ReaderMessagesFromAValue) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"name":"n","mode":"manual"})", "missing field `items`"},
      {workload_with_test(R"({"kind":"ptp-replay","interface":{"id":"loopback","local_ip":"127.0.0.1"},"domain":127,"scenario":"baseline","duration_ms":1})"),
       "missing field `test_mode`"},
      {workload_with_test(R"({"kind":"x"})"), "unknown variant `x`, expected `media` or `ptp-replay`"},
      {workload_with_test(R"(null)"), "invalid type: null, expected internally tagged enum Test"},
      {workload_with_test(R"({"kind":"media","profile":5})"), "invalid type: integer `5`, expected struct Profile"},
      {R"({"name":"n","mode":"manual","items":{}})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto r = json::from_value<Workload>(value_of(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tonvik
