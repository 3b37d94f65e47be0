/*
 * Makes the two fixed outcomes, both carrying this build's version and no latest version or
 * address, and writes any status as a four-key object with absent values as null.
 */
#include "desktop/updates/status.h"

#include "core/base/product.h"

namespace tonvik::updates {

Status Status::unavailable() { return {"unavailable", std::string(product::kVersion), std::nullopt, std::nullopt}; }

Status Status::pending() { return {"pending", std::string(product::kVersion), std::nullopt, std::nullopt}; }

void write_json(json::Writer& w, const Status& s) {
  w.begin_object();
  w.key("state");
  w.string(s.state);
  w.key("current_version");
  w.string(s.current_version);
  w.key("latest_version");
  w.string_or_null(s.latest_version);
  w.key("download_url");
  w.string_or_null(s.download_url);
  w.end_object();
}

}  // namespace tonvik::updates
