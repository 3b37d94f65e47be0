#pragma once
// A workload with one SDP session per media item: the source of every
// configured workload description, and of each media item's run.

#include <map>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/sdp/description.h"
#include "core/workload/workload.h"

namespace tonvik {

class DescribedWorkload {
 public:
  /// Validates the workload, then gives each media item, in item order, a new
  /// session for a copy of its profile.
  [[nodiscard]] static Result<DescribedWorkload> create(Workload workload);

  /// Replaces the workload when its compact JSON differs: items that keep their
  /// id keep their session identity (its version rises only when the profile
  /// changed), new items get new sessions, sessions of items that are gone are
  /// dropped. Answers true (changed), false (the same workload; nothing
  /// changes) or a message (nothing changes).
  [[nodiscard]] Result<bool> configure(Workload workload);

  /// The session of a media item, or "Select a configured media workload item"
  /// (also for a PTP replay item's id).
  [[nodiscard]] Result<SdpSession> session(std::string_view id) const;

  [[nodiscard]] const Workload& workload() const { return workload_; }
  /// Ordered by the ids' bytes; one entry per media item.
  [[nodiscard]] const std::map<std::string, SdpSession, std::less<>>& sessions() const { return sessions_; }

 private:
  DescribedWorkload(Workload workload, std::map<std::string, SdpSession, std::less<>> sessions)
      : workload_(std::move(workload)), sessions_(std::move(sessions)) {}

  Workload workload_;
  std::map<std::string, SdpSession, std::less<>> sessions_;
};

}  // namespace tonvik
