// Pooled runs on loopback: achieved datagrams/s against nominal for 64 to 512
// two-leg streams at 6, 12, 24 and 48 frames on 1, 2 and 4 transmit workers,
// beside the bare multi-datagram send ceiling of the same number of threads
// with the same datagram size, measured in the same run. A sink socket is
// bound on every destination port (never read: every datagram pays the same
// dropping receive cost), so no port-unreachable replies are provoked.
//
// Counters: dgram_per_s (accepted by the kernel), nominal_per_s, of_nominal,
// ceiling_per_s, of_ceiling, cpu_ns_per_dgram (all of the process's processor
// time during the run, per accepted datagram) beside ceiling_cpu_ns_per_dgram, deadline_misses, resyncs, generated_of_intended,
// local_discards (unsubmitted_discarded), partial_suffixes, syscall_errors,
// peak_rss_mb (process high-water mark after the case).

#include <time.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/net/socket_options.h"
#include "core/net/transport.h"
#include "core/pool/pooled_session.h"
#include "core/workload/workload.h"
#include "native/udp_batch/udp_batch.h"

namespace {

using namespace tonvik;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDurationMs = 1000;

struct Sinks {
  std::vector<Fd> sockets;
  std::vector<std::uint16_t> ports;

  explicit Sinks(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      Fd s = platform::open_udp_socket();
      (void)platform::bind_ipv4(s, {127, 0, 0, 1}, 0);
      std::optional<platform::Ipv4Endpoint> local;
      (void)platform::local_address(s, local);
      ports.push_back(local ? local->port : 0);
      sockets.push_back(std::move(s));
    }
  }
};

Workload pool_of(std::size_t streams, std::uint64_t frames, const Sinks& sinks) {
  Workload w;
  w.name = "bench";
  w.mode = "concurrent";
  for (std::size_t i = 0; i < streams; ++i) {
    Profile p = Profile::default_profile();
    p.frames = frames;
    p.duration_ms = kDurationMs;
    p.ssrc = static_cast<std::uint32_t>(10'000 + i);
    for (std::size_t leg = 0; leg < 2; ++leg) {
      p.legs[leg].enabled = true;
      p.legs[leg].port = sinks.ports[2 * i + leg];
      p.legs[leg].fault_start_ms = p.legs[leg].fault_end_ms = 0;
    }
    w.items.push_back(WorkItem{"s" + std::to_string(i), 0, Test::media(p)});
  }
  return w;
}

double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

std::uint64_t cpu_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

struct Ceiling {
  double per_s = 0;
  double cpu_ns_per_dgram = 0;
};

// The bare ceiling, measured right before each case: `threads` threads, each
// with its own socket, offering batches of 1,024 prebuilt datagrams of
// `bytes` bytes to the sink ports for 500 ms. The host is shared, so the
// processor time per datagram is reported too: it does not depend on how
// much of the machine the threads were given.
Ceiling bare_ceiling(std::size_t threads, std::size_t bytes, const Sinks& sinks) {
  std::atomic<bool> go{false};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> cpu{0};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      auto sender = platform::bind_udp_source({"loopback", std::nullopt, {127, 0, 0, 1}, {127, 0, 0, 1}});
      if (!sender) return;
      std::vector<std::uint8_t> payload(bytes, 0x5A);
      std::vector<tonvik_udp_message> batch(TONVIK_UDP_BATCH_MAX);
      for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i].data = payload.data();
        batch[i].length = payload.size();
        batch[i].address[0] = 127;
        batch[i].address[1] = 0;
        batch[i].address[2] = 0;
        batch[i].address[3] = 1;
        const std::uint16_t port = sinks.ports[(i + t) % sinks.ports.size()];
        batch[i].port = static_cast<std::uint16_t>((port >> 8) | (port << 8));
      }
      while (!go.load()) std::this_thread::yield();
      const std::uint64_t cpu_before = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
      std::uint64_t sent = 0;
      const auto until = Clock::now() + std::chrono::milliseconds(500);
      while (Clock::now() < until) {
        std::int32_t error = 0;
        const std::int32_t k = tonvik_udp_batch(sender->socket.get(), batch.data(), batch.size(), &error);
        if (k > 0) sent += static_cast<std::uint64_t>(k);
      }
      cpu += cpu_ns(CLOCK_THREAD_CPUTIME_ID) - cpu_before;
      total += sent;
    });
  }
  const auto begin = Clock::now();
  go = true;
  for (auto& t : pool) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  Ceiling c;
  c.per_s = static_cast<double>(total.load()) / seconds;
  c.cpu_ns_per_dgram = total.load() ? static_cast<double>(cpu.load()) / static_cast<double>(total.load()) : 0;
  return c;
}

void BM_Pool(benchmark::State& state) {
  const auto streams = static_cast<std::size_t>(state.range(0));
  const auto frames = static_cast<std::uint64_t>(state.range(1));
  const auto workers = static_cast<std::size_t>(state.range(2));
  const bool verify = state.range(3) != 0;
  Sinks sinks(2 * streams);
  const std::size_t bytes = 12 + frames * 2 * 3;
  const Ceiling ceiling = bare_ceiling(workers, bytes, sinks);
  for (auto _ : state) {
    const std::uint64_t cpu_before = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
    auto session = PooledSession::start(pool_of(streams, frames, sinks), {verify, workers, verify ? workers : 0});
    if (!session) {
      state.SkipWithError(session.error().c_str());
      return;
    }
    while (!(*session)->workers_settled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const PoolReport report = (*session)->finish();
    const std::uint64_t cpu_used = cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_before;
    std::uint64_t submitted = 0, generated = 0, intended = 0, misses = 0, resyncs = 0, discards = 0, partial = 0,
                  errors = 0;
    std::uint64_t elapsed_ms = 0;
    for (const PooledItemReport& item : report.items) {
      const Snapshot& r = item.result;
      submitted += r.legs[0].submitted + r.legs[1].submitted;
      generated += r.generated_packets;
      intended += r.intended_packets;
      misses += r.deadline_misses;
      resyncs += r.pacing_resyncs;
      discards += item.pooled.unsubmitted_discarded;
      partial += item.pooled.partial_batch_suffixes;
      errors += item.pooled.syscall_errors;
      elapsed_ms = std::max(elapsed_ms, r.elapsed_ms);
    }
    const double seconds = static_cast<double>(std::max<std::uint64_t>(elapsed_ms, 1)) / 1000.0;
    state.SetIterationTime(seconds);
    const double achieved = static_cast<double>(submitted) / seconds;
    const double nominal = static_cast<double>(streams) * 2 * 48'000.0 / static_cast<double>(frames);
    state.counters["dgram_per_s"] = achieved;
    state.counters["nominal_per_s"] = nominal;
    state.counters["of_nominal"] = achieved / nominal;
    state.counters["ceiling_per_s"] = ceiling.per_s;
    state.counters["of_ceiling"] = achieved / ceiling.per_s;
    state.counters["cpu_ns_per_dgram"] = submitted ? static_cast<double>(cpu_used) / static_cast<double>(submitted) : 0;
    state.counters["ceiling_cpu_ns_per_dgram"] = ceiling.cpu_ns_per_dgram;
    state.counters["deadline_misses"] = static_cast<double>(misses);
    state.counters["resyncs"] = static_cast<double>(resyncs);
    state.counters["generated_of_intended"] = static_cast<double>(generated) / static_cast<double>(intended);
    state.counters["local_discards"] = static_cast<double>(discards);
    state.counters["partial_suffixes"] = static_cast<double>(partial);
    state.counters["syscall_errors"] = static_cast<double>(errors);
    state.counters["peak_rss_mb"] = peak_rss_mb();
  }
}

void pool_cases(benchmark::internal::Benchmark* b) {
  for (long workers : {1, 2, 4}) {
    for (long frames : {6, 12, 24, 48}) {
      for (long streams : {64, 128, 256, 512}) b->Args({streams, frames, workers, 0});
    }
  }
  // Verification on: every packet decoded back and analysed on as many check workers.
  for (long workers : {1, 2, 4}) {
    for (long streams : {64, 128, 256, 512}) b->Args({streams, 48, workers, 1});
  }
}
BENCHMARK(BM_Pool)
    ->ArgNames({"streams", "frames", "workers", "verify"})
    ->Apply(pool_cases)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Memory of the largest pool alone, before any other case has raised the
// high-water mark: registered first under its own name, run with a filter.
void BM_PoolPeakMemory512(benchmark::State& state) {
  Sinks sinks(1024);
  const double before = peak_rss_mb();
  for (auto _ : state) {
    auto session = PooledSession::start(pool_of(512, 24, sinks), {true, 4, 4});
    if (!session) {
      state.SkipWithError(session.error().c_str());
      return;
    }
    while (!(*session)->workers_settled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)(*session)->finish();
  }
  state.counters["rss_before_mb"] = before;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_PoolPeakMemory512)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
