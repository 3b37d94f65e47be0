/*
 * Checks how SAP datagrams are built from SDP text: an 8-byte header of flags, authentication
 * length, big-endian message hash and IPv4 origin, then the NUL-terminated payload type and the
 * payload. Announcements carry the whole SDP, and deletions carry only its origin line, ended
 * again with CRLF. The tests pin the exact bytes, the 1023-byte size bound, which origins and
 * hashes are refused, and set_hash rewriting the hash in place.
 */
#include "core/sap/datagram.h"

#include <gtest/gtest.h>

#include <string>

namespace tonvik::sap {
namespace {

// The origin line is the part a deletion must reproduce.
const std::string kSdp =
    "v=0\r\n"
    "o=- 42 7 IN IP4 10.1.2.3\r\n"
    "s=Test\r\n";

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Flags 0x20 mark SAP version 1 and 0x24 adds the deletion bit. The fixed prefix is 8 header bytes
// plus 16 for the type string and its NUL, 24 in all, which is where every payload below starts.
std::vector<std::uint8_t> header(int flags, std::uint16_t hash, Ipv4 origin) {
  auto h = bytes({flags, 0, hash >> 8, hash & 0xFF, origin[0], origin[1], origin[2], origin[3]});
  const std::string type = "application/sdp";
  h.insert(h.end(), type.begin(), type.end());
  h.push_back(0);
  return h;
}

TEST(SapDatagram, AnnouncementAndDeletionGoldenBytes) {
  const Ipv4 origin{10, 1, 2, 3};
  auto announcement = build_datagram(kSdp, origin, 0xBEEF, false);
  ASSERT_TRUE(announcement.ok());
  auto expected = header(0x20, 0xBEEF, origin);
  expected.insert(expected.end(), kSdp.begin(), kSdp.end());
  EXPECT_EQ(*announcement, expected);

  auto deletion = build_datagram(kSdp, origin, 0xBEEF, true);
  ASSERT_TRUE(deletion.ok());
  auto expected_deletion = header(0x24, 0xBEEF, origin);
  const std::string line = "o=- 42 7 IN IP4 10.1.2.3\r\n";
  expected_deletion.insert(expected_deletion.end(), line.begin(), line.end());
  EXPECT_EQ(*deletion, expected_deletion);
  // The 24 prefix bytes, the origin line without its CRLF, then CRLF appended again.
  EXPECT_EQ(deletion->size(), 24 + (line.size() - 2) + 2);
  // Same hash and origin in both forms.
  EXPECT_TRUE(std::equal(announcement->begin() + 2, announcement->begin() + 8, deletion->begin() + 2));
}

TEST(SapDatagram, DeletionFindsTheOriginLineWhateverTheLineEnds) {
  struct Case {
    std::string sdp;
    std::string line;  // empty: refused
  } cases[] = {
      {"v=0\no=a\n", "o=a"},
      {"o=x y\r\nv=0\r\n", "o=x y"},
      {"v=0\r\no=\r\no=second\r\n", "o="},  // two bytes are enough
      {"v=0\r\n", ""},
      {"", ""},
      {"v=0\r\nx=o=1\r\n", ""},
      {"o=last-without-newline", "o=last-without-newline"},
      {"v=0\r\r\no=cr\r\r\n", "o=cr\r"},  // one CR removed only
  };
  // Only a line that starts with "o=" counts, so "x=o=1" is refused and the first match wins.
  // Exactly one trailing CR is stripped before CRLF is added.
  for (const Case& c : cases) {
    auto d = build_datagram(c.sdp, {10, 0, 0, 1}, 1, true);
    if (c.line.empty()) {
      ASSERT_FALSE(d.ok()) << c.sdp;
      EXPECT_EQ(d.error(), "Missing SDP origin");
      continue;
    }
    ASSERT_TRUE(d.ok()) << c.sdp;
    EXPECT_EQ(std::string(d->begin() + 24, d->end()), c.line + "\r\n") << c.sdp;
  }
}

TEST(SapDatagram, SizeBoundIs1023Bytes) {
  // 999 payload bytes plus the 24-byte prefix give 1023 and pass, while 1000 give 1024 and are
  // refused.
  for (const auto& [sdp_size, ok] : {std::pair{999u, true}, std::pair{1000u, false}, std::pair{0u, true}}) {
    const std::string sdp(sdp_size, 'x');
    auto d = build_datagram(sdp, {10, 0, 0, 1}, 9, false);
    ASSERT_EQ(d.ok(), ok) << sdp_size;
    if (ok) {
      EXPECT_EQ(d->size(), 24 + sdp_size);
    } else {
      EXPECT_EQ(d.error(), "SAP announcement exceeds the bounded 1 KiB limit");
    }
  }
  // A deletion is held to the same bound.
  const std::string long_origin = "o=" + std::string(998, 'y');
  // The 1000-byte origin line plus CRLF and prefix is 1026 bytes. With 995 'y' it is 2 + 995 + 2 +
  // 24 = 1023.
  auto d = build_datagram(long_origin, {10, 0, 0, 1}, 9, true);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "SAP announcement exceeds the bounded 1 KiB limit");
  EXPECT_TRUE(build_datagram("o=" + std::string(995, 'y'), {10, 0, 0, 1}, 9, true).ok());
}

TEST(SapDatagram, InvalidOriginOrIdentity) {
  struct Case {
    Ipv4 origin;
    std::uint16_t hash;
    bool ok;
  } cases[] = {
      {{10, 0, 0, 1}, 0, false},      {{0, 0, 0, 0}, 5, false},      {{255, 255, 255, 255}, 5, false},
      {{224, 0, 0, 1}, 5, false},     {{239, 255, 255, 255}, 5, false}, {{223, 255, 255, 255}, 5, true},
      {{240, 0, 0, 1}, 5, true},      {{10, 0, 0, 1}, 65535, true},
  };
  for (const Case& c : cases) {
    for (bool deletion : {false, true}) {
      auto d = build_datagram(kSdp, c.origin, c.hash, deletion);
      EXPECT_EQ(d.ok(), c.ok) << format_ipv4(c.origin) << " " << c.hash;
      if (!c.ok && !d.ok()) {
        EXPECT_EQ(d.error(), "Invalid SAP origin or message identity");
      }
    }
  }
  // The origin check comes before the SDP is looked at.
  auto d = build_datagram("", {0, 0, 0, 0}, 1, true);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "Invalid SAP origin or message identity");
}

TEST(SapDatagram, SetHashRewritesBytesTwoAndThree) {
  auto d = build_datagram(kSdp, {10, 1, 2, 3}, 1, false);
  ASSERT_TRUE(d.ok());
  // The hash is stored big-endian: 0xA1B2 puts 0xA1 in byte 2 and 0xB2 in byte 3.
  set_hash(*d, 0xA1B2);
  EXPECT_EQ((*d)[2], 0xA1);
  EXPECT_EQ((*d)[3], 0xB2);
}

}  // namespace
}  // namespace tonvik::sap
