#pragma once
// Typed reading with one set of record readers over three sources: JSON text
// (failures carry " at line L column C"), a parsed value tree, and the buffered
// members of an enclosing object. Records provide
//   void read_json(Deserializer&, T&);
// and read through the calls below. A failure throws ReadError, which the entry
// points (read.h) turn into the message the caller passes on.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/ipv4.h"
#include "core/json/value.h"

namespace tonvik::json {

/// A failed read. `positioned` is set once the text position has been added.
struct ReadError {
  std::string message;
  bool positioned = false;
};

/// Members of an object in the order they were written; a key may repeat.
using Members = std::vector<std::pair<std::string, Value>>;

/// An object or array taken whole, for records whose tag may stand anywhere.
struct Buffered {
  bool array = false;
  Members members;              // an object's, in written order
  std::vector<Value> elements;  // an array's
};

/// The fields of a record: names in declaration order and which may be left out.
struct StructSpec {
  std::string_view name;                   // "Profile"
  std::span<const std::string_view> fields;
  std::span<const bool> required;          // same length as fields
};

class Deserializer {
 public:
  virtual ~Deserializer() = default;

  /// A non-negative integer up to max; `type` names it in messages ("u8").
  virtual std::uint64_t read_unsigned(std::uint64_t max, std::string_view type) = 0;
  /// An integer within [min, max] ("i32").
  virtual std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view type) = 0;
  /// Any JSON number.
  virtual double read_f64() = 0;
  virtual bool read_bool() = 0;
  virtual std::string read_string() = 0;
  /// null reads as absent.
  virtual std::optional<std::string> read_optional_string() = 0;
  /// A string holding a dotted IPv4 address.
  virtual Ipv4 read_ipv4() = 0;
  /// A unit variant: one of the texts, or an object {text: null}. Returns the index.
  virtual std::size_t read_unit_variant(std::span<const std::string_view> variants) = 0;
  /// A record in object or positional-array form. `field` reads the value of
  /// field i from the given deserializer; fields left out keep what the caller
  /// set beforehand (their defaults).
  virtual void read_struct(const StructSpec& spec,
                           const std::function<void(std::size_t, Deserializer&)>& field) = 0;
  /// A sequence of any length ("a sequence").
  virtual void read_seq(const std::function<void(std::size_t, Deserializer&)>& element) = 0;
  /// An array of exactly n elements; `expected` is e.g. "an array of length 2".
  virtual void read_array(std::size_t n, std::string_view expected,
                          const std::function<void(std::size_t, Deserializer&)>& element) = 0;
  /// Any JSON value.
  virtual Value read_value() = 0;
  /// An object (a repeated key is kept, so the caller can refuse it) or an
  /// array; anything else fails with "invalid type: {found}, expected {expected}".
  virtual Buffered read_buffered(std::string_view expected) = 0;
};

namespace detail {

// The reader's standard message texts.
[[nodiscard]] std::string missing_field(std::string_view key);
[[nodiscard]] std::string duplicate_field(std::string_view key);
[[nodiscard]] std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
[[nodiscard]] std::string unknown_variant(std::string_view text, std::span<const std::string_view> expected);
[[nodiscard]] std::string invalid_type(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_length(std::size_t n, std::string_view expected);

// {found} texts.
[[nodiscard]] std::string found_unsigned(std::uint64_t v);
[[nodiscard]] std::string found_signed(std::int64_t v);
[[nodiscard]] std::string found_float(double v);
[[nodiscard]] std::string found_bool(bool v);
[[nodiscard]] std::string found_string(std::string_view s);
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSeq = "sequence";
inline constexpr std::string_view kFoundMap = "map";

/// "struct Profile with 16 elements".
[[nodiscard]] std::string struct_length_text(const StructSpec& spec);

/// The found text of a value tree node.
[[nodiscard]] std::string found_of(const Value& v);

}  // namespace detail
}  // namespace tonvik::json
