// The world going on, seen by bots: a planted sapling grows into a tree both see, and
// the time of day goes on after a restart from where it stopped (a new world starts in
// the morning).

#include <gtest/gtest.h>

#include "server/region_tick.h"
#include "server/saplings.h"
#include "server/world_clock.h"
#include "tests/bot/two_bots.h"
#include "tests/support/bot_server.h"

namespace {

class Growing : public bottest::TwoBotGame {
 protected:
  Growing() : TwoBotGame(false) {}
};

TEST_F(Growing, APlantedSaplingGrowsIntoATreeBothSee) {
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    r.inventoryPool.get(a->entityId()).container.slots[2] = {server::kSaplingBlock, 1, 0};
    r.changedInventories.push_back(a->entityId());
  }));
  ASSERT_TRUE(run([&] { return count(*a, server::kSaplingBlock) == 1; }));
  const core::IVec3 f = feetBlock(*a);
  const core::IVec3 at{f.x + 3, f.y, f.z};
  a->placeBlock(at, 2, 1);
  ASSERT_TRUE(run([&] { return b->blockAt(at) == server::kSaplingBlock; }));
  // Its growth record made ready at once (the real wait is minutes).
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    auto it = r.crops.find(world::cellKey(at.x - r.baseX(), at.y - r.baseY(), at.z - r.baseZ()));
    ASSERT_NE(it, r.crops.end());
    it->second.growth = 0xffff;
  }));
  // The next crop pass (every five seconds) grows it.
  ASSERT_TRUE(run([&] { return b->blockAt(at) == 6 && a->blockAt({at.x, at.y + 3, at.z}) == 6; }, 30000));
  ASSERT_TRUE(run([&] { return b->blockAt({at.x + 1, at.y + 3, at.z}) == 7; }));
}

TEST(WorldState, TheTimeOfDayGoesOnAfterARestart) {
  testsupport::BotServer game;
  ASSERT_TRUE(game.started());
  float before = 0;
  {
    auto a = game.bot("alice");
    ASSERT_TRUE(game.join({a.get()}));
    ASSERT_TRUE(game.run([&] { return a->timeOfDay().has_value(); }, {a.get()}));
    before = *a->timeOfDay();
    EXPECT_NEAR(before, server::kMorningDegrees, 10.0f);  // a new world's morning
    a->leave();
  }
  ASSERT_TRUE(game.restart());
  auto a = game.bot("alice");
  ASSERT_TRUE(game.join({a.get()}));
  ASSERT_TRUE(game.run([&] { return a->timeOfDay().has_value(); }, {a.get()}));
  // On from where it stopped: later, but only by the seconds the restart took.
  EXPECT_GE(*a->timeOfDay(), before);
  EXPECT_LT(*a->timeOfDay(), before + 20.0f);
}

}  // namespace
