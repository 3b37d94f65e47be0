/*
 * Checks SapSetPlan without starting anything: editor() plans one SdpSession's enabled legs,
 * workload() a described workload's items, and from_sources() explicit item id, session and leg
 * triples. Members are grouped by interface id with groups sorted by that id, and each member
 * carries a prebuilt announcement, a prebuilt deletion and a status. matches() decides whether a
 * running set status still belongs to the plan.
 */
#include "core/sap/sap_set_plan.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/core/sap/sap_profile.h"

namespace tonvik {
namespace {

using sap::testing::kIfaceA;
using sap::testing::kIfaceB;
using sap::testing::sap_profile;

SdpSession session_of(const Profile& p) {
  // Builds a session or records a test failure with the creation error.
  auto s = SdpSession::create(p);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
  return std::move(*s);
}

TEST(SapSetPlan, EditorLegsOnTwoInterfacesMakeTwoSortedGroups) {
  Profile p = sap_profile(kIfaceB, {10, 77, 0, 2});
  p.legs[1].enabled = true;
  p.legs[1].interface = {kIfaceA, {10, 77, 0, 1}};
  const SdpSession s = session_of(p);
  auto plan = SapSetPlan::editor(s);
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan->scope, "editor");
  ASSERT_EQ(plan->groups.size(), 2u);
  EXPECT_EQ(plan->groups[0].interface_id, kIfaceA);  // leg B, but "…sapa…" sorts first
  EXPECT_EQ(plan->groups[0].members.at(0).status.leg, 1u);
  EXPECT_EQ(plan->groups[1].interface_id, kIfaceB);
  EXPECT_EQ(plan->groups[1].members.at(0).status.leg, 0u);
  const SapMemberStatus& m = plan->groups[1].members[0].status;
  // Editor members carry no item id.
  EXPECT_EQ(m.item_id, std::nullopt);
  EXPECT_EQ(m.source_ipv4, (Ipv4{10, 77, 0, 2}));
  EXPECT_EQ(m.session_version, "1");
  EXPECT_EQ(m.phase, "pending");
  EXPECT_EQ(m.deletion, "not_needed");
  EXPECT_EQ(m.session_name, sdp_session_name(p.name, 0));
  // Placeholder hash 1 until the set starts.
  EXPECT_EQ(plan->groups[1].members[0].announcement[3], 1);
  // The deletion datagram is built with the plan, before any start.
  EXPECT_EQ(plan->groups[1].members[0].deletion[0], 0x24);
}

TEST(SapSetPlan, Refusals) {
  std::deque<SdpSession> keep;
  auto source = [&](const Profile& p, std::uint64_t leg, std::optional<std::string> id = std::nullopt) {
    // Sessions live in a deque so the pointers in each SapPlanSource stay valid while more are
    // added.
    keep.push_back(session_of(p));
    return SapPlanSource{std::move(id), &keep.back(), leg};
  };
  Profile other_source = sap_profile(kIfaceA, {10, 77, 0, 9});
  Profile not_local = sap_profile();
  not_local.legs[0].destination_ip = "239.1.1.1";

  std::vector<SapPlanSource> five_nics;
  // Five distinct interface ids, one more than the limit.
  for (int i = 0; i < 5; ++i) {
    five_nics.push_back(source(sap_profile("os-name:n" + std::to_string(i) + "|link:none",
                                           {10, 77, static_cast<std::uint8_t>(i), 1}),
                               0));
  }
  // One source repeated: 17 exceeds the 16-session limit, 16 is exactly at it and passes.
  std::vector<SapPlanSource> seventeen(17, source(sap_profile(), 0));
  std::vector<SapPlanSource> sixteen(16, source(sap_profile(), 0));

  struct Case {
    const char* name;
    std::vector<SapPlanSource> sources;
    std::string message;  // empty: accepted
  } cases[] = {
      {"none", {}, "SAP requires 1..16 enabled media sessions"},
      {"seventeen", seventeen, "SAP requires 1..16 enabled media sessions"},
      {"sixteen", sixteen, ""},
      {"same NIC, two sources", {source(sap_profile(), 0), source(other_source, 0)},
       "All advertised legs on one physical NIC must select the same source IPv4 address"},
      {"five NICs", five_nics, "SAP supports at most four selected physical NICs"},
      {"not local scope", {source(sap_profile(), 0), source(not_local, 0)},
       "SAP requires explicit external authorization and local-scope media 239.255.0.0/16 excluding reserved "
       "239.255.255.0/24"},
  };
  for (const Case& c : cases) {
    auto plan = SapSetPlan::from_sources("workload", c.sources);
    // An empty message marks a case that must be accepted.
    if (c.message.empty()) {
      EXPECT_TRUE(plan.ok()) << c.name << ": " << plan.error();
    } else {
      ASSERT_FALSE(plan.ok()) << c.name;
      EXPECT_EQ(plan.error(), c.message) << c.name;
    }
  }
}

TEST(SapSetPlan, WorkloadItemsInIdByteOrderWithTheirIds) {
  Workload w = Workload::default_workload();
  w.mode = "manual";
  w.items.clear();
  Profile b = sap_profile();
  b.ssrc = 11;
  b.legs[1].enabled = true;
  b.legs[1].destination_ip = "239.255.1.3";
  Profile a = sap_profile(kIfaceB, {10, 77, 1, 1});
  a.ssrc = 12;
  a.legs[0].destination_ip = "239.255.2.1";
  // Item b sits on interface A with legs 0 and 1 enabled, item a on interface B, and a is listed
  // second.
  w.items.push_back({"b", 0, tonvik::Test::media(b)});
  w.items.push_back({"a", 0, tonvik::Test::media(a)});
  auto described = DescribedWorkload::create(w);
  ASSERT_TRUE(described.ok()) << described.error();
  auto plan = SapSetPlan::workload(*described);
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan->scope, "workload");
  ASSERT_EQ(plan->groups.size(), 2u);
  // Item "a" (interface B) was planned first, but groups sort by interface id.
  ASSERT_EQ(plan->groups[0].members.size(), 2u);
  EXPECT_EQ(plan->groups[0].members[0].status.item_id, "b");
  EXPECT_EQ(plan->groups[0].members[0].status.leg, 0u);
  EXPECT_EQ(plan->groups[0].members[1].status.leg, 1u);
  EXPECT_EQ(plan->groups[1].members.at(0).status.item_id, "a");
  // Within one interface, "a" comes before "b".
  Profile a_on_a = a;
  // Moving a onto interface A merges everything into one group of three, where item ids order a
  // before b whatever their listing order.
  a_on_a.legs[0].interface = {kIfaceA, {10, 77, 0, 1}};
  w.items[1].test = tonvik::Test::media(a_on_a);
  auto one_nic = DescribedWorkload::create(w);
  ASSERT_TRUE(one_nic.ok()) << one_nic.error();
  auto plan2 = SapSetPlan::workload(*one_nic);
  ASSERT_TRUE(plan2.ok()) << plan2.error();
  ASSERT_EQ(plan2->groups.size(), 1u);
  ASSERT_EQ(plan2->groups[0].members.size(), 3u);
  EXPECT_EQ(plan2->groups[0].members[0].status.item_id, "a");
  EXPECT_EQ(plan2->groups[0].members[1].status.item_id, "b");
}

TEST(SapSetPlan, MatchesOnlyTheSameRunningMembers) {
  SdpSession s = session_of(sap_profile());
  auto plan = SapSetPlan::editor(s);
  ASSERT_TRUE(plan.ok());
  SapSetStatus status;
  status.scope = "editor";
  status.enabled = true;
  // A status whose single member is the plan's own member status, running under the same scope.
  status.sessions = {plan->groups[0].members[0].status};
  EXPECT_TRUE(plan->matches(status));

  SapSetStatus ended = status;
  ended.enabled = false;
  // Each copy below changes one field: not enabled, another scope, another item id; any one breaks
  // the match.
  EXPECT_FALSE(plan->matches(ended));
  SapSetStatus other_scope = status;
  other_scope.scope = "workload";
  EXPECT_FALSE(plan->matches(other_scope));
  SapSetStatus other_item = status;
  other_item.sessions[0].item_id = "a";
  EXPECT_FALSE(plan->matches(other_item));

  Profile changed = sap_profile();
  changed.name = "changed";
  // Reconfiguring the same session and planning again gives members that the status recorded
  // earlier no longer describes.
  ASSERT_TRUE(s.configure(changed).ok());
  auto newer = SapSetPlan::editor(s);
  ASSERT_TRUE(newer.ok());
  EXPECT_FALSE(newer->matches(status));  // the version moved on
}

}  // namespace
}  // namespace tonvik
