/*
 * Drives RepeatedAudioDetector with synthetic 100 ms windows and checks its exact-fingerprint
 * repeat search. It covers which periods become candidates, when a candidate is reported as
 * suspected, how silence, tones and steady loops are held back, how retention is capped, and how
 * malformed slices start it afresh. Each window is ten 10 ms mono slices of one zeroed buffer that
 * differs only in a 4-byte id, so equal ids give equal fingerprints and the id sequence alone
 * defines the loop. The block metrics passed with a window decide whether it is recorded.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "dsp/repeated_audio_detector.h"

namespace tonvik::dsp {
namespace {

using json::Value;

// Fills only level, high-frequency ratio and tone flag, leaving every other field at its default.
// An absent level is how the silence case below is expressed.
BlockMetrics metrics(std::optional<double> level, double hf = 1.0, bool tone = false) {
  BlockMetrics m;
  m.level_db = level;
  m.hf_ratio = hf;
  m.tone_like = tone;
  return m;
}

// Feeds whole 100 ms mono windows whose content is named by an id.
struct Feeder {
  RepeatedAudioDetector d;
  std::uint64_t frame = 0;
  std::uint64_t index = 0;
  // One 100 ms window: 4800 mono frames of 3 bytes. The buffer is reused for every window, so only
  // the id written into it changes the content.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(4800 * 3);

  // Hands out the k-th 10 ms piece of the buffer (offset k·1440 bytes) as the next slice,
  // advancing index and start frame so that consecutive calls form one continuous stream. A
  // smaller frames value also shortens the PCM span, which is how the malformed case is built.
  AnalysisSlice slice(std::size_t k, std::uint64_t frames = 480) {
    AnalysisSlice s;
    s.scope = "generated-tx";
    s.pcm = std::span<const std::uint8_t>(bytes).subspan(k * 1440, frames * 3);
    s.epoch = 1;
    s.index = index++;
    s.start_frame = frame;
    s.frames = frames;
    s.channels = 1;
    s.sample_rate = 48000;
    s.source_kind = 1;
    s.is_24bit = true;
    frame += frames;
    return s;
  }
  void window(std::uint32_t id, const BlockMetrics* m) {
    std::fill(bytes.begin(), bytes.end(), 0);
    // The id lands at byte 7·1440+5, inside the eighth slice. The first seven slices of every
    // window are identical zeros, yet the window's digest still depends on the id.
    std::memcpy(bytes.data() + 7 * 1440 + 5, &id, sizeof id);
    // All ten slices get the same metrics pointer and the -60 dB level threshold. The quiet test
    // shows that a level of exactly -60 counts and -60.01 does not.
    for (std::size_t k = 0; k < 10; ++k) d.step(slice(k), m, -60.0);
  }
  void window(std::uint32_t id, const BlockMetrics& m) { window(id, &m); }
  // Both read the JSON status object afresh; period_ms is null whenever nothing is suspected.
  std::string status() const { return d.status()["status"].get<std::string>(); }
  Value period() const { return d.status()["period_ms"]; }
};

// A loop of `period` windows whose level steps through five values 1 dB apart.
void varied_loop(Feeder& f, std::uint64_t period, std::uint64_t windows, std::uint64_t from = 0) {
  // Window i carries id i mod period, so windows exactly `period` apart are byte-identical. `from`
  // lets a test continue the same sequence across several calls.
  for (std::uint64_t i = from; i < from + windows; ++i) {
    const std::uint64_t k = i % period;
    // Levels -20, -21, -22, -23 and -24 dB cycle with k, giving the loop the variation it needs to
    // be suspected. The steady test shows that a constant level never qualifies.
    f.window(static_cast<std::uint32_t>(k), metrics(-20.0 - static_cast<double>(k % 5)));
  }
}

TEST(RepeatedAudioDetector, FingerprintIsTheStartOfTheWindowDigest) {
  Feeder f;
  f.window(42, nullptr);
  unsigned char digest[32];
  unsigned int len = 0;
  // This is the digest of the whole 14400-byte window; the detector's fingerprint must equal its
  // first 16 bytes.
  ASSERT_EQ(EVP_Digest(f.bytes.data(), f.bytes.size(), digest, &len, EVP_sha256(), nullptr), 1);
  ASSERT_TRUE(f.d.last_fingerprint());
  EXPECT_EQ(0, std::memcmp(f.d.last_fingerprint()->data(), digest, 16));
  // Without block metrics the window is not recorded.
  EXPECT_EQ(f.d.observed_windows(), 0u);
  EXPECT_EQ(f.d.retained_windows(), 0u);
}

TEST(RepeatedAudioDetector, StatusObjectShape) {
  Feeder f;
  const Value v = f.d.status();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  // Keys come back in sorted order. Counters that can grow large are strings, while the limits and
  // retained_windows are plain numbers.
  EXPECT_EQ(keys, (std::vector<std::string>{"candidate_budget_exhaustions", "candidate_limit", "history_limit_windows",
                                            "matching", "minimum_observation_ms", "observed_windows", "period_ms",
                                            "period_range_ms", "required_occurrences", "retained_windows",
                                            "root_cause_confirmed", "status"}));
  EXPECT_EQ(v["candidate_budget_exhaustions"], "0");
  EXPECT_EQ(v["observed_windows"], "0");
  EXPECT_EQ(v["candidate_limit"], 8);
  EXPECT_EQ(v["history_limit_windows"], 3600);
  EXPECT_EQ(v["matching"], "exact_pcm_fingerprint_100ms_alignment_not_similarity_or_cause_proof");
  EXPECT_EQ(v["minimum_observation_ms"], 10000);
  EXPECT_TRUE(v["period_ms"].is_null());
  EXPECT_EQ(v["period_range_ms"], Value::array({2000, 120000}));
  EXPECT_EQ(v["required_occurrences"], 3);
  EXPECT_EQ(v["retained_windows"], 0);
  EXPECT_TRUE(v["retained_windows"].is_number());
  EXPECT_EQ(v["root_cause_confirmed"], false);
  EXPECT_EQ(v["status"], "no_qualified_repeat_observed");
}

TEST(RepeatedAudioDetector, FiveSecondLoopIsSuspectedAtTheEndOfTheThirdPass) {
  Feeder f;
  // A period of 50 windows is 5 s. The first pass gives no candidate because nothing has repeated
  // yet.
  varied_loop(f, 50, 50);
  EXPECT_TRUE(f.d.candidates().empty());
  // Window 50 repeats window 0, which opens a period-50 candidate anchored at window 0 with one
  // match.
  varied_loop(f, 50, 1, 50);
  ASSERT_EQ(f.d.candidates().size(), 1u);
  EXPECT_EQ(f.d.candidates()[0].period, 50u);
  EXPECT_EQ(f.d.candidates()[0].first, 0u);
  EXPECT_EQ(f.d.candidates()[0].matches, 1u);
  varied_loop(f, 50, 98, 51);  // through window 148
  EXPECT_EQ(f.status(), "no_qualified_repeat_observed");
  EXPECT_EQ(f.d.candidates()[0].matches, 99u);
  // Window 149 brings matches to 100, that is 2·period after the first occurrence: three full
  // passes and 15 s observed. The period is reported as 50·100 ms = 5000 ms.
  varied_loop(f, 50, 1, 149);
  EXPECT_EQ(f.status(), "suspected_exact_repeated_content");
  EXPECT_EQ(f.period(), Value(5000));
  EXPECT_EQ(f.d.status()["observed_windows"], "150");
  // A repetition that stops is no longer reported at the next window.
  f.window(9999, metrics(-20.0));
  EXPECT_EQ(f.status(), "no_qualified_repeat_observed");
  EXPECT_TRUE(f.period().is_null());
  // The broken candidate is dropped, not kept with its count.
  EXPECT_TRUE(f.d.candidates().empty());
}

TEST(RepeatedAudioDetector, OneSecondLoopQualifiesLongerPeriodsAndExhaustsTheBudget) {
  Feeder f;
  // A 1 s loop is below the 2000 ms minimum, so only the multiples 20..90 become candidates. That
  // makes 8 candidates, the limit, so the list is full before period 100 can appear.
  varied_loop(f, 10, 99);  // windows 0..98
  std::vector<std::uint64_t> periods;
  for (const auto& c : f.d.candidates()) periods.push_back(c.period);
  EXPECT_EQ(periods, (std::vector<std::uint64_t>{20, 30, 40, 50, 60, 70, 80, 90}));
  EXPECT_EQ(f.status(), "no_qualified_repeat_observed");
  varied_loop(f, 10, 1, 99);
  // By window 99 (10 s observed), period 20 has 80 matches against 40 needed and period 30 has 70
  // against 60. Period 40 has only 60 of 80, and 3000 ms is what is reported.
  EXPECT_EQ(f.status(), "suspected_exact_repeated_content");
  EXPECT_EQ(f.period(), Value(3000));
  EXPECT_EQ(f.d.budget_exhaustions(), 0u);
  // Window 100 would open period 100, but the list is full, so one budget exhaustion is counted.
  // Every later window counts another, giving 170 over windows 100..269.
  varied_loop(f, 10, 1, 100);
  EXPECT_EQ(f.d.budget_exhaustions(), 1u);
  EXPECT_EQ(f.status(), "suspected_exact_repeated_content");
  varied_loop(f, 10, 168, 101);  // through window 268
  // At window 268, period 80 has 189 of 160 matches and period 90 has 179 of 180. Window 269
  // completes period 90 and moves the report to 9000 ms.
  EXPECT_EQ(f.period(), Value(8000));
  varied_loop(f, 10, 1, 269);
  EXPECT_EQ(f.period(), Value(9000));
  EXPECT_EQ(f.d.budget_exhaustions(), 170u);
  EXPECT_EQ(f.d.status()["candidate_budget_exhaustions"], "170");
}

TEST(RepeatedAudioDetector, SteadyLoopsAreNeverSuspected) {
  // Level and spectrum constant: the budget runs out and the status says so.
  Feeder steady;
  // Ten ids at a constant level still fill the candidate list, but none qualifies. From window 100
  // onward each window exhausts the budget, 50 times in all.
  for (std::uint64_t i = 0; i < 150; ++i) steady.window(static_cast<std::uint32_t>(i % 10), metrics(-20.0));
  EXPECT_EQ(steady.status(), "limited_candidate_coverage");
  EXPECT_EQ(steady.d.budget_exhaustions(), 50u);
  // Variation below 1 dB and 0.1 in the high-frequency ratio is not enough.
  Feeder small;
  for (std::uint64_t i = 0; i < 400; ++i) {
    const auto k = i % 50;
    small.window(static_cast<std::uint32_t>(k), metrics(-20.0 - 0.09 * static_cast<double>(k % 10),
                                                       1.5 + 0.009 * static_cast<double>(k % 10)));
    EXPECT_FALSE(small.d.suspected()) << i;
  }
  EXPECT_EQ(small.status(), "no_qualified_repeat_observed");
  // Period p appears once window p has matched window 0. With windows 0..399 that gives the
  // multiples 50..350, seven in all.
  EXPECT_EQ(small.d.candidates().size(), 7u);  // periods 50, 100, ... 350
}

TEST(RepeatedAudioDetector, SilenceAndTonesAreExcluded) {
  Feeder tone;
  // Tone-like windows keep the status excluded and open no candidates, even though every window
  // has id 0.
  for (std::uint32_t i = 0; i < 200; ++i) tone.window(0, metrics(-18.0, 0.01, true));
  EXPECT_EQ(tone.status(), "excluded_silence_dc_or_tone_like");
  EXPECT_TRUE(tone.d.candidates().empty());
  EXPECT_EQ(tone.d.retained_windows(), 200u);  // retained and indexed all the same
  Feeder silence;
  for (std::uint32_t i = 0; i < 30; ++i) silence.window(0, metrics(std::nullopt, 0.0, true));
  EXPECT_EQ(silence.status(), "excluded_silence_dc_or_tone_like");
  Feeder quiet;  // loud enough only from -60 dB
  // Ids 0..19 run over windows 0..29, all at -60.01 dB, just below the threshold.
  for (std::uint32_t i = 0; i < 30; ++i) quiet.window(i % 20, metrics(-60.01));
  EXPECT_EQ(quiet.status(), "excluded_silence_dc_or_tone_like");
  EXPECT_TRUE(quiet.d.candidates().empty());
  // Window 30, with id 10, matches window 10 twenty windows back and opens a period-20 candidate.
  // The earlier quiet windows stayed in history for it to match.
  quiet.window(10, metrics(-60.0));
  EXPECT_EQ(quiet.status(), "no_qualified_repeat_observed");
  EXPECT_EQ(quiet.d.candidates().size(), 1u);
}

TEST(RepeatedAudioDetector, PeriodsUpToTwoMinutesAndBoundedRetention) {
  Feeder longest;
  // A period of 1200 windows is the 120 s upper bound. Through window 3598, matches are one short
  // of 2400.
  varied_loop(longest, 1200, 3599);
  EXPECT_FALSE(longest.d.suspected());
  varied_loop(longest, 1200, 1, 3599);  // 2·1200 matches after the first occurrence
  EXPECT_EQ(longest.period(), Value(120000));
  varied_loop(longest, 1200, 500, 3600);
  EXPECT_EQ(longest.period(), Value(120000));
  // History is capped at 3600 windows (six minutes) while the observed count keeps rising. The
  // index holds one entry per distinct fingerprint, 1200 here.
  EXPECT_EQ(longest.d.retained_windows(), 3600u);
  EXPECT_EQ(longest.d.status()["observed_windows"], "4100");
  EXPECT_EQ(longest.d.indexed_fingerprints(), 1200u);

  Feeder beyond;
  // One window past the bound: even after two passes, no candidate forms.
  varied_loop(beyond, 1201, 2500);
  EXPECT_TRUE(beyond.d.candidates().empty());

  Feeder unique;
  // With 4000 distinct ids, fingerprints leave the index as their windows leave history, so both
  // counts stay at 3600.
  for (std::uint32_t i = 0; i < 4000; ++i) unique.window(i, metrics(-20.0));
  EXPECT_EQ(unique.d.retained_windows(), 3600u);
  EXPECT_EQ(unique.d.indexed_fingerprints(), 3600u);
}

TEST(RepeatedAudioDetector, MalformedSlicesReinitialise) {
  const auto primed = [] {
    auto f = std::make_unique<Feeder>();
    varied_loop(*f, 50, 60);
    EXPECT_EQ(f->d.observed_windows(), 60u);
    return f;
  };
  auto f = primed();
  // 479 frames is not a whole 10 ms slice, so the detector starts over and drops its candidates.
  auto s = f->slice(0, 479);
  f->d.step(s, nullptr, -60.0);
  EXPECT_EQ(f->d.observed_windows(), 0u);
  EXPECT_TRUE(f->d.candidates().empty());

  f = primed();
  s = f->slice(0);
  s.source_kind = 2;
  f->d.step(s, nullptr, -60.0);
  EXPECT_EQ(f->d.observed_windows(), 0u);

  // Kind 5 is fingerprinted like kind 1.
  f = primed();
  s = f->slice(0);
  // Kind 5 neither resets the detector nor changes the count, whereas kind 2 above does reset it.
  s.source_kind = 5;
  f->d.step(s, nullptr, -60.0);
  EXPECT_EQ(f->d.observed_windows(), 60u);

  // Another rate starts afresh and goes on with the slice.
  f = primed();
  // A 96 kHz slice of 960 frames is still 10 ms long, but the rate change resets the detector.
  std::vector<std::uint8_t> wide(960 * 3);
  s = f->slice(0);
  s.sample_rate = 96000;
  s.frames = 960;
  s.pcm = wide;
  f->d.step(s, nullptr, -60.0);
  EXPECT_EQ(f->d.observed_windows(), 0u);
  // Nine more steps plus the tenth complete one 100 ms window at the new rate. Metrics given only
  // on the tenth step are enough for the window to be recorded.
  for (int k = 1; k < 9; ++k) f->d.step(s, nullptr, -60.0);
  const auto m = metrics(-20.0);
  f->d.step(s, &m, -60.0);
  EXPECT_EQ(f->d.observed_windows(), 1u);
}

}  // namespace
}  // namespace tonvik::dsp
