#pragma once
// RTP packets of a media test profile: the 12-byte fixed header and the test
// signal as L16, L24 or AM824 payload.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/profile/profile.h"
#include "core/signal/signal_plan.h"

namespace tonvik {

/// Fatal text when the AM824 formatter refuses a payload of a validated profile.
inline constexpr std::string_view kAm824FormatterFatal = "validated AM824 formatter rejected owned PCM";

/// The bytes of packet n of a validated profile: sequence (sequence + n) mod
/// 2^16, timestamp (timestamp + n x frames) mod 2^32, frames x channels samples
/// frame-major. A formatter refusal ends the process (internal fault).
[[nodiscard]] std::vector<std::uint8_t> packet(const Profile& profile, std::uint64_t n);

namespace sample_plan {

/// The same bytes as `tonvik::packet`, with the sample values from the plan.
[[nodiscard]] std::vector<std::uint8_t> packet(const Profile& profile, std::uint64_t n, const SignalPlan& plan);

}  // namespace sample_plan
}  // namespace tonvik
