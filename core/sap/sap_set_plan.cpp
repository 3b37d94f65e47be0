/*
 * Builds a checked SAP set plan from enabled session legs. `editor` and `workload` collect the
 * legs as sources through `append_enabled_legs`. `from_sources` validates each leg and groups the
 * legs by interface id, allowing one source address per interface. It also builds each member's
 * announcement and deletion datagrams up front. `matches` then compares a running set's status
 * against the plan, member by member, in the plan's group order.
 */
#include "core/sap/sap_set_plan.h"

#include <algorithm>

#include "core/sap/eligibility.h"

namespace tonvik {

void append_enabled_legs(std::vector<SapPlanSource>& out, const SdpSession& session,
                         const std::optional<std::string>& item_id) {
  // Legs are visited as index 0 then index 1, so leg A always comes before leg B. Each source
  // keeps the address of `session`, so the session must outlive the sources' use by
  // `from_sources`.
  for (std::uint64_t leg = 0; leg < 2; ++leg) {
    if (session.profile().legs[leg].enabled) out.push_back({item_id, &session, leg});
  }
}

Result<SapSetPlan> SapSetPlan::editor(const SdpSession& session) {
  std::vector<SapPlanSource> sources;
  // Editor legs carry no item id; workload legs carry their item's id.
  append_enabled_legs(sources, session, std::nullopt);
  return from_sources("editor", sources);
}

Result<SapSetPlan> SapSetPlan::workload(const DescribedWorkload& described) {
  std::vector<SapPlanSource> sources;
  // The map is ordered by the ids' bytes, not by the workload's list order.
  for (const auto& [id, session] : described.sessions()) append_enabled_legs(sources, session, id);
  return from_sources("workload", sources);
}

Result<SapSetPlan> SapSetPlan::from_sources(SapSetScope scope, const std::vector<SapPlanSource>& sources) {
  // The count is checked before any leg is validated. Zero enabled legs fails here, and so do 17
  // legs even if each one would be valid.
  if (sources.empty() || sources.size() > kSapSetCapacity) return Error{"SAP requires 1..16 enabled media sessions"};
  SapSetPlan plan;
  plan.scope = std::move(scope);
  for (const SapPlanSource& source : sources) {
    auto description = sap::validate_media(*source.session, source.leg);
    if (!description) return Error{description.error()};
    const InterfaceSelection& selection = source.session->profile().legs[source.leg].interface;
    // This is a linear search, which is cheap because there are never more than four groups.
    auto group = std::find_if(plan.groups.begin(), plan.groups.end(),
                              [&](const SapSetGroup& g) { return g.interface_id == selection.id; });
    // For example, if leg A and leg B both select interface id "x" but with different local
    // addresses, the second leg fails here, whichever order they arrive in.
    if (group != plan.groups.end() && group->source != selection.local_ip) {
      return Error{"All advertised legs on one physical NIC must select the same source IPv4 address"};
    }
    if (group == plan.groups.end()) {
      // The cap is checked only when a new interface id appears. A fifth distinct id fails, while
      // further legs on existing ids are still accepted.
      if (plan.groups.size() >= kSapSetInterfaceCapacity) return Error{"SAP supports at most four selected physical NICs"};
      plan.groups.push_back({selection.id, selection.local_ip, {}});
      group = plan.groups.end() - 1;
    }
    // Both datagrams are built now with the placeholder 1, so a datagram failure on any leg
    // rejects the whole plan.
    auto announcement = sap::build_datagram(description->sdp, selection.local_ip, 1, false);
    if (!announcement) return Error{announcement.error()};
    auto deletion = sap::build_datagram(description->sdp, selection.local_ip, 1, true);
    if (!deletion) return Error{deletion.error()};
    SapMemberStatus status;
    status.item_id = source.item_id;
    status.leg = source.leg;
    status.interface_id = selection.id;
    status.source_ipv4 = selection.local_ip;
    status.session_id = description->session_id;
    status.session_version = description->session_version;
    status.session_name = description->session_name;
    group->members.push_back({std::move(status), std::move(*announcement), std::move(*deletion)});
  }
  // Groups end up in ascending interface-id order regardless of the order in which they were first
  // seen. Members keep their source order inside each group, and `matches` depends on this same
  // flattened order.
  std::stable_sort(plan.groups.begin(), plan.groups.end(),
                   [](const SapSetGroup& a, const SapSetGroup& b) { return a.interface_id < b.interface_id; });
  return plan;
}

std::size_t SapSetPlan::member_count() const {
  std::size_t n = 0;
  for (const SapSetGroup& g : groups) n += g.members.size();
  return n;
}

bool SapSetPlan::matches(const SapSetStatus& status) const {
  // A disabled status, a different scope or a different session count rejects the plan before any
  // member is compared.
  if (!status.enabled || status.scope != scope || status.sessions.size() != member_count()) return false;
  std::size_t i = 0;
  for (const SapSetGroup& g : groups) {
    for (const SapSetMember& m : g.members) {
      // `i` walks `status.sessions` in the plan's flattened group order. Session name, interface
      // and address are not compared, only item id, leg, session id and version.
      const SapMemberStatus& s = status.sessions[i++];
      if (s.item_id != m.status.item_id || s.leg != m.status.leg || s.session_id != m.status.session_id ||
          s.session_version != m.status.session_version) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace tonvik
