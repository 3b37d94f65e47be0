#pragma once
// A value snapshot of an analyser: cheap to copy (the two JSON objects are
// shared and immutable), published by the analyser's owner.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace tonvik::dsp {

struct AnalysisStatus {
  std::shared_ptr<const json::Value> measurement;  // null until the first 100 ms of an epoch
  std::shared_ptr<const json::Value> repeated;     // null at the same times
  std::uint64_t measurement_frame_end = 0;
  std::uint64_t processed_frames = 0;
  std::uint64_t pending_partial_frames = 0;
  std::uint64_t discarded_partial_frames = 0;
  std::uint64_t continuity_resets = 0;
  std::optional<std::string> error;  // set by the owner after a failed push
  bool finished = false;
  std::string_view scope;  // static text: the analyser's scope, or "" for the empty status

  /// Keys in declaration order, for writers that serialise the record
  /// directly rather than as a value tree.
  static constexpr std::array<std::string_view, 10> kFieldOrder = {
      "measurement",       "repeated",     "measurement_frame_end", "processed_frames",
      "pending_partial_frames", "discarded_partial_frames", "continuity_resets", "error",
      "finished",          "scope"};

  /// The JSON object: counters as numbers, absent values as null.
  [[nodiscard]] json::Value to_value() const;

  friend bool operator==(const AnalysisStatus& a, const AnalysisStatus& b);
};

}  // namespace tonvik::dsp
