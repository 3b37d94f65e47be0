#pragma once
// Checking a leg's source selection and destination before anything is opened.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/ipv4.h"
#include "core/net/network_interface.h"
#include "core/profile/profile.h"
#include "core/base/result.h"

namespace tonvik {

/// The outcome of an accepted selection: what a leg socket is bound to.
struct Binding {
  /// The selection's id ("loopback", "source-address" or an inventory id).
  std::string id;
  /// Present (and never 0) for a physical selection only.
  std::optional<std::uint32_t> interface_index;
  Ipv4 source{};
  Ipv4 destination{};

  friend bool operator==(const Binding&, const Binding&) = default;
};

namespace platform {

/// Checks `leg`'s destination and interface selection against the
/// external-transmission permission and `inventory` (which may be empty for
/// the ids "loopback" and "source-address"); the first failing check's
/// message, or the binding.
[[nodiscard]] Result<Binding> check_leg_selection(const Leg& leg, bool allow_external,
                                                  std::span<const Interface> inventory);

}  // namespace platform
}  // namespace tonvik
