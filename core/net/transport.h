#pragma once
// One open leg socket: bound to its source, non-blocking, pinned to its
// interface when the selection names one.

#include <cstdint>
#include <optional>
#include <span>

#include "core/base/fd.h"
#include "core/base/ipv4.h"
#include "core/net/leg_binding.h"
#include "core/profile/profile.h"
#include "core/base/result.h"
#include "core/net/send_error.h"

namespace tonvik {

struct Transport {
  Fd socket;
  /// The interface the socket is pinned to; absent when not pinned.
  std::optional<std::uint32_t> interface_index;
  Ipv4 destination{};
  /// The local port the system chose.
  std::uint16_t source_port = 0;

  /// Hands one datagram to the system without waiting; the bytes accepted
  /// or the system's error.
  [[nodiscard]] SubmitResult send_to(std::span<const std::uint8_t> datagram, const Ipv4& address,
                                     std::uint16_t port) const;
};

namespace platform {

/// Opens the socket of an accepted binding: bound to (source, any port),
/// non-blocking, and for a binding with an interface index pinned to it,
/// with the multicast interface and a time-to-live of 1 for a multicast
/// destination. Nothing stays open on failure.
[[nodiscard]] Result<Transport> bind_udp_source(const Binding& binding);

/// Checks and opens the transport of one enabled leg; a physical selection
/// takes a fresh inventory first.
[[nodiscard]] Result<Transport> open_leg_transport(const Leg& leg, bool allow_external);

}  // namespace platform
}  // namespace tonvik
