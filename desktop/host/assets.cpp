/*
 * Finds a compiled-in asset by exact path with a linear scan, and inflates its Brotli stream.
 */
#include "desktop/host/assets.h"

#include <brotli/decode.h>

namespace tonvik::host {

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const Asset& a : assets) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.original_size, '\0');
  std::size_t size = out.size();
  // The buffer is sized to original_size up front; a failed decode or a shorter output counts as
  // damage and yields nothing.
  if (BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.original_size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tonvik::host
