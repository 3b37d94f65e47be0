#pragma once
// The command table: each command by its exact name, with its argument keys
// (read in table order before anything else), its guard, its shape and its
// body. Adding a command is one row in desktop/commands.cpp:
//
//   row("workload_action", Guard::None, Shape::Common, workload_action_body,
//       key::string("action"), key::optional_string("id")),
//
// The body receives the request's native values (`Call&`) and then one
// argument per key, in key order, by value:
//   Result<std::string> workload_action_body(Call& call, std::string action,
//                                            std::optional<std::string> id);
// With Shape::Common or Shape::Read it may take `BenchState&` in place of
// `Call&`. It answers compact JSON text or one message.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/profile/profile.h"
#include "core/profile/profile_json.h"
#include "desktop/channel.h"
#include "desktop/command_args.h"
#include "desktop/shell_guard.h"

namespace tonvik::shell {

class Bench;
struct BenchState;
class UpdateCheck;

/// Who may call a command; checked after the arguments, before the body.
enum class Guard {
  None,
  Shell,  // window "main" showing the bundled page (require_test_shell)
  Main,   // window "main" (the state-feed commands)
};

/// How a command reaches the managed test state.
enum class Shape {
  None,    // not at all (or on its own terms)
  Common,  // lock, closed check, body, generation and feed notification
  Read,    // lock only: no closed check, no counter, no notification
};

/// The native values of one request, beyond the page's keys.
struct Call {
  Bench& bench;
  UpdateCheck& updates;
  const Caller& caller;
  /// The locked state under Shape::Common and Shape::Read; null otherwise.
  BenchState* state = nullptr;

  /// The locked state (Shape::Common and Shape::Read only).
  [[nodiscard]] BenchState& locked() const { return *state; }
  /// Opens a channel argument to the calling page; refuses when the caller has none.
  [[nodiscard]] Channel channel(std::uint64_t id) const;
};

/// The kinds of page keys; tests and the fuzzer walk the table by them.
enum class ArgKind {
  String,
  OptionalString,
  Boolean,
  OptionalBoolean,
  UnsignedInteger,
  OptionalUnsignedInteger,
  Record,          // a required record (Profile, Workload) in its JSON form
  OptionalRecord,  // the same, or null, or left out
  Channel,
};

struct KeySpec {
  std::string_view name;
  ArgKind kind;
};

/// A body with its arguments read and bound, waiting for its guard and shape.
using BoundBody = std::function<Result<std::string>(Call&)>;

struct Command {
  std::string_view name;
  Guard guard = Guard::None;
  Shape shape = Shape::None;
  std::vector<KeySpec> keys;
  /// Reads the keys in order (throws ArgumentError) and binds the body.
  std::function<BoundBody(const Args&)> read;
};

/// Page keys. Each reads one value from the argument object.
namespace key {

template <class T, ArgKind K, class F>
struct Key {
  using type = T;
  std::string_view name;
  F reader;
  [[nodiscard]] KeySpec spec() const { return {name, K}; }
  [[nodiscard]] T read(const Args& a) const { return reader(a, name); }
};

template <class T, ArgKind K, class F>
Key<T, K, F> make(std::string_view name, F f) {
  return Key<T, K, F>{name, f};
}

inline auto string(std::string_view name) {
  return make<std::string, ArgKind::String>(name, [](const Args& a, std::string_view k) { return a.string(k); });
}
inline auto optional_string(std::string_view name) {
  return make<std::optional<std::string>, ArgKind::OptionalString>(
      name, [](const Args& a, std::string_view k) { return a.optional_string(k); });
}
inline auto boolean(std::string_view name) {
  return make<bool, ArgKind::Boolean>(name, [](const Args& a, std::string_view k) { return a.boolean(k); });
}
/// "None" (null or left out) reads as false, as the bodies treat it.
inline auto optional_boolean(std::string_view name) {
  return make<bool, ArgKind::OptionalBoolean>(
      name, [](const Args& a, std::string_view k) { return a.optional_boolean(k).value_or(false); });
}
inline auto unsigned_integer(std::string_view name) {
  return make<std::uint64_t, ArgKind::UnsignedInteger>(
      name, [](const Args& a, std::string_view k) { return a.unsigned_integer(k); });
}
inline auto optional_unsigned_integer(std::string_view name) {
  return make<std::optional<std::uint64_t>, ArgKind::OptionalUnsignedInteger>(
      name, [](const Args& a, std::string_view k) { return a.optional_unsigned_integer(k); });
}
template <class T>
auto record(std::string_view name) {
  return make<T, ArgKind::Record>(name, [](const Args& a, std::string_view k) { return a.record<T>(k); });
}
template <class T>
auto optional_record(std::string_view name) {
  return make<std::optional<T>, ArgKind::OptionalRecord>(
      name, [](const Args& a, std::string_view k) { return a.optional_record<T>(k); });
}
inline auto profile(std::string_view name) { return record<Profile>(name); }
inline auto optional_profile(std::string_view name) { return optional_record<Profile>(name); }
/// The channel's id; the body opens it with Call::channel.
inline auto channel(std::string_view name) {
  return make<std::uint64_t, ArgKind::Channel>(name,
                                               [](const Args& a, std::string_view k) { return a.channel_id(k); });
}

}  // namespace key

namespace detail {
template <class Body, class... T>
Result<std::string> invoke_body(Body& body, Call& call, T&&... values) {
  if constexpr (std::is_invocable_v<Body&, Call&, T&&...>) {
    return body(call, std::forward<T>(values)...);
  } else {
    return body(call.locked(), std::forward<T>(values)...);
  }
}
}  // namespace detail

/// One row of the table.
template <class Body, class... Keys>
Command row(std::string_view name, Guard guard, Shape shape, Body body, Keys... keys) {
  Command c{name, guard, shape, {keys.spec()...}, {}};
  c.read = [body, keys...](const Args& a) -> BoundBody {
    // A braced list evaluates in order: the keys are read as the table lists them.
    std::tuple<typename Keys::type...> values{keys.read(a)...};
    return [body, values = std::move(values)](Call& call) mutable {
      return std::apply([&](auto&... v) { return detail::invoke_body(body, call, std::move(v)...); }, values);
    };
  };
  return c;
}

/// Every command, in table order.
[[nodiscard]] const std::vector<Command>& command_table();

/// The row of exactly this name (byte for byte), or null.
[[nodiscard]] const Command* find_command(std::string_view name);

}  // namespace tonvik::shell
