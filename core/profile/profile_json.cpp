/*
 * Reads and writes the profile types as JSON through json::Deserializer and json::Writer. Each
 * reader describes its object as a StructSpec: a table of field names with a parallel array of
 * required flags. read_struct passes each field's index k to the callback, so every switch case
 * must use the same position as the name table. Fields a reader never meets keep whatever out
 * already held. Writers emit every field, optional ones included, in table order.
 */
#include "core/profile/profile_json.h"

#include <limits>

namespace tonvik {
namespace {

using json::Deserializer;
using json::StructSpec;

constexpr std::string_view kSelectionFields[] = {"id", "local_ip"};
// Both selection fields are required.
constexpr bool kSelectionRequired[] = {true, true};

constexpr std::string_view kLegFields[] = {"enabled",        "port",          "interface",
                                           "destination_ip", "destination_mode", "drop_every",
                                           "duplicate_every", "fault_start_ms", "fault_end_ms"};
// interface, destination_ip and destination_mode may be absent; the Leg then keeps its member
// defaults, such as the destination_ip default.
constexpr bool kLegRequired[] = {true, true, false, false, false, true, true, true, true};

constexpr std::string_view kFaultFields[] = {"leg", "start_packet", "end_packet", "kind", "value"};
constexpr bool kFaultRequired[] = {true, true, true, true, true};

constexpr std::string_view kProfileFields[] = {"name",    "format",       "channels", "frames",         "duration_ms",
                                               "level_dbfs", "recipe",    "seed",     "ssrc",           "sequence",
                                               "timestamp", "payload_type", "legs",   "faults",         "allow_external",
                                               "channel_layout"};
// faults, allow_external and channel_layout may be absent; the other thirteen are required.
constexpr bool kProfileRequired[] = {true, true, true, true, true, true, true, true,
                                     true, true, true, true, true, false, false, false};

// Upper bounds passed to read_unsigned; fields read with kU64 accept the full unsigned range.
constexpr std::uint64_t kU8 = std::numeric_limits<std::uint8_t>::max();
constexpr std::uint64_t kU16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();

// Each is read with the target type's maximum as the bound, then narrowed.
std::uint32_t u32(Deserializer& d) { return static_cast<std::uint32_t>(d.read_unsigned(kU32, "u32")); }
std::uint16_t u16(Deserializer& d) { return static_cast<std::uint16_t>(d.read_unsigned(kU16, "u16")); }

}  // namespace

void read_json(Deserializer& d, InterfaceSelection& out) {
  static constexpr StructSpec spec{"InterfaceSelection", kSelectionFields, kSelectionRequired};
  d.read_struct(spec, [&](std::size_t k, Deserializer& v) {
    // With only two fields, k is 0 for id and anything else means local_ip.
    if (k == 0) {
      out.id = v.read_string();
    } else {
      out.local_ip = v.read_ipv4();
    }
  });
}

void read_json(Deserializer& d, Leg& out) {
  static constexpr StructSpec spec{"Leg", kLegFields, kLegRequired};
  d.read_struct(spec, [&](std::size_t k, Deserializer& v) {
    switch (k) {
      case 0: out.enabled = v.read_bool(); break;
      case 1: out.port = u16(v); break;
      case 2: read_json(v, out.interface); break;
      case 3: out.destination_ip = v.read_string(); break;
      case 4: out.destination_mode = v.read_string(); break;
      case 5: out.drop_every = u32(v); break;
      case 6: out.duplicate_every = u32(v); break;
      case 7: out.fault_start_ms = u32(v); break;
      case 8: out.fault_end_ms = u32(v); break;
    }
  });
}

void read_json(Deserializer& d, FaultKind& out) {
  // The variant's index in fault_kind_texts is cast straight to FaultKind, so that text list must
  // follow the enum's value order.
  out = static_cast<FaultKind>(d.read_unit_variant(fault_kind_texts()));
}

void read_json(Deserializer& d, ScheduledFault& out) {
  static constexpr StructSpec spec{"ScheduledFault", kFaultFields, kFaultRequired};
  d.read_struct(spec, [&](std::size_t k, Deserializer& v) {
    switch (k) {
      // leg is read as a full u64; validate skips legs above 1 in its exclusivity check.
      case 0: out.leg = v.read_unsigned(kU64, "u64"); break;
      case 1: out.start_packet = v.read_unsigned(kU64, "u64"); break;
      case 2: out.end_packet = v.read_unsigned(kU64, "u64"); break;
      case 3: read_json(v, out.kind); break;
      case 4:
        // Read within the int32 range, then narrowed.
        out.value = static_cast<std::int32_t>(
            v.read_signed(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32"));
        break;
    }
  });
}

void read_json(Deserializer& d, Profile& out) {
  static constexpr StructSpec spec{"Profile", kProfileFields, kProfileRequired};
  d.read_struct(spec, [&](std::size_t k, Deserializer& v) {
    switch (k) {
      case 0: out.name = v.read_string(); break;
      case 1: out.format = v.read_string(); break;
      // channels and frames take any u64 here; validate bounds them later.
      case 2: out.channels = v.read_unsigned(kU64, "u64"); break;
      case 3: out.frames = v.read_unsigned(kU64, "u64"); break;
      case 4: out.duration_ms = u32(v); break;
      case 5: out.level_dbfs = v.read_f64(); break;
      case 6: out.recipe = v.read_string(); break;
      case 7: out.seed = u32(v); break;
      case 8: out.ssrc = u32(v); break;
      case 9: out.sequence = u16(v); break;
      case 10: out.timestamp = u32(v); break;
      // Reading bounds payload_type only to the u8 range; the 96–127 range is enforced by
      // validate.
      case 11: out.payload_type = static_cast<std::uint8_t>(v.read_unsigned(kU8, "u8")); break;
      case 12:
        // Each leg is read into a fresh Leg, so a field omitted in the JSON gets the member
        // default rather than the earlier contents of out.legs[i].
        v.read_array(2, "an array of length 2", [&](std::size_t i, Deserializer& e) {
          Leg leg;
          read_json(e, leg);
          out.legs[i] = std::move(leg);
        });
        break;
      case 13:
        // Cleared first, so the JSON list replaces the faults instead of adding to them.
        out.faults.clear();
        v.read_seq([&](std::size_t, Deserializer& e) {
          ScheduledFault fault;
          read_json(e, fault);
          out.faults.push_back(fault);
        });
        break;
      case 14: out.allow_external = v.read_bool(); break;
      case 15: out.channel_layout = v.read_optional_string(); break;
    }
  });
}

void write_json(json::Writer& w, const InterfaceSelection& v) {
  w.begin_object();
  w.key("id");
  w.string(v.id);
  w.key("local_ip");
  // local_ip is written as formatted text.
  w.string(format_ipv4(v.local_ip));
  w.end_object();
}

void write_json(json::Writer& w, const Leg& v) {
  w.begin_object();
  w.key("enabled");
  w.boolean(v.enabled);
  w.key("port");
  // port is widened to u64 for writing.
  w.u64(v.port);
  w.key("interface");
  write_json(w, v.interface);
  w.key("destination_ip");
  w.string(v.destination_ip);
  w.key("destination_mode");
  w.string(v.destination_mode);
  w.key("drop_every");
  w.u64(v.drop_every);
  w.key("duplicate_every");
  w.u64(v.duplicate_every);
  w.key("fault_start_ms");
  w.u64(v.fault_start_ms);
  w.key("fault_end_ms");
  w.u64(v.fault_end_ms);
  w.end_object();
}

// Written as the text that fault_kind_text gives for the kind.
void write_json(json::Writer& w, FaultKind v) { w.string(fault_kind_text(v)); }

void write_json(json::Writer& w, const ScheduledFault& v) {
  w.begin_object();
  w.key("leg");
  w.u64(v.leg);
  w.key("start_packet");
  w.u64(v.start_packet);
  w.key("end_packet");
  w.u64(v.end_packet);
  w.key("kind");
  write_json(w, v.kind);
  w.key("value");
  w.i64(v.value);
  w.end_object();
}

// Writes all sixteen keys in table order; faults is always an array, possibly empty, and
// channel_layout is null when absent.
void write_json(json::Writer& w, const Profile& v) {
  w.begin_object();
  w.key("name");
  w.string(v.name);
  w.key("format");
  w.string(v.format);
  w.key("channels");
  w.u64(v.channels);
  w.key("frames");
  w.u64(v.frames);
  w.key("duration_ms");
  w.u64(v.duration_ms);
  w.key("level_dbfs");
  w.f64(v.level_dbfs);
  w.key("recipe");
  w.string(v.recipe);
  w.key("seed");
  w.u64(v.seed);
  w.key("ssrc");
  w.u64(v.ssrc);
  w.key("sequence");
  w.u64(v.sequence);
  w.key("timestamp");
  w.u64(v.timestamp);
  w.key("payload_type");
  w.u64(v.payload_type);
  w.key("legs");
  w.begin_array();
  // Both legs are written, enabled or not, matching the reader's fixed array of two.
  for (const Leg& leg : v.legs) write_json(w, leg);
  w.end_array();
  w.key("faults");
  w.begin_array();
  for (const ScheduledFault& f : v.faults) write_json(w, f);
  w.end_array();
  w.key("allow_external");
  w.boolean(v.allow_external);
  w.key("channel_layout");
  w.string_or_null(v.channel_layout);
  w.end_object();
}

}  // namespace tonvik
