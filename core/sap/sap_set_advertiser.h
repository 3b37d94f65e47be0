#pragma once
// Announces a set plan on one thread with one transport and one listener per
// interface. The set shares one fate: any failure stops every session and
// withdraws all that were announced.

#include <memory>
#include <mutex>
#include <thread>

#include "core/base/result.h"
#include "core/sap/sap_set_plan.h"
#include "core/sap/sap_status.h"
#include "core/sap/seams.h"

namespace tonvik {

class SapSetAdvertiser {
 public:
  /// Opens every interface's transport, takes one message identity per member
  /// and starts the thread "test-sap-set". Nothing runs after a failure.
  [[nodiscard]] static Result<std::unique_ptr<SapSetAdvertiser>> start(SapSetPlan plan, sap::Notifier notifier);
  /// The same with injected clocks, randomness, sockets and identities.
  [[nodiscard]] static Result<std::unique_ptr<SapSetAdvertiser>> start_with(SapSetPlan plan, sap::Notifier notifier,
                                                                            sap::Seams seams);

  SapSetAdvertiser(const SapSetAdvertiser&) = delete;
  SapSetAdvertiser& operator=(const SapSetAdvertiser&) = delete;
  ~SapSetAdvertiser();

  /// Asks the thread to end and joins it: every due deletion has been sent
  /// when this returns. Repeatable.
  void stop();

  [[nodiscard]] SapSetStatus status() const;

  struct Shared;

 private:
  explicit SapSetAdvertiser(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
  std::mutex join_mutex_;
  std::thread thread_;
};

}  // namespace tonvik
