/*
 * Serves the same Deserializer interface from a parsed Value tree, so failures carry no line or
 * column. A ValueDeserializer reads one node and creates a child reader for each element or member
 * it hands to a callback. A MembersDeserializer reads members already buffered from an enclosing
 * object, either as a struct or as a whole object. Messages come from the same helpers as the text
 * reader, so both paths describe the same input alike.
 */
#include "core/json/value_reader.h"

#include <algorithm>

namespace tonvik::json {

using namespace detail;

void ValueDeserializer::invalid_type(std::string_view expected) const {
  throw ReadError{detail::invalid_type(found_of(v_), expected)};
}

std::uint64_t ValueDeserializer::read_unsigned(std::uint64_t max, std::string_view type) {
  // In nlohmann's API, is_number_integer is true for both signed and unsigned values. Non-negative
  // signed values are therefore accepted and widened to unsigned.
  if (v_.is_number_unsigned() || (v_.is_number_integer() && v_.get<std::int64_t>() >= 0)) {
    const auto u = v_.is_number_unsigned() ? v_.get<std::uint64_t>() : static_cast<std::uint64_t>(v_.get<std::int64_t>());
    if (u > max) throw ReadError{invalid_value(found_unsigned(u), type)};
    return u;
  }
  // Only negative signed integers reach this point; floats and other kinds fall through to a type
  // failure.
  if (v_.is_number_integer()) throw ReadError{invalid_value(found_signed(v_.get<std::int64_t>()), type)};
  invalid_type(type);
}

std::int64_t ValueDeserializer::read_signed(std::int64_t min, std::int64_t max, std::string_view type) {
  if (v_.is_number_unsigned()) {
    const auto u = v_.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) throw ReadError{invalid_value(found_unsigned(u), type)};
    return static_cast<std::int64_t>(u);
  }
  if (v_.is_number_integer()) {
    const auto i = v_.get<std::int64_t>();
    if (i < min || i > max) {
      // Non-negative values are described as unsigned, just as the text reader describes numbers
      // without a sign.
      throw ReadError{invalid_value(i >= 0 ? found_unsigned(static_cast<std::uint64_t>(i)) : found_signed(i), type)};
    }
    return i;
  }
  invalid_type(type);
}

double ValueDeserializer::read_f64() {
  // Integers of either kind are converted to double as well.
  if (v_.is_number()) return v_.get<double>();
  invalid_type("f64");
}

bool ValueDeserializer::read_bool() {
  if (v_.is_boolean()) return v_.get<bool>();
  invalid_type("a boolean");
}

std::string ValueDeserializer::read_string() {
  if (v_.is_string()) return v_.get<std::string>();
  invalid_type("a string");
}

std::optional<std::string> ValueDeserializer::read_optional_string() {
  if (v_.is_null()) return std::nullopt;
  return read_string();
}

Ipv4 ValueDeserializer::read_ipv4() {
  if (!v_.is_string()) invalid_type("IPv4 address");
  auto address = parse_ipv4(v_.get_ref<const std::string&>());
  if (!address) throw ReadError{"invalid IPv4 address syntax"};
  return *address;
}

std::size_t ValueDeserializer::read_unit_variant(std::span<const std::string_view> variants) {
  auto lookup = [&](const std::string& text) -> std::size_t {
    for (std::size_t k = 0; k < variants.size(); ++k) {
      if (variants[k] == text) return k;
    }
    throw ReadError{unknown_variant(text, variants)};
  };
  if (v_.is_string()) return lookup(v_.get_ref<const std::string&>());
  if (v_.is_object()) {
    // The map form must hold exactly one key, and its value must be null.
    if (v_.size() != 1) throw ReadError{invalid_value(kFoundMap, "map with a single key")};
    const auto it = v_.begin();
    const std::size_t index = lookup(it.key());
    if (!it.value().is_null()) throw ReadError{detail::invalid_type(found_of(it.value()), "unit")};
    return index;
  }
  invalid_type("string or map");
}

void ValueDeserializer::read_struct(const StructSpec& spec,
                                    const std::function<void(std::size_t, Deserializer&)>& field) {
  // Fields are filled by position, and optional trailing fields may be missing. Unlike the text
  // reader, which reports surplus elements as trailing characters, this reports them with the
  // array's size.
  if (v_.is_array()) {
    for (std::size_t k = 0; k < spec.fields.size(); ++k) {
      if (k < v_.size()) {
        ValueDeserializer element(v_[k]);
        field(k, element);
      } else if (spec.required[k]) {
        throw ReadError{invalid_length(k, struct_length_text(spec))};
      }
    }
    if (v_.size() > spec.fields.size()) throw ReadError{invalid_length(v_.size(), "fewer elements in array")};
    return;
  }
  // Keys in a Value are unique, so no duplicate check is needed. They are visited in ascending
  // byte order rather than text order, so field callbacks run in that order.
  if (v_.is_object()) {
    std::vector<bool> seen(spec.fields.size(), false);
    for (auto it = v_.begin(); it != v_.end(); ++it) {
      const auto f = std::find(spec.fields.begin(), spec.fields.end(), it.key());
      if (f == spec.fields.end()) throw ReadError{unknown_field(it.key(), spec.fields)};
      const auto k = static_cast<std::size_t>(f - spec.fields.begin());
      seen[k] = true;
      ValueDeserializer member(it.value());
      field(k, member);
    }
    for (std::size_t k = 0; k < spec.fields.size(); ++k) {
      if (spec.required[k] && !seen[k]) throw ReadError{missing_field(spec.fields[k])};
    }
    return;
  }
  invalid_type("struct " + std::string(spec.name));
}

void ValueDeserializer::read_seq(const std::function<void(std::size_t, Deserializer&)>& element) {
  if (!v_.is_array()) invalid_type("a sequence");
  for (std::size_t k = 0; k < v_.size(); ++k) {
    ValueDeserializer e(v_[k]);
    element(k, e);
  }
}

void ValueDeserializer::read_array(std::size_t n, std::string_view expected,
                                   const std::function<void(std::size_t, Deserializer&)>& element) {
  if (!v_.is_array()) invalid_type(expected);
  for (std::size_t k = 0; k < n; ++k) {
    if (k >= v_.size()) throw ReadError{invalid_length(k, expected)};
    ValueDeserializer e(v_[k]);
    element(k, e);
  }
  if (v_.size() > n) throw ReadError{invalid_length(v_.size(), "fewer elements in array")};
}

Buffered ValueDeserializer::read_buffered(std::string_view expected) {
  Buffered out;
  if (v_.is_object()) {
    // Copies each member as a key and value pair, in the object's key order.
    for (auto it = v_.begin(); it != v_.end(); ++it) out.members.emplace_back(it.key(), it.value());
    return out;
  }
  if (v_.is_array()) {
    out.array = true;
    out.elements.assign(v_.begin(), v_.end());
    return out;
  }
  invalid_type(expected);
}

// Whatever is asked of the buffered members, they are reported as a map.
void MembersDeserializer::fail(std::string_view expected) {
  throw ReadError{detail::invalid_type(kFoundMap, expected)};
}

void MembersDeserializer::read_struct(const StructSpec& spec,
                                      const std::function<void(std::size_t, Deserializer&)>& field) {
  std::vector<bool> seen(spec.fields.size(), false);
  // The buffer from TextDeserializer::read_buffered may repeat a key, so repeats are rejected
  // here. The members are read in the order they were buffered.
  for (const auto& [key, value] : m_) {
    const auto f = std::find(spec.fields.begin(), spec.fields.end(), key);
    if (f == spec.fields.end()) throw ReadError{unknown_field(key, spec.fields)};
    const auto k = static_cast<std::size_t>(f - spec.fields.begin());
    if (seen[k]) throw ReadError{duplicate_field(key)};
    seen[k] = true;
    ValueDeserializer member(value);
    field(k, member);
  }
  for (std::size_t k = 0; k < spec.fields.size(); ++k) {
    if (spec.required[k] && !seen[k]) throw ReadError{missing_field(spec.fields[k])};
  }
}

Value MembersDeserializer::read_value() {
  Value object = Value::object();
  // Assigning by key makes the last of several equal keys win, matching parse().
  for (const auto& [key, value] : m_) object[key] = value;
  return object;
}

}  // namespace tonvik::json
