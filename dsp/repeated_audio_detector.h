#pragma once
// Detects exact repetition in a stream's PCM: every aligned 100 ms window is
// fingerprinted, and a sequence of windows that recurs with a fixed period of
// 2 s to 120 s over a long enough stretch, with varying level or spectrum, is
// reported as suspected. It compares exact PCM only and claims no cause.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/json/value.h"
#include "dsp/analysis_slice.h"
#include "dsp/block_metrics.h"

using EVP_MD_CTX = struct evp_md_ctx_st;

namespace tonvik::dsp {

class RepeatedAudioDetector {
 public:
  using Fingerprint = std::array<std::uint8_t, 16>;

  static constexpr std::uint64_t kMinPeriod = 20;      // windows (2 s)
  static constexpr std::uint64_t kMaxPeriod = 1200;    // windows (120 s)
  static constexpr std::size_t kMaxCandidates = 8;
  static constexpr std::size_t kMaxExamined = 8;       // earlier occurrences per window
  static constexpr std::size_t kHistoryWindows = 3600; // 360 s
  static constexpr std::uint64_t kMinObservation = 100;  // windows (10 s)

  struct Window {
    Fingerprint fingerprint{};
    double level = 0.0;
    double hf_ratio = 0.0;
    bool tone_like = false;
    std::uint64_t previous_same = kNone;  // index of the previous retained window with this fingerprint
  };

  struct Candidate {
    std::uint64_t period = 0;
    std::uint64_t matches = 0;
    std::uint64_t first = 0;
    double level_min = 0.0, level_max = 0.0;
    double hf_min = 0.0, hf_max = 0.0;
    std::uint64_t non_excluded = 0;
  };

  RepeatedAudioDetector();
  ~RepeatedAudioDetector();
  RepeatedAudioDetector(RepeatedAudioDetector&&) noexcept;
  RepeatedAudioDetector& operator=(RepeatedAudioDetector&&) noexcept;

  /// Hashes one slice; when it completes a 100 ms window that has block
  /// metrics, records the window and updates the candidates. Malformed or
  /// misaligned slices re-initialise the detector silently.
  void step(const AnalysisSlice& slice, const BlockMetrics* metrics, double silence_threshold_db);

  /// The status object (a JSON value tree; unbounded counters as decimal
  /// strings).
  [[nodiscard]] json::Value status() const;

  /// Clears everything, counters included.
  void reinitialise();

  [[nodiscard]] bool suspected() const { return suspected_; }
  [[nodiscard]] std::uint64_t suspected_period() const { return suspected_period_; }
  [[nodiscard]] std::uint64_t observed_windows() const { return observed_; }
  [[nodiscard]] std::uint64_t budget_exhaustions() const { return exhaustions_; }
  [[nodiscard]] std::size_t retained_windows() const { return retained_; }
  [[nodiscard]] const std::vector<Candidate>& candidates() const { return candidates_; }
  [[nodiscard]] std::size_t indexed_fingerprints() const { return index_.size(); }
  /// Fingerprint of the last completed window (for checks against other tools).
  [[nodiscard]] const std::optional<Fingerprint>& last_fingerprint() const { return last_fingerprint_; }

  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

 private:
  struct Chain {
    std::uint64_t newest = 0;
  };

  void record(const Fingerprint& fp, const BlockMetrics& metrics, double threshold);
  [[nodiscard]] const Window& window(std::uint64_t index) const;
  void retain(const Fingerprint& fp, Window w, std::uint64_t index);
  void exhaust();

  bool suspected_ = false;
  std::uint64_t suspected_period_ = 0;
  std::vector<Window> ring_;  // retained windows, oldest at head_
  std::size_t head_ = 0;
  std::size_t retained_ = 0;
  std::vector<Candidate> candidates_;
  std::optional<std::uint32_t> sample_rate_;
  std::optional<bool> is_24bit_;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha_;
  bool sha_started_ = false;
  std::uint64_t window_frames_ = 0;
  std::map<Fingerprint, Chain> index_;
  std::map<Fingerprint, Chain>::node_type spare_node_;  // reused so that steady state allocates nothing
  std::uint64_t observed_ = 0;
  std::uint64_t exhaustions_ = 0;
  bool excluded_ = false;
  bool limited_ = false;
  std::optional<Fingerprint> last_fingerprint_;
};

}  // namespace tonvik::dsp
