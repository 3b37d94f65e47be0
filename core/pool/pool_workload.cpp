// The pooled gate and session over a workload's records.

#include "core/pool/pool_options.h"
#include "core/pool/pooled_session.h"
#include "core/workload/workload.h"

namespace tonvik {

// name and mode are string views into the workload, so the result must not outlive it.
pool::WorkloadItems pool::workload_items(const Workload& workload) {
  WorkloadItems out;
  out.name = workload.name;
  out.mode = workload.mode;
  out.views.reserve(workload.items.size());
  for (const WorkItem& item : workload.items) out.views.push_back({item.id, item.start_ms, item.test.profile()});
  return out;
}

// Validation sees the same per-item views that the pooled gate checks.
Status PoolOptions::validate(const Workload& workload) const {
  const pool::WorkloadItems items = pool::workload_items(workload);
  return pool::validate_pool(*this, items.name, items.mode, items.views);
}

}  // namespace tonvik
