#pragma once
// Strict dotted-decimal IPv4 text: four numbers 0-255 of one to three digits,
// no leading zeros, no sign, space or other character.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tonvik {

/// An IPv4 address as four octets, first octet first.
using Ipv4 = std::array<std::uint8_t, 4>;

/// Parses the one canonical spelling of an address; nullopt for anything else.
[[nodiscard]] std::optional<Ipv4> parse_ipv4(std::string_view text);

/// Dotted-decimal text of an address ("127.0.0.1").
[[nodiscard]] std::string format_ipv4(const Ipv4& address);

/// The address as a host-order 32-bit number (first octet most significant).
[[nodiscard]] constexpr std::uint32_t ipv4_to_u32(const Ipv4& a) {
  return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

[[nodiscard]] constexpr Ipv4 ipv4_from_u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

/// 127.0.0.0/8.
[[nodiscard]] constexpr bool is_loopback_net(const Ipv4& a) { return a[0] == 127; }
/// 224.0.0.0/4.
[[nodiscard]] constexpr bool is_multicast(const Ipv4& a) { return a[0] >= 224 && a[0] <= 239; }
/// 0.0.0.0.
[[nodiscard]] constexpr bool is_unspecified(const Ipv4& a) { return ipv4_to_u32(a) == 0; }
/// 255.255.255.255.
[[nodiscard]] constexpr bool is_broadcast(const Ipv4& a) { return ipv4_to_u32(a) == 0xFFFFFFFFu; }

}  // namespace tonvik
