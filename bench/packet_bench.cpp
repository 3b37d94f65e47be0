// Cost of building and self-checking one packet, per format and shape, for the
// single-run path (plan resolved per packet) and the pooled path (plan kept).
#include <benchmark/benchmark.h>

#include "core/packet/packet.h"
#include "core/packet/verified_decode.h"

namespace {

using tonvik::Profile;

// Every case uses 48 frames per packet, which is why the label always ends in "x48"; only the
// format and the channel count vary between cases.
Profile shape(const char* format, std::int64_t channels) {
  Profile p = Profile::default_profile();
  p.format = format;
  p.channels = static_cast<std::uint64_t>(channels);
  p.frames = 48;
  return p;
}

// Maps benchmark argument 0 to L16 and 1 to L24; any other value, including 2, gives AM824.
const char* format_of(std::int64_t i) { return i == 0 ? "L16" : i == 1 ? "L24" : "AM824"; }

// Registers six cases, two per format: 2 and 8 channels for L16 and L24, and 2 and 6 channels for
// AM824 (f == 2), for example {2, 6}.
void args(benchmark::internal::Benchmark* b) {
  for (std::int64_t f = 0; f < 3; ++f) {
    // AM824 allows at most 6 channels (8 x 48 words would exceed the payload limit).
    for (std::int64_t c : {std::int64_t{2}, f == 2 ? std::int64_t{6} : std::int64_t{8}}) b->Args({f, c});
  }
  b->ArgNames({"format", "channels"});
}

void label(benchmark::State& state) {
  state.SetLabel(std::string(format_of(state.range(0))) + " " + std::to_string(state.range(1)) + "x48");
}

void BM_RunBuild(benchmark::State& state) {
  const Profile p = shape(format_of(state.range(0)), state.range(1));
  std::uint64_t n = 0;
  // n++ % 5000 cycles the packet index through 0..4999, so every case builds the same 5,000
  // packets.
  for (auto _ : state) benchmark::DoNotOptimize(tonvik::packet(p, n++ % 5000));
  label(state);
}

void BM_RunBuildAndCheck(benchmark::State& state) {
  const Profile p = shape(format_of(state.range(0)), state.range(1));
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::uint64_t i = n++ % 5000;
    const auto bytes = tonvik::packet(p, i);
    auto pcm = tonvik::verified_decode::verify_run_packet(p, i, bytes);
    // A mismatch between the built packet and its decoded check marks the case as errored instead
    // of reporting a time for it.
    if (!pcm) state.SkipWithError("self-check mismatch");
    benchmark::DoNotOptimize(pcm);
  }
  label(state);
}

void BM_PooledBuildAndCheck(benchmark::State& state) {
  const Profile p = shape(format_of(state.range(0)), state.range(1));
  // signal_plan runs once before the loop, so it is outside the timing; each iteration times only
  // the build and the check against that kept plan.
  const tonvik::SignalPlan plan = tonvik::sample_plan::signal_plan(p);
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::uint64_t i = n++ % 5000;
    const auto bytes = tonvik::sample_plan::packet(p, i, plan);
    auto pcm = tonvik::verified_decode::verify_pooled_packet(p, i, bytes, plan);
    if (!pcm) state.SkipWithError("self-check mismatch");
    benchmark::DoNotOptimize(pcm);
  }
  label(state);
}

BENCHMARK(BM_RunBuild)->Apply(args);
BENCHMARK(BM_RunBuildAndCheck)->Apply(args);
BENCHMARK(BM_PooledBuildAndCheck)->Apply(args);

}  // namespace
