#pragma once
// The operations the SAP owners need from one interface's sockets. The real
// transport implements them; tests put fakes behind the same interface.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/result.h"

namespace tonvik {

/// One receive attempt: the datagram's length, or the errno value of the
/// failure (EAGAIN when nothing is waiting).
struct SapReceive {
  std::size_t bytes = 0;
  int error = 0;
};

class SapIo {
 public:
  virtual ~SapIo() = default;
  /// Nothing when the selected interface and address are still current, else
  /// the message that stops the owner.
  [[nodiscard]] virtual Status revalidate() = 0;
  /// Reads one datagram into `buffer` without waiting.
  [[nodiscard]] virtual SapReceive receive(std::span<std::uint8_t> buffer) = 0;
  /// Hands one datagram to the group without waiting.
  [[nodiscard]] virtual Status send(std::span<const std::uint8_t> datagram) = 0;
};

}  // namespace tonvik
