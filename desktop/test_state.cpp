#include "desktop/test_state.h"

#include <limits>

#include "core/base/fatal.h"

namespace tonvik::shell {

Result<SdpSession> BenchState::configure_description(const Profile& profile) {
  if (!editor_session) {
    auto created = SdpSession::create(profile);
    if (!created) return Error{created.error()};
    editor_session = std::move(*created);
    return *editor_session;
  }
  SdpSession copy = *editor_session;
  auto changed = copy.configure(profile);
  if (!changed) return Error{changed.error()};
  if (*changed) {
    // A changed description withdraws what announced the old one; a set
    // announcing the applied workload does not depend on the editor.
    if (sap_owner) sap_owner->stop();
    if (sap_set_owner && sap_set_owner->status().scope != std::optional<std::string>("workload")) {
      sap_set_owner->stop();
    }
    editor_session = std::move(copy);
  }
  return *editor_session;
}

Bench::~Bench() { shutdown(); }

Result<std::string> Bench::common(const std::function<Result<std::string>(BenchState&)>& op) {
  std::unique_lock lock(mutex_);
  if (poisoned_) return Error{"Test owner unavailable"};
  if (state_.window_closed) return Error{"Test window closed"};
  Result<std::string> answer = Error{""};
  try {
    answer = op(state_);
  } catch (...) {
    poisoned_ = true;
    throw;
  }
  if (state_.generation == std::numeric_limits<std::uint64_t>::max()) return Error{"Test generation exhausted"};
  ++state_.generation;
  return answer;
}

Result<std::string> Bench::read(const std::function<Result<std::string>(BenchState&)>& op) {
  std::unique_lock lock(mutex_);
  if (poisoned_) fatal("Test owner lock poisoned");
  return op(state_);
}

void Bench::shutdown() {
  std::unique_lock lock(mutex_);
  if (poisoned_) fatal("Test owner lock poisoned");
  state_.window_closed = true;
  if (state_.editor_run) state_.editor_run->stop();
  // Each sends its deletions before its thread ends.
  if (state_.sap_owner) state_.sap_owner->stop();
  if (state_.sap_set_owner) state_.sap_set_owner->stop();
}

std::uint64_t Bench::generation() {
  std::lock_guard lock(mutex_);
  return state_.generation;
}

}  // namespace tonvik::shell
