/*
 * Parses and prints the canonical dotted-decimal form that ipv4.h describes; parse_ipv4 accepts
 * only text that format_ipv4 could have produced.
 */
#include "core/base/ipv4.h"

namespace tonvik {

std::optional<Ipv4> parse_ipv4(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  Ipv4 out{};
  std::size_t pos = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    unsigned value = 0;
    // Stops after three digits, so "1234" leaves a digit where a dot or the end is expected.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    std::size_t digits = pos - start;
    if (digits == 0 || value > 255) return std::nullopt;
    // Rejects "01" and "00" but keeps a lone "0".
    if (digits > 1 && text[start] == '0') return std::nullopt;
    out[static_cast<std::size_t>(octet)] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

std::string format_ipv4(const Ipv4& a) {
  std::string s;
  s.reserve(15);
  for (std::size_t i = 0; i < 4; ++i) {
    if (i) s.push_back('.');
    s += std::to_string(a[i]);
  }
  return s;
}

}  // namespace tonvik
