#pragma once
// Errors, readings and channel roles shared by the loudness meters.

#include <cstdint>

namespace tonvik::dsp {

enum class MeterError : std::uint8_t {
  none = 0,
  no_mem,                 // refused creation parameters
  invalid_mode,           // a value whose mode is off, or too little audio buffered
  invalid_channel_index,  // a channel outside the meter, or a channel map that does not fit
};

/// A meter value, or the reason it is not available.
struct MeterReading {
  double value = 0.0;
  MeterError error = MeterError::none;

  [[nodiscard]] bool ok() const { return error == MeterError::none; }
  static MeterReading fail(MeterError e) { return {0.0, e}; }
};

/// What a channel contributes to the gating-block sum.
enum class ChannelRole : std::uint8_t {
  excluded = 0,
  left = 1,
  right = 2,
  centre = 3,
  left_surround = 4,
  right_surround = 5,
  dual_mono = 6,  // only as the single channel of a one-channel map
};

/// Weight of a role in the gating-block sum (0 for excluded channels).
[[nodiscard]] constexpr double channel_weight(ChannelRole role) {
  switch (role) {
    case ChannelRole::excluded: return 0.0;
    case ChannelRole::left_surround:
    case ChannelRole::right_surround: return 1.41;
    case ChannelRole::dual_mono: return 2.0;
    default: return 1.0;
  }
}

}  // namespace tonvik::dsp
