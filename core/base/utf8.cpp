/*
 * Checks UTF-8 sequences byte by byte, and uses that check to repair, cut and shorten text without
 * splitting a character.
 */
#include "core/base/utf8.h"

namespace tonvik {

std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Narrowing the second byte's range after E0, ED, F0 and F4 rejects overlong forms, surrogates
  // and code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= text.size()) return 0;
    const unsigned char b = byte(i + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : is_utf8_continuation(b);
    if (!ok) return 0;
    // Each accepted continuation widens the subpart: E2 82 followed by 'A' returns 0 with bad 2,
    // so one U+FFFD covers both bytes and 'A' is read next.
    bad = k + 1;
  }
  return need;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t n = utf8_sequence_length(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kUtf8Replacement);
      i += bad;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t k = max_bytes;
  while (k > 0 && is_utf8_continuation(static_cast<unsigned char>(text[k]))) --k;
  return text.substr(0, k);
}

std::string utf8_ellipsize(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::string out(utf8_prefix(text, max_bytes));
  // The three bytes of "…" come on top of the prefix, so the result can be up to max_bytes + 3
  // bytes long.
  out += "\xE2\x80\xA6";
  return out;
}

}  // namespace tonvik
