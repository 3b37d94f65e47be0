/*
 * Implements BoundedText's writers: the character and number writers only format into a small
 * stack buffer and pass it to write, which alone applies the capacity, the character-boundary cut
 * and the lasting truncated flag.
 */
#include "core/base/bounded_text.h"

#include <charconv>

#include "core/base/utf8.h"

namespace tonvik {

void BoundedText::write(std::string_view piece) {
  if (truncated_) return;
  // The buffer may already be at or past capacity, since it is appended to and not cleared, and
  // then the room is zero.
  const std::size_t room = buffer_->size() >= capacity_ ? 0 : capacity_ - buffer_->size();
  std::size_t k = piece.size() < room ? piece.size() : room;
  while (k < piece.size() && k > 0 && is_utf8_continuation(static_cast<unsigned char>(piece[k]))) --k;
  buffer_->append(piece.data(), k);
  truncated_ = k < piece.size();
}

void BoundedText::write_char(char32_t c) {
  char bytes[4];
  std::size_t n;
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  write(std::string_view(bytes, n));
}

void BoundedText::write_decimal(std::uint64_t value) {
  char digits[24];
  // 24 bytes hold any 64-bit value: at most 20 digits, or 19 digits plus a sign.
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void BoundedText::write_decimal(std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace tonvik
