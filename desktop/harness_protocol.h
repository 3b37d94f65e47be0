#pragma once
// The harness's request lines: {"cmd": NAME, "args": OBJECT, "label": TEXT,
// "url": TEXT|null}, answered {"ok": VALUE} or {"err": MESSAGE}.

#include <string>
#include <string_view>

#include "desktop/channel.h"
#include "desktop/commands.h"

namespace tonvik::shell {

/// {"err": message}.
[[nodiscard]] std::string error_line(std::string_view message);

/// Answers one request line; channel arguments are delivered through `channels`.
[[nodiscard]] std::string handle_request_line(Managed& managed, const ChannelSender& channels,
                                              const std::string& line);

}  // namespace tonvik::shell
