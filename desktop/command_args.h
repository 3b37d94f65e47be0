#pragma once
// Reading a command's arguments: one JSON object from the page, read key by
// key. A missing required key or a value of the wrong type refuses the whole
// request with a message naming the command and the key; no body runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/read.h"
#include "core/json/value.h"

namespace tonvik::shell {

/// A refused argument; the request ends before any guard or body.
struct ArgumentError {
  std::string message;
};

/// The page's argument object of one request.
class Args {
 public:
  Args(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  [[nodiscard]] std::string_view command() const { return command_; }

  /// The value under `key`, or null when the key is left out.
  [[nodiscard]] const json::Value* find(std::string_view key) const;

  /// The value under `key`; refuses a missing key.
  [[nodiscard]] const json::Value& required(std::string_view key) const;

  [[nodiscard]] std::string string(std::string_view key) const;
  [[nodiscard]] std::optional<std::string> optional_string(std::string_view key) const;
  [[nodiscard]] bool boolean(std::string_view key) const;
  [[nodiscard]] std::optional<bool> optional_boolean(std::string_view key) const;
  [[nodiscard]] std::uint64_t unsigned_integer(std::string_view key) const;
  [[nodiscard]] std::optional<std::uint64_t> optional_unsigned_integer(std::string_view key) const;
  /// The id of a channel argument, written {"__channel__": N}.
  [[nodiscard]] std::uint64_t channel_id(std::string_view key) const;

  /// A record in its JSON form (any T with read_json); the reader's message on failure.
  template <class T>
  [[nodiscard]] T record(std::string_view key) const {
    return read_record<T>(key, required(key));
  }

  /// The same, or none for null or a missing key.
  template <class T>
  [[nodiscard]] std::optional<T> optional_record(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return read_record<T>(key, *v);
  }

  [[noreturn]] void fail(std::string_view key, std::string_view why) const;

 private:
  template <class T>
  T read_record(std::string_view key, const json::Value& v) const {
    auto r = json::from_value<T>(v);
    if (!r) fail(key, r.error());
    return std::move(*r);
  }

  std::string_view command_;
  const json::Value& args_;
};

}  // namespace tonvik::shell
