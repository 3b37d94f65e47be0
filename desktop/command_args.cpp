/*
 * Reads typed values from one request's argument object. Each accessor looks up its key through
 * find or required and runs a JSON deserializer on that value through read_with. Any reader error
 * becomes an ArgumentError thrown by fail, naming the command and the key. The optional accessors
 * treat a null value and a missing key alike, as none.
 */
#include "desktop/command_args.h"

#include <limits>

#include "core/json/value_reader.h"

namespace tonvik::shell {
namespace {

// This converts a deserializer ReadError into ArgumentError through fail. Because fail never
// returns, the catch branch needs no return value.
template <class F>
auto read_with(const Args& a, std::string_view key, const json::Value& v, F&& f)
    -> decltype(f(std::declval<json::Deserializer&>())) {
  try {
    json::ValueDeserializer d(v);
    return f(d);
  } catch (json::ReadError& e) {
    a.fail(key, e.message);
  }
}

// The whole uint64 range is accepted, with "u64" as the type name in reader messages.
std::uint64_t read_u64(json::Deserializer& d) { return d.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64"); }

}  // namespace

void Args::fail(std::string_view key, std::string_view why) const {
  throw ArgumentError{"invalid argument `" + std::string(key) + "` of command `" + std::string(command_) +
                      "`: " + std::string(why)};
}

const json::Value* Args::find(std::string_view key) const {
  // A non-object argument value finds no keys, so every required key is then refused as missing.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

const json::Value& Args::required(std::string_view key) const {
  const json::Value* v = find(key);
  // fail throws, so the dereference below is only reached with a found value.
  if (!v) fail(key, "missing required key");
  return *v;
}

std::string Args::string(std::string_view key) const {
  return read_with(*this, key, required(key), [](json::Deserializer& d) { return d.read_string(); });
}

std::optional<std::string> Args::optional_string(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return read_with(*this, key, *v, [](json::Deserializer& d) { return d.read_string(); });
}

bool Args::boolean(std::string_view key) const {
  return read_with(*this, key, required(key), [](json::Deserializer& d) { return d.read_bool(); });
}

std::optional<bool> Args::optional_boolean(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return read_with(*this, key, *v, [](json::Deserializer& d) { return d.read_bool(); });
}

std::uint64_t Args::unsigned_integer(std::string_view key) const {
  return read_with(*this, key, required(key), read_u64);
}

std::optional<std::uint64_t> Args::optional_unsigned_integer(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return read_with(*this, key, *v, read_u64);
}

std::uint64_t Args::channel_id(std::string_view key) const {
  const json::Value& v = required(key);
  // Only an object with exactly the one key "__channel__" counts as a channel. Its id is then read
  // as a u64.
  if (v.is_object() && v.size() == 1) {
    if (auto id = v.find("__channel__"); id != v.end()) {
      return read_with(*this, key, *id, read_u64);
    }
  }
  // Any other object, including one with a single different key, gets the map message. Non-objects
  // get a type message naming what was found.
  if (v.is_object()) fail(key, "invalid value: map, expected a channel {\"__channel__\": id}");
  fail(key, json::detail::invalid_type(json::detail::found_of(v), "a channel"));
}

}  // namespace tonvik::shell
