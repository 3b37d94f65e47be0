#pragma once
// The application menu: one submenu, labelled with the window title, whose
// first item is "About " + title and whose last is Quit.

#include <gio/gio.h>

#include <string_view>

namespace tonvik::branding {

inline constexpr const char* kAboutAction = "app.about";
inline constexpr const char* kQuitAction = "app.quit";

/// A new menu model (the caller owns the reference).
[[nodiscard]] GMenuModel* app_menu(std::string_view window_title);

}  // namespace tonvik::branding
