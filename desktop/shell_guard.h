#pragma once
// Which window and page may call the guarded commands.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "desktop/channel.h"

namespace tonvik::shell {

/// The calling window: its label, the address of the page it shows (absent
/// when the address cannot be read), and its page's channels.
struct Caller {
  std::string label = "main";
  std::optional<std::string> url = std::string("tonvik://localhost/index.html");
  /// How channel arguments reach this window's page; none refuses them.
  ChannelSender channels;
};

/// True only for the window "main" showing the embedded page at its root or "/index.html".
[[nodiscard]] bool is_bundled_shell(std::string_view label, std::string_view url);

/// The guard of the SDP, SAP and update commands.
[[nodiscard]] Status require_test_shell(const Caller& caller);

/// The guard of the state-feed commands: the window "main", whatever its page.
[[nodiscard]] Status require_main_window(const Caller& caller);

}  // namespace tonvik::shell
