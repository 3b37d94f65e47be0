/*
 * Builds the reader's standard failure messages: a sentence frame (missing, duplicate or unknown
 * field, unknown variant, invalid type, value or length) filled with a found text describing the
 * offending input and an expected text. found_of picks the found text for a node of a parsed value
 * tree; the other found helpers serve readers that hold the raw value.
 */
#include "core/json/deserializer.h"

#include "core/json/number_text.h"

namespace tonvik::json::detail {
namespace {

// One name reads "`a`", two read "`a` or `b`", more read "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> expected) {
  std::string s;
  if (expected.size() == 1) {
    s = "`";
    s += expected[0];
    s += "`";
  } else if (expected.size() == 2) {
    s = "`";
    s += expected[0];
    s += "` or `";
    s += expected[1];
    s += "`";
  } else {
    s = "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i) s += ", ";
      s += "`";
      s += expected[i];
      s += "`";
    }
  }
  return s;
}

}  // namespace

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  std::string s = "unknown field `" + std::string(key) + "`, ";
  // An empty list is worded as "there are no fields" rather than an empty "expected".
  s += expected.empty() ? "there are no fields" : "expected " + one_of(expected);
  return s;
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> expected) {
  std::string s = "unknown variant `" + std::string(text) + "`, ";
  s += expected.empty() ? "there are no variants" : "expected " + one_of(expected);
  return s;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string found_unsigned(std::uint64_t v) {
  std::string s = "integer `";
  append_u64(s, v);
  return s + "`";
}
std::string found_signed(std::int64_t v) {
  std::string s = "integer `";
  append_i64(s, v);
  return s + "`";
}
// Uses append_f64, so 1e20 reads "floating point `1e20`" and 2.0 reads "floating point `2.0`".
std::string found_float(double v) {
  std::string s = "floating point `";
  append_f64(s, v);
  return s + "`";
}
std::string found_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

std::string found_string(std::string_view text) {
  // Quoted, with quotes, backslashes and control characters escaped.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      case '\0': s += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          s += "\\u{";
          if (c >= 0x10) s.push_back(kHex[c >> 4]);
          s.push_back(kHex[c & 0xf]);
          s += "}";
        } else {
          s.push_back(static_cast<char>(c));
        }
    }
  }
  return s + "\"";
}

std::string struct_length_text(const StructSpec& spec) {
  // Singular only for exactly one field: "with 1 element", otherwise "elements".
  return "struct " + std::string(spec.name) + " with " + std::to_string(spec.fields.size()) +
         (spec.fields.size() == 1 ? " element" : " elements");
}

std::string found_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return std::string(kFoundNull);
    case Value::value_t::boolean: return found_bool(v.get<bool>());
    case Value::value_t::number_unsigned: return found_unsigned(v.get<std::uint64_t>());
    case Value::value_t::number_integer: {
      const auto i = v.get<std::int64_t>();
      // A non-negative signed number is worded like an unsigned one, so 5 reads "integer `5`"
      // whichever way the tree stored it.
      return i >= 0 ? found_unsigned(static_cast<std::uint64_t>(i)) : found_signed(i);
    }
    case Value::value_t::number_float: return found_float(v.get<double>());
    case Value::value_t::string: return found_string(v.get_ref<const std::string&>());
    case Value::value_t::array: return std::string(kFoundSeq);
    case Value::value_t::object: return std::string(kFoundMap);
    default: return "unknown";
  }
}

}  // namespace tonvik::json::detail
