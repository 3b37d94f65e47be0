// The window host with a probe page in place of the application's page: the
// page drives the bridge and reports through the extra command "probe_report",
// which prints one JSON line and closes the window like SIGTERM does.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "core/json/writer.h"
#include "desktop/commands.h"
#include "desktop/host/app.h"
#include "desktop/test_state.h"
#include "desktop/update_owner.h"

namespace tonvik::host {
std::span<const Asset> probe_assets();
}

namespace {

// With --app-page: the application's own page, watched from outside. It
// records policy violations and script errors, and reports what it saw once
// the page's start-up has had time to run.
constexpr const char* kWatcher = R"JS((() => {
  const violations = [];
  const errors = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
  }, true);
  window.addEventListener('error', (e) => errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => errors.push('unhandled: ' + String(e.reason)));
  const bridge = window.tonvikBridge;
  setTimeout(() => {
    const text = (id) => { const el = document.getElementById(id); return el ? el.textContent : null; };
    bridge.invoke('probe_report', { report: {
      violations, errors, title: document.title,
      executionStatus: text('execution-status'), message: text('message'),
    } });
  }, PROBE_WAIT_MS);
})();)JS";

}  // namespace

int main(int argc, char** argv) {
  using namespace tonvik;
  const auto started = std::chrono::steady_clock::now();
  std::atomic<long long> first_ack_us{-1};
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool app_page = mode == "--app-page";
  const bool sap = mode == "--sap";
  const std::string wait_ms = app_page && argc > 2 ? argv[2] : "6000";
  json::Value mode_answer = json::Value::object();
  mode_answer["mode"] = "bridge";
  if (sap && argc > 2) {
    // The page enables SAP for this profile; the test ends the probe itself.
    std::ifstream in(argv[2]);
    mode_answer["mode"] = "sap";
    mode_answer["profile"] = json::Value::parse(in, nullptr, false);
  }
  std::mutex seen_mutex;
  json::Value seen = json::Value::array();

  shell::Bench bench;
  auto updates = std::make_shared<updates::Owner>([](bool) {
    return updates::Status{"update_available", "0.1.1-beta.20261126.update1", "9.0.0",
                           "https://releases.tonvik.invalid/downloads/probe"};
  });
  shell::Managed managed{bench, *updates};

  host::AppOptions options;
  options.assets = app_page ? host::application_assets() : host::probe_assets();
  if (app_page) {
    std::string watcher = kWatcher;
    watcher.replace(watcher.find("PROBE_WAIT_MS"), 13, wait_ms);
    options.extra_user_script = watcher;
  }
  options.handle = [&](const shell::Caller& caller, std::string_view command,
                       const json::Value& args) -> Result<std::string> {
    if (command == "probe_mode") return json::dump(mode_answer);
    if (command == "probe_report") {
      json::Value line = json::Value::object();
      line["report"] = args.contains("report") ? args["report"] : json::Value();
      line["first_ack_us"] = first_ack_us.load();
      line["caller_url"] = caller.url ? json::Value(*caller.url) : json::Value();
      {
        std::lock_guard lock(seen_mutex);
        line["commands"] = seen;
      }
      const std::string text = json::dump(line) + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      if (!sap) ::kill(::getpid(), SIGTERM);
      return std::string("null");
    }
    {
      std::lock_guard lock(seen_mutex);
      seen.push_back(std::string(command));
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
