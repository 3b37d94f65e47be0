#pragma once
// The page's one global, `window.tonvikBridge`, injected before any page
// script runs; and how the native side calls into it.

#include <cstdint>
#include <string>
#include <string_view>

namespace tonvik::host {

/// Name of the script message handler the bridge posts commands to.
inline constexpr std::string_view kMessageHandler = "tonvik";

/// The bridge's source, run at document start in the page's world.
[[nodiscard]] std::string_view bridge_script();

/// Script delivering one message (JSON text) on channel `id`.
[[nodiscard]] std::string channel_delivery(std::uint64_t id, std::string_view json_text);
/// Script delivering one application event with its payload (JSON text).
[[nodiscard]] std::string event_delivery(std::string_view event, std::string_view payload_json);

}  // namespace tonvik::host
