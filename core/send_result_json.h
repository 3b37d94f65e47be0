#pragma once
// Send results as JSON value trees (keys in ascending byte order; absent
// values are null).

#include "core/json/value.h"
#include "core/leg_counters.h"
#include "core/send_error_record.h"

namespace tonvik {

[[nodiscard]] json::Value send_error_record_json(const SendErrorRecord& record);
[[nodiscard]] json::Value leg_counters_json(const LegCounters& counters);

}  // namespace tonvik
