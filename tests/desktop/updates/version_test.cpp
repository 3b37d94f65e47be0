/*
 * Tests the update version parser and comparer. parse_version accepts or rejects text, and compare
 * ranks two strings or gives nullopt when either one fails to parse. The last test fixes
 * product::kVersion by how it ranks against set strings: it must rank equal to the beta "update1"
 * pre-release of 0.1.1.
 */
#include "desktop/updates/version.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/product.h"

namespace tonvik::updates {
namespace {

TEST(Version, Syntax) {
  // Each case pairs a text with whether parse_version must return a value.
  struct Case {
    std::string text;
    bool valid;
  };
  // The cases set these rules: each of the three core numbers is a number with no leading zero
  // that fits in 64 bits, so one past the 64-bit maximum fails. Pre-release and build identifiers
  // must be non-empty, dot-separated and made of ASCII letters, digits and hyphens. At most one
  // '+' is allowed, and the text may be at most 128 bytes: "1.1.1-" is 6 bytes, plus 122 gives
  // 128.
  const Case cases[] = {
      {"0.1.1", true},
      {"0.1.1-beta.20261126.update1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0+build.5", true},
      {"1.0.0-alpha+001", true},
      {"18446744073709551615.0.0", true},
      {"18446744073709551616.0.0", false},
      {"01.1.1", false},
      {"1.01.1", false},
      {"1.1", false},
      {"1.1.1.1", false},
      {"1.1.1-", false},
      {"1.1.1-01", false},
      {"1.1.1-a..b", false},
      {"1.1.1+", false},
      {"1.1.1+a..b", false},
      {"1.1.1+a_b", false},
      {"1.1.1-a+b+c", false},
      {"", false},
      {"v1.1.1", false},
      {" 1.1.1", false},
      {"1.1.1-\xc3\xa9", false},
      {"1.1.1-" + std::string(122, 'a'), true},   // 128 bytes
      {"1.1.1-" + std::string(123, 'a'), false},  // 129 bytes
  };
  for (const Case& c : cases) {
    // Streaming the text into the failure message names the case that broke.
    EXPECT_EQ(parse_version(c.text).has_value(), c.valid) << c.text;
  }
}

TEST(Version, Precedence) {
  struct Case {
    std::string a;
    std::string b;
    Order order;
  };
  // Core numbers compare as numbers, and a pre-release ranks below its release. Numeric
  // identifiers rank below alphanumeric ones, and a longer list wins when the shorter one is its
  // prefix. Build metadata is ignored. Numeric identifiers compare by value even past 64 bits, so
  // 23 digits rank below 24. Alphanumeric ones compare by byte, so 'B' (0x42) ranks below 'a'
  // (0x61).
  const Case cases[] = {
      {"1.0.0", "2.0.0", Order::Less},
      {"2.1.0", "2.0.9", Order::Greater},
      {"2.1.1", "2.1.0", Order::Greater},
      {"1.0.0-alpha", "1.0.0", Order::Less},
      {"1.0.0-alpha", "1.0.0-alpha.1", Order::Less},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", Order::Less},
      {"1.0.0-alpha.beta", "1.0.0-beta", Order::Less},
      {"1.0.0-beta.2", "1.0.0-beta.11", Order::Less},
      {"1.0.0-beta.11", "1.0.0-rc.1", Order::Less},
      {"1.0.0-rc.1", "1.0.0", Order::Less},
      {"1.0.0+a", "1.0.0+b", Order::Equal},
      {"1.0.0-a", "1.0.0-a", Order::Equal},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", Order::Less},
      {"1.0.0-B", "1.0.0-a", Order::Less},
      {"18446744073709551615.0.0", "18446744073709551614.9.9", Order::Greater},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Each case is also checked with its arguments swapped, so compare must give the mirrored
    // order, and Equal must stay Equal.
    const Order reverse = c.order == Order::Less ? Order::Greater : c.order == Order::Greater ? Order::Less : Order::Equal;
    EXPECT_EQ(compare(c.b, c.a), reverse) << c.b << " vs " << c.a;
  }
  // A string that fails to parse on either side gives nullopt rather than an order.
  EXPECT_EQ(compare("1.1", "1.1.1"), std::nullopt);
  EXPECT_EQ(compare("1.1.1", "x"), std::nullopt);
}

TEST(Version, AgainstTheBuiltInVersion) {
  const std::string_view built_in = product::kVersion;
  EXPECT_EQ(compare("0.1.1", built_in), Order::Greater);
  EXPECT_EQ(compare("0.1.2-alpha", built_in), Order::Greater);
  EXPECT_EQ(compare("0.1.1-beta.20261126.update1+build.5", built_in), Order::Equal);
  // Fewer pre-release identifiers with an equal prefix rank lower; a larger final numeric
  // identifier ranks higher.
  EXPECT_EQ(compare("0.1.1-beta.20261126", built_in), Order::Less);
  EXPECT_EQ(compare("0.1.1-beta.20261127", built_in), Order::Greater);
}

}  // namespace
}  // namespace tonvik::updates
