// Mobs on a region held by the test: pending spawns become mobs with the parts they
// carry, strikes hurt by the weapon and kill with loot, wheat heals animals only, and the
// wander choices start only while players are near.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "server/mobs.h"
#include "server/region_tick.h"
#include "world/item_container.h"
#include "world/region.h"

namespace {

constexpr uint16_t kDiamondSword = 260;

// Each test drives the region by hand: records pushed into its queues and parts put into its pools
// are what the server functions read, and the same pools are checked afterwards. No server loop
// runs, so a spawn pass or a steering step happens only where a test calls it.
class Mobs : public ::testing::Test {
 protected:
  void SetUp() override { region.setCoords(0, 0, 0); }
  // Queues one record and runs the spawn pass at once. The size check proves that exactly one
  // entity came of it, which is what makes the last id in the type pool the new mob's.
  uint64_t spawnOne(uint8_t kind, core::Vec3 at = {40.5f, 64, 40.5f}) {
    region.mobSpawns.push_back({at.x, at.y, at.z, kind});
    const uint32_t before = region.entityTypePool.size();
    server::spawnPendingMobs(region, state);
    EXPECT_EQ(region.entityTypePool.size(), before + 1);
    return region.entityTypePool.ids.back();
  }
  // Builds a player part by part, under an id the test picks, so each id must be unused in the
  // region. The item goes both into inventory slot 0 and into the held-item part, and the two have
  // to agree for a weapon or food to count as in hand.
  uint64_t addPlayer(uint64_t id, core::Vec3 at, uint16_t held, uint16_t n = 1) {
    region.positionPool.emplace(id, world::makePosition(at.x, at.y, at.z));
    region.entityTypePool.emplace(id, world::EntityType{world::kEntityPlayer});
    region.healthPool.emplace(id, world::Health{30});
    world::Inventory inv{world::makePlayerInventory()};
    inv.container.slots[0] = {held, n, 0};
    region.inventoryPool.emplace(id, std::move(inv));
    region.heldItemPool.emplace(id, world::HeldItem{0, held});
    return id;
  }
  world::Region region;
  server::RegionState state;
};

TEST_F(Mobs, EachPendingSpawnBecomesAMobOfItsKindWithItsParts) {
  for (const uint8_t kind : {uint8_t(world::kEntityCow), uint8_t(world::kEntityDwarf), uint8_t(world::kEntityPig)}) {
    const uint64_t e = spawnOne(kind, {10.5f, 70.0f, 12.5f});
    EXPECT_EQ(region.entityTypePool.get(e).type, kind);
    EXPECT_FLOAT_EQ(region.positionPool.get(e).pos.y, 70.0f);
    EXPECT_TRUE(region.wanderPool.has(e));
    EXPECT_TRUE(region.mobTimersPool.has(e));
    EXPECT_TRUE(region.velocityPool.has(e) && region.moveStatePool.has(e));
    EXPECT_EQ(region.healthPool.get(e).points, server::mobFullHealth(kind));
    EXPECT_EQ(region.heldItemPool.has(e), kind == world::kEntityDwarf);
  }
  // Index 1 is the dwarf, the second of the three spawned above.
  EXPECT_EQ(region.heldItemPool.get(region.entityTypePool.ids[1]).item, server::kGoldenKnifeItem);
  EXPECT_TRUE(region.mobSpawns.empty());
  // A broken record (not a mob kind, not a number) makes nothing.
  region.mobSpawns.push_back({1, 1, 1, 2});
  // The kind is one that could spawn, so only the NaN coordinate can be the reason for refusing
  // this record.
  region.mobSpawns.push_back({std::nanf(""), 1, 1, 3});
  server::spawnPendingMobs(region, state);
  EXPECT_EQ(region.entityTypePool.size(), 3u);
}

TEST_F(Mobs, StrikesHurtByTheWeaponAndTheDeadLeaveTheirLoot) {
  struct Case {
    uint8_t kind;
    uint16_t weapon;
    int hits;  // to death
    uint16_t loot;
  };
  // The hits include the killing one: for the cow, nine strikes must leave it alive and the tenth
  // must kill it.
  const Case cases[] = {
      {world::kEntityCow, 0, 10, server::kRawBeefItem},
      {world::kEntityPig, kDiamondSword, 2, server::kRawPorkItem},
      {world::kEntityDwarf, kDiamondSword, 3, server::kGoldenKnifeItem},
  };
  uint64_t player = 100;
  for (const Case& c : cases) {
    const uint64_t mob = spawnOne(c.kind);
    const uint64_t p = addPlayer(++player, {42.5f, 64, 40.5f}, c.weapon);
    // Emptied for each case, so that the single drop expected below can only be this mob's.
    region.pendingDrops.clear();
    for (int i = 1; i < c.hits; ++i) {
      EXPECT_TRUE(server::strikeMob(region, p, mob));
      ASSERT_TRUE(region.healthPool.has(mob)) << int(c.kind) << " died after " << i;
    }
    EXPECT_TRUE(server::strikeMob(region, p, mob));
    EXPECT_FALSE(region.positionPool.has(mob));
    ASSERT_EQ(region.pendingDrops.size(), 1u) << int(c.kind);
    EXPECT_EQ(region.pendingDrops[0].itemId, c.loot);
    EXPECT_GE(region.pendingDrops[0].count, 1);
    EXPECT_LE(region.pendingDrops[0].count, 3);
    // The mob stood at x 40.5, and the drop is recorded at the whole block, 40.
    EXPECT_EQ(region.pendingDrops[0].x, 40);
    region.destroyEntity(p);
  }
  // Out of reach, and no mob at all.
  const uint64_t cow = spawnOne(world::kEntityCow);
  const uint64_t p = addPlayer(200, {60.5f, 64, 40.5f}, kDiamondSword);
  // The player is 20 blocks away. The strike still returns true, because the result tells that the
  // target is a mob, not that it was hurt; the unchanged health shows the miss.
  EXPECT_TRUE(server::strikeMob(region, p, cow));
  EXPECT_EQ(region.healthPool.get(cow).points, server::mobFullHealth(world::kEntityCow));
  // The roles are swapped: the target is now a player, so the answer is false.
  EXPECT_FALSE(server::strikeMob(region, cow, p));
}

TEST_F(Mobs, WheatHealsAnAnimalAndIsUsedUp) {
  const uint64_t cow = spawnOne(world::kEntityCow);
  const uint64_t dwarf = spawnOne(world::kEntityDwarf);
  const uint64_t p = addPlayer(300, {41.5f, 64, 40.5f}, server::kWheatItem, 3);
  region.healthPool.get(cow).points = 3;
  EXPECT_TRUE(server::feedMob(region, p, cow));
  // One wheat heals 4 points, from 3 to 7, and the stack goes from 3 to 2.
  EXPECT_EQ(region.healthPool.get(cow).points, 7);
  EXPECT_EQ(region.inventoryPool.get(p).container.slots[0].count, 2);
  EXPECT_TRUE(server::feedMob(region, p, cow));
  EXPECT_EQ(region.healthPool.get(cow).points, server::mobFullHealth(world::kEntityCow));
  // A dwarf takes no wheat; nor does anything but a mob answer to it.
  region.healthPool.get(dwarf).points = 5;
  EXPECT_TRUE(server::feedMob(region, p, dwarf));
  EXPECT_EQ(region.healthPool.get(dwarf).points, 5);
  // The second feeding of the cow took one wheat, 2 to 1, and the refused dwarf took none.
  EXPECT_EQ(region.inventoryPool.get(p).container.slots[0].count, 1);
  EXPECT_FALSE(server::feedMob(region, p, p));
  // Without wheat in hand nothing is healed.
  region.inventoryPool.get(p).container.slots[0] = {server::kRawBeefItem, 1, 0};
  region.healthPool.get(cow).points = 2;
  EXPECT_TRUE(server::feedMob(region, p, cow));
  EXPECT_EQ(region.healthPool.get(cow).points, 2);
}

TEST_F(Mobs, MobsChooseToWalkOnlyWhilePlayersAreNear) {
  std::vector<uint64_t> mobs;
  for (int i = 0; i < 20; ++i) mobs.push_back(spawnOne(world::kEntityPig, {10.5f + float(i), 64, 10.5f}));
  // A pig back from a file carries no timers: it gets them when steered.
  region.mobTimersPool.remove(mobs[0]);
  // The tick is advanced by hand along with each steering call, since nothing else moves the
  // region's time.
  for (int t = 0; t < 200; ++t, ++region.tick) server::steerMobs(region);
  for (uint64_t e : mobs) EXPECT_EQ(region.wanderPool.get(e).walking, 0);
  // A default record is enough: the list only has to be non-empty for the pigs to start choosing.
  region.nearbyPlayers.push_back(world::NearbyPlayer{});
  int walking = 0;
  for (int t = 0; t < 200; ++t, ++region.tick) {
    server::steerMobs(region);
    // Adds up walking pigs over all ticks, so 20 pigs walking for all 200 ticks would give 4000. A
    // sum strictly between 0 and that shows both walking and standing, without depending on which
    // pig chose what.
    for (uint64_t e : mobs) walking += region.wanderPool.get(e).walking;
  }
  EXPECT_GT(walking, 0);
  EXPECT_LT(walking, 20 * 200);  // they also stand still at times
  EXPECT_TRUE(region.mobTimersPool.has(mobs[0]));
}

}  // namespace
