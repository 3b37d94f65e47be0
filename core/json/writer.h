#pragma once
// JSON writers. Records written directly emit their members in declaration
// order through a Writer; value trees come out with keys in ascending byte order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace tonvik::json {

enum class Layout {
  Compact,   // no whitespace at all
  Indented,  // two spaces per level, ": " between key and value, no final newline
};

/// A sink for one JSON value, written member by member.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  /// The key of the next object member.
  virtual void key(std::string_view name) = 0;
  virtual void string(std::string_view text) = 0;
  virtual void u64(std::uint64_t v) = 0;
  virtual void i64(std::int64_t v) = 0;
  /// Non-finite values are written as null.
  virtual void f64(double v) = 0;
  virtual void boolean(bool v) = 0;
  virtual void null() = 0;
  /// Embeds a value tree (its objects in ascending key order).
  virtual void value(const Value& v);

  // Absent values are null.
  void string_or_null(const std::optional<std::string>& v) {
    if (v) {
      string(*v);
    } else {
      null();
    }
  }
  template <class T>
  void u64_or_null(const std::optional<T>& v) {
    if (v) {
      u64(*v);
    } else {
      null();
    }
  }
};

/// Writes JSON text in either layout.
class TextWriter final : public Writer {
 public:
  explicit TextWriter(Layout layout = Layout::Compact) : layout_(layout) {}
  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void string(std::string_view text) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f64(double v) override;
  void boolean(bool v) override;
  void null() override;

  /// The text written so far.
  [[nodiscard]] const std::string& text() const { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char c);
  void close(char c);

  Layout layout_;
  std::string out_;
  struct Level {
    bool has_value = false;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

/// Builds a value tree.
class ValueWriter final : public Writer {
 public:
  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void string(std::string_view text) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f64(double v) override;
  void boolean(bool v) override;
  void null() override;
  void value(const Value& v) override;

  [[nodiscard]] Value take() { return std::move(root_); }

 private:
  void put(Value v);
  Value root_;
  std::vector<Value*> stack_;
  std::string pending_key_;
};

/// Appends text escaped as a JSON string, quotes included. Ill-formed UTF-8
/// comes out as one U+FFFD per maximal ill-formed subpart, so the JSON text is
/// always valid UTF-8 whatever the bytes; well-formed text passes unchanged.
void append_escaped(std::string& out, std::string_view text);

/// Writes a value tree as text.
[[nodiscard]] std::string dump(const Value& v, Layout layout = Layout::Compact);

/// Records with a direct form provide `void write_json(Writer&, const T&)`.
template <class T>
[[nodiscard]] std::string to_text(const T& record, Layout layout = Layout::Compact) {
  TextWriter w(layout);
  write_json(w, record);
  return w.take();
}

template <class T>
[[nodiscard]] Value to_value(const T& record) {
  ValueWriter w;
  write_json(w, record);
  return w.take();
}

}  // namespace tonvik::json
