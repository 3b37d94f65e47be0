/*
 * Checks a profile's configured duration and its generated frame count against the recipe's
 * recommended duration, and returns both checks, the raw values and the fixed scope text.
 */
#include "core/signal/duration_evidence.h"

#include <string>

#include "core/signal/recipes.h"

namespace tonvik {

json::Value duration_evidence(const Profile& profile, std::uint64_t generated_frames) {
  const std::uint32_t recommended = recipes::lookup(profile.recipe).recommended_duration_ms;
  json::Value v = json::Value::object();
  v["configured_ms"] = profile.duration_ms;
  v["configured_sufficient"] = profile.duration_ms >= recommended;
  // Integer division at 48 frames per ms floors the result: 4799 frames report 99 ms.
  v["generated_media_ms"] = generated_frames / 48;
  v["generated_sufficient"] = generated_frames >= std::uint64_t{recommended} * 48;
  v["recommended_ms"] = recommended;
  v["scope"] = std::string(kDurationEvidenceScope);
  return v;
}

}  // namespace tonvik
