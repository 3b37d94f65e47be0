#pragma once
// A checked set of legs to announce together: up to 16 sessions on up to four
// physical interfaces, grouped by interface.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/ipv4.h"
#include "core/base/result.h"
#include "core/sap/datagram.h"
#include "core/sap/sap_status.h"
#include "core/sdp/description.h"
#include "core/workload/described_workload.h"

namespace tonvik {

inline constexpr std::size_t kSapSetCapacity = 16;
inline constexpr std::size_t kSapSetInterfaceCapacity = 4;

/// "editor" or "workload".
using SapSetScope = std::string;

struct SapSetMember {
  SapMemberStatus status;
  /// Built with the placeholder hash 1 until the set starts.
  sap::Datagram announcement;
  sap::Datagram deletion;
};

struct SapSetGroup {
  std::string interface_id;
  Ipv4 source{};
  std::vector<SapSetMember> members;
};

/// One leg to plan: its session, the leg and (for workload items) the item id.
struct SapPlanSource {
  std::optional<std::string> item_id;
  const SdpSession* session = nullptr;
  std::uint64_t leg = 0;
};

struct SapSetPlan {
  std::vector<SapSetGroup> groups;  // ascending byte order of interface id
  SapSetScope scope;

  /// The enabled legs of the editor's session, A then B.
  [[nodiscard]] static Result<SapSetPlan> editor(const SdpSession& session);
  /// The enabled legs of every media item of an applied workload, items in
  /// ascending byte order of their ids, A then B.
  [[nodiscard]] static Result<SapSetPlan> workload(const DescribedWorkload& described);
  /// The legs in the given order, under `scope`. Messages: "SAP requires
  /// 1..16 enabled media sessions", the eligibility and datagram messages,
  /// "All advertised legs on one physical NIC must select the same source IPv4
  /// address", "SAP supports at most four selected physical NICs".
  [[nodiscard]] static Result<SapSetPlan> from_sources(SapSetScope scope, const std::vector<SapPlanSource>& sources);

  /// Whether a running set's status announces exactly this plan.
  [[nodiscard]] bool matches(const SapSetStatus& status) const;

  [[nodiscard]] std::size_t member_count() const;
};

/// The enabled legs of one session, A then B, as plan sources.
void append_enabled_legs(std::vector<SapPlanSource>& out, const SdpSession& session,
                         const std::optional<std::string>& item_id);

}  // namespace tonvik
