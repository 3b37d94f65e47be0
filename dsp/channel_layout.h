#pragma once
// Declared channel layouts and their loudness channel roles.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dsp/meter_types.h"

namespace tonvik::dsp {

enum class ChannelLayout : std::uint8_t {
  mono = 0,
  stereo_left_right = 1,
  lcr = 2,
  quad = 3,
  surround50 = 4,
  surround51 = 5,
  surround71 = 6,
};

/// Code of "no layout": analysed peak-only.
inline constexpr std::uint8_t kUndeclaredLayout = 255;

/// The layout's JSON name ("mono", "stereo_left_right", ...).
[[nodiscard]] std::string_view layout_name(ChannelLayout layout);
/// The layout of a JSON name; none for any other text.
[[nodiscard]] std::optional<ChannelLayout> parse_layout(std::string_view name);
/// The JSON reader's message for a name that is not a layout.
[[nodiscard]] std::string unknown_layout_message(std::string_view name);
/// Channels of a layout.
[[nodiscard]] std::size_t layout_channels(ChannelLayout layout);
/// Meter roles of the layout's channels, in channel order.
[[nodiscard]] std::span<const ChannelRole> layout_roles(ChannelLayout layout);
/// A layout code (0..6) as a layout; none for 255 and anything else.
[[nodiscard]] std::optional<ChannelLayout> layout_from_code(std::uint8_t code);

}  // namespace tonvik::dsp
