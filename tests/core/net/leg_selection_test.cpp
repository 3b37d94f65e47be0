/*
 * Checks platform::check_leg_selection, which turns a leg's chosen interface, destination text and
 * mode into a Binding or into the text of one rejection. check() builds an enabled leg on port
 * 5004 from a Case and runs it against a fixed six-entry inventory. The first test compares the
 * error text of the first failing check, or expects acceptance when message is empty. The second
 * test compares whole Bindings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/leg_binding.h"

namespace tonvik {
namespace {

const std::string kInvalid = "Invalid IPv4 destination";
const std::string kMode = "Destination mode does not match IPv4 destination";
const std::string kAddressOnly = "Address-only media binding requires explicit unicast IPv4 source and destination";
const std::string kLogical = "Logical loopback binding requires loopback source and destination";
const std::string kExternal = "External transmission requires explicit bounded-test authorization";
const std::string kKinds =
    "Loopback destinations require loopback source; physical destinations require physical source";
const std::string kChanged = "Selected interface/address is unavailable or changed; refresh and reselect";
const std::string kDown = "Selected interface is down";
const std::string kUnsupported = "Physical interface binding is not implemented on this platform";

const std::string kEn0 = "os-name:en0|link:02:00:00:00:00:01";

// The two en0 rows share one id with different addresses, so a physical selection must match id
// and address together. The other entries each trigger one outcome: en1 gives kDown, gone (index
// 0) gives kChanged, and odd gives kUnsupported.
std::vector<Interface> inventory() {
  return {
      {"os-name:en0|link:02:00:00:00:00:01", "en0", {192, 168, 1, 10}, true, false, true, 2},
      {"os-name:en0|link:02:00:00:00:00:01", "en0", {192, 168, 1, 11}, true, false, true, 2},
      {"os-name:en1|link:none", "en1", {10, 0, 0, 5}, false, false, true, 3},
      {"os-name:gone|link:none", "gone", {10, 9, 9, 9}, true, false, true, 0},
      {"os-name:odd|link:none", "odd", {10, 8, 8, 8}, true, false, false, 7},
      {"loopback", "lo", {127, 0, 0, 1}, true, true, true, 1},
  };
}

struct Case {
  std::string id;
  Ipv4 source;
  std::string destination;
  std::string mode;
  bool allow_external;
  // An empty message means the case must be accepted; otherwise it is the exact error text
  // expected.
  std::string message;  // empty: accepted
};

// A fresh inventory is built on each call, so no case can affect another.
Result<Binding> check(const Case& c) {
  Leg leg;
  leg.enabled = true;
  leg.port = 5004;
  leg.interface = {c.id, c.source};
  leg.destination_ip = c.destination;
  leg.destination_mode = c.mode;
  const auto inv = inventory();
  return platform::check_leg_selection(leg, c.allow_external, inv);
}

TEST(LegSelection, FirstFailingCheckAnswers) {
  const Ipv4 lo{127, 0, 0, 1};
  const Ipv4 ext{10, 0, 0, 1};
  const Case cases[] = {
      // The destination text and mode come first, whatever the source.
      {"loopback", {0, 0, 0, 0}, "127.0.0.01", "nonsense", false, kInvalid},
      {"loopback", lo, "", "unicast", false, kInvalid},
      {"loopback", lo, "239.1.1.1", "unicast", false, kMode},
      {"loopback", lo, "127.0.0.1", "multicast", false, kMode},
      {"loopback", lo, "127.0.0.1", "Unicast", false, kMode},
      // Address-only rules.
      {"source-address", ext, "239.1.1.1", "multicast", true, kAddressOnly},
      {"loopback", {0, 0, 0, 0}, "127.0.0.1", "unicast", false, kAddressOnly},
      {"source-address", {255, 255, 255, 255}, "10.0.0.2", "unicast", true, kAddressOnly},
      {"source-address", {224, 0, 0, 1}, "10.0.0.2", "unicast", true, kAddressOnly},
      {"source-address", ext, "255.255.255.255", "unicast", true, kAddressOnly},
      {"source-address", ext, "0.0.0.0", "unicast", true, kAddressOnly},
      {"loopback", ext, "127.0.0.1", "unicast", true, kLogical},
      {"loopback", lo, "10.0.0.2", "unicast", true, kLogical},
      {"loopback", lo, "127.0.0.2", "unicast", false, ""},
      {"source-address", lo, "127.0.0.1", "unicast", false, ""},
      {"source-address", ext, "10.0.0.2", "unicast", false, kExternal},
      {"source-address", ext, "10.0.0.2", "unicast", true, ""},
      {"source-address", ext, "127.0.0.1", "unicast", true, kKinds},
      {"source-address", lo, "10.0.0.2", "unicast", false, kKinds},
      // Physical selections: the entry must exist with this very address.
      {"os-name:en9|link:none", {192, 168, 1, 10}, "10.0.0.2", "unicast", true, kChanged},
      {kEn0, {192, 168, 1, 12}, "10.0.0.2", "unicast", true, kChanged},
      {kEn0, {192, 168, 1, 11}, "10.0.0.2", "unicast", true, ""},
      {"os-name:gone|link:none", {10, 9, 9, 9}, "10.0.0.2", "unicast", true, kChanged},
      {"os-name:en1|link:none", {10, 0, 0, 5}, "10.0.0.2", "unicast", false, kDown},
      {kEn0, {192, 168, 1, 10}, "10.0.0.2", "unicast", false, kExternal},
      {kEn0, {192, 168, 1, 10}, "239.1.2.3", "multicast", false, kExternal},
      {kEn0, {192, 168, 1, 10}, "127.0.0.1", "unicast", true, kKinds},
      {"os-name:odd|link:none", {10, 8, 8, 8}, "10.0.0.2", "unicast", true, kUnsupported},
      {kEn0, {192, 168, 1, 10}, "239.1.2.3", "multicast", true, ""},
  };
  for (const auto& c : cases) {
    const Result<Binding> result = check(c);
    if (c.message.empty()) {
      EXPECT_TRUE(result.ok()) << c.id << " " << c.destination << ": " << (result.ok() ? "" : result.error());
    } else {
      EXPECT_FALSE(result.ok()) << c.id << " " << c.destination;
      if (!result.ok()) {
        EXPECT_EQ(result.error(), c.message) << c.id << " " << c.destination;
      }
    }
  }
}

TEST(LegSelection, BindingsCarryTheIndexOnlyForPhysicalSelections) {
  const Result<Binding> logical = check({"loopback", {127, 0, 0, 1}, "127.0.0.2", "unicast", false, ""});
  ASSERT_TRUE(logical.ok());
  // Logical and address-only bindings carry no interface index; they hold the id, the source and
  // the parsed destination.
  EXPECT_EQ(*logical, (Binding{"loopback", std::nullopt, {127, 0, 0, 1}, {127, 0, 0, 2}}));

  const Result<Binding> address = check({"source-address", {10, 0, 0, 1}, "10.0.0.2", "unicast", true, ""});
  ASSERT_TRUE(address.ok());
  EXPECT_EQ(*address, (Binding{"source-address", std::nullopt, {10, 0, 0, 1}, {10, 0, 0, 2}}));

  const Result<Binding> physical = check({kEn0, {192, 168, 1, 11}, "239.1.2.3", "multicast", true, ""});
  ASSERT_TRUE(physical.ok());
  // Only the physical binding carries an index: 2, taken from the en0 rows of the inventory.
  EXPECT_EQ(*physical, (Binding{kEn0, 2u, {192, 168, 1, 11}, {239, 1, 2, 3}}));
}

}  // namespace
}  // namespace tonvik
