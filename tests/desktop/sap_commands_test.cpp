// The SAP commands through the harness, where no network is needed: the
// inactive statuses, the refusals and what a refusal leaves alone.

#include <gtest/gtest.h>

#include "tests/desktop/harness_client.h"

namespace tonvik::test {
namespace {

// The exact text sap_disable answers when nothing announces. The test compares whole lines, so key
// order and every field count.
const char* const kInactive =
    "{\"capacity\":1,\"enabled\":false,\"media_state\":\"not_transmitting\",\"phase\":\"disabled\","
    "\"scope\":\"single_editor_leg\"}";
// The exact text sap_set_disable answers when no set runs. It is compared as a whole line, like
// kInactive.
const char* const kSetInactive =
    "{\"capacity\":16,\"enabled\":false,\"error\":null,\"interface_capacity\":4,\"interfaces\":0,"
    "\"phase\":\"disabled\",\"scope\":null,\"sessions\":[]}";
const char* const kScopeMessage =
    "SAP requires explicit external authorization and local-scope media 239.255.0.0/16 excluding reserved "
    "239.255.255.0/24";

// The default profile, allowed out, leg A to a local-scope group from a
// physical-looking interface that this host does not have.
Value sap_profile(Harness& h) {
  // Starting from "defaults", each case below differs from the default profile only in the fields
  // set here or in the case itself.
  Value p = h.ok("defaults");
  p["allow_external"] = true;
  p["legs"][0]["destination_ip"] = "239.255.3.3";
  p["legs"][0]["destination_mode"] = "multicast";
  // No such interface exists on this host, so a request that passes every other check ends at
  // "Selected SAP interface/address changed" instead of announcing.
  p["legs"][0]["interface"] = {{"id", "os-name:tvk-none|link:none"}, {"local_ip", "10.254.0.1"}};
  return p;
}

// Unknown arguments such as "extra" do not change the inactive answer of either disable command.
TEST(SapCommands, InactiveStatusesAreExact) {
  Harness h;
  for (const char* cmd : {"sap_disable", "sap_set_disable"}) {
    ASSERT_TRUE(h.send_line(std::string("{\"cmd\":\"") + cmd + "\",\"args\":{\"extra\":1}}"));
    const auto line = h.read_line();
    ASSERT_TRUE(line);
    // sap_disable is checked against kInactive and sap_set_disable against kSetInactive, each
    // wrapped as {"ok":...}.
    EXPECT_EQ(*line, std::string("{\"ok\":") + (cmd == std::string("sap_disable") ? kInactive : kSetInactive) + "}");
  }
}

TEST(SapCommands, Refusals) {
  Harness h;
  const Value base = sap_profile(h);
  Value loopback = h.ok("defaults");
  Value wrong_group = base;
  wrong_group["legs"][0]["destination_ip"] = "239.255.255.3";
  // The cases show that the scope must be exactly "editor" or "workload". An absent profile and a
  // null profile both give "Editor profile required". A workload scope refuses any profile, and
  // without an applied workload it asks for one first. Leg 1 of the defaults is disabled, and any
  // leg other than 0 or 1 is refused.
  struct Case {
    const char* cmd;
    Value args;
    std::string message;
  } cases[] = {
      {"sap_set_enable", {{"scope", "Editor"}, {"profile", base}}, "Select editor or workload discovery"},
      {"sap_set_enable", {{"scope", ""}}, "Select editor or workload discovery"},
      {"sap_set_enable", {{"scope", "editor"}}, "Editor profile required"},
      {"sap_set_enable", {{"scope", "editor"}, {"profile", nullptr}}, "Editor profile required"},
      {"sap_set_enable", {{"scope", "workload"}, {"profile", base}},
       "Workload discovery uses only the applied native workload"},
      {"sap_set_enable", {{"scope", "workload"}}, "Apply a workload first"},
      {"sap_set_enable", {{"scope", "editor"}, {"profile", wrong_group}}, kScopeMessage},
      {"sap_set_enable", {{"scope", "editor"}, {"profile", base}},
       "Selected SAP interface/address changed; refresh and reselect"},
      {"sap_enable", {{"profile", loopback}, {"leg", 0}}, kScopeMessage},
      {"sap_enable", {{"profile", base}, {"leg", 1}}, "Selected leg is disabled"},
      {"sap_enable", {{"profile", base}, {"leg", 2}}, "Select leg A or B"},
      {"sap_enable", {{"profile", base}, {"leg", 0}},
       "Selected SAP interface/address changed; refresh and reselect"},
  };
  for (const Case& c : cases) {
    const Value answer = h.request(c.cmd, c.args);
    // The answer is compared as a whole object, so a refusal carries only "err".
    EXPECT_EQ(answer, Value({{"err", c.message}})) << c.cmd << " " << c.args.dump();
  }
  // A guard refusal comes before the body.
  ASSERT_TRUE(h.send_line("{\"cmd\":\"sap_disable\",\"label\":\"other\"}"));
  // The label "other" fails the guard before any argument is read. This is why a request with no
  // "args" still gets the guard text.
  EXPECT_EQ(*h.read_line(), "{\"err\":\"SDP commands are restricted to the bundled Test shell\"}");
  // Argument refusals come before everything.
  const Value missing = h.request("sap_enable", {{"profile", base}});
  ASSERT_TRUE(missing.contains("err"));
  // Only the mention of "leg" is required; the exact wording of an argument error is left open.
  EXPECT_NE(missing["err"].get<std::string>().find("leg"), std::string::npos);
}

TEST(SapCommands, ARefusedSetProfileLeavesTheEditorDescriptionAlone) {
  Harness h;
  const Value p = sap_profile(h);
  // The first description's session_id and session_version are the baseline the later reads are
  // compared against.
  const Value first = h.ok("describe_sdp", {{"profile", p}, {"leg", 0}});
  ASSERT_TRUE(first.is_object());
  Value changed = p;
  changed["name"] = "another name";
  changed["legs"][0]["destination_ip"] = "239.1.2.3";  // valid profile, not announceable
  EXPECT_EQ(h.request("sap_set_enable", {{"scope", "editor"}, {"profile", changed}}),
            Value({{"err", kScopeMessage}}));
  const Value again = h.ok("describe_sdp", {{"profile", p}, {"leg", 0}});
  // An unchanged id and version show that the refused set request did not touch the editor
  // description.
  EXPECT_EQ(again["session_id"], first["session_id"]);
  EXPECT_EQ(again["session_version"], first["session_version"]);
  // sap_enable, by contrast, reconfigures the description before the owner fails to start.
  EXPECT_TRUE(h.request("sap_enable", {{"profile", changed}, {"leg", 0}}).contains("err"));
  const Value after = h.ok("describe_sdp", {{"profile", p}, {"leg", 0}});
  // "3" expects the version to move once when sap_enable installs changed and once more when p is
  // described again.
  EXPECT_EQ(after["session_version"], "3");
}

}  // namespace
}  // namespace tonvik::test
