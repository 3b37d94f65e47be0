#pragma once
// One live stream of one profile: paced RTP on the enabled legs from a sender
// thread, optionally self-checked and measured by an analysis thread, observed
// through its snapshot.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/sdp/description.h"
#include "core/json/writer.h"
#include "core/net/leg_counters.h"
#include "core/base/result.h"
#include "dsp/analysis_status.h"

namespace tonvik {

inline constexpr const char* kMeasurementVerified =
    "PCM: generated before faults; packets: UDP submitted after faults. TX self-check only; receiver not connected.";
inline constexpr const char* kMeasurementGenerationOnly =
    "Generation-only; no output verification or DSP analysis; UDP submitted after faults, receiver unknown";
inline constexpr const char* kRunClock = "Monotonic software pacing; PTP lock/reference/domain unknown";

/// The status record of a run (and of a pooled item).
struct Snapshot {
  bool verification_enabled = false;
  bool running = false;
  bool cancelled = false;
  std::uint64_t generated_packets = 0;
  std::uint64_t generated_frame_end = 0;
  std::uint64_t analysis_dropped_packets = 0;
  std::uint64_t analysis_lag_frames = 0;
  dsp::AnalysisStatus analysis;
  std::uint64_t intended_packets = 0;
  std::uint64_t deadline_misses = 0;
  std::uint64_t packet_self_checks = 0;
  std::uint64_t packet_validation_errors = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t pacing_resyncs = 0;
  std::uint64_t max_lateness_us = 0;
  std::vector<double> rms_dbfs;
  std::vector<double> peak_dbfs;
  std::vector<double> waveform;
  std::array<LegCounters, 2> legs{};
  std::vector<std::string> events;
  std::string measurement;
  std::string clock;
  std::optional<std::string> error;
};

/// Direct form: keys in declaration order, nested records in theirs.
/// json::to_value gives the value tree (keys in ascending byte order).
void write_json(json::Writer& w, const Snapshot& s);

namespace detail {
/// Test seams, never set outside tests: in verified runs, the payload of
/// packet `corrupt` is corrupted before its self-check; the sender fails at
/// packet `sender_failure`; the analysis thread fails at its first item;
/// starting the sender thread throws std::bad_alloc.
struct RunTestFaults {
  std::uint64_t corrupt = UINT64_MAX;
  std::uint64_t sender_failure = UINT64_MAX;
  bool analysis_failure = false;
  bool sender_start_failure = false;
};
void set_run_test_faults(const RunTestFaults& faults);
}  // namespace detail

class Run {
 public:
  /// Validates the session's profile, opens one transport per enabled leg and
  /// starts the sender (and, when verified, the analyser and its thread).
  [[nodiscard]] static Result<std::unique_ptr<Run>> start_description_mode(SdpSession session, bool verified);
  [[nodiscard]] static Result<std::unique_ptr<Run>> start_session(SdpSession session) {
    return start_description_mode(std::move(session), false);
  }
  [[nodiscard]] static Result<std::unique_ptr<Run>> start_session_verified(SdpSession session) {
    return start_description_mode(std::move(session), true);
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  /// Stops the run.
  ~Run();

  /// Sets the stop flag and joins the sender and analysis threads. Repeatable.
  void stop();

  /// A copy of the latest published snapshot with the live analysis status,
  /// frame counter and analysis lag.
  [[nodiscard]] Snapshot snapshot() const;

  /// The leg's description from the run's own session, scope "last_run".
  [[nodiscard]] Result<SdpDescription> sdp(std::uint64_t leg) const;

  [[nodiscard]] const SdpSession& session() const { return session_; }

  struct Shared;  // state shared with the run's threads

 private:
  explicit Run(SdpSession session);

  SdpSession session_;
  std::shared_ptr<Shared> shared_;
  std::thread sender_;
  std::thread analysis_;
};

}  // namespace tonvik
