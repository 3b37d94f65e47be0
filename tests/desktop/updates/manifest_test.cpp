/*
 * Tests parse, which turns a manifest body and a platform key into a Status or nothing, and the
 * JSON text that a Status serialises to. It also tests status_from_output, which splits the
 * client's output into body and status code before parsing, and client_arguments, which builds the
 * client's command line. Each table runs its cases in a loop and names the failing case.
 */
#include "desktop/updates/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/product.h"
#include "desktop/updates/check.h"
#include "desktop/updates/release_host.h"

namespace tonvik::updates {
namespace {

// A download address made of the release download prefix followed by `tail`.
std::string url(std::string_view tail) { return download_prefix() + std::string(tail); }

// A schema-1 manifest with one entry for this platform; the values go in unescaped, so they must
// not contain quotes or backslashes.
std::string manifest_with(std::string_view version, std::string_view download_url) {
  return R"({"schema_version":1,"generator":{")" + std::string(platform_key()) + R"(":{"version":")" +
         std::string(version) + R"(","download_url":")" + std::string(download_url) + R"("}}})";
}

// A newer version gives update_available with the address; an equal version with build metadata,
// or an older one, gives current with no address.
TEST(Manifest, OutcomesForThisPlatform) {
  const std::string good = url("tonvik-0.1.2.tar.gz");
  const auto newer = parse(manifest_with("0.1.2", good), platform_key());
  ASSERT_TRUE(newer);
  EXPECT_EQ(*newer, (Status{"update_available", std::string(product::kVersion), "0.1.2", good}));
  const auto equal = parse(manifest_with("0.1.1-beta.20261126.update1+build.5", good), platform_key());
  ASSERT_TRUE(equal);
  EXPECT_EQ(*equal, (Status{"current", std::string(product::kVersion), "0.1.1-beta.20261126.update1+build.5",
                            std::nullopt}));
  const auto older = parse(manifest_with("0.1.0", good), platform_key());
  ASSERT_TRUE(older);
  EXPECT_EQ(older->state, "current");
  // to_text writes all four fields in a fixed order and writes null for each absent one.
  EXPECT_EQ(json::to_text(*newer),
            R"({"state":"update_available","current_version":"0.1.1-beta.20261126.update1","latest_version":"0.1.2","download_url":")" +
                good + R"("})");
  EXPECT_EQ(json::to_text(Status::unavailable()),
            R"({"state":"unavailable","current_version":"0.1.1-beta.20261126.update1","latest_version":null,"download_url":null})");
}

// Both an object form and a positional array form [schema, {key: [version, address]}] are
// accepted, and unknown keys are ignored at any depth.
TEST(Manifest, FormsAndRules) {
  const std::string key(platform_key());
  const std::string good = url("a/b-1.0_x~y.tar.gz");
  const std::string rel = R"({"version":"9.0.0","download_url":")" + good + R"("})";
  struct Case {
    std::string name;
    std::string body;
    bool valid;
  };
  // A repeated platform key keeps the last entry, but a repeated schema_version, generator or
  // version key rejects the whole body; four generator entries are one too many; every entry is
  // checked, not only this platform's; schema_version must be the integer 1; trailing text, a
  // scalar body and an empty body are rejected.
  const Case cases[] = {
      {"object form", R"({"schema_version":1,"generator":{")" + key + R"(":)" + rel + "}}", true},
      {"array forms", R"([1,{")" + key + R"(":["9.0.0",")" + good + R"("]}])", true},
      {"unknown keys ignored",
       R"({"x":[{"schema_version":"no"}],"schema_version":1,"generator":{")" + key +
           R"(":{"version":"9.0.0","notes":{"a":1},"download_url":")" + good + R"("}},"y":null})",
       true},
      {"platform key twice keeps the last",
       R"({"schema_version":1,"generator":{")" + key + R"(":{"version":"x","download_url":"x"},")" + key + R"(":)" +
           rel + "}}",
       true},
      {"three entries", R"({"schema_version":1,"generator":{"a":)" + rel + R"(,"b":)" + rel + R"(,")" + key + R"(":)" +
                            rel + "}}",
       true},
      {"four entries", R"({"schema_version":1,"generator":{"a":)" + rel + R"(,"b":)" + rel + R"(,"c":)" + rel +
                           R"(,")" + key + R"(":)" + rel + "}}",
       false},
      {"schema 2", R"({"schema_version":2,"generator":{")" + key + R"(":)" + rel + "}}", false},
      {"schema as float", R"({"schema_version":1.0,"generator":{")" + key + R"(":)" + rel + "}}", false},
      {"schema as string", R"({"schema_version":"1","generator":{")" + key + R"(":)" + rel + "}}", false},
      {"schema negative", R"({"schema_version":-1,"generator":{")" + key + R"(":)" + rel + "}}", false},
      {"schema over u32", R"({"schema_version":4294967297,"generator":{")" + key + R"(":)" + rel + "}}", false},
      {"schema missing", R"({"generator":{")" + key + R"(":)" + rel + "}}", false},
      {"generator missing", R"({"schema_version":1})", false},
      {"schema twice", R"({"schema_version":1,"schema_version":1,"generator":{")" + key + R"(":)" + rel + "}}",
       false},
      {"generator twice", R"({"schema_version":1,"generator":{},"generator":{")" + key + R"(":)" + rel + "}}", false},
      {"version twice", R"({"schema_version":1,"generator":{")" + key +
                            R"(":{"version":"9.0.0","version":"9.0.0","download_url":")" + good + R"("}}})",
       false},
      {"url missing", R"({"schema_version":1,"generator":{")" + key + R"(":{"version":"9.0.0"}}})", false},
      {"version as number", R"({"schema_version":1,"generator":{")" + key + R"(":{"version":9,"download_url":")" +
                                good + R"("}}})",
       false},
      {"other release invalid", R"({"schema_version":1,"generator":{"a":{"version":1},")" + key + R"(":)" + rel + "}}",
       false},
      {"generator as array", R"({"schema_version":1,"generator":[)" + rel + "]}", false},
      {"top array too long", R"([1,{")" + key + R"(":)" + rel + "},3]", false},
      {"top array too short", "[1]", false},
      {"release array too long", R"([1,{")" + key + R"(":["9.0.0",")" + good + R"(","x"]}])", false},
      {"no entry for this platform", R"({"schema_version":1,"generator":{"macos-arm64":)" + rel + "}}", false},
      {"not JSON", "{", false},
      {"trailing text", R"({"schema_version":1,"generator":{")" + key + R"(":)" + rel + "}} x", false},
      {"top scalar", "1", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.body, platform_key()).has_value(), c.valid) << c.name;
  }
}

// An address must begin with the lower-case prefix, have something after it and be at most 543
// characters long, with no space, percent sign, query or non-ASCII byte; ".." is refused only as a
// whole path segment.
TEST(Manifest, DownloadAddresses) {
  const std::string prefix = download_prefix();
  struct Case {
    std::string name;
    std::string url;
    bool valid;
  };
  const Case cases[] = {
      {"plain", url("x"), true},
      {"543 characters", url(std::string(543 - prefix.size(), 'a')), true},
      {"544 characters", url(std::string(544 - prefix.size(), 'a')), false},
      {"nothing after the prefix", prefix, false},
      {"other host", "https://example.invalid/downloads/x", false},
      {"plain scheme", "http" + prefix.substr(5) + "x", false},
      {"upper-case scheme", "HTTPS" + prefix.substr(5) + "x", false},
      {"space", url("a b"), false},
      {"percent", url("a%20b"), false},
      {"dot-dot segment", url("a/../b"), false},
      {"leading dot-dot", url("../b"), false},
      {"trailing dot-dot", url("a/.."), false},
      {"three dots", url("a/.../b"), true},
      {"dot-dot inside a name", url("a..b"), true},
      {"query", url("a?b"), false},
      {"non-ASCII", url("\xc3\xa9"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(manifest_with("9.0.0", c.url), platform_key()).has_value(), c.valid) << c.name;
  }
}

TEST(Manifest, BodyLimitAndClientOutput) {
  std::string body = manifest_with("9.0.0", url("x"));
  const std::string padded = body.substr(0, body.size() - 1) + R"(,"pad":")";
  // The padded body plus its fill plus the 2 closing characters comes to exactly
  // kMaxManifestBytes; `over` adds one more fill byte.
  std::string at_limit = padded + std::string(kMaxManifestBytes - padded.size() - 2, 'p') + "\"}";
  ASSERT_EQ(at_limit.size(), kMaxManifestBytes);
  EXPECT_TRUE(parse(at_limit, platform_key()));
  std::string over = padded + std::string(kMaxManifestBytes - padded.size() - 1, 'p') + "\"}";
  EXPECT_FALSE(parse(over, platform_key()));

  // Only a body followed by a newline and exactly "200" parses; a missing newline, a truncated
  // code or an empty body gives unavailable.
  EXPECT_EQ(status_from_output(body + "\n200").state, "update_available");
  EXPECT_EQ(status_from_output(body + "\n301").state, "unavailable");
  EXPECT_EQ(status_from_output(body + "200").state, "unavailable");
  EXPECT_EQ(status_from_output("\n20").state, "unavailable");
  EXPECT_EQ(status_from_output("\n200").state, "unavailable");
}

// The list has 25 entries: the write-out format at index 21, the user agent at 23 and the manifest
// URL last at 24; only the user agent's final word changes between manual and startup.
TEST(Manifest, ClientArguments) {
  const auto args = client_arguments(true);
  ASSERT_EQ(args.size(), 25u);
  EXPECT_EQ(args[21], "\n%{http_code}");
  EXPECT_EQ(args[23], "TonvikGenerator/0.1.1-beta.20261126.update1 (linux; x86_64) manual");
  EXPECT_EQ(args[24], "https://" + std::string(release_host()) + "/versions.json");
  EXPECT_EQ(client_arguments(false)[23], "TonvikGenerator/0.1.1-beta.20261126.update1 (linux; x86_64) startup");
  EXPECT_EQ(platform_key(), "linux-x86_64");
}

}  // namespace
}  // namespace tonvik::updates
