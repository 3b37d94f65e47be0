/*
 * Checks the embedded page files against the desktop/ui directory in the source tree, and checks
 * the asset lookup and the script text the bridge delivers. Every regular file there, except those
 * whose relative path contains "test" or starts with a dot, must be embedded, and no other file
 * may be. Each embedded file must decompress to exactly its source bytes, must be smaller than the
 * original when that is over 256 bytes, and must have a UTF-8 content type when it is HTML, JS or
 * CSS.
 */
#include "desktop/host/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "desktop/host/bridge_script.h"

namespace tonvik::host {
namespace {

TEST(Assets, EveryPageFileIsEmbeddedCompressedAndRestoredByteForByte) {
  const std::filesystem::path root = std::filesystem::path(TONVIK_SOURCE_DIR) / "desktop/ui";
  std::set<std::string> expected;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(e.path(), root).generic_string();
    if (rel.find("test") != std::string::npos || rel[0] == '.') continue;
    expected.insert("/" + rel);
  }
  std::set<std::string> embedded;
  for (const Asset& a : application_assets()) {
    embedded.insert(std::string(a.path));
    // Asset paths start with '/', which is dropped so that the path can be joined under root.
    std::ifstream in(root / std::string(a.path.substr(1)), std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), {});
    const auto restored = decompress(a);
    ASSERT_TRUE(restored) << a.path;
    EXPECT_EQ(*restored, original) << a.path;
    if (a.original_size > 256) {
      EXPECT_LT(a.size, a.original_size) << a.path;
    }
    if (a.path.ends_with(".html") || a.path.ends_with(".js") || a.path.ends_with(".css")) {
      EXPECT_TRUE(a.content_type.ends_with("; charset=utf-8")) << a.path;
    }
  }
  EXPECT_EQ(embedded, expected);
}

TEST(Assets, Lookup) {
  const auto assets = application_assets();
  if (find_asset(assets, "/index.html") == nullptr) GTEST_SKIP() << "no page yet";
  // An empty path and "/" both give the index page; a path without its leading slash is not found.
  EXPECT_EQ(find_asset(assets, ""), find_asset(assets, "/index.html"));
  EXPECT_EQ(find_asset(assets, "/"), find_asset(assets, "/index.html"));
  EXPECT_EQ(find_asset(assets, "/index.html")->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(find_asset(assets, "/nope.js"), nullptr);
  EXPECT_EQ(find_asset(assets, "index.html"), nullptr);
}

TEST(Assets, DamagedStreamIsRefused) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  // Four 0xff bytes claimed to expand to 10 bytes must not decompress.
  EXPECT_FALSE(decompress(Asset{"/x", "text/plain", junk, sizeof junk, 10}));
}

TEST(BridgeScript, DeliveriesCallTheHiddenEntryWithJsonText) {
  // Channel deliveries pass 'c' with the channel number, and event deliveries pass 'e' with the
  // event name as a JSON string; the payload text is inserted unchanged.
  EXPECT_EQ(channel_delivery(7, R"({"a":1})"), R"(window.tonvikBridge[Symbol.for('tonvik.deliver')]('c',7,{"a":1});)");
  EXPECT_EQ(event_delivery("generator-update", "null"),
            R"(window.tonvikBridge[Symbol.for('tonvik.deliver')]('e',"generator-update",null);)");
}

}  // namespace
}  // namespace tonvik::host
