/*
 * Builds the application menu and walks its GMenuModel: one bar item labelled with the given
 * title, whose submenu holds two sections, the first with an About item on app.about and the last
 * with Quit on app.quit. Each link that is fetched is released with g_object_unref at the end.
 */
#include "desktop/host/app_menu.h"

#include <gtest/gtest.h>

#include <string>

namespace tonvik::branding {
namespace {

std::string attribute(GMenuModel* m, int i, const char* name) {
  gchar* s = nullptr;
  if (!g_menu_model_get_item_attribute(m, i, name, "s", &s)) return "<none>";
  std::string out(s);
  g_free(s);
  return out;
}

TEST(AppMenu, TitledSubmenuWithAboutFirstAndQuitLast) {
  GMenuModel* bar = app_menu("Tonvik ST 2110-30/31 Test Generator");
  ASSERT_EQ(g_menu_model_get_n_items(bar), 1);
  EXPECT_EQ(attribute(bar, 0, G_MENU_ATTRIBUTE_LABEL), "Tonvik ST 2110-30/31 Test Generator");
  GMenuModel* app = g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SUBMENU);
  ASSERT_NE(app, nullptr);
  ASSERT_EQ(g_menu_model_get_n_items(app), 2);  // two sections
  GMenuModel* first = g_menu_model_get_item_link(app, 0, G_MENU_LINK_SECTION);
  GMenuModel* last = g_menu_model_get_item_link(app, 1, G_MENU_LINK_SECTION);
  ASSERT_EQ(g_menu_model_get_n_items(first), 1);
  EXPECT_EQ(attribute(first, 0, G_MENU_ATTRIBUTE_LABEL), "About Tonvik ST 2110-30/31 Test Generator");
  EXPECT_EQ(attribute(first, 0, G_MENU_ATTRIBUTE_ACTION), "app.about");
  ASSERT_EQ(g_menu_model_get_n_items(last), 1);
  EXPECT_EQ(attribute(last, 0, G_MENU_ATTRIBUTE_LABEL), "Quit");
  EXPECT_EQ(attribute(last, 0, G_MENU_ATTRIBUTE_ACTION), "app.quit");
  g_object_unref(first);
  g_object_unref(last);
  g_object_unref(app);
  g_object_unref(bar);
}

}  // namespace
}  // namespace tonvik::branding
