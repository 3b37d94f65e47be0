#pragma once
// What `update_status` and `check_for_updates` answer through. The window
// host provides the real check; until it does, the check is unavailable.

#include <string>

#include "core/base/product.h"
#include "core/base/result.h"

namespace tonvik::shell {

class UpdateCheck {
 public:
  virtual ~UpdateCheck() = default;
  /// `update_status`: the stored status when it announces an update, else
  /// null; compact JSON text, or a message.
  [[nodiscard]] virtual Result<std::string> update_status() = 0;
  /// `check_for_updates`: one check (it may block for seconds); the status as
  /// compact JSON text, or a message.
  [[nodiscard]] virtual Result<std::string> check_for_updates() = 0;
};

/// No check available: nothing stored, every check "unavailable".
class UnavailableUpdates final : public UpdateCheck {
 public:
  [[nodiscard]] Result<std::string> update_status() override { return std::string("null"); }
  [[nodiscard]] Result<std::string> check_for_updates() override {
    return std::string("{\"state\":\"unavailable\",\"current_version\":\"") + std::string(product::kVersion) +
           "\",\"latest_version\":null,\"download_url\":null}";
  }
};

}  // namespace tonvik::shell
