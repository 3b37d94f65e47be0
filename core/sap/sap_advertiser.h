#pragma once
// Announces one leg of the editor's configured description on its physical
// interface, refreshes it, listens for other sessions and collisions, and
// withdraws it when stopped.

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/result.h"
#include "core/sap/sap_status.h"
#include "core/sap/seams.h"
#include "core/sdp/description.h"

namespace tonvik {

class SapAdvertiser {
 public:
  /// Checks the leg, opens its SAP sockets, takes a message identity, builds
  /// both datagrams and starts the thread "test-sap-owner". The first
  /// announcement is due 200 to 400 s later. Nothing runs after a failure.
  [[nodiscard]] static Result<std::unique_ptr<SapAdvertiser>> start(const SdpSession& session, std::uint64_t leg,
                                                                    sap::Notifier notifier);
  /// The same with injected clocks, randomness, sockets and identities.
  [[nodiscard]] static Result<std::unique_ptr<SapAdvertiser>> start_with(const SdpSession& session,
                                                                         std::uint64_t leg, sap::Notifier notifier,
                                                                         sap::Seams seams);

  SapAdvertiser(const SapAdvertiser&) = delete;
  SapAdvertiser& operator=(const SapAdvertiser&) = delete;
  /// Stops the advertiser.
  ~SapAdvertiser();

  /// Asks the thread to end and joins it: the deletion, if one is due, has
  /// been sent when this returns. Repeatable.
  void stop();

  /// A copy of the current status.
  [[nodiscard]] SapStatus status() const;

  struct Shared;

 private:
  explicit SapAdvertiser(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<Shared> shared_;
  std::mutex join_mutex_;
  std::thread thread_;
};

}  // namespace tonvik
