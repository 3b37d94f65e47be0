#pragma once
// The JSON form of workloads. Written directly, members come in declaration
// order and a test's "kind" first; as value trees (json::to_value), in ascending
// key order. Read with json::from_text / from_value (core/json/read.h): every key
// is required, unknown and repeated keys are refused, "kind" may stand anywhere
// among a test's keys, and the array forms [name, mode, items], [id, start_ms,
// test] and [kind, fields...] are accepted. The item count is not limited here.

#include "core/json/deserializer.h"
#include "core/json/writer.h"
#include "core/workload/workload.h"

namespace tonvik {

void read_json(json::Deserializer& d, Test& out);
void read_json(json::Deserializer& d, WorkItem& out);
void read_json(json::Deserializer& d, Workload& out);

void write_json(json::Writer& w, const Test& v);
void write_json(json::Writer& w, const WorkItem& v);
void write_json(json::Writer& w, const Workload& v);

}  // namespace tonvik
