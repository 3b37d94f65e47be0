/*
 * Turns a manifest body into a Status. read_manifest parses the body with a streaming reader.
 * parse then requires schema version 1, at most kMaxReleases platform entries, an entry for the
 * given platform key, a download URL under download_prefix, and a version that compare can order
 * against the product's. The reader keeps one frame per open container, each tagged with the role
 * its position gives it. Every value that begins asks next_role where it stands, and is refused
 * when nothing may stand there or its type is wrong. The top and each release may be an object
 * with named fields or a two-element array.
 */
#include "desktop/updates/manifest.h"

#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/product.h"
#include "desktop/updates/release_host.h"
#include "desktop/updates/version.h"

namespace tonvik::updates {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxReleases = 3;
constexpr std::size_t kMaxUrlChars = 543;

// Reads the manifest in one pass, so that a key repeated inside a record is
// seen (a value tree would keep only the last one).
class ManifestReader final : public nlohmann::json_sax<Json> {
 public:
  std::optional<Manifest> take() {
    if (!done_) return std::nullopt;
    return std::move(manifest_);
  }

  bool null() override { return scalar(Kind::Other); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number_integer(number_integer_t) override { return scalar(Kind::Other); }
  bool number_unsigned(number_unsigned_t v) override {
    unsigned_value_ = v;
    return scalar(Kind::Unsigned);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool string(string_t& v) override {
    string_value_ = std::move(v);
    return scalar(Kind::String);
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  // Only the two fields of the top and of a release are checked for repeats. A second "version"
  // key in a release fails the parse, while other keys are not checked.
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (f.role == Role::Top || f.role == Role::Release) {
      const bool first = (f.role == Role::Top) ? k == "schema_version" : k == "version";
      const bool second = (f.role == Role::Top) ? k == "generator" : k == "download_url";
      if ((first && f.has_first) || (second && f.has_second)) return false;  // repeated key
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Role { Top, SchemaVersion, Generator, Release, Version, Url, Ignored };
  enum class Kind { Unsigned, String, Other };

  struct Frame {
    Role role;
    bool object;
    std::string key;        // last key read (objects)
    std::size_t index = 0;  // next element (arrays)
    bool has_first = false;
    bool has_second = false;
    Release release;
  };

  // The role of the value that begins now, from where it stands; nothing
  // when no value may stand there.
  std::optional<Role> next_role() {
    if (stack_.empty()) return done_ ? std::nullopt : std::optional(Role::Top);
    Frame& f = stack_.back();
    // Each value uses up an index. For an array top, [1, {...}] gives the schema version and then
    // the generator, and a third element has no role.
    const std::size_t index = f.index++;
    switch (f.role) {
      case Role::Top:
        if (f.object) {
          if (f.key == "schema_version") return Role::SchemaVersion;
          if (f.key == "generator") return Role::Generator;
          return Role::Ignored;
        }
        if (index == 0) return Role::SchemaVersion;
        if (index == 1) return Role::Generator;
        return std::nullopt;
      // Every value inside the generator map is a release, filed under the map's current key.
      case Role::Generator:
        return Role::Release;
      case Role::Release:
        if (f.object) {
          if (f.key == "version") return Role::Version;
          if (f.key == "download_url") return Role::Url;
          return Role::Ignored;
        }
        if (index == 0) return Role::Version;
        if (index == 1) return Role::Url;
        return std::nullopt;
      // Anything nested in an ignored value is ignored too, to any depth.
      case Role::Ignored:
        return Role::Ignored;
      default:
        return std::nullopt;
    }
  }

  bool scalar(Kind kind) {
    const auto role = next_role();
    if (!role) return false;
    switch (*role) {
      case Role::Ignored:
        return true;
      case Role::SchemaVersion:
        // The schema version must be a non-negative integer that fits in 32 bits. -1 arrives
        // through number_integer and 1.0 through number_float, so both fail.
        if (kind != Kind::Unsigned || unsigned_value_ > std::numeric_limits<std::uint32_t>::max()) return false;
        manifest_.schema_version = static_cast<std::uint32_t>(unsigned_value_);
        stack_.back().has_first = true;
        return true;
      case Role::Version:
        if (kind != Kind::String) return false;
        stack_.back().release.version = std::move(string_value_);
        stack_.back().has_first = true;
        return true;
      case Role::Url:
        if (kind != Kind::String) return false;
        stack_.back().release.download_url = std::move(string_value_);
        stack_.back().has_second = true;
        return true;
      default:
        return false;  // the top, the generator map and a release are containers
    }
  }

  bool open(bool object) {
    const auto role = next_role();
    if (!role) return false;
    switch (*role) {
      case Role::Top:
      case Role::Release:
      case Role::Ignored:
        break;
      case Role::Generator:
        // The generator must be an object, because each release is filed under the key it stands
        // at. Opening the generator counts as the top's second field.
        if (!object) return false;
        stack_.back().has_second = true;
        break;
      default:
        return false;
    }
    stack_.push_back(Frame{*role, object, {}, 0, false, false, {}});
    return true;
  }

  bool close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.role == Role::Top || f.role == Role::Release) {
      // {"schema_version":1} closes the top without a generator and fails. A release array holding
      // only a version fails the same way.
      if (!f.has_first || !f.has_second) return false;  // missing field or short array
    }
    // stack_.back() is now the generator frame, whose last key names this release's platform.
    if (f.role == Role::Release) manifest_.generator[stack_.back().key] = std::move(f.release);
    if (f.role == Role::Top) done_ = true;
    return true;
  }

  std::vector<Frame> stack_;
  Manifest manifest_;
  std::uint64_t unsigned_value_ = 0;
  std::string string_value_;
  bool done_ = false;
};

bool allowed_url_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_' || c == '~';
}

bool valid_download_url(std::string_view url) {
  const std::string prefix = download_prefix();
  if (url.substr(0, prefix.size()) != prefix) return false;
  // The prefix alone is refused for leaving nothing after it, and so is any URL longer than
  // kMaxUrlChars in total.
  if (url.size() > kMaxUrlChars || url.size() == prefix.size()) return false;
  const std::string_view rest = url.substr(prefix.size());
  for (char c : rest) {
    if (!allowed_url_char(c)) return false;
  }
  std::size_t start = 0;
  // Splits the rest on '/' and refuses a segment that is exactly "..". So "a/../b" fails, while
  // "a..b", "./b" and "a//b" pass.
  for (;;) {
    const std::size_t slash = rest.find('/', start);
    const std::string_view segment = rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start);
    if (segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::optional<Manifest> read_manifest(std::string_view body) {
  ManifestReader reader;
  try {
    // With strict set, text after the value is an error. A handler returning false also makes
    // sax_parse answer false.
    if (!Json::sax_parse(body, &reader, nlohmann::detail::input_format_t::json, true)) return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return reader.take();
}

std::optional<Status> parse(std::string_view body, std::string_view platform_key) {
  if (body.size() > kMaxManifestBytes) return std::nullopt;
  auto manifest = read_manifest(body);
  if (!manifest) return std::nullopt;
  if (manifest->schema_version != 1) return std::nullopt;
  if (manifest->generator.size() > kMaxReleases) return std::nullopt;
  const auto entry = manifest->generator.find(std::string(platform_key));
  if (entry == manifest->generator.end()) return std::nullopt;
  const Release& release = entry->second;
  if (!valid_download_url(release.download_url)) return std::nullopt;
  // Only a release that compare orders as Greater gives update_available with its URL. An equal or
  // older one gives current, and an unorderable version gives nothing.
  const auto order = compare(release.version, product::kVersion);
  if (!order) return std::nullopt;
  Status s;
  s.current_version = std::string(product::kVersion);
  s.latest_version = release.version;
  if (*order == Order::Greater) {
    s.state = "update_available";
    s.download_url = release.download_url;
  } else {
    s.state = "current";
  }
  return s;
}

}  // namespace tonvik::updates
