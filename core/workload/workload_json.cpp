/*
 * Reads and writes workloads, items and tests with the json Deserializer and Writer. Workloads and
 * items are read through read_struct with a field list. A test is first buffered whole, so its
 * "kind" tag can be taken from among the object's members or from the head of an array. The
 * remainder is then read as the struct of the chosen alternative. Writers emit keys in a fixed
 * order with "kind" first.
 */
#include "core/workload/workload_json.h"

#include <limits>

#include "core/json/value_reader.h"
#include "core/profile/profile_json.h"

namespace tonvik {
namespace {

using json::Deserializer;
using json::ReadError;
using json::StructSpec;

// Each field list pairs with the required list after it. read_struct's callbacks get the position
// in the field list, so the switch cases below must follow this order.
constexpr std::string_view kWorkloadFields[] = {"name", "mode", "items"};
constexpr bool kWorkloadRequired[] = {true, true, true};
constexpr std::string_view kItemFields[] = {"id", "start_ms", "test"};
constexpr bool kItemRequired[] = {true, true, true};
constexpr std::string_view kMediaFields[] = {"profile"};
constexpr bool kMediaRequired[] = {true};
constexpr std::string_view kReplayFields[] = {"interface", "domain", "scenario", "duration_ms", "test_mode"};
constexpr bool kReplayRequired[] = {true, true, true, true, true};
// A tag's position here is its alternative: 0 reads Test::Media and 1 reads Test::PtpReplay.
constexpr std::string_view kKinds[] = {"media", "ptp-replay"};
constexpr std::string_view kTag = "kind";

constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();

std::uint32_t u32(Deserializer& d) { return static_cast<std::uint32_t>(d.read_unsigned(kU32, "u32")); }

/// The variant index of a "kind" value.
std::size_t read_kind(const json::Value& tag) {
  if (!tag.is_string()) throw ReadError{json::detail::invalid_type(json::detail::found_of(tag), "variant identifier")};
  const auto& text = tag.get_ref<const std::string&>();
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    if (kKinds[k] == text) return k;
  }
  throw ReadError{json::detail::unknown_variant(text, kKinds)};
}

/// Reads the variant's fields from whatever is left once the tag is taken out.
void read_variant(std::size_t kind, Deserializer& d, Test& out) {
  // read_kind only returns 0 or 1, so any other kind here is the replay.
  if (kind == 0) {
    static constexpr StructSpec spec{"variant Test::Media", kMediaFields, kMediaRequired};
    Test::Media media;
    d.read_struct(spec, [&](std::size_t, Deserializer& v) { read_json(v, media.profile); });
    out.value = std::move(media);
    return;
  }
  static constexpr StructSpec spec{"variant Test::PtpReplay", kReplayFields, kReplayRequired};
  Test::PtpReplay replay;
  d.read_struct(spec, [&](std::size_t k, Deserializer& v) {
    switch (k) {
      case 0: read_json(v, replay.interface); break;
      // The bound of 255 is passed before the value is narrowed to u8.
      case 1: replay.domain = static_cast<std::uint8_t>(v.read_unsigned(255, "u8")); break;
      case 2: replay.scenario = v.read_string(); break;
      case 3: replay.duration_ms = u32(v); break;
      case 4: replay.test_mode = v.read_string(); break;
    }
  });
  // out is assigned only after read_struct returns, so a read that throws leaves out's previous
  // value.
  out.value = std::move(replay);
}

}  // namespace

void read_json(Deserializer& d, Test& out) {
  json::Buffered b = d.read_buffered("internally tagged enum Test");
  if (b.array) {
    // In the array form, an empty array has no tag. For ["media", {...}] the remaining array
    // [{...}] is read positionally, its one element as the profile.
    if (b.elements.empty()) throw ReadError{json::detail::missing_field(kTag)};
    const std::size_t kind = read_kind(b.elements.front());
    const json::Value rest(json::Value::array_t(b.elements.begin() + 1, b.elements.end()));
    json::ValueDeserializer v(rest);
    read_variant(kind, v, out);
    return;
  }
  const json::Value* tag = nullptr;
  json::Members rest;
  // Keys and values are moved out of the buffer, which is not read again.
  for (auto& [key, value] : b.members) {
    if (key == kTag) {
      // A second "kind" key is refused rather than letting one override the other.
      if (tag) throw ReadError{json::detail::duplicate_field(kTag)};
      tag = &value;
    } else {
      rest.emplace_back(std::move(key), std::move(value));
    }
  }
  if (!tag) throw ReadError{json::detail::missing_field(kTag)};
  const std::size_t kind = read_kind(*tag);
  json::MembersDeserializer m(rest);
  read_variant(kind, m, out);
}

void read_json(Deserializer& d, WorkItem& out) {
  static constexpr StructSpec spec{"WorkItem", kItemFields, kItemRequired};
  d.read_struct(spec, [&](std::size_t k, Deserializer& v) {
    switch (k) {
      case 0: out.id = v.read_string(); break;
      case 1: out.start_ms = u32(v); break;
      case 2: read_json(v, out.test); break;
    }
  });
}

void read_json(Deserializer& d, Workload& out) {
  static constexpr StructSpec spec{"Workload", kWorkloadFields, kWorkloadRequired};
  d.read_struct(spec, [&](std::size_t k, Deserializer& v) {
    switch (k) {
      case 0: out.name = v.read_string(); break;
      case 1: out.mode = v.read_string(); break;
      case 2:
        // Cleared so that reading into a used workload replaces its items instead of appending;
        // the count is left to validate().
        out.items.clear();
        v.read_seq([&](std::size_t, Deserializer& e) {
          WorkItem item;
          read_json(e, item);
          out.items.push_back(std::move(item));
        });
        break;
    }
  });
}

void write_json(json::Writer& w, const Test& v) {
  w.begin_object();
  w.key(kTag);
  if (const Profile* p = v.profile()) {
    w.string("media");
    w.key("profile");
    write_json(w, *p);
  } else {
    // A test without a profile holds a replay, so this pointer is not null.
    const Test::PtpReplay& r = *v.replay();
    w.string("ptp-replay");
    w.key("interface");
    write_json(w, r.interface);
    w.key("domain");
    // Domain and duration are widened to u64 for the writer.
    w.u64(r.domain);
    w.key("scenario");
    w.string(r.scenario);
    w.key("duration_ms");
    w.u64(r.duration_ms);
    w.key("test_mode");
    w.string(r.test_mode);
  }
  w.end_object();
}

void write_json(json::Writer& w, const WorkItem& v) {
  w.begin_object();
  w.key("id");
  w.string(v.id);
  w.key("start_ms");
  w.u64(v.start_ms);
  w.key("test");
  write_json(w, v.test);
  w.end_object();
}

void write_json(json::Writer& w, const Workload& v) {
  w.begin_object();
  w.key("name");
  w.string(v.name);
  w.key("mode");
  w.string(v.mode);
  w.key("items");
  w.begin_array();
  for (const WorkItem& item : v.items) write_json(w, item);
  w.end_array();
  w.end_object();
}

}  // namespace tonvik
