/*
 * Two Deserializer implementations: one reads from a parsed Value tree and the other from a set of
 * buffered object members. Each holds only a reference, so the tree or the members must outlive
 * the deserializer. Nested reads such as struct fields, sequence elements and array items go to a
 * callback that gets an index and a Deserializer for that part. The failure helpers are declared
 * [[noreturn]], so a mismatch ends the read instead of producing a value.
 */
#pragma once
// Reading from a parsed value tree (command arguments) and from the buffered
// members of an enclosing object. Failures carry no position.

#include <string>
#include <utility>
#include <vector>

#include "core/json/deserializer.h"

namespace tonvik::json {

class ValueDeserializer final : public Deserializer {
 public:
  explicit ValueDeserializer(const Value& v) : v_(v) {}

  // type is the expected-type text a failure reports, as MembersDeserializer passes it straight to
  // fail(type).
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view type) override;
  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view type) override;
  double read_f64() override;
  bool read_bool() override;
  std::string read_string() override;
  std::optional<std::string> read_optional_string() override;
  Ipv4 read_ipv4() override;
  std::size_t read_unit_variant(std::span<const std::string_view> variants) override;
  void read_struct(const StructSpec& spec, const std::function<void(std::size_t, Deserializer&)>& field) override;
  void read_seq(const std::function<void(std::size_t, Deserializer&)>& element) override;
  void read_array(std::size_t n, std::string_view expected,
                  const std::function<void(std::size_t, Deserializer&)>& element) override;
  // Returns by value, so the caller gets its own copy of the referenced tree, which can outlive
  // this deserializer.
  Value read_value() override { return v_; }
  Buffered read_buffered(std::string_view expected) override;

 private:
  // Ends the read with a failure naming what was expected and never returns.
  [[noreturn]] void invalid_type(std::string_view expected) const;
  const Value& v_;
};

/// Reads a record from buffered members (an object whose tag member has already
/// been taken out). Only read_struct and read_value are meaningful; everything
/// else finds a map.
class MembersDeserializer final : public Deserializer {
 public:
  explicit MembersDeserializer(const Members& members) : m_(members) {}

  // Every scalar read fails at once with the expected-type text; the range arguments are ignored.
  std::uint64_t read_unsigned(std::uint64_t, std::string_view type) override { fail(type); }
  std::int64_t read_signed(std::int64_t, std::int64_t, std::string_view type) override { fail(type); }
  double read_f64() override { fail("f64"); }
  bool read_bool() override { fail("a boolean"); }
  std::string read_string() override { fail("a string"); }
  std::optional<std::string> read_optional_string() override { fail("a string"); }
  Ipv4 read_ipv4() override { fail("IPv4 address"); }
  // The expected text names both forms a unit variant may take.
  std::size_t read_unit_variant(std::span<const std::string_view>) override { fail("string or map"); }
  void read_struct(const StructSpec& spec, const std::function<void(std::size_t, Deserializer&)>& field) override;
  void read_seq(const std::function<void(std::size_t, Deserializer&)>&) override { fail("a sequence"); }
  void read_array(std::size_t, std::string_view expected,
                  const std::function<void(std::size_t, Deserializer&)>&) override {
    fail(expected);
  }
  Value read_value() override;
  // Does not fail: it returns a Buffered built from the held members, with its flag false and its
  // last part empty.
  Buffered read_buffered(std::string_view) override { return {false, m_, {}}; }

 private:
  // Static because the failure depends only on the expected text, not on the members.
  [[noreturn]] static void fail(std::string_view expected);
  const Members& m_;
};

}  // namespace tonvik::json
