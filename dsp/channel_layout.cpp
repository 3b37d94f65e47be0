/*
 * Maps each declared channel layout to its JSON name, channel count and per-channel meter roles
 * through one constant table. A row's index equals the layout's enum value and its wire code, and
 * every lookup, parse and error message reads that same table.
 */
#include "dsp/channel_layout.h"

#include <array>

namespace tonvik::dsp {

namespace {

using R = ChannelRole;

// One layout: its JSON name, its channel count and its roles. Only the first `channels` roles are
// meaningful; the rest of the eight slots are padding.
struct LayoutRow {
  std::string_view name;
  std::size_t channels;
  std::array<ChannelRole, 8> roles;
};

constexpr std::array<LayoutRow, 7> kLayouts{{
    {"mono", 1, {R::centre}},
    {"stereo_left_right", 2, {R::left, R::right}},
    {"lcr", 3, {R::left, R::right, R::centre}},
    {"quad", 4, {R::left, R::right, R::left_surround, R::right_surround}},
    {"surround50", 5, {R::left, R::right, R::centre, R::left_surround, R::right_surround}},
    {"surround51", 6, {R::left, R::right, R::centre, R::excluded, R::left_surround, R::right_surround}},
    {"surround71",
     8,
     {R::left, R::right, R::centre, R::excluded, R::left_surround, R::right_surround, R::left_surround,
      R::right_surround}},
}};

// Indexes without a range check, so `layout` must be one of the seven enumerators.
const LayoutRow& row(ChannelLayout layout) { return kLayouts[static_cast<std::size_t>(layout)]; }

}  // namespace

std::string_view layout_name(ChannelLayout layout) { return row(layout).name; }

std::optional<ChannelLayout> parse_layout(std::string_view name) {
  for (std::size_t i = 0; i < kLayouts.size(); ++i) {
    if (kLayouts[i].name == name) return static_cast<ChannelLayout>(i);
  }
  return std::nullopt;
}

std::string unknown_layout_message(std::string_view name) {
  std::string m = "unknown variant `";
  m += name;
  m += "`, expected one of ";
  for (std::size_t i = 0; i < kLayouts.size(); ++i) {
    if (i != 0) m += ", ";
    m += '`';
    m += kLayouts[i].name;
    m += '`';
  }
  return m;
}

std::size_t layout_channels(ChannelLayout layout) { return row(layout).channels; }

std::span<const ChannelRole> layout_roles(ChannelLayout layout) {
  const auto& r = row(layout);
  // The span stops at the channel count, so the padding roles are never exposed.
  return {r.roles.data(), r.channels};
}

std::optional<ChannelLayout> layout_from_code(std::uint8_t code) {
  if (code < kLayouts.size()) return static_cast<ChannelLayout>(code);
  return std::nullopt;
}

}  // namespace tonvik::dsp
