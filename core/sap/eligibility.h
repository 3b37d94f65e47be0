#pragma once
// Which legs may be announced at all.

#include <cstdint>

#include "core/base/result.h"
#include "core/sdp/description.h"

namespace tonvik::sap {

/// The leg's configured description when it may be announced: it describes,
/// its destination is dotted IPv4, and the profile allows external sending to
/// a local-scope multicast group (239.255.0.0/16 without 239.255.255.0/24).
/// Messages: the description's own, "Invalid media destination", and the
/// authorization message.
[[nodiscard]] Result<SdpDescription> validate_media(const SdpSession& session, std::uint64_t leg);

}  // namespace tonvik::sap
