#pragma once
// The product's fixed identity: names, version and the bundle identifier.

#include <string_view>

namespace tonvik::product {

inline constexpr std::string_view kName = "Tonvik Test";
/// Printed by "--version" and compared by the update check.
inline constexpr std::string_view kVersion = "0.1.1-beta.20261126.update1";
inline constexpr std::string_view kBundleId = "org.tonvik.TestGenerator";
inline constexpr std::string_view kWindowTitle = "Tonvik ST 2110-30/31 Test Generator";

}  // namespace tonvik::product
