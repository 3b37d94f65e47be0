#pragma once
// Reading from JSON text: a streaming reader whose failures name the line and
// byte column where reading stopped.

#include <string_view>

#include "core/json/deserializer.h"

namespace tonvik::json {

/// Nesting deeper than this fails with "recursion limit exceeded".
inline constexpr int kMaxDepth = 128;

class TextDeserializer final : public Deserializer {
 public:
  explicit TextDeserializer(std::string_view text) : s_(text) {}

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
  Value read_value() override;
  Buffered read_buffered(std::string_view expected) override;

  /// After the top-level value: only whitespace may follow.
  void end();

 private:
  struct Number {
    enum Kind { U64, I64, F64 } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  void eat() { ++i_; }
  int parse_whitespace();
  [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;
  [[noreturn]] void error(std::string_view message) const { fail_at(i_, message); }
  [[noreturn]] void peek_error(std::string_view message) const { fail_at(std::min(s_.size(), i_ + 1), message); }
  /// Adds the current position to a failure that has none yet.
  [[noreturn]] void fix_position(ReadError& e) const;
  template <class F>
  auto positioned(F&& f) -> decltype(f());

  [[noreturn]] void invalid_type_here(std::string_view expected);
  void parse_ident(std::string_view rest);
  Number parse_number();  // after whitespace, at '-' or a digit
  Number parse_integer(bool positive);
  Number parse_long_integer(bool positive, std::uint64_t significand);
  Number finish_number(bool positive, std::uint64_t significand);
  Number parse_float(bool positive, std::size_t start);
  std::string parse_string();  // after the opening quote
  void parse_escape(std::string& out);
  unsigned decode_hex_escape();
  /// Reads an array's or object's members after its opening bracket, then its end.
  template <class Body>
  void container(bool array, Body&& body);
  void enter();
  void leave() { ++remaining_depth_; }
  void end_seq();
  void end_map();
  bool has_next_element(bool& first);
  bool has_next_key(bool& first);
  void parse_object_colon();
  Value parse_any();

  std::string_view s_;
  std::size_t i_ = 0;
  int remaining_depth_ = kMaxDepth;
};

/// Parses JSON text into a value tree (duplicate keys: the last one wins).
/// Failures carry their position.
[[nodiscard]] std::optional<Value> parse(std::string_view text, std::string* error);

}  // namespace tonvik::json
