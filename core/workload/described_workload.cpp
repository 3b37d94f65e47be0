/*
 * Keeps a validated workload together with an SdpSession for each item that has a profile, keyed
 * by item id. configure builds a separate map and assigns it only once every item has succeeded,
 * so a failure leaves both the workload and its sessions as they were.
 */
#include "core/workload/described_workload.h"

#include "core/workload/workload_json.h"

namespace tonvik {

Result<DescribedWorkload> DescribedWorkload::create(Workload workload) {
  // Validation runs before any session is created.
  if (Status s = workload.validate(); !s) return Error{s.error()};
  std::map<std::string, SdpSession, std::less<>> sessions;
  for (const WorkItem& item : workload.items) {
    const Profile* profile = item.test.profile();
    // Items without a profile get no session, so session() later rejects their ids.
    if (!profile) continue;
    auto session = SdpSession::create(*profile);
    if (!session) return Error{session.error()};
    sessions.emplace(item.id, std::move(*session));
  }
  return DescribedWorkload(std::move(workload), std::move(sessions));
}

Result<bool> DescribedWorkload::configure(Workload workload) {
  if (Status s = workload.validate(); !s) return Error{s.error()};
  // Identical compact JSON returns false before any session is touched, so no version moves.
  if (json::to_text(workload) == json::to_text(workload_)) return false;
  std::map<std::string, SdpSession, std::less<>> sessions;
  for (const WorkItem& item : workload.items) {
    const Profile* profile = item.test.profile();
    if (!profile) continue;
    if (auto old = sessions_.find(item.id); old != sessions_.end()) {
      // The stored session is copied before configure, so a failing item leaves the original
      // session untouched.
      SdpSession copy = old->second;
      auto changed = copy.configure(*profile);
      if (!changed) return Error{changed.error()};
      sessions.emplace(item.id, std::move(copy));
    } else {
      auto session = SdpSession::create(*profile);
      if (!session) return Error{session.error()};
      sessions.emplace(item.id, std::move(*session));
    }
  }
  // Both members are replaced only after the loop has finished without error.
  workload_ = std::move(workload);
  sessions_ = std::move(sessions);
  return true;
}

Result<SdpSession> DescribedWorkload::session(std::string_view id) const {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return Error{"Select a configured media workload item"};
  // Returns a copy of the session; changes made to it do not reach the map.
  return it->second;
}

}  // namespace tonvik
