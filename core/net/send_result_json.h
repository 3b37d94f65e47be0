#pragma once
// Send results in JSON: written directly in declaration order, or as value
// trees (keys in ascending byte order). Absent values are null.

#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/net/leg_counters.h"
#include "core/net/send_error_record.h"

namespace tonvik {

void write_json(json::Writer& w, const SendErrorRecord& record);
void write_json(json::Writer& w, const LegCounters& counters);

[[nodiscard]] json::Value send_error_record_json(const SendErrorRecord& record);
[[nodiscard]] json::Value leg_counters_json(const LegCounters& counters);

}  // namespace tonvik
