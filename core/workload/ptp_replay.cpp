/*
 * Maps a scenario name to a numeric code, runs the native PTP observer replay for a domain with
 * that code, and packs its six counters into a PtpReplayEvidence together with the fixed mode and
 * evidence texts. write_json renders the result as one object with the keys in a fixed order.
 */
#include "core/workload/ptp_replay.h"

#include <array>

#include "core/workload/workload.h"
#include "native/ptp/tonvik_ptp.h"

namespace tonvik {

int ptp_replay_scenario_code(std::string_view scenario) {
  // The index here is the code passed to the native call: baseline 0, sync-gap 1, follow-up-gap 2.
  // Reordering the array changes the codes.
  static constexpr std::array<std::string_view, 3> kScenarios = {"baseline", "sync-gap", "follow-up-gap"};
  for (std::size_t k = 0; k < kScenarios.size(); ++k) {
    if (kScenarios[k] == scenario) return static_cast<int>(k);
  }
  // Any name not in the array, including the empty one, gives -1, and replay_ptp then rejects it
  // before the native call.
  return -1;
}

Result<PtpReplayEvidence> replay_ptp(std::uint8_t domain, std::string_view scenario) {
  const int code = ptp_replay_scenario_code(scenario);
  if (code < 0) return Error{"Unknown PTP replay scenario"};
  // A zero-filled buffer of six slots for the native call to fill, in the order the assignments
  // below read them.
  std::array<std::uint64_t, 6> values{};
  // Any nonzero return counts as failure, and whatever was written to the buffer is discarded.
  if (tonvik_test_ptp_replay(domain, static_cast<unsigned>(code), values.data()) != 0) {
    return Error{"PTP observer replay failed"};
  }
  PtpReplayEvidence e;
  e.mode = std::string(kPtpReplayTestMode);
  e.domain = domain;
  e.scenario = std::string(scenario);
  e.peer_count = values[0];
  e.matched_pairs = values[1];
  e.pending_pairs = values[2];
  e.observed_sequence_gaps = values[3];
  e.sync_interarrival_ns = values[4];
  e.wire_mapping_reason = values[5];
  e.evidence = std::string(kPtpReplayEvidenceText);
  return e;
}

void write_json(json::Writer& w, const PtpReplayEvidence& e) {
  w.begin_object();
  w.key("mode");
  w.string(e.mode);
  w.key("domain");
  // The 8-bit domain is widened and written as an unsigned number.
  w.u64(e.domain);
  w.key("scenario");
  w.string(e.scenario);
  w.key("peer_count");
  w.u64(e.peer_count);
  w.key("matched_pairs");
  w.u64(e.matched_pairs);
  w.key("pending_pairs");
  w.u64(e.pending_pairs);
  w.key("observed_sequence_gaps");
  w.u64(e.observed_sequence_gaps);
  w.key("sync_interarrival_ns");
  w.u64(e.sync_interarrival_ns);
  w.key("wire_mapping_reason");
  w.u64(e.wire_mapping_reason);
  w.key("evidence");
  w.string(e.evidence);
  w.end_object();
}

}  // namespace tonvik
