#pragma once
// The JSON form of the profile records. Written directly, members come in
// declaration order; as value trees (json::to_value), in ascending key order.
// Read with json::from_text / from_value / from_members (core/json/read.h).

#include "core/json/deserializer.h"
#include "core/json/writer.h"
#include "core/profile/profile.h"

namespace tonvik {

void read_json(json::Deserializer& d, InterfaceSelection& out);
void read_json(json::Deserializer& d, Leg& out);
void read_json(json::Deserializer& d, ScheduledFault& out);
void read_json(json::Deserializer& d, FaultKind& out);
void read_json(json::Deserializer& d, Profile& out);

void write_json(json::Writer& w, const InterfaceSelection& v);
void write_json(json::Writer& w, const Leg& v);
void write_json(json::Writer& w, const ScheduledFault& v);
void write_json(json::Writer& w, FaultKind v);
void write_json(json::Writer& w, const Profile& v);

}  // namespace tonvik
