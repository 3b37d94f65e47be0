// The window host under Xvfb: time from launch to the first state-feed frame
// the application's page acknowledges, and the bridge's round trip for a
// small command, each beside a reference from the same run (a process that
// only answers --version; the same command dispatched in-process).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/commands.h"
#include "desktop/test_state.h"
#include "desktop/update_check.h"

namespace {

// One Xvfb for the whole run; its display number from -displayfd.
class Display {
 public:
  Display() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number_ += c;
    close(fds[0]);
  }
  ~Display() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] std::string env() const {
    return "DISPLAY=:" + number_ + " WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 ";
  }
  [[nodiscard]] bool ok() const { return !number_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string number_;
};

Display& display() {
  static Display d;
  return d;
}

std::string probe() { return std::string(TONVIK_BINARY_DIR) + "/tests/desktop/host/tonvik-host-probe"; }

nlohmann::json run_probe(const std::string& args) {
  FILE* p = popen((display().env() + probe() + " " + args + " 2>/dev/null").c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && std::fread(buf, 1, 1, p) == 1) out += buf[0];
  if (p) pclose(p);
  return nlohmann::json::parse(out, nullptr, false);
}

void BM_LaunchToFirstAcknowledgedFrame(benchmark::State& state) {
  if (!display().ok()) return state.SkipWithError("no Xvfb");
  for (auto _ : state) {
    const auto line = run_probe("--app-page 4000");
    if (line.is_discarded() || line["first_ack_us"].get<long long>() <= 0) return state.SkipWithError("no frame");
    state.SetIterationTime(static_cast<double>(line["first_ack_us"].get<long long>()) / 1e6);
  }
}
BENCHMARK(BM_LaunchToFirstAcknowledgedFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Reference: a process of the same executable size that answers at once.
void BM_LaunchVersionOnly(benchmark::State& state) {
  const std::string cmd = std::string(TONVIK_BINARY_DIR) + "/desktop/host/tonvik-test-generator --version >/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("--version failed");
  }
}
BENCHMARK(BM_LaunchVersionOnly)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_BridgeRoundTrip(benchmark::State& state) {
  if (!display().ok()) return state.SkipWithError("no Xvfb");
  for (auto _ : state) {
    const auto line = run_probe("");
    if (line.is_discarded() || !line["report"].contains("roundTripMs")) return state.SkipWithError("no report");
    state.SetIterationTime(line["report"]["roundTripMs"].get<double>() / 1e3);  // mean of 200 calls
  }
}
BENCHMARK(BM_BridgeRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

// Reference: the same command dispatched in-process, without page or threads.
void BM_DirectDispatch(benchmark::State& state) {
  tonvik::shell::Bench bench;
  tonvik::shell::UnavailableUpdates updates;
  tonvik::shell::Managed managed{bench, updates};
  const tonvik::shell::Caller caller;
  const auto args = tonvik::json::Value::object();
  for (auto _ : state) {
    auto answer = tonvik::shell::dispatch(managed, caller, "update_status", args);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_DirectDispatch)->Unit(benchmark::kMicrosecond);

}  // namespace
