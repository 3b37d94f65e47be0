#pragma once
// The recipe table: what each diagnostic signal is expected to show and how
// long its stimulus and recovery take.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/json/writer.h"

namespace tonvik::recipes {

/// Signal codes of the recipes, as the signal plan stores them.
enum class SignalCode : std::uint8_t {
  Tone = 0,
  ChannelId = 1,
  Silence = 2,
  MissingChannel = 3,
  Imbalance = 4,
  PhaseInversion = 5,
  NearFullScale = 6,
  LoudnessHigh = 7,
  LoudnessLow = 8,
  TruePeak = 9,
  RepeatedAudio = 10,
};

/// One row of the recipe table. Durations in milliseconds; a stimulus_ms of 0
/// means the recipe's effect lasts the whole run.
struct Recipe {
  std::string_view id;
  SignalCode code;
  std::string_view expected;
  std::uint32_t stimulus_ms;
  std::uint32_t warmup_ms;
  std::uint32_t recovery_ms;
  std::uint32_t recommended_duration_ms;
};

/// The same text for every recipe (245 bytes).
inline constexpr std::string_view kAssumptions =
    "Monitor defaults: quality alarms must be enabled; 5s raise / 2s clear, short-term 3s window, silence 10s "
    "raise. Repeat detector must be enabled; tones are excluded. Actual receiver policy/windows may differ. TX "
    "stimulus is not receiver evidence.";

/// The row of a recipe id; any id not in the table gets the "tone" row.
[[nodiscard]] const Recipe& lookup(std::string_view id);

/// The description of one recipe, fields in declaration order.
struct RecipeInfo {
  std::string id;  // exactly as asked
  std::string expected;
  std::uint32_t stimulus_ms = 0;
  std::uint32_t warmup_ms = 0;
  std::uint32_t recovery_ms = 0;
  std::uint32_t recommended_duration_ms = 0;
  std::string assumptions;

  friend bool operator==(const RecipeInfo&, const RecipeInfo&) = default;
};

/// The asked id with its row's text and durations and the assumptions text.
/// Accepts any text.
[[nodiscard]] RecipeInfo recipe_info(std::string_view id);

/// The direct form, fields in declaration order (the command answer).
void write_json(json::Writer& w, const RecipeInfo& info);

/// The value-tree form (keys in ascending byte order, as in the result file).
[[nodiscard]] json::Value to_value(const RecipeInfo& info);

}  // namespace tonvik::recipes
