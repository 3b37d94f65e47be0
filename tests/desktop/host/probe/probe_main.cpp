// The window host with a probe page in place of the application's page: the
// page drives the bridge and reports through the extra command "probe_report",
// which prints one JSON line and closes the window like SIGTERM does (with
// --inner-size the page reports its size on every change until SIGTERM).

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

// The start of both watches of the application's own page: it records policy
// violations and script errors from the first script on.
constexpr const char* kWatch = R"JS((() => {
  const violations = [];
  const errors = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
  }, true);
  window.addEventListener('error', (e) => errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => errors.push('unhandled: ' + String(e.reason)));
  const bridge = window.tonvikBridge;
)JS";

// With --app-page: the application's page, watched from outside; it reports
// what it saw once the page's start-up has had time to run.
constexpr const char* kWatcher = R"JS(  setTimeout(() => {
    const text = (id) => { const el = document.getElementById(id); return el ? el.textContent : null; };
    bridge.invoke('probe_report', { report: {
      violations, errors, title: document.title,
      executionStatus: text('execution-status'), message: text('message'),
    } });
  }, PROBE_WAIT_MS);
})();)JS";

// With --app-page-run PORT [DURATION_MS [verify]]: the same watch, and the
// page driven as a user would: wait for the idle line, pick the loopback
// self-check on PORT, a run of DURATION_MS (default 3000; the default fault
// windows need that much), optionally "Verify output", Start, and report once
// the results say "Completed" (or after 60 s) with the figures in view.
// The window stays open for screenshots until SIGTERM.
constexpr const char* kRunner = R"JS(  const text = (id) => { const el = document.getElementById(id); return el ? el.textContent : null; };
  const until = (ok, ms) => new Promise((resolve) => {
    const end = Date.now() + ms;
    const tick = () => (ok() || Date.now() > end ? resolve(ok()) : setTimeout(tick, 100));
    tick();
  });
  const setValue = (key, value) => {
    const el = document.querySelector('[data-key="' + key + '"]');
    if (!el) return false;
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  };
  const run = async () => {
    const steps = [];
    await until(() => (text('execution-status') || '').startsWith('Single test: idle'), 30000);
    const idleLine = text('execution-status');
    const loopback = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Use local loopback self-check');
    if (loopback) { loopback.click(); steps.push('loopback'); }
    await new Promise((r) => setTimeout(r, 300));
    if (setValue('leg-A-port', 'PROBE_PORT')) steps.push('port');
    if (setValue('duration', 'PROBE_DURATION')) steps.push('duration');
    const verify = document.getElementById('verify-output');
    if (PROBE_VERIFY && verify && !verify.checked) { verify.click(); steps.push('verify'); }
    await new Promise((r) => setTimeout(r, 300));
    const readiness = text('single-readiness');
    const start = document.getElementById('start');
    if (start && !start.disabled) { start.click(); steps.push('start'); }
    if (steps.includes('start')) await until(() => text('status') === 'Completed', 60000);
    await new Promise((r) => setTimeout(r, 500));
    const figures = document.getElementById('packets');
    if (figures) figures.scrollIntoView({ block: 'center' });
    return { steps, idleLine, readiness };
  };
  run().then((seen) => bridge.invoke('probe_report', { report: {
    violations, errors, title: document.title, ...seen,
    executionStatus: text('execution-status'), status: text('status'), message: text('message'),
    events: text('events'),
  } }), (e) => bridge.invoke('probe_report', { report: { failed: String(e), violations, errors } }));
})();)JS";

}  // namespace

int main(int argc, char** argv) {
  using namespace tonvik;
  const auto started = std::chrono::steady_clock::now();
  std::atomic<long long> first_ack_us{-1};
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool app_page = mode == "--app-page";
  const bool app_run = mode == "--app-page-run";
  const bool sap = mode == "--sap";
  const bool reload = mode == "--reload";
  const bool unheld = mode == "--unheld-channel";
  const bool inner_size = mode == "--inner-size";
  std::atomic<int> documents{0};
  const std::string wait_ms = app_page && argc > 2 ? argv[2] : "6000";
  const std::string run_port = app_run && argc > 2 ? argv[2] : "20000";
  const std::string run_duration = app_run && argc > 3 ? argv[3] : "3000";
  const bool run_verify = app_run && argc > 4 && std::string(argv[4]) == "verify";
  json::Value mode_answer = json::Value::object();
  mode_answer["mode"] = unheld ? "unheld-channel" : inner_size ? "inner-size" : "bridge";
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
  options.assets = app_page || app_run ? host::application_assets() : host::probe_assets();
  if (app_run) {
    std::string runner = std::string(kWatch) + kRunner;
    runner.replace(runner.find("PROBE_PORT"), 10, run_port);
    runner.replace(runner.find("PROBE_DURATION"), 14, run_duration);
    runner.replace(runner.find("PROBE_VERIFY"), 12, run_verify ? "true" : "false");
    options.extra_user_script = runner;
  }
  if (app_page) {
    std::string watcher = std::string(kWatch) + kWatcher;
    watcher.replace(watcher.find("PROBE_WAIT_MS"), 13, wait_ms);
    options.extra_user_script = watcher;
  }
  options.handle = [&](const shell::Caller& caller, std::string_view command,
                       const json::Value& args) -> Result<std::string> {
    if (command == "probe_mode") {
      if (!reload) return json::dump(mode_answer);
      // The page asks once per document it loads.
      json::Value answer = json::Value::object();
      answer["mode"] = "reload";
      answer["document"] = ++documents;
      return json::dump(answer);
    }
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
      if (!sap && !app_run && !inner_size) ::kill(::getpid(), SIGTERM);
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
