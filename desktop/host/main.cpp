// tonvik-test-generator: the desktop application.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/base/crypto_library.h"
#include "desktop/command_boundary.h"
#include "desktop/commands.h"
#include "desktop/host/app.h"
#include "desktop/launch.h"
#include "desktop/test_state.h"
#include "desktop/update_owner.h"
#include "desktop/updates/check.h"

namespace {

int print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tonvik;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const shell::Launch launch = shell::read_command_line(args);
  if (launch.action == shell::Launch::Action::Version) return print(shell::version_text());
  if (launch.action == shell::Launch::Action::Help) return print(shell::help_text());

  init_crypto_library();  // before any thread exists

  // The managed states, in this order, for the life of the process.
  shell::Bench bench;
  auto updates = std::make_shared<updates::Owner>();
  shell::Managed managed{bench, *updates};

  host::AppOptions options;
  options.assets = host::application_assets();
  options.handle = [&managed](const shell::Caller& caller, std::string_view command, const json::Value& a) {
    return shell::at_command_boundary([&] { return shell::dispatch(managed, caller, command, a); });
  };
  options.shutdown = [&bench] { bench.shutdown(); };
  options.setup = [updates, plain = launch.plain](updates::EventEmitter emit) {
    if (plain) updates::spawn_startup_check(updates, std::move(emit));
  };
  const int status = host::run_app(options);
  // Every test is stopped. A command may still be running (an update check
  // waiting for a slow server): its curl goes now, and the process ends with
  // the states above in place instead of destroying them under that command.
  updates::kill_running_clients();
  std::fflush(stdout);
  std::_Exit(status);
}
