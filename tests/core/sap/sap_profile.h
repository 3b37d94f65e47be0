#pragma once
// Profiles whose legs may be announced: local-scope multicast on a physical
// interface, external sending allowed.

#include <string>

#include "core/profile/profile.h"

namespace tonvik::sap::testing {

inline constexpr const char* kIfaceA = "os-name:sapa|link:02:00:00:00:00:0a";
inline constexpr const char* kIfaceB = "os-name:sapb|link:02:00:00:00:00:0b";

/// Leg A enabled on `id` / `source` to 239.255.1.1; leg B as given.
inline Profile sap_profile(const std::string& id = kIfaceA, Ipv4 source = {10, 77, 0, 1}) {
  Profile p = Profile::default_profile();
  p.allow_external = true;
  for (Leg& leg : p.legs) {
    leg.interface = {id, source};
    leg.destination_mode = "multicast";
  }
  p.legs[0].enabled = true;
  p.legs[0].destination_ip = "239.255.1.1";
  p.legs[1].enabled = false;
  p.legs[1].destination_ip = "239.255.1.2";
  if (p.legs[1].port == p.legs[0].port) p.legs[1].port = static_cast<std::uint16_t>(p.legs[0].port + 2);
  return p;
}

}  // namespace tonvik::sap::testing
