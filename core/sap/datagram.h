#pragma once
// SAP datagrams (version 1, IPv4 origin, no authentication, encryption or
// compression) carrying SDP: the announcement and its deletion.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/ipv4.h"
#include "core/base/result.h"

namespace tonvik::sap {

inline constexpr std::size_t kHeaderBytes = 24;
/// Largest datagram the owners send, header included.
inline constexpr std::size_t kMaxDatagramBytes = 1023;
inline constexpr std::uint8_t kAnnouncementFlags = 0x20;
inline constexpr std::uint8_t kDeletionFlags = 0x24;

using Datagram = std::vector<std::uint8_t>;

/// The announcement (the whole SDP) or the deletion (the SDP's origin line and
/// CR LF) of one session. Messages: "Invalid SAP origin or message identity",
/// "Missing SDP origin", "SAP announcement exceeds the bounded 1 KiB limit".
[[nodiscard]] Result<Datagram> build_datagram(std::string_view sdp, const Ipv4& origin, std::uint16_t hash,
                                              bool deletion);

/// Writes `hash` big-endian into bytes 2 and 3 of a built datagram.
void set_hash(Datagram& datagram, std::uint16_t hash);

}  // namespace tonvik::sap
