/*
 * Checks whether a leg may be announced over SAP, and returns its description only when the
 * destination is a local-scope multicast IPv4 address and the profile allows external sending.
 */
#include "core/sap/eligibility.h"

#include "core/base/ipv4.h"

namespace tonvik::sap {

Result<SdpDescription> validate_media(const SdpSession& session, std::uint64_t leg) {
  auto description = session.describe(leg, false);
  if (!description) return Error{description.error()};
  const Leg& l = session.profile().legs[leg];
  const auto destination = parse_ipv4(l.destination_ip);
  if (!destination) return Error{"Invalid media destination"};
  const Ipv4& d = *destination;
  const bool local_scope = d[0] == 239 && d[1] == 255 && d[2] != 255;
  if (!session.profile().allow_external || l.destination_mode != "multicast" || !local_scope) {
    return Error{
        "SAP requires explicit external authorization and local-scope media 239.255.0.0/16 excluding reserved "
        "239.255.255.0/24"};
  }
  return description;
}

}  // namespace tonvik::sap
