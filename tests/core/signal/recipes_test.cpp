/*
 * Checks the recipe table row by row, the RecipeInfo lookup with its fallback, the value-tree form
 * of RecipeInfo and the duration evidence built from a profile. Every recipe with a stimulus
 * recommends its stimulus plus recovery time. Any id not in the table is answered with the tone
 * row's data but keeps the id it was asked with. Duration evidence compares both the configured
 * duration and the generated frame count against the recipe's recommendation.
 */
#include "core/signal/recipes.h"

#include <gtest/gtest.h>

#include "core/signal/duration_evidence.h"

namespace tonvik {
namespace {

TEST(Recipes, TableRows) {
  struct Row { const char* id; std::uint8_t code; std::uint32_t stim, warm, rec, recommended; const char* expected; };
  const Row rows[] = {
      {"tone", 0, 0, 0, 0, 5000, "937.5 Hz channel-distinct reference tone; no alarm outcome assertion"},
      {"channel-id", 1, 0, 0, 0, 8000, "Only one channel active per second; inspect channel map; repeats"},
      {"silence", 2, 12000, 10000, 4000, 16000, "Silence/missing-signal then recovery to reference tone"},
      {"missing-channel", 3, 8000, 5000, 4000, 12000,
       "Last channel missing; stereo missing-channel and imbalance checks; then tone"},
      {"imbalance", 4, 8000, 5000, 4000, 12000, "24 dB attenuation on channels 2+; stereo imbalance then recovery"},
      {"phase-inversion", 5, 8000, 5000, 4000, 12000,
       "Alternating identical/inverted channels; stereo correlation near -1 then recovery"},
      {"near-full-scale", 6, 3000, 1000, 4000, 7000, "Sample peak -0.05 dBFS; near-full-scale/peak then normal tone"},
      {"loudness-high", 7, 10000, 8000, 5000, 15000,
       "-6 dBFS tone; short-term loudness above default -16 LUFS then recovery"},
      {"loudness-low", 8, 10000, 8000, 5000, 15000,
       "-48 dBFS tone; short-term loudness below default -35 LUFS then recovery"},
      {"true-peak", 9, 3000, 1000, 4000, 7000,
       "12 kHz quarter-cycle pattern, sample peak about -1.94 dBFS; reconstruction may exceed -1 dBTP; then tone"},
      {"repeated-audio", 10, 12000, 10000, 12000, 24000,
       "Exact non-tonal 2 s deterministic programme repeated for 12 s; then non-repeating programme"},
  };
  // The row count must equal the recipe vocabulary's size, so a recipe added to one without the
  // other fails here.
  ASSERT_EQ(std::size(rows), recipe_names().size());
  for (const Row& r : rows) {
    const recipes::Recipe& got = recipes::lookup(r.id);
    EXPECT_EQ(got.id, r.id);
    EXPECT_EQ(static_cast<std::uint8_t>(got.code), r.code) << r.id;
    EXPECT_EQ(got.expected, r.expected);
    EXPECT_EQ(got.stimulus_ms, r.stim) << r.id;
    EXPECT_EQ(got.warmup_ms, r.warm) << r.id;
    EXPECT_EQ(got.recovery_ms, r.rec) << r.id;
    EXPECT_EQ(got.recommended_duration_ms, r.recommended) << r.id;
    // For rows with a stimulus the sum holds, e.g. silence 12000 + 4000 = 16000; tone and
    // channel-id have none and recommend fixed durations.
    if (r.stim != 0) {
      EXPECT_EQ(r.recommended, r.stim + r.rec) << r.id;
    }
  }
  // The profile's recipe vocabulary and the table agree.
  for (std::string_view name : recipe_names()) EXPECT_EQ(recipes::lookup(name).id, name);
}

TEST(Recipes, RecipeInfoCopiesTheAskedIdAndFallsBackToTone) {
  // The assumptions text is 245 characters long, the same string every RecipeInfo carries.
  EXPECT_EQ(recipes::kAssumptions.size(), 245u);
  const recipes::RecipeInfo silence = recipes::recipe_info("silence");
  EXPECT_EQ(silence, (recipes::RecipeInfo{"silence", "Silence/missing-signal then recovery to reference tone", 12000,
                                          10000, 4000, 16000, std::string(recipes::kAssumptions)}));
  // Lookup is exact, so a change of case or a trailing space makes an id unknown, yet the reply
  // still keeps the asked id.
  for (const char* id : {"nonsense", "", "Tone", "tone "}) {
    const recipes::RecipeInfo info = recipes::recipe_info(id);
    EXPECT_EQ(info.id, id);
    EXPECT_EQ(info.expected, "937.5 Hz channel-distinct reference tone; no alarm outcome assertion");
    EXPECT_EQ(info.stimulus_ms, 0u);
    EXPECT_EQ(info.warmup_ms, 0u);
    EXPECT_EQ(info.recovery_ms, 0u);
    EXPECT_EQ(info.recommended_duration_ms, 5000u);
    EXPECT_EQ(info.assumptions, recipes::kAssumptions);
  }
}

TEST(Recipes, RecipeInfoValueTree) {
  const json::Value v = recipes::to_value(recipes::recipe_info("true-peak"));
  // Keys come out in alphabetical order, not in the order of RecipeInfo's fields.
  EXPECT_EQ(v.dump(),
            R"({"assumptions":"Monitor defaults: quality alarms must be enabled; 5s raise / 2s clear, short-term 3s )"
            R"(window, silence 10s raise. Repeat detector must be enabled; tones are excluded. Actual receiver )"
            R"(policy/windows may differ. TX stimulus is not receiver evidence.","expected":"12 kHz quarter-cycle )"
            R"(pattern, sample peak about -1.94 dBFS; reconstruction may exceed -1 dBTP; then tone","id":"true-peak",)"
            R"("recommended_duration_ms":7000,"recovery_ms":4000,"stimulus_ms":3000,"warmup_ms":1000})");
}

TEST(DurationEvidence, ComparesConfiguredAndGeneratedWithTheRecommendation) {
  Profile p = Profile::default_profile();
  p.recipe = "silence";
  p.duration_ms = 5000;
  // Generated media time is frames divided by 48, so 240000 frames give 5000 ms; both figures fall
  // short of the 16000 ms recommendation.
  EXPECT_EQ(duration_evidence(p, 240000).dump(),
            R"({"configured_ms":5000,"configured_sufficient":false,"generated_media_ms":5000,)"
            R"("generated_sufficient":false,"recommended_ms":16000,)"
            R"("scope":"Generated pre-fault PCM duration only; not receiver qualification"})");
  // Exactly the recommendation is sufficient; one frame less is not.
  p.duration_ms = 16000;
  // 16000 × 48 frames is exactly 16000 ms; one frame fewer truncates to 15999 ms.
  const json::Value enough = duration_evidence(p, 16000 * 48);
  EXPECT_TRUE(enough["configured_sufficient"].get<bool>());
  EXPECT_TRUE(enough["generated_sufficient"].get<bool>());
  const json::Value short_one = duration_evidence(p, 16000 * 48 - 1);
  EXPECT_FALSE(short_one["generated_sufficient"].get<bool>());
  EXPECT_EQ(short_one["generated_media_ms"].get<std::uint64_t>(), 15999u);  // integer division
  // A configured duration of 15999 ms, one below the recommendation, is judged insufficient.
  p.duration_ms = 15999;
  EXPECT_FALSE(duration_evidence(p, 0)["configured_sufficient"].get<bool>());
  // A recipe outside the table uses the tone row.
  p.recipe = "whatever";
  EXPECT_EQ(duration_evidence(p, 0)["recommended_ms"].get<std::uint32_t>(), 5000u);
}

}  // namespace
}  // namespace tonvik
