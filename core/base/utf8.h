#pragma once
// Byte-level UTF-8 helpers for texts that come from the system or are cut to size.

#include <cstddef>
#include <string>
#include <string_view>

namespace tonvik {

/// True for a UTF-8 continuation byte (10xxxxxx).
[[nodiscard]] constexpr bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// U+FFFD, which stands for each maximal ill-formed subpart.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

/// Length of the well-formed character that starts at text[i], or 0 when the
/// bytes there are ill-formed; then `bad` is the length of the maximal
/// ill-formed subpart (the bytes that could still have begun a character),
/// to be replaced by one U+FFFD.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t& bad);

/// `bytes` as valid UTF-8: every maximal ill-formed subsequence becomes U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

/// The longest prefix of `text` of at most `max_bytes` bytes that ends at a
/// character boundary (the byte after it is not a continuation byte).
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

/// `text` unchanged when it has at most `max_bytes` bytes, otherwise its
/// utf8_prefix of `max_bytes` followed by "…".
[[nodiscard]] std::string utf8_ellipsize(std::string_view text, std::size_t max_bytes);

}  // namespace tonvik
