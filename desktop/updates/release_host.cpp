/*
 * Builds the release addresses from a host fixed at build time, and the platform key and
 * user-agent text from the processor the build targets. A missing host setting or an unsupported
 * processor stops the build.
 */
#include "desktop/updates/release_host.h"

#include "core/base/product.h"

#ifndef TONVIK_RELEASE_HOST
#error "TONVIK_RELEASE_HOST is set by the build"
#endif

namespace tonvik::updates {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
#error "no release platform for this processor"
#endif

}  // namespace

std::string_view release_host() { return TONVIK_RELEASE_HOST; }

std::string manifest_url() { return "https://" + std::string(release_host()) + "/versions.json"; }

std::string download_prefix() { return "https://" + std::string(release_host()) + "/downloads/"; }

std::string_view platform_key() {
  // Built on first call and kept static, so the returned view stays valid for the rest of the
  // program.
  static const std::string key = "linux-" + std::string(kArch);
  return key;
}

std::string user_agent(bool manual) {
  std::string ua = "TonvikGenerator/";
  ua += product::kVersion;
  ua += " (";
  ua += "linux";
  ua += "; ";
  ua += kArch;
  ua += ") ";
  ua += manual ? "manual" : "startup";
  return ua;
}

}  // namespace tonvik::updates
