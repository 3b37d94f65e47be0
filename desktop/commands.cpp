#include "desktop/commands.h"

#include <limits>
#include <optional>

#include "core/sdp/description.h"
#include "core/net/interface_json.h"
#include "core/json/read.h"
#include "core/net/network_interface.h"
#include "core/profile/profile_json.h"
#include "core/signal/recipes.h"
#include "core/run/run.h"

namespace tonvik::shell {
namespace {

// A refused argument: the request ends before any body runs.
struct ArgumentError {
  std::string message;
};

class Args {
 public:
  Args(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  [[nodiscard]] const json::Value* find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(std::string(key));
    return it == args_.end() ? nullptr : &*it;
  }

  [[nodiscard]] const json::Value& required(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) fail(key, "missing required key");
    return *v;
  }

  [[nodiscard]] Profile profile(std::string_view key) const { return read_profile(key, required(key)); }

  [[nodiscard]] std::optional<Profile> optional_profile(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return read_profile(key, *v);
  }

  [[nodiscard]] std::uint64_t unsigned_integer(std::string_view key) const {
    return read(key, required(key), [](json::Deserializer& d) {
      return d.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
    });
  }

  [[nodiscard]] bool boolean(std::string_view key) const {
    return read(key, required(key), [](json::Deserializer& d) { return d.read_bool(); });
  }

  [[nodiscard]] std::optional<bool> optional_boolean(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return read(key, *v, [](json::Deserializer& d) { return d.read_bool(); });
  }

  [[nodiscard]] std::string string(std::string_view key) const {
    return read(key, required(key), [](json::Deserializer& d) { return d.read_string(); });
  }

 private:
  [[noreturn]] void fail(std::string_view key, std::string_view why) const {
    throw ArgumentError{"invalid argument `" + std::string(key) + "` of command `" + std::string(command_) +
                        "`: " + std::string(why)};
  }

  template <class F>
  auto read(std::string_view key, const json::Value& v, F&& f) const -> decltype(f(std::declval<json::Deserializer&>())) {
    try {
      json::ValueDeserializer d(v);
      return f(d);
    } catch (json::ReadError& e) {
      fail(key, e.message);
    }
  }

  [[nodiscard]] Profile read_profile(std::string_view key, const json::Value& v) const {
    auto p = json::from_value<Profile>(v);
    if (!p) fail(key, p.error());
    return std::move(*p);
  }

  std::string_view command_;
  const json::Value& args_;
};

const std::string kNull = "null";

template <class T>
std::string compact(const T& record) {
  return json::to_text(record);
}

Result<std::string> as_text(Result<SdpDescription> d) {
  if (!d) return Error{d.error()};
  return compact(*d);
}

// ---- bodies ----

Result<std::string> start_body(BenchState& s, const Profile& profile, bool verify) {
  if (s.editor_run && s.editor_run->snapshot().running) return Error{"A run is already active"};
  auto session = s.configure_description(profile);
  if (!session) return Error{session.error()};
  auto run = verify ? Run::start_session_verified(std::move(*session)) : Run::start_session(std::move(*session));
  if (!run) return Error{run.error()};
  s.single_context = profile;
  s.editor_run = std::move(*run);  // the previous run, not running, is stopped and dropped
  return kNull;
}

Result<std::string> describe_sdp_body(BenchState& s, const Profile& profile, std::uint64_t leg) {
  if (auto checked = checked_sdp(profile, leg); !checked) return Error{checked.error()};
  auto session = s.configure_description(profile);
  if (!session) return Error{session.error()};
  return as_text(session->describe(leg, false));
}

Result<std::string> describe_run_sdp_body(BenchState& s, std::uint64_t leg) {
  if (!s.editor_run) return Error{"No actual run to describe"};
  return as_text(s.editor_run->sdp(leg));
}

}  // namespace

Result<std::string> dispatch(Bench& bench, const Caller& caller, std::string_view command, const json::Value& args) {
  try {
    const Args a(command, args);
    if (command == "defaults") return compact(Profile::default_profile());
    if (command == "interfaces") {
      auto inventory = platform::interfaces();
      if (!inventory) return Error{inventory.error()};
      json::TextWriter w;
      write_json(w, std::span<const Interface>(*inventory));
      return w.take();
    }
    if (command == "recipe_info") return compact(recipes::recipe_info(a.string("id")));
    if (command == "start") {
      const Profile profile = a.profile("profile");
      const bool verify = a.optional_boolean("verifyOutput").value_or(false);
      return bench.common([&](BenchState& s) { return start_body(s, profile, verify); });
    }
    if (command == "stop") {
      return bench.common([](BenchState& s) -> Result<std::string> {
        if (s.editor_run) s.editor_run->stop();
        return kNull;
      });
    }
    if (command == "snapshot") {
      return bench.read([](BenchState& s) -> Result<std::string> {
        if (!s.editor_run) return kNull;
        return compact(s.editor_run->snapshot());
      });
    }
    if (command == "describe_sdp") {
      const Profile profile = a.profile("profile");
      const std::uint64_t leg = a.unsigned_integer("leg");
      if (Status g = require_test_shell(caller); !g) return Error{g.error()};
      return bench.common([&](BenchState& s) { return describe_sdp_body(s, profile, leg); });
    }
    if (command == "describe_run_sdp") {
      const std::uint64_t leg = a.unsigned_integer("leg");
      if (Status g = require_test_shell(caller); !g) return Error{g.error()};
      return bench.common([&](BenchState& s) { return describe_run_sdp_body(s, leg); });
    }
    return Error{"unknown command `" + std::string(command) + "`"};
  } catch (ArgumentError& e) {
    return Error{std::move(e.message)};
  }
}

}  // namespace tonvik::shell
