// Cost of one state-feed gather under the Bench lock (what every frame costs
// the commands waiting for that lock), with p50 and p99 per gather and the
// frame's size. Scenes: idle (the reference), a sending verified editor run,
// and a full workload of sending media items beside the stopped editor run
// (the editor run and a workload never send at the same time).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

enum Scene { kIdle, kRun, kRunAndWorkload };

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
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the runs are sending

  std::vector<double> us;
  us.reserve(100000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    push::Gathered g;
    const auto t0 = Clock::now();
    (void)bench.read([&](BenchState& s) -> Result<std::string> {
      g = push::gather_state(s);
      return std::string();
    });
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    state.PauseTiming();
    bytes = push::frame_text(push::Frame{1, 1, g.generation, std::move(g.data)}).size();
    state.ResumeTiming();
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Gather)->Arg(kIdle)->Arg(kRun)->Arg(kRunAndWorkload)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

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
