#pragma once
// Page assets compiled into the executable, Brotli-compressed at build time.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tonvik::host {

struct Asset {
  std::string_view path;          // "/index.html"
  std::string_view content_type;  // "text/html; charset=utf-8"
  const unsigned char* data;      // Brotli stream
  std::size_t size;
  std::size_t original_size;
};

/// The application's page (desktop/ui/).
[[nodiscard]] std::span<const Asset> application_assets();

/// The asset served for a request path: "" and "/" mean "/index.html".
[[nodiscard]] const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

/// The asset's bytes; nothing when the stream is damaged.
[[nodiscard]] std::optional<std::string> decompress(const Asset& asset);

}  // namespace tonvik::host
