/*
 * Holds the fixed recipe table and looks rows up by id, falling back to the "tone" row. It also
 * turns one recipe into a RecipeInfo and renders that either through a JSON writer, field by
 * field, or as a json::Value tree.
 */
#include "core/signal/recipes.h"

#include <array>

namespace tonvik::recipes {
namespace {

// Fields per row: id, code, expected text, then stimulus, warmup, recovery and recommended
// duration in ms. In every row with a nonzero stimulus, the recommended duration equals stimulus
// plus recovery: "silence" has 12000 + 4000 = 16000.
constexpr std::array<Recipe, 11> kTable = {{
    {"tone", SignalCode::Tone, "937.5 Hz channel-distinct reference tone; no alarm outcome assertion", 0, 0, 0,
     5000},
    {"channel-id", SignalCode::ChannelId, "Only one channel active per second; inspect channel map; repeats", 0, 0,
     0, 8000},
    {"silence", SignalCode::Silence, "Silence/missing-signal then recovery to reference tone", 12000, 10000, 4000,
     16000},
    {"missing-channel", SignalCode::MissingChannel,
     "Last channel missing; stereo missing-channel and imbalance checks; then tone", 8000, 5000, 4000, 12000},
    {"imbalance", SignalCode::Imbalance, "24 dB attenuation on channels 2+; stereo imbalance then recovery", 8000,
     5000, 4000, 12000},
    {"phase-inversion", SignalCode::PhaseInversion,
     "Alternating identical/inverted channels; stereo correlation near -1 then recovery", 8000, 5000, 4000, 12000},
    {"near-full-scale", SignalCode::NearFullScale, "Sample peak -0.05 dBFS; near-full-scale/peak then normal tone",
     3000, 1000, 4000, 7000},
    {"loudness-high", SignalCode::LoudnessHigh,
     "-6 dBFS tone; short-term loudness above default -16 LUFS then recovery", 10000, 8000, 5000, 15000},
    {"loudness-low", SignalCode::LoudnessLow,
     "-48 dBFS tone; short-term loudness below default -35 LUFS then recovery", 10000, 8000, 5000, 15000},
    {"true-peak", SignalCode::TruePeak,
     "12 kHz quarter-cycle pattern, sample peak about -1.94 dBFS; reconstruction may exceed -1 dBTP; then tone",
     3000, 1000, 4000, 7000},
    {"repeated-audio", SignalCode::RepeatedAudio,
     "Exact non-tonal 2 s deterministic programme repeated for 12 s; then non-repeating programme", 12000, 10000,
     12000, 24000},
}};

}  // namespace

// A linear scan with exact byte comparison, so an id that differs in case or spacing falls through
// to the default.
const Recipe& lookup(std::string_view id) {
  for (const Recipe& r : kTable) {
    if (r.id == id) return r;
  }
  // An unknown or empty id gets the tone row, and the result alone cannot tell that apart from
  // asking for "tone".
  return kTable[0];
}

RecipeInfo recipe_info(std::string_view id) {
  const Recipe& r = lookup(id);
  // The asked id is kept, not the row's, so an unknown id keeps its own text while reporting
  // tone's expectation and durations.
  return RecipeInfo{std::string(id),   std::string(r.expected), r.stimulus_ms, r.warmup_ms, r.recovery_ms,
                    r.recommended_duration_ms, std::string(kAssumptions)};
}

// Keys are written in RecipeInfo's declaration order; a field added to the struct must also be
// added here.
void write_json(json::Writer& w, const RecipeInfo& info) {
  w.begin_object();
  w.key("id");
  w.string(info.id);
  w.key("expected");
  w.string(info.expected);
  w.key("stimulus_ms");
  w.u64(info.stimulus_ms);
  w.key("warmup_ms");
  w.u64(info.warmup_ms);
  w.key("recovery_ms");
  w.u64(info.recovery_ms);
  w.key("recommended_duration_ms");
  w.u64(info.recommended_duration_ms);
  w.key("assumptions");
  w.string(info.assumptions);
  w.end_object();
}

json::Value to_value(const RecipeInfo& info) { return json::to_value(info); }

}  // namespace tonvik::recipes
