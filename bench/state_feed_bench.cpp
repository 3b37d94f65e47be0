// Cost of one state-feed gather under the Bench lock (what every frame costs
// the commands waiting for that lock), with p50 and p99 per gather and the
// frame's size. Scenes: idle (the reference), a sending verified editor run,
// a full workload of sending media items beside the stopped editor run (the
// editor run and a workload never send at the same time), and 512 sending
// pooled items beside the stopped workload and editor run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/json/text_reader.h"
#include "desktop/command_table.h"
#include "desktop/commands.h"
#include "desktop/state_feed.h"
#include "desktop/test_state.h"

namespace {

using namespace tonvik;
using namespace tonvik::shell;
using Clock = std::chrono::steady_clock;

// A bound loopback socket per destination port, so sends never draw port-unreachable replies.
class Sink {
 public:
  Sink() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(a.sin_port);
  }
  ~Sink() { close(fd_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

json::Value ok(Bench& bench, const char* command, const json::Value& args = json::Value::object()) {
  Caller caller;
  auto r = dispatch(bench, caller, command, args);
  if (!r) {
    fprintf(stderr, "%s: %s\n", command, r.error().c_str());
    std::abort();
  }
  std::string error;
  return *json::parse(*r, &error);
}

json::Value media_profile(Bench& bench, std::uint16_t port) {
  json::Value p = ok(bench, "defaults");
  p["duration_ms"] = 60000;
  p["legs"][0]["port"] = port;
  p["legs"][0]["fault_start_ms"] = 0;
  p["legs"][0]["fault_end_ms"] = 0;
  return p;
}

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

enum Scene { kIdle, kRun, kRunAndWorkload, kAllAndPool };

void BM_Gather(benchmark::State& state) {
  const auto scene = static_cast<Scene>(state.range(0));
  Bench bench;
  std::vector<std::unique_ptr<Sink>> sinks;
  auto port = [&] {
    sinks.push_back(std::make_unique<Sink>());
    return sinks.back()->port();
  };
  if (scene >= kRun) ok(bench, "start", {{"profile", media_profile(bench, port())}, {"verifyOutput", true}});
  if (scene >= kRunAndWorkload && find_command("workload_configure")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // meters and waveform filled
    ok(bench, "stop");
    json::Value w = ok(bench, "workload_default");
    json::Value items = json::Value::array();
    for (int i = 0; i < 8; ++i) {
      json::Value item = {{"id", "stream-" + std::to_string(i)}, {"start_ms", 0}};
      item["test"] = {{"kind", "media"}, {"profile", media_profile(bench, port())}};
      item["test"]["profile"]["ssrc"] = 2000 + i;
      item["test"]["profile"]["duration_ms"] = 14000;  // within the workload's summed-duration budget
      items.push_back(item);
    }
    w["items"] = items;
    ok(bench, "workload_configure", {{"workload", w}, {"verifyOutput", false}});
    ok(bench, "workload_action", {{"action", "all"}, {"id", nullptr}});
  }
  if (scene >= kAllAndPool) {
    // The workload stays applied with its stopped items; 512 pooled items send.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ok(bench, "workload_action", {{"action", "stop-all"}, {"id", nullptr}});
    json::Value items = json::Value::array();
    for (int i = 0; i < 512; ++i) {
      json::Value p = media_profile(bench, port());
      p["ssrc"] = 10000 + i;
      p["duration_ms"] = 60000;
      items.push_back({{"id", "pooled-" + std::to_string(i)}, {"start_ms", 0}, {"test", {{"kind", "media"}, {"profile", p}}}});
    }
    json::Value w = {{"name", "pool"}, {"mode", "concurrent"}, {"items", items}};
    ok(bench, "pool_start", {{"workload", w}, {"workers", 2}});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the runs are sending

  // Wall time per gather (what a waiting command sees) and the gathering
  // thread's own processor time (the same without preemption by a loaded host).
  std::vector<double> us, cpu_us;
  us.reserve(100000);
  cpu_us.reserve(100000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    push::Gathered g;
    const double c0 = thread_cpu_us();
    const auto t0 = Clock::now();
    (void)bench.read([&](BenchState& s) -> Result<std::string> {
      g = push::gather_state(s);
      return std::string();
    });
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    cpu_us.push_back(thread_cpu_us() - c0);
    state.PauseTiming();
    bytes = push::frame_text(push::Frame{1, 1, g.generation, std::move(g.data)}).size();
    state.ResumeTiming();
  }
  auto percentile = [](std::vector<double>& v, std::size_t pct) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * pct / 100)];
  };
  state.counters["p50_us"] = percentile(us, 50);
  state.counters["p99_us"] = percentile(us, 99);
  state.counters["p50_cpu_us"] = percentile(cpu_us, 50);
  state.counters["p99_cpu_us"] = percentile(cpu_us, 99);
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Gather)->Arg(kIdle)->Arg(kRun)->Arg(kRunAndWorkload)->Arg(kAllAndPool)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Reference: writing one frame's text, which the sink does after every gather.
void BM_FrameText(benchmark::State& state) {
  Bench bench;
  Sink sink;
  ok(bench, "start", {{"profile", media_profile(bench, sink.port())}, {"verifyOutput", true}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  push::Gathered g;
  (void)bench.read([&](BenchState& s) -> Result<std::string> {
    g = push::gather_state(s);
    return std::string();
  });
  const push::Frame frame{1, 1, g.generation, g.data};
  for (auto _ : state) benchmark::DoNotOptimize(push::frame_text(frame));
}
BENCHMARK(BM_FrameText)->Unit(benchmark::kMicrosecond);

}  // namespace
