/*
 * Hashes each 100 ms window of PCM with SHA-256 and keeps the first 16 digest bytes as its
 * fingerprint. step feeds slices into the running digest; when a window completes and block
 * metrics exist, record steps the existing candidates, seeds new candidates from earlier windows
 * with the same fingerprint, and retain appends the window. Retained windows live in a ring of at
 * most 3600 entries. index_ maps each fingerprint to its newest retained window, and older ones
 * are linked through previous_same. Unusable slices and hashing failures clear all state through
 * reinitialise.
 */
#include "dsp/repeated_audio_detector.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "dsp/slice_analysis.h"

namespace tonvik::dsp {

namespace {

const EVP_MD* sha256() {
  // Fetched once: an implicit fetch per window would take the provider lock.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

EVP_MD_CTX* new_context() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Throwing keeps a detector from ever holding a null context.
  if (ctx == nullptr) throw std::bad_alloc();
  return ctx;
}

}  // namespace

RepeatedAudioDetector::RepeatedAudioDetector() : sha_(new_context(), EVP_MD_CTX_free) {
  // Reserving once lets later pushes, which stop at kMaxCandidates, run without reallocating.
  candidates_.reserve(kMaxCandidates);
}

RepeatedAudioDetector::~RepeatedAudioDetector() = default;
RepeatedAudioDetector::RepeatedAudioDetector(RepeatedAudioDetector&&) noexcept = default;
RepeatedAudioDetector& RepeatedAudioDetector::operator=(RepeatedAudioDetector&&) noexcept = default;

void RepeatedAudioDetector::reinitialise() {
  suspected_ = false;
  suspected_period_ = 0;
  ring_.clear();
  head_ = 0;
  retained_ = 0;
  candidates_.clear();
  sample_rate_.reset();
  is_24bit_.reset();
  sha_started_ = false;
  window_frames_ = 0;
  while (!index_.empty() && spare_node_.empty()) spare_node_ = index_.extract(index_.begin());
  index_.clear();
  observed_ = 0;
  exhaustions_ = 0;
  excluded_ = false;
  limited_ = false;
  last_fingerprint_.reset();
}

void RepeatedAudioDetector::step(const AnalysisSlice& slice, const BlockMetrics* metrics,
                                 double silence_threshold_db) {
  // Only slices that pass view_slice and have 1 in the low two source_kind bits are hashed; any
  // other slice drops all history.
  if (!view_slice(slice) || (slice.source_kind & 3u) != 1u) {
    reinitialise();
    return;
  }
  // A change of rate or sample width restarts the detector, but this slice is still processed.
  if ((sample_rate_ && *sample_rate_ != slice.sample_rate) || (is_24bit_ && *is_24bit_ != slice.is_24bit)) {
    reinitialise();
  }
  sample_rate_ = slice.sample_rate;
  is_24bit_ = slice.is_24bit;
  // A window is a tenth of a second, e.g. 4800 frames at 48 kHz. view_slice admits only slices of
  // rate/100 frames, so ten slices fill a window exactly. A slice that would overshoot resets the
  // detector.
  const std::uint64_t window_size = slice.sample_rate / 10;
  if (window_frames_ + slice.frames > window_size) {
    reinitialise();
    return;
  }
  // The digest is started at a window's first slice and left unstarted again after it is
  // finalised.
  if (!sha_started_) {
    if (EVP_DigestInit_ex2(sha_.get(), sha256(), nullptr) != 1) {
      reinitialise();
      return;
    }
    sha_started_ = true;
  }
  if (EVP_DigestUpdate(sha_.get(), slice.pcm.data(), slice.pcm.size()) != 1) {
    reinitialise();
    return;
  }
  window_frames_ += slice.frames;
  if (window_frames_ != window_size) return;

  window_frames_ = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A digest shorter than 16 bytes cannot fill a fingerprint, so it counts as a failure.
  const bool hashed = EVP_DigestFinal_ex(sha_.get(), digest, &length) == 1 && length >= 16;
  sha_started_ = false;
  if (!hashed) {
    reinitialise();
    return;
  }
  Fingerprint fp;
  std::copy(digest, digest + fp.size(), fp.begin());
  // last_fingerprint_ is updated even without metrics, but only windows with metrics are recorded
  // and counted in observed_.
  last_fingerprint_ = fp;
  if (metrics == nullptr) return;
  record(fp, *metrics, silence_threshold_db);
}

// Maps an absolute window index to its ring slot: the offset from the oldest retained index,
// rotated by head_ and wrapped. E.g. head_ 10, oldest 5000 and index 5002 give slot 12. The index
// must lie between oldest and observed_ - 1.
const RepeatedAudioDetector::Window& RepeatedAudioDetector::window(std::uint64_t index) const {
  const std::uint64_t oldest = observed_ - retained_;  // valid between records
  const std::size_t offset = static_cast<std::size_t>(index - oldest);
  std::size_t pos = head_ + offset;
  if (pos >= ring_.size()) pos -= ring_.size();
  return ring_[pos];
}

void RepeatedAudioDetector::exhaust() {
  // The counter saturates instead of wrapping.
  if (exhaustions_ != std::numeric_limits<std::uint64_t>::max()) ++exhaustions_;
  limited_ = true;
}

void RepeatedAudioDetector::record(const Fingerprint& fp, const BlockMetrics& metrics, double threshold) {
  // A missing level counts as -1000 dB, so the window is excluded unless the threshold is lower
  // than that.
  const double level = metrics.level_db.value_or(-1000.0);
  const double hf = metrics.hf_ratio;
  const bool tone_like = metrics.tone_like;
  limited_ = false;
  const std::uint64_t i = observed_;
  const std::uint64_t oldest = i - retained_;
  suspected_ = false;

  // Candidates are stepped against the windows retained before this one.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < candidates_.size(); ++k) {
    Candidate c = candidates_[k];
    const std::uint64_t j = i - c.period;
    // A candidate survives only while this window equals the window exactly one period back. One
    // mismatch, or that window having left history, drops it.
    if (c.period > i || j < oldest || window(j).fingerprint != fp) continue;
    ++c.matches;
    c.level_min = std::min(c.level_min, level);
    c.level_max = std::max(c.level_max, level);
    c.hf_min = std::min(c.hf_min, hf);
    c.hf_max = std::max(c.hf_max, hf);
    if (level >= threshold && !tone_like) ++c.non_excluded;
    // Suspicion needs at least twice the period in matches (period 20 needs 40), 100 windows since
    // the first occurrence, three quarters of matches neither silent nor tone-like, and level
    // varying by 1 dB or HF ratio by 0.1. The last qualifying candidate sets the period.
    if (c.matches >= 2 * c.period && i - c.first + 1 >= kMinObservation && c.non_excluded >= 3 * c.matches / 4 &&
        (c.level_max - c.level_min >= 1.0 || c.hf_max - c.hf_min >= 0.1)) {
      suspected_ = true;
      suspected_period_ = c.period;
    }
    candidates_[kept++] = c;
  }
  candidates_.resize(kept);

  // Silent or tone-like windows seed no candidates, though they still stepped the existing ones
  // above.
  excluded_ = level < threshold || tone_like;
  if (!excluded_) {
    const auto found = index_.find(fp);
    std::size_t examined = 0;
    // Walks earlier same-fingerprint windows from newest to oldest, so periods grow. It skips
    // periods under 20 and stops past 1200. A ninth occurrence or a full candidate list counts as
    // an exhaustion and ends the walk.
    for (std::uint64_t j = found == index_.end() ? kNone : found->second.newest; j != kNone && j >= oldest;
         j = window(j).previous_same) {
      const std::uint64_t p = i - j;
      if (p < kMinPeriod) continue;
      if (p > kMaxPeriod) break;
      if (examined == kMaxExamined) {
        exhaust();
        break;
      }
      ++examined;
      const bool known = std::any_of(candidates_.begin(), candidates_.end(),
                                     [p](const Candidate& c) { return c.period == p; });
      if (known) continue;
      if (candidates_.size() == kMaxCandidates) {
        exhaust();
        break;
      }
      // A new candidate starts at one match, with first set to the earlier window and both ranges
      // collapsed to this window's values.
      candidates_.push_back(Candidate{p, 1, j, level, level, hf, hf, 1});
    }
  }

  Window w;
  w.fingerprint = fp;
  w.level = level;
  w.hf_ratio = hf;
  w.tone_like = tone_like;
  // The window is retained only after candidates are stepped, so a lookup one period back never
  // sees this window itself.
  retain(fp, w, i);
  ++observed_;
}

void RepeatedAudioDetector::retain(const Fingerprint& fp, Window w, std::uint64_t index) {
  // When the ring is full, the oldest window, at index - 3600, is evicted first. Its map entry
  // goes only if it is that chain's newest window. A chain that still reaches it stops at the j >=
  // oldest test in record.
  if (retained_ == kHistoryWindows) {
    const Window& old = ring_[head_];
    const std::uint64_t old_index = index - kHistoryWindows;
    const auto it = index_.find(old.fingerprint);
    // The oldest window leaves its chain; a chain with nothing newer goes.
    if (it != index_.end() && it->second.newest == old_index) {
      auto node = index_.extract(it);
      if (spare_node_.empty()) spare_node_ = std::move(node);
    }
    head_ = head_ + 1 == kHistoryWindows ? 0 : head_ + 1;
    --retained_;
  }
  const auto it = index_.find(fp);
  if (it != index_.end()) {
    w.previous_same = it->second.newest;
    it->second.newest = index;
  } else {
    w.previous_same = kNone;
    // A freed node is rekeyed and reinserted instead of allocating a new one.
    if (!spare_node_.empty()) {
      spare_node_.key() = fp;
      spare_node_.mapped() = Chain{index};
      index_.insert(std::move(spare_node_));
      spare_node_ = {};
    } else {
      index_.emplace(fp, Chain{index});
    }
  }
  // Until the ring holds 3600 windows it grows by push_back, head_ stays 0, and the newest window
  // is at the end.
  if (ring_.size() < kHistoryWindows) {
    ring_.push_back(w);
  } else {
    // Full ring: the slot just freed at the old head is the newest position.
    std::size_t pos = head_ + retained_;
    if (pos >= kHistoryWindows) pos -= kHistoryWindows;
    ring_[pos] = w;
  }
  ++retained_;
}

json::Value RepeatedAudioDetector::status() const {
  json::Value o = json::Value::object();
  // Unbounded counters are decimal strings. period_ms turns windows into milliseconds (20 gives
  // 2000) and is null unless suspected.
  o["candidate_budget_exhaustions"] = std::to_string(exhaustions_);
  o["candidate_limit"] = kMaxCandidates;
  o["history_limit_windows"] = kHistoryWindows;
  o["matching"] = "exact_pcm_fingerprint_100ms_alignment_not_similarity_or_cause_proof";
  o["minimum_observation_ms"] = 10000;
  o["observed_windows"] = std::to_string(observed_);
  o["period_ms"] = suspected_ ? json::Value(suspected_period_ * 100) : json::Value(nullptr);
  o["period_range_ms"] = json::Value::array({2000, 120000});
  o["required_occurrences"] = 3;
  o["retained_windows"] = retained_;
  o["root_cause_confirmed"] = false;
  // A suspicion outranks the latest window being excluded, which outranks limited coverage in that
  // window's candidate search.
  const char* status = suspected_ ? "suspected_exact_repeated_content"
                       : excluded_ ? "excluded_silence_dc_or_tone_like"
                       : limited_  ? "limited_candidate_coverage"
                                   : "no_qualified_repeat_observed";
  o["status"] = status;
  return o;
}

}  // namespace tonvik::dsp
