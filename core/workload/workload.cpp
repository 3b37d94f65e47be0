/*
 * Implements a test's duration and conflict queries, the reference workload, and workload
 * validation. validate() checks the workload's own bounds, then each item in order (ID and start,
 * then replay fields or profile validity), sums a worst-case UDP submission rate and the items'
 * durations against two budgets, and last checks item pairs for conflicts in concurrent and
 * scheduled modes; it returns the first failure it meets.
 */
#include "core/workload/workload.h"

#include <algorithm>
#include <array>
#include <span>

namespace tonvik {
namespace {

constexpr std::array<std::string_view, 4> kModes = {"manual", "concurrent", "sequence", "scheduled"};
constexpr std::array<std::string_view, 3> kScenarios = {"baseline", "sync-gap", "follow-up-gap"};

constexpr double kRateBudget = 32000.0;
constexpr std::uint64_t kDurationBudgetMs = 120'000;

bool one_of(std::string_view text, std::span<const std::string_view> texts) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Counts only legs 0 and 1; each enabled flag adds 1, so the result is 0 to 2.
std::uint64_t enabled_legs(const Profile& p) {
  return static_cast<std::uint64_t>(p.legs[0].enabled) + static_cast<std::uint64_t>(p.legs[1].enabled);
}

/// Half-open windows [start, start + duration) overlap when each starts before the other ends.
bool windows_overlap(const WorkItem& a, const WorkItem& b) {
  // Ends are computed in 64 bits. Windows that only touch do not overlap: a at 0 lasting 1000 and
  // b starting at 1000 give b0 < a1 as 1000 < 1000, which is false.
  const std::uint64_t a0 = a.start_ms, a1 = a0 + a.test.duration_ms();
  const std::uint64_t b0 = b.start_ms, b1 = b0 + b.test.duration_ms();
  return a0 < b1 && b0 < a1;
}

}  // namespace

std::uint32_t Test::duration_ms() const {
  if (const Profile* p = profile()) return p->duration_ms;
  return replay()->duration_ms;
}

bool Test::conflicts_with(const Test& other) const {
  const Profile* a = profile();
  const Profile* b = other.profile();
  // A null profile means a PTP replay, so any pair that includes a replay returns false.
  return a && b && a->conflicts_with(*b);
}

Workload Workload::default_workload() {
  Workload w;
  w.name = "Reference workload";
  w.mode = "manual";
  w.items.push_back(WorkItem{"stream-1", 0, Test::media(Profile::default_profile())});
  Test::PtpReplay replay;
  replay.interface = InterfaceSelection{"loopback", Ipv4{127, 0, 0, 1}};
  replay.domain = 127;
  replay.scenario = "sync-gap";
  replay.duration_ms = 1000;
  replay.test_mode = std::string(kPtpReplayTestMode);
  w.items.push_back(WorkItem{"ptp-replay", 1000, Test::ptp_replay(std::move(replay))});
  return w;
}

Status Workload::validate() const {
  if (name.size() > kMaxWorkloadNameBytes || items.empty() || items.size() > kMaxWorkloadItems ||
      !one_of(mode, kModes)) {
    return Error{"Workload requires 1..8 items and manual/concurrent/sequence/scheduled mode"};
  }
  double rate = 0.0;
  std::uint64_t duration_sum = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const WorkItem& item = items[i];
    // Only earlier items are searched, so the second of two equal IDs is the one reported.
    const bool duplicate = std::any_of(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i),
                                       [&](const WorkItem& earlier) { return earlier.id == item.id; });
    if (item.id.empty() || item.id.size() > kMaxWorkItemIdBytes || duplicate || item.start_ms > kMaxWorkItemStartMs) {
      return Error{"Unique bounded item IDs and starts <=60s required"};
    }
    if (const Test::PtpReplay* r = item.test.replay()) {
      if (r->interface.id.empty() || r->duration_ms == 0 || r->duration_ms > kMaxPtpReplayDurationMs ||
          r->test_mode != kPtpReplayTestMode || !one_of(r->scenario, kScenarios)) {
        return Error{
            "PTP requires explicit interface/domain, known scenario, <=60s duration and isolated-offline-replay "
            "test_mode"};
      }
    } else {
      const Profile& p = *item.test.profile();
      if (Status s = p.validate(); !s) return s;
      // The profile is validated before this line. Each item adds 48000 / frames × enabled legs ×
      // 2; for example, 48 frames with both legs give 1000 × 2 × 2 = 4000/s, so eight such items
      // sum to exactly 32000 and still pass the strict > test.
      rate += 48000.0 / static_cast<double>(p.frames) * static_cast<double>(enabled_legs(p)) * 2.0;
    }
    // Replay durations count toward the 120 s sum as well as media ones.
    duration_sum += item.test.duration_ms();
  }
  if (rate > kRateBudget || duration_sum > kDurationBudgetMs) {
    return Error{"Workload budget exceeds 32000 worst-case UDP submissions/s or120s summed durations"};
  }
  const bool concurrent = mode == "concurrent";
  // Concurrent mode checks every pair and scheduled mode only pairs whose windows overlap; manual
  // and sequence workloads skip this check.
  if (concurrent || mode == "scheduled") {
    for (std::size_t i = 0; i < items.size(); ++i) {
      for (std::size_t j = i + 1; j < items.size(); ++j) {
        if (!concurrent && !windows_overlap(items[i], items[j])) continue;
        if (items[i].test.conflicts_with(items[j].test)) {
          return Error{"Concurrent media identity or destination conflict"};
        }
      }
    }
  }
  return {};
}

}  // namespace tonvik
