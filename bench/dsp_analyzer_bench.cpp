// Throughput and memory of the analyser: how many real-time stereo streams
// one core can analyse, and what one analyser holds once its repeated-audio
// history is full.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "dsp/analyzer.h"
#include "dsp/gated_meter.h"
#include "dsp/pcm_view.h"
#include "dsp/peak_only_meter.h"

namespace {

using tonvik::dsp::Analyzer;

constexpr std::size_t kRate = 48000;

std::uint32_t mix(std::uint32_t g) {
  g ^= g >> 16;
  g *= 0x7feb352du;
  g ^= g >> 15;
  g *= 0x846ca68bu;
  g ^= g >> 16;
  return g;
}

void put24(std::vector<std::uint8_t>& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  out.push_back(static_cast<std::uint8_t>(u));
  out.push_back(static_cast<std::uint8_t>(u >> 8));
  out.push_back(static_cast<std::uint8_t>(u >> 16));
}

// Ten seconds of non-repeating programme (noise in alternating 100 ms levels)
// or of the default tone, interleaved 24-bit.
std::vector<std::uint8_t> programme(std::size_t channels, bool tone, std::uint32_t seed) {
  std::vector<std::uint8_t> out;
  const std::size_t frames = 10 * kRate;
  out.reserve(frames * channels * 3);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) {
      double x;
      if (tone) {
        const auto index = static_cast<std::uint32_t>(c * 29 + f * 5) % 256;
        x = std::round(30000.0 * std::sin(2.0 * std::numbers::pi * index / 256.0)) / 30000.0 * 0.125;
      } else {
        const auto n = static_cast<double>(static_cast<std::int32_t>(mix(seed + static_cast<std::uint32_t>(f) -
                                                                         static_cast<std::uint32_t>(c) * 0x61c88647u))) /
                       2147483647.0;
        x = 0.125 * ((f / 4800) % 2 == 0 ? 1.0 : 0.25) * n;
      }
      put24(out, static_cast<std::int32_t>(std::round(x * 8388607.0)));
    }
  }
  return out;
}

// Feeds `seconds` of audio from `pcm` (looped) in 48-frame packets, varying
// the content per pass so that it never repeats exactly.
struct Feeder {
  Feeder(std::size_t channels, bool tone) : channels(channels), pcm(programme(channels, tone, 1)) {}
  void feed(Analyzer& a, std::size_t seconds) {
    const std::size_t packet = 48 * channels * 3;
    for (std::size_t s = 0; s < seconds * 1000; ++s) {
      const std::size_t off = (frame % (10 * kRate)) * channels * 3;
      std::uint8_t buf[48 * 8 * 3];
      std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(off), pcm.begin() + static_cast<std::ptrdiff_t>(off + packet), buf);
      buf[0] ^= static_cast<std::uint8_t>(frame / (10 * kRate));  // a new pass differs
      if (!a.push(frame, std::span<const std::uint8_t>(buf, packet)).ok()) std::abort();
      // The owner publishes a status copy after every push.
      benchmark::DoNotOptimize(a.status());
      frame += 48;
    }
  }
  std::size_t channels;
  std::vector<std::uint8_t> pcm;
  std::uint64_t frame = 0;
};

Analyzer make(std::size_t channels) { return std::move(Analyzer::create(channels, std::nullopt)).value(); }

// One iteration is one second of one stream: iterations per second of CPU
// time is the number of real-time streams per core.
void BM_AnalyzerRealTime(benchmark::State& state) {
  const auto channels = static_cast<std::size_t>(state.range(0));
  const bool tone = state.range(1) != 0;
  Feeder feeder(channels, tone);
  Analyzer a = make(channels);
  feeder.feed(a, 40);  // past warm-up, loudness range running
  for (auto _ : state) feeder.feed(a, 1);
  state.counters["realtime_streams_per_core"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(tone ? "tone" : "noise");
}
BENCHMARK(BM_AnalyzerRealTime)->Args({2, 0})->Args({2, 1})->Args({1, 0})->Args({8, 0})->Unit(benchmark::kMillisecond);

// The meter alone (K-weighting, gating, true peak) on 10 ms slices.
void BM_GatedMeterStereoSecond(benchmark::State& state) {
  const auto pcm = programme(2, false, 3);
  auto meter = std::get<tonvik::dsp::GatedMeter>(tonvik::dsp::GatedMeter::create(2, 48000, tonvik::dsp::meter_mode::all));
  std::size_t slice = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i, slice = (slice + 1) % 1000) {
      const auto view = tonvik::dsp::make_pcm_view(std::span(pcm).subspan(slice * 480 * 6, 480 * 6), 2, 48000, true);
      benchmark::DoNotOptimize(meter.add_frames(view));
    }
  }
  state.counters["realtime_streams_per_core"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GatedMeterStereoSecond)->Unit(benchmark::kMillisecond);

std::size_t heap_in_use() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

// Heap held per stereo analyser with a full 360 s repeated-audio history of
// distinct windows (the largest index), averaged over several analysers.
void BM_AnalyzerMemoryFullHistory(benchmark::State& state) {
  constexpr std::size_t kAnalyzers = 4;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    std::vector<std::unique_ptr<Analyzer>> all;
    std::vector<Feeder> feeders;
    for (std::size_t i = 0; i < kAnalyzers; ++i) {
      all.push_back(std::make_unique<Analyzer>(make(2)));
      feeders.emplace_back(2, false);
    }
    const std::size_t fresh = heap_in_use();
    for (std::size_t i = 0; i < kAnalyzers; ++i) feeders[i].feed(*all[i], 365);
    const std::size_t full = heap_in_use();
    // The feeders' own programme buffers are not the analysers'.
    const std::size_t feeder_bytes = kAnalyzers * feeders[0].pcm.capacity();
    state.counters["bytes_per_fresh_analyzer"] =
        static_cast<double>(fresh - before - feeder_bytes) / kAnalyzers;
    state.counters["bytes_per_full_analyzer"] = static_cast<double>(full - before - feeder_bytes) / kAnalyzers;
    benchmark::DoNotOptimize(all.front()->status());
  }
}
BENCHMARK(BM_AnalyzerMemoryFullHistory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
