#pragma once
// The source of a leg's datagrams.

#include <string>

#include "core/base/ipv4.h"

namespace tonvik {

struct InterfaceSelection {
  /// "loopback", "source-address", or the id of a current inventory entry.
  std::string id = "loopback";
  /// Local source address.
  Ipv4 local_ip{127, 0, 0, 1};

  /// {id "loopback", local_ip 127.0.0.1}.
  static InterfaceSelection default_selection() { return {}; }

  friend bool operator==(const InterfaceSelection&, const InterfaceSelection&) = default;
};

}  // namespace tonvik
