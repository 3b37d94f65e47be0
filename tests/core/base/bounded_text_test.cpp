/*
 * Tests a capacity-limited text writer that appends to a caller's std::string, and two UTF-8
 * helpers. The writer's cases show that a write that does not fit is cut back to its last whole
 * character and sets a truncated flag. Once set, the flag stays, and every later write is dropped
 * even when it would fit. Bytes already in the buffer count toward the capacity. The UTF-8 cases
 * pin how invalid bytes are replaced and how long text is cut at a character boundary before a
 * marker is appended.
 */
#include "core/base/bounded_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/utf8.h"

namespace tonvik {
namespace {

TEST(BoundedText, CutsLongAsciiAtCapacityAndSaysSo) {
  std::string buffer;
  BoundedText text(buffer, BoundedText::kMessageBytes);
  text.write(std::string(300, 'x'));
  // With kMessageBytes, the 300-byte write keeps exactly 256 bytes, so that constant allows 256
  // here.
  EXPECT_EQ(buffer.size(), 256u);
  EXPECT_TRUE(text.truncated());
}

TEST(BoundedText, NeverCutsInsideACharacter) {
  // "€" is three bytes; place one so that it straddles byte 256.
  for (std::size_t lead : {254u, 255u}) {
    std::string buffer;
    BoundedText text(buffer, 256);
    text.write(std::string(lead, 'a') + "\xE2\x82\xAC" + "tail");
    // With 254 leading bytes the character would end at byte 257, and with 255 at byte 258; either
    // way it is dropped whole, and so is the tail after it.
    EXPECT_EQ(buffer, std::string(lead, 'a')) << lead;
    EXPECT_TRUE(text.truncated());
  }
  // Exactly fitting is not a cut.
  std::string buffer;
  BoundedText text(buffer, 256);
  // 253 + 3 = 256 fills the capacity exactly, so nothing is cut and the flag stays false.
  text.write(std::string(253, 'a') + "\xE2\x82\xAC");
  EXPECT_EQ(buffer.size(), 256u);
  EXPECT_FALSE(text.truncated());
}

TEST(BoundedText, DropsEverythingAfterACutEvenWhatWouldFit) {
  std::string buffer;
  BoundedText text(buffer, 8);
  text.write("abc\xE2\x82\xAC");  // 6 bytes
  text.write("\xE2\x82\xAC");     // would need 9: cut to nothing
  EXPECT_TRUE(text.truncated());
  // After the cut, even one byte that would fit is refused, by write and write_char alike.
  text.write("z");
  text.write_char(U'y');
  EXPECT_EQ(buffer, "abc\xE2\x82\xAC");
}

TEST(BoundedText, WritesCharactersWholeOrNotAtAll) {
  std::string buffer;
  BoundedText text(buffer, 5);
  text.write_char(U'\u00E9');    // 2 bytes
  text.write_char(U'\U0001F600');  // 4 bytes: does not fit in the 3 left
  EXPECT_EQ(buffer, "\xC3\xA9");
  EXPECT_TRUE(text.truncated());
}

TEST(BoundedText, AppendsToWhatTheBufferHoldsAndCountsIt) {
  std::string buffer = "12345";
  BoundedText text(buffer, 8);
  // Counting starts at the buffer's existing 5 bytes, so 678 brings it to exactly 8; the two bytes
  // of -1 then do not fit.
  text.write_decimal(std::uint64_t{678});
  EXPECT_EQ(buffer, "12345678");
  EXPECT_FALSE(text.truncated());
  text.write_decimal(std::int64_t{-1});
  EXPECT_TRUE(text.truncated());

  std::string over = std::string(10, 'q');  // already past the capacity
  BoundedText full(over, 8);
  // An empty write is not a cut even when the buffer is already over capacity, but the first real
  // byte is; the buffer is never shrunk to the capacity.
  full.write("");
  EXPECT_FALSE(full.truncated());
  full.write("a");
  EXPECT_TRUE(full.truncated());
  EXPECT_EQ(over.size(), 10u);
}

TEST(Utf8, LossyReplacesEachMaximalBadSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A truncated but otherwise valid prefix becomes one r, while bytes that can never begin a valid
  // sequence (overlong lead, surrogate, beyond the code space) each become their own r.
  const Case cases[] = {
      {"eth0", "eth0"},
      {"en\xFF" "0", "en" + r + "0"},
      {"\xE2\x82", r},                       // truncated three-byte character
      {"\xE2\x82" "a", r + "a"},
      {"\xC0\xAF", r + r},                   // overlong: each byte on its own
      {"\xED\xA0\x80", r + r + r},           // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},   // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x80x", r + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8, EllipsizeCutsAtTheLastBoundaryAtOrBeforeTheLimit) {
  EXPECT_EQ(utf8_ellipsize("short", 192), "short");
  EXPECT_EQ(utf8_ellipsize(std::string(192, 'e'), 192), std::string(192, 'e'));
  EXPECT_EQ(utf8_ellipsize(std::string(300, 'e'), 192), std::string(192, 'e') + "\xE2\x80\xA6");
  const std::string straddling = std::string(191, 'e') + "\xC3\xA9" + "more";
  // 191 + 2 would pass 192, so the two-byte character is dropped whole and the marker follows byte
  // 191.
  EXPECT_EQ(utf8_ellipsize(straddling, 192), std::string(191, 'e') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace tonvik
