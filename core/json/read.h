#pragma once
// Entry points of typed reading. Records provide `void read_json(Deserializer&, T&)`
// and start from their defaults (fields that may be left out keep them).

#include <string_view>

#include "core/json/text_reader.h"
#include "core/json/value_reader.h"
#include "core/base/result.h"

namespace tonvik::json {

/// Reads a record from JSON text; a failure ends in " at line L column C".
template <class T>
[[nodiscard]] Result<T> from_text(std::string_view text, T record = T{}) {
  try {
    TextDeserializer d(text);
    read_json(d, record);
    d.end();
    return record;
  } catch (ReadError& e) {
    return Error{std::move(e.message)};
  }
}

/// Reads a record from a parsed value tree.
template <class T>
[[nodiscard]] Result<T> from_value(const Value& value, T record = T{}) {
  try {
    ValueDeserializer d(value);
    read_json(d, record);
    return record;
  } catch (ReadError& e) {
    return Error{std::move(e.message)};
  }
}

/// Reads a record from the buffered members of an enclosing object.
template <class T>
[[nodiscard]] Result<T> from_members(const Members& members, T record = T{}) {
  try {
    MembersDeserializer d(members);
    read_json(d, record);
    return record;
  } catch (ReadError& e) {
    return Error{std::move(e.message)};
  }
}

}  // namespace tonvik::json
