#pragma once
// The outcome of an update check, as the page receives it.

#include <optional>
#include <string>

#include "core/json/writer.h"

namespace tonvik::updates {

struct Status {
  /// "unavailable", "pending", "update_available" or "current".
  std::string state;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> download_url;

  /// Every failure of a check: no message tells which rule failed.
  [[nodiscard]] static Status unavailable();
  /// The answer while another check runs; never stored.
  [[nodiscard]] static Status pending();

  bool operator==(const Status&) const = default;
};

void write_json(json::Writer& w, const Status& s);

}  // namespace tonvik::updates
