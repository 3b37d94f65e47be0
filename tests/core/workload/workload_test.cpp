/*
 * Tests Workload::validate, the static checks a workload must pass before it can run. They cover
 * item count and mode, name and ID bounds, start times, each PTP replay's fields, a rate and
 * summed-duration budget, and identity or destination conflicts between media items that may run
 * at once. Each case builds a valid workload from small helpers, edits one thing, and compares the
 * first error message, or an empty string on success. This makes the order in which validate
 * reports problems part of what is tested.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/workload/workload.h"

namespace tonvik {
namespace {

// The expected texts must match validate() character for character; one message covers each whole
// class of failure.
constexpr const char* kShape = "Workload requires 1..8 items and manual/concurrent/sequence/scheduled mode";
constexpr const char* kIds = "Unique bounded item IDs and starts <=60s required";
constexpr const char* kPtp =
    "PTP requires explicit interface/domain, known scenario, <=60s duration and isolated-offline-replay test_mode";
constexpr const char* kBudget = "Workload budget exceeds 32000 worst-case UDP submissions/s or120s summed durations";
constexpr const char* kConflict = "Concurrent media identity or destination conflict";

// Leg A uses port_a and leg B port_a + 1, with no fault window; leg B's enabled flag stays at the
// profile default.
Profile media_profile(std::uint32_t ssrc, std::uint16_t port_a, std::uint32_t duration_ms = 1000) {
  Profile p = Profile::default_profile();
  p.ssrc = ssrc;
  p.duration_ms = duration_ms;
  p.legs[0].port = port_a;
  p.legs[1].port = static_cast<std::uint16_t>(port_a + 1);
  for (Leg& leg : p.legs) leg.fault_start_ms = leg.fault_end_ms = 0;
  return p;
}

WorkItem media_item(std::string id, std::uint32_t start_ms, Profile p) {
  return WorkItem{std::move(id), start_ms, tonvik::Test::media(std::move(p))};
}

// Domain 0 and start 0, with a default duration of 1000 ms.
WorkItem ptp_item(std::string id, std::uint32_t duration_ms = 1000) {
  tonvik::Test::PtpReplay r;
  r.domain = 0;
  r.scenario = "baseline";
  r.duration_ms = duration_ms;
  r.test_mode = "isolated-offline-replay";
  return WorkItem{std::move(id), 0, tonvik::Test::ptp_replay(r)};
}

// A valid media-plus-PTP workload that every table case edits.
Workload one_of_each(std::string mode = "manual") {
  Workload w;
  w.name = "w";
  w.mode = std::move(mode);
  w.items.push_back(media_item("a", 0, media_profile(1, 6000)));
  w.items.push_back(ptp_item("b"));
  return w;
}

// Eight items with SSRCs 100..107 and port pairs 6000/6001, 6002/6003, … so none conflict, all
// with both legs on; `frames` sets the frames per packet and so the packet rate tested against the
// budget.
Workload eight_two_leg_items(std::uint64_t frames) {
  Workload w;
  w.name = "budget";
  w.mode = "manual";
  for (std::uint32_t i = 0; i < 8; ++i) {
    Profile p = media_profile(100 + i, static_cast<std::uint16_t>(6000 + 2 * i));
    p.frames = frames;
    p.legs[1].enabled = true;
    w.items.push_back(media_item("m" + std::to_string(i), 0, p));
  }
  return w;
}

// An empty string means the workload passed.
std::string message_of(const Workload& w) {
  const Status s = w.validate();
  return s ? std::string() : s.error();
}

TEST(Workload, DefaultWorkload) {
  const Workload w = Workload::default_workload();
  EXPECT_EQ(w.name, "Reference workload");
  EXPECT_EQ(w.mode, "manual");
  ASSERT_EQ(w.items.size(), 2u);
  EXPECT_EQ(w.items[0].id, "stream-1");
  EXPECT_EQ(w.items[0].start_ms, 0u);
  ASSERT_NE(w.items[0].test.profile(), nullptr);
  EXPECT_EQ(*w.items[0].test.profile(), Profile::default_profile());
  EXPECT_EQ(w.items[1].id, "ptp-replay");
  EXPECT_EQ(w.items[1].start_ms, 1000u);
  const tonvik::Test::PtpReplay* r = w.items[1].test.replay();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->interface.id, "loopback");
  EXPECT_EQ(r->interface.local_ip, (Ipv4{127, 0, 0, 1}));
  EXPECT_EQ(r->domain, 127);
  EXPECT_EQ(r->scenario, "sync-gap");
  EXPECT_EQ(r->duration_ms, 1000u);
  EXPECT_EQ(r->test_mode, "isolated-offline-replay");
  EXPECT_TRUE(w.validate()) << w.validate().error();
}

// Each case edits a valid workload; an empty expectation means it passes.
TEST(WorkloadValidate, Table) {
  struct Case {
    const char* name;
    std::function<void(Workload&)> edit;
    std::string expected;
  };
  // 128 ASCII bytes, the longest name that passes.
  const std::string s128(128, 'x');
  Profile bad = media_profile(1, 6000);
  bad.channels = 0;
  // Whatever the profile's own message is, it is expected when an item's profile is invalid.
  const std::string bad_profile_message = bad.validate().error();
  // 128 bytes but only 64 characters; with the 129-byte and 130-byte failures, this shows the name
  // bound is counted in bytes.
  const std::string u128 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "\xc3\xa9";  // 64 two-byte characters
    return s;
  }();
  const Case cases[] = {
      {"valid", [](Workload&) {}, ""},
      {"no items", [](Workload& w) { w.items.clear(); }, kShape},
      {"nine items",
       [](Workload& w) {
         // Seven more on top of the two base items make nine, one over the limit; six more make
         // exactly eight.
         for (int i = 0; i < 7; ++i) w.items.push_back(ptp_item("p" + std::to_string(i), 1));
       },
       kShape},
      {"eight items",
       [](Workload& w) {
         for (int i = 0; i < 6; ++i) w.items.push_back(ptp_item("p" + std::to_string(i), 1));
       },
       ""},
      {"mode Manual", [](Workload& w) { w.mode = "Manual"; }, kShape},
      {"mode parallel", [](Workload& w) { w.mode = "parallel"; }, kShape},
      {"mode concurrent", [](Workload& w) { w.mode = "concurrent"; }, ""},
      {"mode sequence", [](Workload& w) { w.mode = "sequence"; }, ""},
      {"mode scheduled", [](Workload& w) { w.mode = "scheduled"; }, ""},
      {"name 128 bytes", [&](Workload& w) { w.name = s128; }, ""},
      {"name 129 bytes", [&](Workload& w) { w.name = s128 + "x"; }, kShape},
      {"name 64 two-byte characters", [&](Workload& w) { w.name = u128; }, ""},
      {"name 65 two-byte characters", [&](Workload& w) { w.name = u128 + "\xc3\xa9"; }, kShape},
      {"bad name beats bad item", [](Workload& w) {
         // Both the name and item 0's ID are bad, and the shape error is reported first.
         w.name = std::string(129, 'n');
         w.items[0].id.clear();
       }, kShape},
      {"id 1 byte", [](Workload& w) { w.items[0].id = "x"; }, ""},
      {"id 64 bytes", [](Workload& w) { w.items[0].id = std::string(64, 'i'); }, ""},
      {"id empty", [](Workload& w) { w.items[0].id.clear(); }, kIds},
      {"id 65 bytes", [](Workload& w) { w.items[0].id = std::string(65, 'i'); }, kIds},
      {"id duplicate", [](Workload& w) { w.items[1].id = "a"; }, kIds},
      {"id differs in case only", [](Workload& w) { w.items[1].id = "A"; }, ""},
      {"start 60000", [](Workload& w) { w.items[1].start_ms = 60000; }, ""},
      {"start 60001", [](Workload& w) { w.items[1].start_ms = 60001; }, kIds},
      {"invalid profile before duplicate id",
       [](Workload& w) {
         // Item 0's profile is invalid and item 1 repeats its ID; the profile error wins.
         std::get<tonvik::Test::Media>(w.items[0].test.value).profile.channels = 0;
         w.items[1].id = "a";
       },
       bad_profile_message},
      {"ptp duration 60000", [](Workload& w) { std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).duration_ms = 60000; }, ""},
      {"ptp duration 0", [](Workload& w) { std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).duration_ms = 0; }, kPtp},
      {"ptp duration 60001", [](Workload& w) { std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).duration_ms = 60001; }, kPtp},
      {"ptp domain 0", [](Workload& w) { std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).domain = 0; }, ""},
      {"ptp domain 255", [](Workload& w) { std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).domain = 255; }, ""},
      {"ptp scenario Baseline", [](Workload& w) { std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).scenario = "Baseline"; }, kPtp},
      {"ptp scenario sync-gap", [](Workload& w) { std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).scenario = "sync-gap"; }, ""},
      {"ptp scenario follow-up-gap", [](Workload& w) { std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).scenario = "follow-up-gap"; }, ""},
      {"ptp empty interface id", [](Workload& w) { std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).interface.id.clear(); }, kPtp},
      {"ptp interface address not checked", [](Workload& w) {
         // Validation leaves the address to the session's inventory check.
         std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).interface.local_ip = Ipv4{0, 0, 0, 0};
       }, ""},
      {"ptp test_mode", [](Workload& w) { std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).test_mode = "live"; }, kPtp},
      {"ptp check before a later duplicate id", [](Workload& w) {
         // Item 1 fails its PTP check and a third item repeats item 1's ID; the earlier item's PTP
         // error is reported.
         std::get<tonvik::Test::PtpReplay>(w.items[1].test.value).test_mode = "";
         w.items.push_back(ptp_item("b"));
       }, kPtp},
  };
  // Each case starts from a fresh valid workload, so no edit carries over to the next case.
  for (const Case& c : cases) {
    Workload w = one_of_each();
    c.edit(w);
    EXPECT_EQ(message_of(w), c.expected) << c.name;
  }
}

TEST(WorkloadValidate, Budgets) {
  EXPECT_EQ(message_of(eight_two_leg_items(48)), "");  // exactly 32000.0
  // Fewer frames per packet means more packets per second, pushing the same eight items over the
  // limit.
  EXPECT_EQ(message_of(eight_two_leg_items(24)), kBudget);

  Workload ptp;
  ptp.name = "ptp";
  ptp.mode = "sequence";
  ptp.items = {ptp_item("p1", 60000), ptp_item("p2", 60000)};
  EXPECT_EQ(message_of(ptp), "");  // exactly 120,000 ms
  ptp.items.push_back(ptp_item("p3", 1));
  // One more millisecond pushes the summed durations over the limit.
  EXPECT_EQ(message_of(ptp), kBudget);

  Workload mixed = ptp;
  mixed.items.pop_back();
  // A 1 ms media item on top of 120,000 ms of PTP.
  mixed.items.push_back(media_item("m", 0, media_profile(5, 7000, 1)));
  EXPECT_EQ(message_of(mixed), kBudget);  // media durations count too

  // A disabled-leg media item adds no rate.
  Workload nine_legs = eight_two_leg_items(48);
  // Dropping one leg lowers the rate, yet the ninth item fails the item count, which is reported
  // before the budget.
  std::get<tonvik::Test::Media>(nine_legs.items[7].test.value).profile.legs[1].enabled = false;
  nine_legs.items.push_back(ptp_item("p"));
  EXPECT_EQ(message_of(nine_legs), kShape);  // nine items
}

TEST(WorkloadValidate, ConflictsByMode) {
  // Item a has SSRC 7 on ports 6000/6001 and runs 1000 ms from 0; b varies the mode, its start,
  // its SSRC and its leg A port.
  auto pair = [](std::string mode, std::uint32_t second_start, std::uint32_t ssrc2, std::uint16_t port2) {
    Workload w;
    w.name = "pair";
    w.mode = std::move(mode);
    w.items.push_back(media_item("a", 0, media_profile(7, 6000, 1000)));
    w.items.push_back(media_item("b", second_start, media_profile(ssrc2, port2, 1000)));
    return w;
  };
  EXPECT_EQ(message_of(pair("concurrent", 0, 7, 6100)), kConflict);  // same SSRC
  EXPECT_EQ(message_of(pair("concurrent", 0, 8, 6000)), kConflict);  // same destination and port
  EXPECT_EQ(message_of(pair("concurrent", 0, 8, 6100)), "");
  EXPECT_EQ(message_of(pair("scheduled", 1000, 7, 6100)), "");  // windows touch
  // Starting 1 ms before a ends overlaps it with the same SSRC.
  EXPECT_EQ(message_of(pair("scheduled", 999, 7, 6100)), kConflict);
  // Sequence and manual workloads are not checked for overlap here, even with the same SSRC and
  // port.
  EXPECT_EQ(message_of(pair("sequence", 0, 7, 6000)), "");
  EXPECT_EQ(message_of(pair("manual", 0, 7, 6000)), "");

  // A disabled leg never conflicts on its destination.
  Workload w = pair("concurrent", 0, 8, 6100);
  auto& b = std::get<tonvik::Test::Media>(w.items[1].test.value).profile;
  b.legs[1].port = 6000;  // same as a's leg A, but b's leg B is disabled
  EXPECT_EQ(message_of(w), "");

  // Media and PTP never conflict.
  Workload mp = one_of_each("concurrent");
  // conflicts_with is false for media against PTP and for PTP against itself, but true for a media
  // item against itself.
  EXPECT_FALSE(mp.items[0].test.conflicts_with(mp.items[1].test));
  EXPECT_FALSE(mp.items[1].test.conflicts_with(mp.items[1].test));
  EXPECT_TRUE(mp.items[0].test.conflicts_with(mp.items[0].test));
  EXPECT_EQ(message_of(mp), "");
}

}  // namespace
}  // namespace tonvik
