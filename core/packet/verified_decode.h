#pragma once
// Payload self-check: decodes a freshly built RTP packet and compares its
// header and every sample with what the profile says it must hold.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/profile/profile.h"
#include "core/signal/signal_plan.h"

namespace tonvik::verified_decode {

/// The packet's audio as interleaved signed 24-bit little-endian samples
/// (channels x frames x 3 bytes); L16 values are shifted into the upper 16 bits.
using Pcm = std::vector<std::uint8_t>;

/// The PCM of packet n of the profile when the bytes are exactly that packet
/// (header, signal, AM824 labels), or nullopt at the first mismatch.
[[nodiscard]] std::optional<Pcm> verify_run_packet(const Profile& profile, std::uint64_t n,
                                                   std::span<const std::uint8_t> packet);

/// The same check with the expected samples taken from the stream's plan.
[[nodiscard]] std::optional<Pcm> verify_pooled_packet(const Profile& profile, std::uint64_t n,
                                                      std::span<const std::uint8_t> packet, const SignalPlan& plan);

}  // namespace tonvik::verified_decode
