/*
 * Turns a workload and its per-item run statuses into a snapshot that the operator sees, and
 * writes that snapshot as JSON. make_workload_snapshot computes the totals through workload_totals
 * and fills in each media item's recipe duration evidence. It then moves the statuses into the
 * snapshot and picks the evidence text from the verification flag. Statuses pair with workload
 * items by position, so statuses[i] is read as the status of workload.items[i]. run_unsettled and
 * workload_active decide whether an observation still counts as live. The write_json overloads
 * emit keys in a fixed order, with null for each absent optional part.
 */
#include "core/workload/workload_snapshot.h"

#include <algorithm>

#include "core/signal/duration_evidence.h"
#include "core/workload/workload_json.h"

namespace tonvik {
namespace {

// Counts the enabled A/B legs as 0, 1 or 2, so every per-leg rate below scales with it.
std::uint64_t enabled_legs(const Profile& p) {
  return static_cast<std::uint64_t>(p.legs[0].enabled) + static_cast<std::uint64_t>(p.legs[1].enabled);
}

/// Payload bytes per sample for the totals: every format other than L16 and AM824 counts as L24.
std::uint64_t total_bytes_per_sample(const Profile& p) {
  if (p.format == "L16") return 2;
  if (p.format == "AM824") return 4;
  return 3;
}

}  // namespace

// Each key is always present: an absent start time, lateness, media snapshot, duration evidence,
// PTP record or error is written as null, not left out.
void write_json(json::Writer& w, const WorkItemStatus& s) {
  w.begin_object();
  w.key("id");
  w.string(s.id);
  w.key("status");
  w.string(s.status);
  w.key("scheduled_start_ms");
  w.u64(s.scheduled_start_ms);
  w.key("actual_start_ms");
  w.u64_or_null(s.actual_start_ms);
  w.key("schedule_lateness_ms");
  w.u64_or_null(s.schedule_lateness_ms);
  w.key("media");
  if (s.media) {
    write_json(w, *s.media);
  } else {
    w.null();
  }
  w.key("recipe_duration_evidence");
  if (s.recipe_duration_evidence) {
    w.value(*s.recipe_duration_evidence);
  } else {
    w.null();
  }
  w.key("ptp");
  if (s.ptp) {
    write_json(w, *s.ptp);
  } else {
    w.null();
  }
  w.key("error");
  w.string_or_null(s.error);
  w.end_object();
}

// A run stays live while it sends. A verified run also stays live until its analysis either
// finishes or records an error.
bool run_unsettled(const Snapshot& s) {
  return s.running || (s.verification_enabled && !s.analysis.finished && !s.analysis.error);
}

// Any one matching item makes the workload active, so an empty status list answers false.
bool workload_active(const std::vector<WorkItemStatus>& statuses, bool run_all) {
  return std::any_of(statuses.begin(), statuses.end(), [&](const WorkItemStatus& s) {
    return s.status == "running" || (s.status == "ready" && run_all) || (s.media && run_unsettled(*s.media));
  });
}

WorkloadTotals workload_totals(const Workload& workload, const std::vector<WorkItemStatus>& statuses,
                               std::uint64_t elapsed_ms) {
  WorkloadTotals t;
  double bits = 0.0;
  for (std::size_t i = 0; i < workload.items.size(); ++i) {
    const WorkItem& item = workload.items[i];
    const Profile* p = item.test.profile();
    // Items without a profile are left out of every total, including configured_media_streams.
    if (!p) continue;
    const auto legs = static_cast<double>(enabled_legs(*p));
    const std::uint64_t b = total_bytes_per_sample(*p);
    t.configured_media_streams += 1;
    t.intended_channels += p->channels;
    // For example, 2 channels, 48 frames, L24 and both legs enabled give 48000/48*2 = 2000
    // packets/s and 2*48000*3*8*2 = 4,608,000 payload bits/s.
    t.intended_packets_per_second += 48000.0 / static_cast<double>(p->frames) * legs;
    t.intended_payload_bits_per_second +=
        static_cast<double>(p->channels) * 48000.0 * static_cast<double>(b) * 8.0 * legs;
    // The warning only fires when both legs are enabled and their interface ids are equal.
    if (p->legs[0].enabled && p->legs[1].enabled && p->legs[0].interface.id == p->legs[1].interface.id) {
      t.warnings.push_back(item.id + ": A/B share a NIC; no independent physical-path redundancy");
    }
    // The intended figures above are counted even when the item has no status or no run snapshot
    // yet. Only the achieved counters need one.
    if (i >= statuses.size() || !statuses[i].media) continue;
    const Snapshot& s = *statuses[i].media;
    if (s.generated_packets != 0) t.channels_with_generated_pcm += p->channels;
    t.generated_packets += s.generated_packets;
    t.actual_generated_channel_samples += p->channels * s.generated_packets * p->frames;
    t.sender_deadline_misses += s.deadline_misses;
    // These are the payload bits of one packet on one leg, 3*48*2*8 = 2304 in the example above.
    // Each leg's submitted count is weighted by it, so 2000 packets/s gives back 4,608,000 bits/s.
    const std::uint64_t bits_per_packet = b * p->frames * p->channels * 8;
    for (const LegCounters& leg : s.legs) {
      t.submitted_packets += leg.submitted;
      t.send_errors += leg.send_errors;
      bits += static_cast<double>(leg.submitted) * static_cast<double>(bits_per_packet);
    }
  }
  // The elapsed time is floored at 1 ms, so an elapsed_ms of 0 divides by 0.001 s instead of by
  // zero.
  const double seconds = std::max(static_cast<double>(elapsed_ms) / 1000.0, 0.001);
  t.actual_submitted_pps = static_cast<double>(t.submitted_packets) / seconds;
  t.actual_payload_bits_per_second = bits / seconds;
  return t;
}

WorkloadSnapshot make_workload_snapshot(bool verification, const Workload& workload, std::uint64_t elapsed_ms,
                                        std::vector<WorkItemStatus> statuses) {
  WorkloadSnapshot out;
  out.verification_enabled = verification;
  out.workload = workload;
  out.elapsed_ms = elapsed_ms;
  // The totals are computed from the statuses before the evidence loop changes them and before
  // they are moved.
  out.totals = workload_totals(workload, statuses, elapsed_ms);
  for (std::size_t i = 0; i < statuses.size() && i < workload.items.size(); ++i) {
    const Profile* p = workload.items[i].test.profile();
    // Items with both a profile and a run snapshot get evidence from the generated frame end.
    // Every other item in range has its evidence cleared, so no earlier value is written out.
    if (p && statuses[i].media) {
      statuses[i].recipe_duration_evidence = duration_evidence(*p, statuses[i].media->generated_frame_end);
    } else {
      statuses[i].recipe_duration_evidence.reset();
    }
  }
  out.items = std::move(statuses);
  // The evidence text follows the verification flag, not the per-item states.
  out.evidence = std::string(verification ? kWorkloadEvidenceVerified : kWorkloadEvidenceGenerationOnly);
  return out;
}

// Totals are written as one object. Counts go out as unsigned integers, rates as doubles, and
// warnings as a string array in push order.
void write_json(json::Writer& w, const WorkloadTotals& t) {
  w.begin_object();
  w.key("configured_media_streams");
  w.u64(t.configured_media_streams);
  w.key("intended_channels");
  w.u64(t.intended_channels);
  w.key("channels_with_generated_pcm");
  w.u64(t.channels_with_generated_pcm);
  w.key("intended_packets_per_second");
  w.f64(t.intended_packets_per_second);
  w.key("intended_payload_bits_per_second");
  w.f64(t.intended_payload_bits_per_second);
  w.key("submitted_packets");
  w.u64(t.submitted_packets);
  w.key("send_errors");
  w.u64(t.send_errors);
  w.key("generated_packets");
  w.u64(t.generated_packets);
  w.key("actual_submitted_pps");
  w.f64(t.actual_submitted_pps);
  w.key("actual_payload_bits_per_second");
  w.f64(t.actual_payload_bits_per_second);
  w.key("actual_generated_channel_samples");
  w.u64(t.actual_generated_channel_samples);
  w.key("sender_deadline_misses");
  w.u64(t.sender_deadline_misses);
  w.key("warnings");
  w.begin_array();
  for (const std::string& warning : t.warnings) w.string(warning);
  w.end_array();
  w.end_object();
}

void write_json(json::Writer& w, const WorkloadSnapshot& s) {
  w.begin_object();
  w.key("verification_enabled");
  w.boolean(s.verification_enabled);
  w.key("workload");
  write_json(w, s.workload);
  w.key("elapsed_ms");
  w.u64(s.elapsed_ms);
  w.key("items");
  w.begin_array();
  // Items are written in status order, which is also the workload's item order.
  for (const WorkItemStatus& item : s.items) write_json(w, item);
  w.end_array();
  w.key("totals");
  write_json(w, s.totals);
  w.key("evidence");
  w.string(s.evidence);
  w.end_object();
}

}  // namespace tonvik
