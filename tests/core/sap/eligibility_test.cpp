#include "core/sap/eligibility.h"

#include <gtest/gtest.h>

#include "tests/core/sap/sap_profile.h"

namespace tonvik::sap {
namespace {

using testing::sap_profile;

const std::string kScope =
    "SAP requires explicit external authorization and local-scope media 239.255.0.0/16 excluding reserved "
    "239.255.255.0/24";

// Each case runs profile validation first and, only if the session is created, validate_media on
// leg 0. An empty expectation means acceptance.
TEST(SapEligibility, DestinationTable) {
  struct Case {
    std::string destination;
    std::string mode;
    bool allow_external;
    std::string expected;  // empty: accepted
  } cases[] = {
      {"239.255.254.10", "multicast", true, ""},
      {"239.255.0.1", "multicast", true, ""},
      {"239.255.255.10", "multicast", true, kScope},
      {"239.1.1.1", "multicast", true, kScope},
      {"239.254.1.1", "multicast", true, kScope},
      {"10.9.9.9", "unicast", true, kScope},
      // Profile validation refuses these before the SAP rule is reached.
      {"239.255.1.1", "multicast", false, "External destination requires explicit bounded-test authorization"},
      {"239.255.1.1", "unicast", true, "Destination IP and unicast/multicast mode disagree or are unsupported"},
  };
  for (const Case& c : cases) {
    Profile p = sap_profile();
    p.legs[0].destination_ip = c.destination;
    p.legs[0].destination_mode = c.mode;
    p.allow_external = c.allow_external;
    auto session = SdpSession::create(p);
    // Profile validation can refuse the case first, and its message is then compared in place of
    // the SAP one.
    if (!session) {
      EXPECT_EQ(session.error(), c.expected) << c.destination;
      continue;
    }
    auto d = validate_media(*session, 0);
    if (c.expected.empty()) {
      ASSERT_TRUE(d.ok()) << c.destination << ": " << d.error();
      EXPECT_EQ(d->scope, "configured");
      // An accepted description carries the destination with TTL 1 in its connection line.
      EXPECT_NE(d->sdp.find("c=IN IP4 " + c.destination + "/1\r\n"), std::string::npos);
    } else {
      ASSERT_FALSE(d.ok()) << c.destination;
      EXPECT_EQ(d.error(), c.expected) << c.destination;
    }
  }
}

TEST(SapEligibility, DescriptionMessagesComeFirst) {
  auto session = SdpSession::create(sap_profile());
  ASSERT_TRUE(session.ok());
  auto disabled = validate_media(*session, 1);
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error(), "Selected leg is disabled");
  // Index 2 names neither leg, since the legs are indexed 0 and 1.
  auto no_leg = validate_media(*session, 2);
  ASSERT_FALSE(no_leg.ok());
  EXPECT_EQ(no_leg.error(), "Select leg A or B");
}

}  // namespace
}  // namespace tonvik::sap
