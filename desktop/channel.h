#pragma once
// A one-way channel from the native side to the calling page.

#include <cstdint>
#include <functional>
#include <string>

namespace tonvik::shell {

/// Delivers one JSON text as one message on channel `id` of the calling page;
/// false when the page can no longer receive it.
using ChannelSender = std::function<bool(std::uint64_t id, const std::string& json_text)>;

/// One channel the page passed as an argument.
struct Channel {
  std::uint64_t id = 0;
  ChannelSender sender;

  /// Sends one message; false when it could not be delivered.
  bool send(const std::string& json_text) const { return sender && sender(id, json_text); }
};

}  // namespace tonvik::shell
