/*
 * Turns JSON output calls into either text or a value tree. append_escaped quotes and escapes a
 * string and replaces ill-formed UTF-8. Writer::value replays a value tree as begin, key, scalar
 * and end calls, so any Writer can embed one. TextWriter keeps one Level per open container to
 * place commas and, when indented, newlines and two-space indentation; after_key_ keeps the value
 * that follows a key on that key's line. ValueWriter keeps a stack of pointers into the tree it
 * builds and attaches each value to the innermost container, under the pending key inside an
 * object.
 */
#include "core/json/writer.h"

#include <cmath>

#include "core/base/utf8.h"
#include "core/json/number_text.h"

namespace tonvik::json {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Bytes from outside (paths, system texts) need not be UTF-8; the
      // output always is.
      std::size_t bad = 1;
      // A nonzero n is the length of a well-formed sequence, which is copied unchanged; zero means
      // ill-formed, and bad (1 unless the call changes it) is the number of bytes replaced by one
      // U+FFFD.
      if (const std::size_t n = utf8_sequence_length(text, i, bad); n > 0) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        out.append(kUtf8Replacement);
        i += bad;
      }
      continue;
    }
    // The index advances before the switch because every byte below 0x80 is consumed whole.
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: null(); break;
    case Value::value_t::boolean: boolean(v.get<bool>()); break;
    case Value::value_t::number_unsigned: u64(v.get<std::uint64_t>()); break;
    case Value::value_t::number_integer: i64(v.get<std::int64_t>()); break;
    case Value::value_t::number_float: f64(v.get<double>()); break;
    case Value::value_t::string: string(v.get_ref<const std::string&>()); break;
    case Value::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case Value::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      end_object();
      break;
    default:  // binary and discarded values never occur in our trees
      null();
  }
}

// ---- TextWriter ----

void TextWriter::before_value() {
  // A value right after its key gets no comma and no indentation, and the key has already marked
  // the level as used.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // The top-level value needs no separator.
  if (levels_.empty()) return;
  Level& level = levels_.back();
  // Every item except the first at a level gets a comma, so in [1,2,3] a comma precedes 2 and 3.
  if (level.has_value) out_.push_back(',');
  if (layout_ == Layout::Indented) {
    out_.push_back('\n');
    // Indentation follows depth: inside two open containers, an item starts on a new line with
    // four spaces.
    out_.append(levels_.size() * 2, ' ');
  }
  level.has_value = true;
}

void TextWriter::open(char c) {
  before_value();
  out_.push_back(c);
  levels_.push_back({});
}

void TextWriter::close(char c) {
  // has_value is read before the pop, so an empty container closes on the same line, as {} or [],
  // even in the indented layout.
  const bool had = levels_.back().has_value;
  levels_.pop_back();
  if (layout_ == Layout::Indented && had) {
    out_.push_back('\n');
    // The closer is indented at the parent's depth, so it lines up with the line that opened the
    // container.
    out_.append(levels_.size() * 2, ' ');
  }
  out_.push_back(c);
}

void TextWriter::begin_object() { open('{'); }
void TextWriter::end_object() { close('}'); }
void TextWriter::begin_array() { open('['); }
void TextWriter::end_array() { close(']'); }

void TextWriter::key(std::string_view name) {
  before_value();
  append_escaped(out_, name);
  out_ += layout_ == Layout::Indented ? ": " : ":";
  after_key_ = true;
}

void TextWriter::string(std::string_view text) {
  before_value();
  append_escaped(out_, text);
}
void TextWriter::u64(std::uint64_t v) {
  before_value();
  append_u64(out_, v);
}
void TextWriter::i64(std::int64_t v) {
  before_value();
  append_i64(out_, v);
}
void TextWriter::f64(double v) {
  before_value();
  // NaN and the infinities have no JSON form, so they are written as null.
  if (std::isfinite(v)) {
    append_f64(out_, v);
  } else {
    out_ += "null";
  }
}
void TextWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void TextWriter::null() {
  before_value();
  out_ += "null";
}

// ---- ValueWriter ----

void ValueWriter::put(Value v) {
  // With no open container, the value becomes the whole result and replaces any earlier root.
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  Value& top = *stack_.back();
  if (top.is_object()) {
    // Inside an object the pending key names the member, and a repeated key overwrites the earlier
    // value.
    top[pending_key_] = std::move(v);
  } else {
    top.push_back(std::move(v));
  }
}

void ValueWriter::begin_object() {
  put(Value::object());
  // After put, the new container is the root, the member under pending_key_, or the array's last
  // element; its address is pushed so that later values nest inside it.
  Value& top = stack_.empty() ? root_ : (stack_.back()->is_object() ? (*stack_.back())[pending_key_] : stack_.back()->back());
  stack_.push_back(&top);
}
// Closing only pops the pointer, because the container is already in place in the tree.
void ValueWriter::end_object() { stack_.pop_back(); }
void ValueWriter::begin_array() {
  put(Value::array());
  Value& top = stack_.empty() ? root_ : (stack_.back()->is_object() ? (*stack_.back())[pending_key_] : stack_.back()->back());
  stack_.push_back(&top);
}
void ValueWriter::end_array() { stack_.pop_back(); }
void ValueWriter::key(std::string_view name) { pending_key_.assign(name); }
void ValueWriter::string(std::string_view text) { put(Value(std::string(text))); }
void ValueWriter::u64(std::uint64_t v) { put(Value(v)); }
void ValueWriter::i64(std::int64_t v) { put(Value(v)); }
// Non-finite doubles become null here too, matching TextWriter.
void ValueWriter::f64(double v) { put(std::isfinite(v) ? Value(v) : Value(nullptr)); }
void ValueWriter::boolean(bool v) { put(Value(v)); }
void ValueWriter::null() { put(Value(nullptr)); }
// Inserts a copy of the whole tree at once instead of replaying it call by call.
void ValueWriter::value(const Value& v) { put(v); }

// Replays the tree through a TextWriter, so the output follows the same layout rules as direct
// writes.
std::string dump(const Value& v, Layout layout) {
  TextWriter w(layout);
  w.value(v);
  return w.take();
}

}  // namespace tonvik::json
