/*
 * Checks the JSON layer in both directions: number formatting, the writer's compact and indented
 * layouts, escaping of strings that hold ill-formed UTF-8, the parser's number classes, its error
 * messages with positions, its depth limit and its handling of duplicate keys. Most tests parse
 * text with parse(text, &error), which gives a falsy result and fills error on failure, then write
 * it back with dump. The three writer paths (append_escaped, TextWriter, and dump of a Value tree)
 * are held to the same expected bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/number_text.h"
#include "core/json/read.h"
#include "core/json/text_reader.h"
#include "core/json/writer.h"

namespace tonvik::json {
namespace {

// Each value must format to exactly its text, and that text must parse back to the same double.
// The cases fix where plain form gives way to exponent form: 1e-5 is still "0.00001" but 1e-6 is
// "1e-6", and 1e15 is written out with ".0" while 1e16 becomes "1e16". Integral values in plain
// form keep ".0" here.
TEST(JsonNumbers, ShortestRoundTripText) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {-18.0, "-18.0"},   {0.0, "0.0"},       {-0.0, "-0.0"},     {0.1, "0.1"},
      {1.5, "1.5"},       {123.456, "123.456"}, {1e-5, "0.00001"},  {1e-6, "1e-6"},
      {1e-7, "1e-7"},     {1.25e-7, "1.25e-7"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"},
      {1e20, "1e20"},     {1.5e300, "1.5e300"}, {5e-324, "5e-324"}, {-2.5e-10, "-2.5e-10"},
      {1.7976931348623157e308, "1.7976931348623157e308"}, {4294967296.0, "4294967296.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text);
    std::string error;
    auto parsed = parse(c.text, &error);
    ASSERT_TRUE(parsed) << error;
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so only the formatted text above checks the sign of
    // zero.
    EXPECT_EQ(parsed->get<double>(), c.value) << c.text;
  }
  std::string s;
  append_u64(s, 18446744073709551615ull);
  s += ' ';
  // INT64_MIN is spelled as -9223372036854775807 - 1 because the literal 9223372036854775808 does
  // not fit in long long.
  append_i64(s, -9223372036854775807ll - 1);
  EXPECT_EQ(s, "18446744073709551615 -9223372036854775808");
}

TEST(JsonWriter, LayoutsOfAValueTree) {
  std::string error;
  // Keys are out of order at both levels, and -1.0e20 is given with a redundant fraction, so the
  // output below shows both normalisations.
  auto v = parse(R"({"b":[1,{"z":null,"a":[]},"x\u0001\"\\\n"],"a":{},"c":-1.0e20,"d":true})", &error);
  ASSERT_TRUE(v) << error;
  EXPECT_EQ(dump(*v), R"({"a":{},"b":[1,{"a":[],"z":null},"x\u0001\"\\\n"],"c":-1e20,"d":true})");
  // The indented layout uses two spaces per level and ": " after each key. Empty containers stay
  // as {} and [] on one line, and no newline follows the final brace.
  EXPECT_EQ(dump(*v, Layout::Indented),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": [],\n"
            "      \"z\": null\n"
            "    },\n"
            "    \"x\\u0001\\\"\\\\\\n\"\n"
            "  ],\n"
            "  \"c\": -1e20,\n"
            "  \"d\": true\n"
            "}");
  // Keys come out in ascending byte order, not by code point of a wider type.
  Value tree = Value::object();
  // As an unsigned byte, the lead byte 0xC3 is above 'z' (0x7A) and 'A' (0x41), so this key sorts
  // last. A signed char comparison would put it first.
  tree["\xc3\xa9"] = 1;
  tree["z"] = 2;
  tree["A"] = 3;
  EXPECT_EQ(dump(tree), "{\"A\":3,\"z\":2,\"\xc3\xa9\":1}");
}

// JSON has no literal for NaN or infinity, so TextWriter writes null for both rather than
// producing text that cannot be parsed.
TEST(JsonWriter, NonFiniteFloatsAreNull) {
  TextWriter w;
  w.begin_array();
  w.f64(std::numeric_limits<double>::quiet_NaN());
  w.f64(std::numeric_limits<double>::infinity());
  w.end_array();
  EXPECT_EQ(w.text(), "[null,null]");
}

// One U+FFFD per maximal ill-formed subpart, as the decoders of browsers do
// (the expectations agree with Python's and node's UTF-8 decoders).
#define FFFD "\xEF\xBF\xBD"
TEST(JsonWriter, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;  // between the quotes
  };
  const Case cases[] = {
      // well-formed text passes byte for byte
      {"", ""},
      {"plain ASCII ~", "plain ASCII ~"},
      {"\xE2\x88\x92 \xE2\x86\x92 \xE2\x80\xA6 \xC2\xB7", "\xE2\x88\x92 \xE2\x86\x92 \xE2\x80\xA6 \xC2\xB7"},
      {"\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF"},
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {FFFD, FFFD},
      {"\xF0\x90\x80\x80\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF"},
      // stray continuation bytes
      {"\x80", FFFD},
      {"\xBF\x80", FFFD FFFD},
      {"a\x80\xBF" "b", "a" FFFD FFFD "b"},
      // bytes that never begin a character
      {"\xC0", FFFD},
      {"\xC1", FFFD},
      {"\xF5", FFFD},
      {"\xFE\xFF", FFFD FFFD},
      // overlong forms
      {"\xC0\xAF", FFFD FFFD},
      {"\xC1\xBF", FFFD FFFD},
      {"\xE0\x80\xAF", FFFD FFFD FFFD},
      {"\xE0\x9F\xBF", FFFD FFFD FFFD},
      {"\xF0\x80\x80" "A", FFFD FFFD FFFD "A"},
      {"\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD},
      // surrogates
      {"\xED\xA0\x80", FFFD FFFD FFFD},
      {"\xED\xBF\xBF", FFFD FFFD FFFD},
      {"\xED\xA0\xBD\xED\xB2\xA9", FFFD FFFD FFFD FFFD FFFD FFFD},
      // above U+10FFFF, and the old five-byte form
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
      {"\xF5\x80\x80\x80", FFFD FFFD FFFD FFFD},
      {"\xF7\xBF\xBF\xBF", FFFD FFFD FFFD FFFD},
      {"\xF8\x88\x80\x80\x80", FFFD FFFD FFFD FFFD FFFD},
      // a truncated sequence is one subpart
      {"\xC3", FFFD},
      {"\xE2\x82", FFFD},
      {"\xE2\x82" "A", FFFD "A"},
      {"\xF0\x9F\x8E", FFFD},
      {"\xF0\x9F\x8E" "x", FFFD "x"},
      {"\xE2\x82\xE2\x82\xAC", FFFD "\xE2\x82\xAC"},
      {"\xF4\x8F\xBF", FFFD},
      // the mixed example of the Unicode standard
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
      {"/tmp/d-\xFF\xFE-\xE2\x82/profile.json", "/tmp/d-" FFFD FFFD "-" FFFD "/profile.json"},
      // escapes beside ill-formed bytes
      {std::string("\"\xFF\\\n\0\x80\x1F", 7), "\\\"" FFFD "\\\\\\n\\u0000" FFFD "\\u001f"},
  };
  for (const Case& c : cases) {
    const std::string quoted = "\"" + c.out + "\"";
    // Starting from "x" shows that append_escaped appends after existing content and adds the
    // surrounding quotes itself.
    std::string out = "x";
    append_escaped(out, c.in);
    EXPECT_EQ(out, "x" + quoted) << testing::PrintToString(c.in);
    // The same through every writer path: keys and values, both layouts, value trees.
    for (const Layout layout : {Layout::Compact, Layout::Indented}) {
      // A one-member object runs the key path and the value path of the same writer, once for each
      // layout.
      TextWriter w(layout);
      w.begin_object();
      w.key(c.in);
      w.string(c.in);
      w.end_object();
      // Compact output has no spaces at all. Indented output puts the member on its own line with
      // a two-space indent and ": " between key and value.
      const std::string expected = layout == Layout::Compact ? "{" + quoted + ":" + quoted + "}"
                                                             : "{\n  " + quoted + ": " + quoted + "\n}";
      EXPECT_EQ(w.text(), expected) << testing::PrintToString(c.in);
      // A strict reader (a wrong byte is a parse error) takes it.
      const Value strict = Value::parse(w.text(), nullptr, false);
      EXPECT_TRUE(strict.is_object()) << testing::PrintToString(w.text());
    }
    Value tree = Value::object();
    // The value tree must escape keys and array strings exactly as the streaming writer does.
    tree[c.in] = Value::array({c.in});
    EXPECT_EQ(dump(tree), "{" + quoted + ":[" + quoted + "]}") << testing::PrintToString(c.in);
  }
}
#undef FFFD

// The class follows the lexical form. A non-negative integer is unsigned and a negative one is
// signed. Any fraction or exponent makes a float, and so does an integer past UINT64_MAX, such as
// 18446744073709551616 here.
TEST(JsonParser, IntegerClasses) {
  std::string error;
  auto v = parse("[5, -5, 18446744073709551615, 18446744073709551616, -9223372036854775808, 1.0, -0, 1e2]", &error);
  ASSERT_TRUE(v) << error;
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_integer());
  EXPECT_TRUE((*v)[2].is_number_unsigned());
  EXPECT_TRUE((*v)[3].is_number_float());
  EXPECT_TRUE((*v)[4].is_number_integer());
  EXPECT_EQ((*v)[4].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE((*v)[5].is_number_float());
  // "-0" is classed as float, which lets the sign of zero survive; neither integer class could
  // store it.
  EXPECT_TRUE((*v)[6].is_number_float());
  EXPECT_TRUE(std::signbit((*v)[6].get<double>()));
  EXPECT_TRUE((*v)[7].is_number_float());
}

TEST(JsonParser, SyntaxMessagesWithPositions) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\n\n  [1]]", "trailing characters at line 3 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,\n 2,\n x]", "expected value at line 3 column 2"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.message) << "input: " << c.text;
  }
}

TEST(JsonParser, StringsDecodeEscapesAndKeepUtf8) {
  std::string error;
  auto v = parse(R"(["\u00e9\ud83d\ude00\/\b\f\n\r\t", "é—"])", &error);
  ASSERT_TRUE(v) << error;
  EXPECT_EQ((*v)[0].get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80/\b\f\n\r\t");
  EXPECT_EQ((*v)[1].get<std::string>(), "\xc3\xa9\xe2\x80\x94");
  // Underflow is not an error: 1e-400 parses as 0.0, while 1e400 above fails as out of range.
  EXPECT_EQ(parse("1e-400", &error)->get<double>(), 0.0);
}

TEST(JsonParser, NestingIsLimited) {
  auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); };
  std::string error;
  // Exactly kMaxDepth nested arrays are accepted; one more level is rejected.
  EXPECT_TRUE(parse(nested(kMaxDepth), &error)) << error;
  EXPECT_FALSE(parse(nested(kMaxDepth + 1), &error));
  EXPECT_EQ(error, "recursion limit exceeded at line 1 column 129");
  // A deep document of several megabytes fails cleanly rather than exhausting the stack.
  const std::string huge = std::string(8 << 20, '{');
  EXPECT_FALSE(parse(huge, &error));
  EXPECT_EQ(error, "key must be a string at line 1 column 2");
  const std::string huge_arrays = std::string(8 << 20, '[');
  EXPECT_FALSE(parse(huge_arrays, &error));
  // The 8 MiB run of '[' fails at the same column as the kMaxDepth + 1 case, so the parser stops
  // descending at the limit instead of reading further.
  EXPECT_EQ(error, "recursion limit exceeded at line 1 column 129");
}

TEST(JsonParser, DuplicateKeysInAValueTreeKeepTheLast) {
  std::string error;
  auto v = parse(R"({"a":1,"a":2})", &error);
  ASSERT_TRUE(v) << error;
  // The second "a" replaces the first, and dump shows a single member.
  EXPECT_EQ(dump(*v), R"({"a":2})");
}

}  // namespace
}  // namespace tonvik::json
