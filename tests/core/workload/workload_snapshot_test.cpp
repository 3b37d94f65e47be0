/*
 * Checks the snapshot functions without running anything. workload_totals adds planned rates from
 * each media profile and achieved figures from the run snapshots attached to item statuses.
 * workload_active decides whether a set of statuses still counts as active. make_workload_snapshot
 * assembles items, totals and an evidence note, which json::to_text and json::to_value serialize.
 * The helpers build media workloads, ready statuses and run snapshots with fixed counts so every
 * expected figure can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/text_reader.h"
#include "core/signal/duration_evidence.h"
#include "core/workload/workload_json.h"
#include "core/workload/workload_snapshot.h"

namespace tonvik {
namespace {

// Every profile has 2 channels and 48 frames, so only the format and whether leg B is on change
// the planned rates.
Profile profile(std::string format, bool leg_b) {
  Profile p = Profile::default_profile();
  p.format = std::move(format);
  p.channels = 2;
  p.frames = 48;
  p.legs[1].enabled = leg_b;
  return p;
}

// Items are named m0, m1, … in order, all starting at 0.
Workload with_media(std::vector<Profile> profiles) {
  Workload w;
  w.name = "t";
  w.mode = "manual";
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    w.items.push_back(WorkItem{"m" + std::to_string(i), 0, tonvik::Test::media(profiles[i])});
  }
  return w;
}

WorkItemStatus item_status(std::string id, std::string status, std::uint32_t start_ms = 0) {
  WorkItemStatus out;
  out.id = std::move(id);
  out.status = std::move(status);
  out.scheduled_start_ms = start_ms;
  return out;
}

// One ready status per item, keeping its scheduled start.
std::vector<WorkItemStatus> ready_statuses(const Workload& w) {
  std::vector<WorkItemStatus> out;
  for (const WorkItem& item : w.items) out.push_back(item_status(item.id, "ready", item.start_ms));
  return out;
}

// Leg A submits submitted_a with one send error and leg B submits submitted_b; generated_frame_end
// is 48 frames per generated packet, and each snapshot carries 3 deadline misses.
Snapshot run_snapshot(std::uint64_t generated, std::uint64_t submitted_a, std::uint64_t submitted_b) {
  Snapshot s;
  s.generated_packets = generated;
  s.generated_frame_end = generated * 48;
  s.deadline_misses = 3;
  s.legs[0].submitted = submitted_a;
  s.legs[0].send_errors = 1;
  s.legs[1].submitted = submitted_b;
  return s;
}

// Planned bits are packets per second × channels × frames × bits per sample: one L16 leg is 1000
// pps and 1000 × 2 × 48 × 16 = 1,536,000, L24 uses 24 bits for 2,304,000, AM824 uses 32 bits, and
// enabling leg B doubles both figures.
TEST(WorkloadTotals, PlannedRatesByFormatAndLegs) {
  struct Case {
    const char* format;
    bool leg_b;
    double pps;
    double bits;
  };
  const Case cases[] = {
      {"L16", true, 2000.0, 3'072'000.0},   {"L16", false, 1000.0, 1'536'000.0},
      {"AM824", true, 2000.0, 6'144'000.0}, {"L24", true, 2000.0, 4'608'000.0},
      {"L24", false, 1000.0, 2'304'000.0},
  };
  for (const Case& c : cases) {
    const Workload w = with_media({profile(c.format, c.leg_b)});
    // Elapsed 0 with ready statuses, so only the planned side can be nonzero.
    const WorkloadTotals t = workload_totals(w, ready_statuses(w), 0);
    EXPECT_EQ(t.intended_packets_per_second, c.pps) << c.format << c.leg_b;
    EXPECT_EQ(t.intended_payload_bits_per_second, c.bits) << c.format << c.leg_b;
    EXPECT_EQ(t.configured_media_streams, 1u);
    EXPECT_EQ(t.intended_channels, 2u);
    // Never started: none of the achieved figures.
    EXPECT_EQ(t.channels_with_generated_pcm, 0u);
    EXPECT_EQ(t.submitted_packets, 0u);
    EXPECT_EQ(t.actual_submitted_pps, 0.0);
    EXPECT_EQ(t.actual_payload_bits_per_second, 0.0);
    // With leg B on, the two legs share a NIC, which adds one warning.
    EXPECT_EQ(t.warnings.size(), c.leg_b ? 1u : 0u);
  }
}

// m0 completed with 100 generated and 100 + 99 submitted, m1 is running with empty counts, and m2
// never started, all over 2000 ms elapsed.
TEST(WorkloadTotals, AchievedFiguresFromRunSnapshots) {
  const Workload w = with_media({profile("L16", true), profile("L24", false), profile("L16", false)});
  auto statuses = ready_statuses(w);
  statuses[0].status = "completed";
  statuses[0].media = run_snapshot(100, 100, 99);
  statuses[1].status = "running";
  statuses[1].media = run_snapshot(0, 0, 0);  // started, nothing generated yet
  const WorkloadTotals t = workload_totals(w, statuses, 2000);
  EXPECT_EQ(t.configured_media_streams, 3u);
  // Three profiles with 2 channels each.
  EXPECT_EQ(t.intended_channels, 6u);
  // Only m0 generated audio, which gives its 2 channels.
  EXPECT_EQ(t.channels_with_generated_pcm, 2u);
  EXPECT_EQ(t.generated_packets, 100u);
  EXPECT_EQ(t.submitted_packets, 199u);
  // Each attached snapshot, from m0 and m1, adds one send error and 3 deadline misses.
  EXPECT_EQ(t.send_errors, 2u);
  EXPECT_EQ(t.sender_deadline_misses, 6u);
  // Channels × generated packets × frames gives 2 × 100 × 48 = 9600.
  EXPECT_EQ(t.actual_generated_channel_samples, 2u * 100u * 48u);
  EXPECT_EQ(t.actual_submitted_pps, 199 / 2.0);
  // Bits use m0's L16 payload: 2 channels × 48 frames × 2 bytes × 8 bits = 1536 bits per packet,
  // times 199 packets over 2 s.
  EXPECT_EQ(t.actual_payload_bits_per_second, 199.0 * (2 * 48 * 2 * 8) / 2.0);
  ASSERT_EQ(t.warnings.size(), 1u);
  // Only m0 enables leg B, so only m0 gets the shared-NIC warning.
  EXPECT_EQ(t.warnings[0], "m0: A/B share a NIC; no independent physical-path redundancy");

  // Right after applying, T is one millisecond: large rates, no division by zero.
  const WorkloadTotals at_zero = workload_totals(w, statuses, 0);
  // 199 packets over 0.001 s gives 199,000 pps.
  EXPECT_EQ(at_zero.actual_submitted_pps, 199 / 0.001);
}

// Putting leg B on its own source address removes the shared-NIC warning; the default workload
// minus its media item leaves only PTP, which adds no rates or warnings even after 5000 ms.
TEST(WorkloadTotals, DifferentInterfacesOrPtpOnlyGiveNoWarnings) {
  Profile p = profile("L16", true);
  p.legs[1].interface = InterfaceSelection{"source-address", Ipv4{127, 0, 0, 2}};
  Workload w = with_media({p});
  EXPECT_TRUE(workload_totals(w, ready_statuses(w), 0).warnings.empty());

  Workload ptp = Workload::default_workload();
  // Removes the default media item, leaving only the PTP replay.
  ptp.items.erase(ptp.items.begin());
  const WorkloadTotals t = workload_totals(ptp, ready_statuses(ptp), 5000);
  EXPECT_EQ(t.configured_media_streams, 0u);
  EXPECT_EQ(t.intended_packets_per_second, 0.0);
  EXPECT_EQ(t.actual_submitted_pps, 0.0);
  EXPECT_EQ(t.actual_payload_bits_per_second, 0.0);
  EXPECT_TRUE(t.warnings.empty());
}

// The second argument says whether Run all is set: a ready item is active only with it, a running
// item always, and a finished item only while its run is still sending or a verified analysis has
// neither finished nor failed.
TEST(WorkloadObservation, Active) {
  auto status = [](const char* s, std::optional<Snapshot> media = std::nullopt) {
    WorkItemStatus out = item_status("x", s);
    out.media = std::move(media);
    return out;
  };
  Snapshot sending;
  sending.running = true;
  Snapshot unsettled;
  unsettled.verification_enabled = true;
  Snapshot settled = unsettled;
  settled.analysis.finished = true;
  Snapshot failed_analysis = unsettled;
  // An analysis error counts as settled, just like a finished analysis.
  failed_analysis.analysis.error = "boom";

  EXPECT_FALSE(workload_active({status("ready")}, false));
  EXPECT_TRUE(workload_active({status("ready")}, true));
  EXPECT_TRUE(workload_active({status("completed"), status("running")}, false));
  EXPECT_FALSE(workload_active({status("completed"), status("cancelled"), status("failed")}, true));
  EXPECT_TRUE(workload_active({status("completed", sending)}, false));
  EXPECT_TRUE(workload_active({status("completed", unsettled)}, true));
  EXPECT_FALSE(workload_active({status("completed", settled)}, true));
  EXPECT_FALSE(workload_active({status("failed", failed_analysis)}, true));
}

// The default workload with item 0 completed after 10 packets and item 1 cancelled with a sync-gap
// replay, snapshotted at 1500 ms, with and without verification.
TEST(WorkloadSnapshotJson, FormsAndDurationEvidence) {
  const Workload w = Workload::default_workload();
  auto statuses = ready_statuses(w);
  statuses[0].status = "completed";
  statuses[0].actual_start_ms = 5;
  statuses[0].media = run_snapshot(10, 10, 0);
  statuses[1].status = "cancelled";
  statuses[1].ptp = *replay_ptp(127, "sync-gap");
  const WorkloadSnapshot s = make_workload_snapshot(true, w, 1500, statuses);
  ASSERT_TRUE(s.items[0].recipe_duration_evidence);
  // Duration evidence is built from the run's generated_frame_end, 10 × 48 = 480 frames.
  EXPECT_EQ(*s.items[0].recipe_duration_evidence, duration_evidence(*w.items[0].test.profile(), 480));
  // A PTP item gets no recipe duration evidence.
  EXPECT_FALSE(s.items[1].recipe_duration_evidence);
  EXPECT_EQ(s.evidence,
            "Explicit TX self-check; rates averaged over workload wall time; local submit not receiver proof. PTP is "
            "offline observer replay.");
  // Only the media part of the note depends on verification; the PTP sentence stays the same.
  EXPECT_EQ(make_workload_snapshot(false, w, 0, statuses).evidence,
            "Generation-only media; no output verification/DSP requested; rates averaged over workload wall time; "
            "local submit not receiver proof. PTP is offline observer replay.");

  // Compact text keeps field order, lateness is null because the status never set it, and the run
  // snapshot's own verification_enabled is false because run_snapshot never sets it.
  const std::string compact = json::to_text(s);
  EXPECT_EQ(compact.rfind("{\"verification_enabled\":true,\"workload\":" + json::to_text(w) +
                              ",\"elapsed_ms\":1500,\"items\":[{\"id\":\"stream-1\",\"status\":\"completed\","
                              "\"scheduled_start_ms\":0,\"actual_start_ms\":5,\"schedule_lateness_ms\":null,"
                              "\"media\":{\"verification_enabled\":false,",
                          0),
            0u)
      << compact;
  EXPECT_NE(compact.find("\"recipe_duration_evidence\":{\"configured_ms\":"), std::string::npos);
  EXPECT_NE(compact.find("\"ptp\":null,\"error\":null},{\"id\":\"ptp-replay\",\"status\":\"cancelled\","
                         "\"scheduled_start_ms\":1000,\"actual_start_ms\":null,\"schedule_lateness_ms\":null,"
                         "\"media\":null,\"recipe_duration_evidence\":null,\"ptp\":{\"mode\":"),
            std::string::npos);
  // Worked totals: 10 packets over 1.5 s is 6.666… pps, 10 × 2 × 48 × 24 = 23,040 bits over 1.5 s
  // is 15,360 bits/s, 2 channels × 480 frames is 960 samples, and the planned figures match the
  // single-leg L24 case above.
  EXPECT_NE(compact.find("\"totals\":{\"configured_media_streams\":1,\"intended_channels\":2,"
                         "\"channels_with_generated_pcm\":2,\"intended_packets_per_second\":1000.0,"
                         "\"intended_payload_bits_per_second\":2304000.0,\"submitted_packets\":10,\"send_errors\":1,"
                         "\"generated_packets\":10,\"actual_submitted_pps\":6.666666666666667,"
                         "\"actual_payload_bits_per_second\":15360.0,\"actual_generated_channel_samples\":960,"
                         "\"sender_deadline_misses\":3,\"warnings\":[]},\"evidence\":\"Explicit TX"),
            std::string::npos)
      << compact;

  // Indented text must also parse back to the same tree that to_value builds.
  const std::string indented = json::to_text(s, json::Layout::Indented);
  EXPECT_EQ(indented.rfind("{\n  \"verification_enabled\": true,\n  \"workload\": {\n    \"name\": ", 0), 0u);
  std::string error;
  const auto reparsed = json::parse(indented, &error);
  ASSERT_TRUE(reparsed) << error;
  const json::Value tree = json::to_value(s);
  EXPECT_EQ(*reparsed, tree);
  // dump of the tree orders keys differently from to_text, starting with elapsed_ms.
  EXPECT_EQ(json::dump(tree).rfind("{\"elapsed_ms\":1500,\"evidence\":", 0), 0u);
  // The PTP evidence inside an item serializes the same as the replay result on its own.
  EXPECT_EQ(tree["items"][1]["ptp"], json::to_value(*statuses[1].ptp));
  // Whole-valued doubles keep their .0 in the output.
  EXPECT_EQ(json::dump(tree["totals"]["actual_payload_bits_per_second"]), "15360.0");
}

}  // namespace
}  // namespace tonvik
