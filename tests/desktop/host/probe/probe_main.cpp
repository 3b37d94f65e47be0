// The window host with a probe page in place of the application's page: the
// page drives the bridge and reports through the extra command "probe_report",
// which prints one JSON line and closes the window like SIGTERM does.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "core/json/writer.h"
#include "desktop/commands.h"
#include "desktop/host/app.h"
#include "desktop/test_state.h"
#include "desktop/update_owner.h"

namespace tonvik::host {
std::span<const Asset> probe_assets();
}

int main() {
  using namespace tonvik;
  const auto started = std::chrono::steady_clock::now();
  std::atomic<long long> first_ack_us{-1};

  shell::Bench bench;
  auto updates = std::make_shared<updates::Owner>([](bool) {
    return updates::Status{"update_available", "0.1.1-beta.20261126.update1", "9.0.0",
                           "https://releases.tonvik.invalid/downloads/probe"};
  });
  shell::Managed managed{bench, *updates};

  host::AppOptions options;
  options.assets = host::probe_assets();
  options.handle = [&](const shell::Caller& caller, std::string_view command,
                       const json::Value& args) -> Result<std::string> {
    if (command == "probe_report") {
      json::Value line = json::Value::object();
      line["report"] = args.contains("report") ? args["report"] : json::Value();
      line["first_ack_us"] = first_ack_us.load();
      line["caller_url"] = caller.url ? json::Value(*caller.url) : json::Value();
      const std::string text = json::dump(line) + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      ::kill(::getpid(), SIGTERM);
      return std::string("null");
    }
    auto answer = shell::dispatch(managed, caller, command, args);
    if (command == "acknowledge_state" && answer && first_ack_us.load() < 0) {
      first_ack_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                         .count();
    }
    return answer;
  };
  options.shutdown = [&bench] { bench.shutdown(); };
  options.setup = [updates](updates::EventEmitter emit) { updates::spawn_startup_check(updates, std::move(emit)); };
  return host::run_app(options);
}
