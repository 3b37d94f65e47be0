/*
 * Builds SAP announcement and deletion datagrams: a fixed header (flags, zero authentication
 * length, big-endian hash, IPv4 origin and zero-terminated payload type) followed by the whole
 * SDP, or for a deletion just its origin line plus CR LF. set_hash patches the hash afterwards.
 */
#include "core/sap/datagram.h"

namespace tonvik::sap {
namespace {

constexpr char kPayloadType[] = "application/sdp";  // with its terminating zero: 16 bytes
static_assert(sizeof kPayloadType == 16);

// The first line that starts with "o=", one trailing CR removed.
bool origin_line(std::string_view sdp, std::string_view& out) {
  // Scans line by line; the last line is still found when it has no final newline.
  while (!sdp.empty()) {
    const std::size_t lf = sdp.find('\n');
    std::string_view line = sdp.substr(0, lf);
    sdp = lf == std::string_view::npos ? std::string_view{} : sdp.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 2 && line.substr(0, 2) == "o=") {
      out = line;
      return true;
    }
  }
  return false;
}

}  // namespace

void set_hash(Datagram& datagram, std::uint16_t hash) {
  datagram.at(2) = static_cast<std::uint8_t>(hash >> 8);
  datagram.at(3) = static_cast<std::uint8_t>(hash);
}

Result<Datagram> build_datagram(std::string_view sdp, const Ipv4& origin, std::uint16_t hash, bool deletion) {
  if (hash == 0 || is_unspecified(origin) || is_broadcast(origin) || is_multicast(origin)) {
    return Error{"Invalid SAP origin or message identity"};
  }
  std::string_view payload = sdp;
  if (deletion && !origin_line(sdp, payload)) return Error{"Missing SDP origin"};
  // The 4 flag, auth and hash bytes, 4 origin bytes and the 16-byte type make up the 24-byte
  // header, so a 300-byte SDP is announced in 324 bytes.
  const std::size_t total = kHeaderBytes + payload.size() + (deletion ? 2 : 0);
  if (total > kMaxDatagramBytes) return Error{"SAP announcement exceeds the bounded 1 KiB limit"};

  Datagram out;
  out.reserve(total);
  out.push_back(deletion ? kDeletionFlags : kAnnouncementFlags);
  out.push_back(0);  // no authentication data
  out.push_back(static_cast<std::uint8_t>(hash >> 8));
  out.push_back(static_cast<std::uint8_t>(hash));
  out.insert(out.end(), origin.begin(), origin.end());
  out.insert(out.end(), kPayloadType, kPayloadType + sizeof kPayloadType);
  out.insert(out.end(), payload.begin(), payload.end());
  if (deletion) {
    out.push_back('\r');
    out.push_back('\n');
  }
  return out;
}

}  // namespace tonvik::sap
