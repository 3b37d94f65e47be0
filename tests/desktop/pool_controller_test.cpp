/*
 * Unit checks of the pool controller's free functions: the size bound on pooled workload input,
 * and the answers each call gives when no pooled run exists.
 */
#include "desktop/pool_controller.h"

#include <gtest/gtest.h>

#include "core/json/writer.h"
#include "core/workload/workload_json.h"

namespace tonvik::shell {
namespace {

TEST(PoolController, InputBoundCountsTheCompactText) {
  Workload w;
  w.name = "pool";
  w.mode = "concurrent";
  w.items.push_back(WorkItem{"a", 0, tonvik::Test::media(Profile::default_profile())});
  const std::size_t size = json::to_text(w).size();
  // With the limit equal to the compact JSON length the workload passes, and one byte lower it
  // fails. So the bound counts the compact text, and the message names the default limit.
  EXPECT_TRUE(check_pool_input_size(w, size));
  EXPECT_EQ(check_pool_input_size(w, size - 1).error(), "Pooled workload input exceeds 8 MiB");
  EXPECT_TRUE(check_pool_input_size(w));
}

TEST(PoolController, SlotWithoutARun) {
  std::optional<PooledRun> slot;
  EXPECT_EQ(pool_status_json(slot), nullptr);
  EXPECT_FALSE(pool_settling(slot));
  // Stopping with no run succeeds, while selecting and exporting report "No pool".
  EXPECT_TRUE(stop_pool_items(slot, std::nullopt));
  EXPECT_EQ(select_pool_item(slot, std::nullopt).error(), "No pool");
  EXPECT_EQ(export_pool(slot).error(), "No pool");
  // Only a boolean true counts as active; the string "yes" does not.
  EXPECT_FALSE(pool_active(json::Value{{"active", "yes"}}));
  EXPECT_TRUE(pool_active(json::Value{{"active", true}}));
}

}  // namespace
}  // namespace tonvik::shell
