#include "desktop/test_state.h"

#include <limits>

#include "core/base/fatal.h"
#include "desktop/sap_commands.h"

namespace tonvik::shell {
namespace {

constexpr const char* kPoisoned = "Test owner lock poisoned";

}  // namespace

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

json::Value BenchState::discovery_status() { return sap_discovery_status(*this); }

json::Value BenchState::discovery_set_status() { return sap_discovery_set_status(*this); }

void BenchState::stop_all() {
  // Pooled run, workload, editor run, per-leg SAP owner, SAP set: each stop
  // joins the threads it ends and is harmless when repeated.
  stop_pool(pooled_run);
  if (workload) workload->stop_all();
  if (editor_run) editor_run->stop();
  // Each SAP owner sends its deletions before its thread ends.
  if (sap_owner) sap_owner->stop();
  if (sap_set_owner) sap_set_owner->stop();
}

Bench::Bench() : shared_(std::make_shared<BenchShared>()), publisher_(push::start_publisher(shared_)) {}

Bench::~Bench() {
  shutdown();
  publisher_.reset();  // closes the hub and joins the publisher
}

Result<std::string> Bench::common(const Operation& op) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->poisoned) return Error{"Test owner unavailable"};
  BenchState& s = shared_->state;
  if (s.window_closed) return Error{"Test window closed"};
  std::optional<Result<std::string>> answer;
  try {
    answer.emplace(op(s));
  } catch (...) {
    shared_->poisoned = true;
    throw;
  }
  if (s.generation == std::numeric_limits<std::uint64_t>::max()) return Error{"Test generation exhausted"};
  ++s.generation;
  feed().notify();
  return std::move(*answer);
}

Result<std::string> Bench::read(const Operation& op) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->poisoned) fatal(kPoisoned);
  try {
    return op(shared_->state);
  } catch (...) {
    shared_->poisoned = true;
    throw;
  }
}

void Bench::shutdown() {
  feed().close();
  std::unique_lock lock(shared_->mutex);
  if (shared_->poisoned) fatal(kPoisoned);
  shared_->state.window_closed = true;
  try {
    shared_->state.stop_all();
  } catch (...) {
    shared_->poisoned = true;
    throw;
  }
}

std::uint64_t Bench::generation() {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.generation;
}

void Bench::set_generation_for_test(std::uint64_t generation) {
  std::lock_guard lock(shared_->mutex);
  shared_->state.generation = generation;
}

}  // namespace tonvik::shell
