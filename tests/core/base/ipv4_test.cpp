/*
 * Checks that parse_ipv4 accepts only four plain decimal octets from 0 to 255, with no leading
 * zeros, signs, spaces, non-ASCII digits or extra parts. Also checks that formatting and the
 * 32-bit conversions agree with it.
 */
#include "core/base/ipv4.h"

#include <gtest/gtest.h>

namespace tonvik {
namespace {

TEST(Ipv4, AcceptsOnlyTheCanonicalSpelling) {
  struct Case { const char* text; bool ok; };
  const Case cases[] = {
      {"127.0.0.1", true},     {"0.0.0.0", true},       {"255.255.255.255", true},
      {"239.1.2.3", true},     {"127.0.0.01", false},   {"127.0.0.1 ", false},
      {" 127.0.0.1", false},   {"127.0.1", false},      {"127.0.0.256", false},
      {"127.0.0.1.1", false},  {"+1.0.0.1", false},     {"1..0.1", false},
      {"", false},             {"1.2.3.4x", false},     {"1234.0.0.1", false},
      {"00.0.0.0", false},     {"127.0.0.", false},     {"١.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ipv4(c.text).has_value(), c.ok) << c.text;
  }
  EXPECT_EQ(parse_ipv4("10.20.30.40"), (Ipv4{10, 20, 30, 40}));
  EXPECT_EQ(format_ipv4({192, 168, 0, 255}), "192.168.0.255");
  EXPECT_EQ(ipv4_to_u32({127, 0, 0, 1}), 0x7f000001u);
  EXPECT_EQ(ipv4_from_u32(0xe0000001u), (Ipv4{224, 0, 0, 1}));
}

}  // namespace
}  // namespace tonvik
