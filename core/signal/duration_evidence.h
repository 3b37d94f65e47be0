#pragma once
// Whether a run's configured and generated media cover its recipe's
// recommended stimulus and recovery window.

#include <cstdint>
#include <string_view>

#include "core/json/value.h"
#include "core/profile/profile.h"

namespace tonvik {

/// The fixed scope text of the duration evidence.
inline constexpr std::string_view kDurationEvidenceScope =
    "Generated pre-fault PCM duration only; not receiver qualification";

/// The duration evidence of a profile for a run that generated
/// `generated_frames` media frames, as a value tree: configured_ms,
/// configured_sufficient, generated_media_ms, generated_sufficient,
/// recommended_ms, scope.
[[nodiscard]] json::Value duration_evidence(const Profile& profile, std::uint64_t generated_frames);

}  // namespace tonvik
