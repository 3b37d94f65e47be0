#pragma once
// The window host: one GTK window "main" with a web view showing the bundled
// page, the bridge between the page and the command layer, the menu, and the
// shutdown on close and on SIGINT/SIGTERM.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/json/value.h"
#include "desktop/host/assets.h"
#include "desktop/shell_guard.h"
#include "desktop/update_owner.h"

namespace tonvik::host {

/// Runs one command; called on a worker thread, never on the main thread.
using CommandHandler =
    std::function<Result<std::string>(const shell::Caller& caller, std::string_view command, const json::Value& args)>;

struct AppOptions {
  std::span<const Asset> assets;
  CommandHandler handle;
  /// Runs on the window's close request and again on its destruction.
  std::function<void()> shutdown;
  /// The set-up hook, given the handle that emits application events.
  std::function<void(updates::EventEmitter)> setup;
  /// Injected after the bridge at document start; empty for the application
  /// (the bridge probe of the tests watches the page with it).
  std::string extra_user_script;
};

/// Runs the window until it closes; answers the event loop's status. A
/// missing display or a failed start ends the process with status 101.
/// Command bodies still running then are not awaited: `options` and what its
/// handler reaches must stay until the process ends.
[[nodiscard]] int run_app(const AppOptions& options);

}  // namespace tonvik::host
