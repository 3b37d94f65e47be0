/*
 * Checks SDP descriptions built from a profile through SdpSession. A session holds one 128-bit
 * identity and a version; each leg's session id is derived from the identity, twice it for leg A
 * and twice plus one for leg B, and configure raises the version only when the profile changes.
 * describe validates the leg and its addresses before rendering. The same description serialises
 * as JSON either directly, in a fixed field order, or through a value tree, whose keys come out
 * sorted.
 */
#include "core/sdp/description.h"

#include <gtest/gtest.h>

#include <functional>

namespace tonvik {
namespace {

TEST(Description, DefaultProfileLegA) {
  auto session = SdpSession::create(Profile::default_profile());
  ASSERT_TRUE(session) << session.error();
  // The second argument selects the last-run scope, which changes the scope field and the filename
  // prefix.
  auto d = session->describe(0, false);
  ASSERT_TRUE(d) << d.error();
  // Doubling the identity for leg A and adding one for leg B keeps the two legs of one session
  // from ever sharing an id.
  const std::string id = u128_to_string(session->identity() * 2);
  EXPECT_EQ(d->sdp,
            "v=0\r\n"
            "o=- " + id + " 1 IN IP4 127.0.0.1\r\n"
            "s=Stereo reference \u2014 leg A\r\n"
            "i=Tonvik software-paced test transport; no receiver or PTP qualification\r\n"
            "c=IN IP4 127.0.0.1\r\n"
            "t=0 0\r\n"
            "m=audio 5004 RTP/AVP 96\r\n"
            "a=rtpmap:96 L24/48000/2\r\n"
            "a=ptime:1\r\n"
            "a=mediaclk:sender\r\n"
            "a=sendonly\r\n");
  EXPECT_EQ(d->session_id, id);
  EXPECT_EQ(d->session_version, "1");
  // The filename carries scope, leg, session id and version, so each new version gets its own file
  // name.
  EXPECT_EQ(d->filename, "tonvik-configured-leg-a-" + id + "-v1.sdp");
  EXPECT_EQ(d->clock, "Software-paced sender clock; PTP lock/reference/domain unknown");
  EXPECT_EQ(d->warning,
            "Transport description only: not proof of transmission, reception, playback or ST 2110/AES67 clock "
            "conformance. Fault injection can deliberately violate the described transport.");
  auto run = session->describe(0, true);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->scope, "last_run");
  EXPECT_EQ(run->filename.rfind("tonvik-last_run-leg-a-", 0), 0u);

  // Direct order and value-tree order.
  const std::string direct = json::to_text(*d);
  // Direct serialisation starts with the sdp field and keeps session_version, leg and session_name
  // next to each other.
  EXPECT_EQ(direct.rfind("{\"sdp\":\"v=0\\r\\n", 0), 0u);
  EXPECT_NE(direct.find("\"session_version\":\"1\",\"leg\":0,\"session_name\":"), std::string::npos);
  // The value tree orders keys alphabetically, which puts clock first and leg, scope and sdp
  // together.
  const std::string tree = json::dump(json::to_value(*d));
  EXPECT_EQ(tree.rfind("{\"clock\":", 0), 0u);
  EXPECT_NE(tree.find("\"filename\":\"tonvik-configured-leg-a-"), std::string::npos);
  EXPECT_NE(tree.find("\"leg\":0,\"scope\":\"configured\",\"sdp\":"), std::string::npos);
}

TEST(Description, LegBMulticastAndPacketTimes) {
  Profile p = Profile::default_profile();
  // allow_external is set because leg B's destination is a multicast group rather than loopback.
  p.allow_external = true;
  p.legs[1].enabled = true;
  p.legs[1].destination_ip = "239.1.2.3";
  p.legs[1].destination_mode = "multicast";
  p.legs[1].interface = {"source-address", {192, 168, 1, 10}};
  // With 48000 frames per second, 6 frames last 6 / 48000 s = 0.125 ms, which the ptime attribute
  // prints without trailing zeros.
  const std::pair<std::uint64_t, const char*> ptimes[] = {{6, "0.125"}, {12, "0.25"}, {24, "0.5"}, {48, "1"}};
  for (auto [frames, text] : ptimes) {
    p.frames = frames;
    auto session = SdpSession::create(p);
    ASSERT_TRUE(session) << session.error();
    auto d = session->describe(1, false);
    ASSERT_TRUE(d) << d.error();
    EXPECT_NE(d->sdp.find("a=ptime:" + std::string(text) + "\r\n"), std::string::npos);
    // The multicast connection address carries a /1 suffix, and the origin line names the leg's
    // source address.
    EXPECT_NE(d->sdp.find("c=IN IP4 239.1.2.3/1\r\n"), std::string::npos);
    EXPECT_NE(d->sdp.find(" IN IP4 192.168.1.10\r\n"), std::string::npos);
    EXPECT_EQ(d->session_id, u128_to_string(session->identity() * 2 + 1));
    EXPECT_EQ(d->session_name, "Stereo reference \u2014 leg B");
    EXPECT_EQ(d->filename.rfind("tonvik-configured-leg-b-", 0), 0u);
  }
}

TEST(Description, RefusalsInOrder) {
  struct Case {
    const char* what;
    std::uint64_t leg;
    std::function<void(Profile&)> change;
    const char* message;
  };
  // Each profile is accepted by create and refused only when the leg is described; default leg B
  // is disabled, and the default loopback destination is what makes a physical source a mix.
  const Case cases[] = {
      {"leg 2", 2, [](Profile&) {}, "Select leg A or B"},
      {"disabled leg", 1, [](Profile&) {}, "Selected leg is disabled"},
      {"multicast source", 0,
       [](Profile& p) { p.legs[0].interface.local_ip = {224, 0, 0, 1}; },
       "SDP origin requires a unicast source IPv4 address"},
      {"broadcast source", 0,
       [](Profile& p) { p.legs[0].interface.local_ip = {255, 255, 255, 255}; },
       "SDP origin requires a unicast source IPv4 address"},
      {"physical source, loopback destination", 0,
       [](Profile& p) { p.legs[0].interface.local_ip = {10, 0, 0, 1}; },
       "Loopback and physical source/destination must not be mixed"},
      {"loopback source, physical destination", 0,
       [](Profile& p) {
         p.allow_external = true;
         p.legs[0].destination_ip = "10.0.0.2";
       },
       "Loopback and physical source/destination must not be mixed"},
  };
  for (const auto& c : cases) {
    Profile p = Profile::default_profile();
    c.change(p);
    auto session = SdpSession::create(p);
    ASSERT_TRUE(session) << c.what << ": " << session.error();
    auto d = session->describe(c.leg, false);
    ASSERT_FALSE(d) << c.what;
    EXPECT_EQ(d.error(), c.message) << c.what;
  }
  // Disabling the only enabled leg is the refusal that create itself makes.
  Profile invalid = Profile::default_profile();
  invalid.legs[0].enabled = false;
  auto refused = SdpSession::create(invalid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Enable at least one leg");

  // for_testing sets identity and version directly; an identity of 2^127 doubles past 2^128 − 1,
  // so even leg A gets no id.
  auto huge = SdpSession::for_testing(u128{1} << 127, 1, Profile::default_profile());
  auto exhausted = huge.describe(0, false);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), "Session identity exhausted");
  Profile both = Profile::default_profile();
  both.legs[1].enabled = true;
  // 2 × (2^127 − 1) + 1 = 2^128 − 1, the largest id leg B can get without overflow.
  auto last = SdpSession::for_testing((u128{1} << 127) - 1, 1, both);
  auto fits = last.describe(1, false);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->session_id, "340282366920938463463374607431768211455");  // 2^128 - 1
}

TEST(Description, SessionNames) {
  // Blank, whitespace-only and control-only names fall back to the default; otherwise runs of
  // whitespace and control characters become one space and the ends are trimmed, as with "Main bus
  // feed"; the multibyte sequences of the fifth case act as separators, while those of the sixth
  // are kept.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Tonvik Test \u2014 leg A"},
      {"   \t ", "Tonvik Test \u2014 leg A"},
      {"\x01\x07\x7f", "Tonvik Test \u2014 leg A"},
      {"  Main\tbus\x07  feed   ", "Main bus feed \u2014 leg A"},
      {"a\xc2\xa0\xe3\x80\x80z\xc2\x85y", "a z y \u2014 leg A"},
      {"caf\xc3\xa9 \xe2\x80\x94 1", "caf\xc3\xa9 \xe2\x80\x94 1 \u2014 leg A"},
  };
  for (auto [name, expected] : cases) EXPECT_EQ(sdp_session_name(name, 0), expected) << name;
  EXPECT_EQ(sdp_session_name("", 1), "Tonvik Test \u2014 leg B");
}

TEST(Description, VersionsAndIdentities) {
  auto session = SdpSession::create(Profile::default_profile());
  ASSERT_TRUE(session);
  const u128 id = session->identity();
  // configure reports whether the profile changed; an identical profile leaves the version at 1.
  auto same = session->configure(Profile::default_profile());
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  EXPECT_EQ(session->version(), 1u);
  Profile changed = Profile::default_profile();
  changed.duration_ms = 4000;
  auto raised = session->configure(changed);
  ASSERT_TRUE(raised);
  EXPECT_TRUE(*raised);
  EXPECT_EQ(session->version(), 2u);
  // Adding a fault also counts as a change, and the identity stays fixed across all versions.
  changed.faults.push_back({0, 0, 1, FaultKind::BurstLoss, 0});
  EXPECT_TRUE(*session->configure(changed));
  EXPECT_EQ(session->version(), 3u);
  EXPECT_EQ(session->identity(), id);
  Profile invalid = changed;
  invalid.channels = 0;
  // A refused profile leaves the version where it was.
  auto refused = session->configure(invalid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(session->version(), 3u);

  // At the largest version no further version can be issued, and the failed configure leaves the
  // version at UINT64_MAX.
  auto full = SdpSession::for_testing(id, UINT64_MAX, Profile::default_profile());
  auto exhausted = full.configure(changed);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), "Session version exhausted");
  EXPECT_EQ(full.version(), UINT64_MAX);

  u128 previous = *new_description_id();
  // Ids from new_description_id must strictly increase over 1000 calls.
  for (int i = 0; i < 1000; ++i) {
    const u128 next = *new_description_id();
    EXPECT_GT(next, previous);
    previous = next;
  }
  // Each checked_sdp call gets its own identity, so equal profiles still differ in session id
  // while both start at version 1.
  auto a = checked_sdp(Profile::default_profile(), 0);
  auto b = checked_sdp(Profile::default_profile(), 0);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->session_id, b->session_id);
  EXPECT_EQ(a->session_version, "1");
  EXPECT_EQ(b->session_version, "1");
}

}  // namespace
}  // namespace tonvik
