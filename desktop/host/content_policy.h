#pragma once
// The page's content-security policy, sent as a real response header with
// every asset. Commands travel through the web view's script message handler,
// which needs no network endpoint, so nothing may be fetched at all.

#include <string_view>

namespace tonvik::host {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'none'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'";

/// The bundled origin: the only place the window may navigate to.
inline constexpr std::string_view kScheme = "tonvik";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kStartPage = "tonvik://localhost/index.html";

}  // namespace tonvik::host
