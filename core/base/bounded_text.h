#pragma once
// A writer that caps a text at a byte capacity, cuts only at a character
// boundary and remembers that it cut.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tonvik {

class BoundedText {
 public:
  /// Room for an error kind.
  static constexpr std::size_t kKindBytes = 64;
  /// Room for an error message.
  static constexpr std::size_t kMessageBytes = 256;

  /// Appends to `buffer` (kept, not cleared) up to `capacity` bytes in all.
  BoundedText(std::string& buffer, std::size_t capacity) : buffer_(&buffer), capacity_(capacity) {}

  /// Appends as much of `piece` as fits, ending at a character boundary. Once
  /// anything was cut, every later write is dropped, even one that would fit.
  void write(std::string_view piece);
  /// Appends one character (as UTF-8) whole, or cuts.
  void write_char(char32_t c);
  /// Appends the decimal form of a number.
  void write_decimal(std::uint64_t value);
  void write_decimal(std::int64_t value);

  /// True once a write was cut.
  [[nodiscard]] bool truncated() const { return truncated_; }

 private:
  std::string* buffer_;
  std::size_t capacity_;
  bool truncated_ = false;
};

}  // namespace tonvik
