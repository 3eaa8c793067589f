/*
 * Covers how a dropped item falls asleep on the ground and what wakes it again. The first test
 * drives applyItemRest on bare items, without a region, to pin the step count and the conditions
 * that reset it. The fixture tests start from sleeping items over a stone floor and call
 * checkStableItems by hand. That call wakes an item when its chunk is marked dirty, or when a
 * periodic audit finds its support gone; region.tick and the entity id together decide which items
 * are audited.
 */
#include "sim/item_sleep.h"

#include <gtest/gtest.h>

#include "sim/collision.h"
#include "tests/support/flat_world.h"
#include "tests/support/log_capture.h"
#include "world/region.h"

namespace sim {
namespace {

TEST(ItemSleep, TenRestingStepsInARow) {
  world::DroppedItem item;
  // The velocity starts non-zero so that the zero read after the tenth step has to come from
  // applyItemRest. It also shows that leftover velocity alone does not hold the count back.
  core::Vec3 v{0.5f, 0, 0};
  const core::Vec3 at{1, 64, 1}, still{};
  for (int step = 1; step <= 9; ++step) {
    applyItemRest(item, v, kNoFluid, true, still, at, at);
    EXPECT_EQ(item.stable, 0) << step;
  }
  applyItemRest(item, v, kNoFluid, true, still, at, at);
  EXPECT_EQ(item.stable, 1);
  EXPECT_EQ(v, core::Vec3{});

  struct Case {
    const char* what;
    uint8_t fluid;
    bool ground;
    core::Vec3 push, prev;
  } resets[] = {
      {"in water", kInWater, true, {}, at},
      {"in the air", kNoFluid, false, {}, at},
      {"pushed", kNoFluid, true, {0.01f, 0, 0}, at},
      {"moved", kNoFluid, true, {}, {1, 64.00011f, 1}},
  };
  for (const auto& c : resets) {
    world::DroppedItem it;
    // Starting at 7 tells a reset from a step that merely was not counted: only a reset gives 0.
    it.restSteps = 7;
    core::Vec3 w{};
    applyItemRest(it, w, c.fluid, c.ground, c.push, at, c.prev);
    EXPECT_EQ(it.restSteps, 0) << c.what;
  }
  world::DroppedItem tiny;
  core::Vec3 w{};
  applyItemRest(tiny, w, kNoFluid, true, still, at, {1, 64.00009f, 1});  // below 1e-4: rests
  EXPECT_EQ(tiny.restSteps, 1);
}

class Sleepers : public ::testing::Test {
 protected:
  Sleepers() {
    testsupport::fillLayers(region, 0, 63, 1);
    testsupport::createAllChunks(region);
  }
  void sleeper(uint64_t id, core::Vec3 p) {
    // The item is created already asleep, so no resting steps have to be run first.
    region.pool<world::DroppedItem>().emplace(id, world::DroppedItem{1, 1, 0, 0, 0, 1, 10});
    region.pool<world::Position>().emplace(id, world::Position{p, p});
    region.pool<world::Velocity>().emplace(id, world::Velocity{});
    region.pool<world::MoveState>().emplace(id, world::MoveState{});
  }
  bool asleep(uint64_t id) { return region.pool<world::DroppedItem>().get(id).stable == 1; }
  world::Region region;
};

TEST_F(Sleepers, DirtyChunksWakeTheirItems) {
  sleeper(1, {20, 64, 20});      // chunk (1, 4, 1)
  sleeper(2, {40, 64, 20});      // chunk (2, 4, 1)
  // Out of bounds on two axes: x -3 clamps to chunk 0, and y 300 would be chunk 18 but clamps to
  // 15. Marking that edge chunk must still wake the item.
  sleeper(3, {-3, 300, 20});     // clamped into chunk (0, 15, 1)
  region.poolGroup.rebalance(region);
  region.tick = 1;  // no audit phase for these ids: (id + 1) % 150 != 0
  region.dirtyItemChunks.mark(static_cast<uint16_t>(world::chunkSlot(1, 4, 1)));
  region.dirtyItemChunks.mark(static_cast<uint16_t>(world::chunkSlot(0, 15, 1)));
  checkStableItems(region);
  EXPECT_FALSE(asleep(1));
  EXPECT_TRUE(asleep(2));
  EXPECT_FALSE(asleep(3));
  EXPECT_TRUE(region.dirtyItemChunks.empty());
  EXPECT_FALSE(region.dirtyItemChunks.marked.any());
}

TEST_F(Sleepers, TheAuditCatchesAnUnannouncedChange) {
  testsupport::LogCapture log;
  sleeper(7, {20.5f, 64.0001f, 20.5f});
  // The item rests on the top of block y 63, so removing that block leaves it unsupported while no
  // chunk is marked. Only the audit can notice.
  region.setBlock(20, 63, 20, 0);  // support removed, chunk not listed
  region.tick = 100;               // (7 + 100) % 150 != 0
  checkStableItems(region);
  EXPECT_TRUE(asleep(7));
  region.tick = 143;  // (7 + 143) % 150 == 0
  checkStableItems(region);
  EXPECT_FALSE(asleep(7));
  EXPECT_TRUE(log.contains("item e7 was stable but its surroundings changed unannounced at 20.50,64.00,20.50 -- a "
                           "block write is missing its wake"));

  sleeper(8, {30.5f, 64.0001f, 30.5f});  // still supported: the audit passes quietly
  log.clear();
  // 8 + 142 = 150 puts item 8 in the audit, while item 7, awake by now, gives 149 and is passed
  // over.
  region.tick = 142;
  checkStableItems(region);
  EXPECT_TRUE(asleep(8));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace sim
