// Cost of one workload snapshot of eight media items with run snapshots, as the
// state feed (value tree) and workload_snapshot (compact) write it, beside the
// reference of one run snapshot written the same ways; and of validating eight
// items beside validating one profile.
#include <benchmark/benchmark.h>

#include "core/json/writer.h"
#include "core/run/run.h"
#include "core/workload/workload_json.h"
#include "core/workload/workload_snapshot.h"

namespace {

using namespace tonvik;

Snapshot run_snapshot() {
  Snapshot s;
  s.verification_enabled = true;
  s.generated_packets = 5000;
  s.generated_frame_end = 240000;
  s.rms_dbfs = {-21.0, -21.0};
  s.peak_dbfs = {-18.0, -18.0};
  s.waveform.assign(256, 0.25);
  s.events = {"Run started with explicit source binding", "Run completed"};
  s.legs[0].submitted = 5000;
  s.legs[1].submitted = 5000;
  s.measurement = kMeasurementVerified;
  s.clock = kRunClock;
  return s;
}

Workload eight_items() {
  Workload w;
  w.name = "bench";
  w.mode = "concurrent";
  for (std::uint32_t i = 0; i < 8; ++i) {
    Profile p = Profile::default_profile();
    p.ssrc = 100 + i;
    p.legs[0].port = static_cast<std::uint16_t>(6000 + 2 * i);
    p.legs[1].port = static_cast<std::uint16_t>(6001 + 2 * i);
    p.legs[1].enabled = true;
    w.items.push_back(WorkItem{"m" + std::to_string(i), 0, tonvik::Test::media(p)});
  }
  return w;
}

std::vector<WorkItemStatus> statuses(const Workload& w) {
  std::vector<WorkItemStatus> out;
  for (const WorkItem& item : w.items) {
    WorkItemStatus s;
    s.id = item.id;
    s.status = "completed";
    s.media = run_snapshot();
    out.push_back(std::move(s));
  }
  return out;
}

void BM_WorkloadSnapshotCompact(benchmark::State& state) {
  const Workload w = eight_items();
  const auto st = statuses(w);
  for (auto _ : state) benchmark::DoNotOptimize(json::to_text(make_workload_snapshot(true, w, 5000, st)));
}
BENCHMARK(BM_WorkloadSnapshotCompact);

void BM_WorkloadSnapshotValueTree(benchmark::State& state) {
  const Workload w = eight_items();
  const auto st = statuses(w);
  for (auto _ : state) benchmark::DoNotOptimize(json::to_value(make_workload_snapshot(true, w, 5000, st)));
}
BENCHMARK(BM_WorkloadSnapshotValueTree);

// Reference: one run snapshot, as the editor's feed writes it.
void BM_RunSnapshotCompact(benchmark::State& state) {
  const Snapshot s = run_snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(json::to_text(s));
}
BENCHMARK(BM_RunSnapshotCompact);

void BM_RunSnapshotValueTree(benchmark::State& state) {
  const Snapshot s = run_snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(json::to_value(s));
}
BENCHMARK(BM_RunSnapshotValueTree);

void BM_WorkloadValidateEight(benchmark::State& state) {
  const Workload w = eight_items();
  for (auto _ : state) benchmark::DoNotOptimize(w.validate());
}
BENCHMARK(BM_WorkloadValidateEight);

// Reference: one profile's validation.
void BM_ProfileValidate(benchmark::State& state) {
  const Profile p = Profile::default_profile();
  for (auto _ : state) benchmark::DoNotOptimize(p.validate());
}
BENCHMARK(BM_ProfileValidate);

}  // namespace
