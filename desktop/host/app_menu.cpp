/*
 * Builds a menu model: a bar with one submenu titled by the window title, holding About and Quit
 * in separate sections, each bound to its app action.
 */
#include "desktop/host/app_menu.h"

#include <string>

namespace tonvik::branding {

GMenuModel* app_menu(std::string_view window_title) {
  const std::string title(window_title);
  GMenu* bar = g_menu_new();
  GMenu* app = g_menu_new();
  GMenu* about = g_menu_new();
  g_menu_append(about, ("About " + title).c_str(), kAboutAction);
  GMenu* quit = g_menu_new();
  g_menu_append(quit, "Quit", kQuitAction);
  g_menu_append_section(app, nullptr, G_MENU_MODEL(about));
  g_menu_append_section(app, nullptr, G_MENU_MODEL(quit));
  g_menu_append_submenu(bar, title.c_str(), G_MENU_MODEL(app));
  // Appending took references of its own, so these local references are released here.
  g_object_unref(about);
  g_object_unref(quit);
  g_object_unref(app);
  return G_MENU_MODEL(bar);
}

}  // namespace tonvik::branding
