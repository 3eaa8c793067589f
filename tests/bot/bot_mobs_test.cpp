// Mobs with two bots on one server: a cow struck until it dies drops raw beef, which the
// bot walks over, picks up and cooks in an oven; wheat heals a hurt cow; and mobs are
// saved with their region and come back where they stood after a restart.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "net/client_messages.h"
#include "net/message_ids.h"
#include "server/mobs.h"
#include "server/region_tick.h"
#include "server/server.h"
#include "tests/bot/two_bots.h"
#include "world/entity_upkeep.h"

namespace {

using net::ServerMsgId;

constexpr uint16_t kOven = 61, kCoal = 261, kSteak = 277, kDiamondSword = 260;
constexpr uint8_t kCow = world::kEntityCow, kDwarf = world::kEntityDwarf;

class MobGame : public bottest::TwoBotGame {
 protected:
  MobGame() : TwoBotGame(false) {}

  // A pending spawn of the kind, the blocks ahead of alice along +x, as the spawn plans leave one.
  bool spawnBeside(uint8_t kind, float ahead) {
    const core::Vec3 p = a->position();
    return onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
      r.mobSpawns.push_back({p.x + ahead - float(r.baseX()), p.y - float(r.baseY()), p.z - float(r.baseZ()), kind});
    });
  }
  // The entity of the type nearest to alice within 6 blocks (0: none). The flat world's
  // spawn plans put mobs of their own about.
  uint64_t seen(uint8_t type) const {
    uint64_t best = 0;
    float bestD = 36.0f;
    const core::Vec3 p = a->position();
    for (const auto& [id, e] : a->entities()) {
      if (e.record.entityType != type) continue;
      const float dx = e.position.x - p.x, dz = e.position.z - p.z;
      if (dx * dx + dz * dz < bestD) best = id, bestD = dx * dx + dz * dz;
    }
    return best;
  }
  // The plans' mobs of alice's region taken out, so that only a test's own are there.
  bool clearMobs() {
    return onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
      std::vector<uint64_t> mobs;
      for (uint32_t i = 0; i < r.entityTypePool.size(); ++i)
        if (world::isMobType(r.entityTypePool.values[i].type)) mobs.push_back(r.entityTypePool.ids[i]);
      for (uint64_t e : mobs) r.destroyEntity(e);
    });
  }
  // Puts stacks into alice's inventory slots on the server.
  bool give(std::vector<std::pair<uint16_t, world::ItemSlot>> stacks) {
    return onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
      world::ItemContainer& inv = r.inventoryPool.get(a->entityId()).container;
      for (const auto& [slot, s] : stacks) inv.slots[slot] = s;
      world::refreshHeldItem(r, a->entityId());
      r.changedInventories.push_back(a->entityId());
    });
  }
  void hold(uint8_t slot) {
    a->selectHotbar(slot);
    net::Bytes out;
    net::writeSelectHotbarSlot(slot, out);
    a->send(out);
  }
};

TEST_F(MobGame, ACowStruckToDeathDropsBeefThatIsPickedUpAndCooked) {
  ASSERT_TRUE(give({{2, {kDiamondSword, 1, 0}}, {3, {kOven, 1, 0}}, {4, {kCoal, 1, 0}}}));
  ASSERT_TRUE(run([&] { return count(*a, kDiamondSword) == 1; }));
  hold(2);
  ASSERT_TRUE(clearMobs());
  ASSERT_TRUE(spawnBeside(kCow, 2.5f));
  uint64_t cow = 0;
  ASSERT_TRUE(run([&] { return (cow = seen(kCow)) != 0; }));
  const uint64_t died = a->received(ServerMsgId::EntityDied), hurt = b->received(ServerMsgId::EntityHurt);
  // A diamond sword takes a cow's ten points in two strikes.
  net::Bytes hit;
  net::writeAttackEntity(cow, a->regionKey(), hit);
  int strikes = 0;
  ASSERT_TRUE(run([&] {
    if (a->received(ServerMsgId::EntityDied) > died) return true;
    if (a->ticks() % 5 == 0) {
      a->send(hit);
      ++strikes;
    }
    return false;
  }));
  EXPECT_EQ(strikes, 2);
  EXPECT_GT(b->received(ServerMsgId::EntityHurt), hurt);  // bob saw it flinch
  ASSERT_TRUE(run([&] { return !a->entity(cow); }));

  // Alice walks to the beef until it is hers.
  ASSERT_TRUE(run(
      [&] {
        if (count(*a, server::kRawBeefItem) > 0) return true;
        for (const auto& [id, e] : a->entities())
          if (e.record.itemId == server::kRawBeefItem) {
            const core::Vec3 p = a->position();
            a->walk({e.position.x - p.x, 0, e.position.z - p.z});
          }
        return false;
      },
      30000));
  a->stop();
  const uint16_t beef = count(*a, server::kRawBeefItem);
  EXPECT_GE(beef, 1);
  EXPECT_LE(beef, 3);
  ASSERT_TRUE(run([&] { return a->onGround() && std::fabs(a->velocity().x) + std::fabs(a->velocity().z) < 0.01f; }));

  // Into an oven with the coal, and out as steak.
  const core::IVec3 f = feetBlock(*a);
  const core::IVec3 oven{f.x + 2, f.y, f.z};
  a->placeBlock(oven, 3, 1);
  ASSERT_TRUE(run([&] { return a->blockAt(oven) >= kOven && a->blockAt(oven) <= kOven + 3; }));
  a->useBlock(oven, 0);
  ASSERT_TRUE(run([&] { return a->openContainer() && a->openContainer()->kind == 3; }));
  const uint16_t split = a->openContainer()->split;
  uint16_t beefSlot = 0;
  for (uint16_t i = 0; i < a->inventory().slotCount; ++i)
    if (a->inventory().slots[i].item == server::kRawBeefItem) beefSlot = i;
  a->slotClick(uint16_t(split + beefSlot), 2);
  a->slotClick(uint16_t(split + 4), 2);
  ASSERT_TRUE(run([&] { return a->openContainer()->slots[0].item == server::kRawBeefItem; }));
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    r.machineWork[world::cellKey(oven.x - r.baseX(), oven.y - r.baseY(), oven.z - r.baseZ())] = 290;
  }));
  ASSERT_TRUE(run([&] { return a->openContainer()->slots[2].item == kSteak; }));
  a->slotClick(2, 2);
  ASSERT_TRUE(run([&] { return count(*a, kSteak) >= 1; }));
}

TEST_F(MobGame, WheatHealsAHurtCowAndIsUsedUp) {
  ASSERT_TRUE(give({{2, {server::kWheatItem, 5, 0}}}));
  ASSERT_TRUE(run([&] { return count(*a, server::kWheatItem) == 5; }));
  hold(2);
  ASSERT_TRUE(clearMobs());
  ASSERT_TRUE(spawnBeside(kCow, 2.0f));
  uint64_t cow = 0;
  ASSERT_TRUE(run([&] { return (cow = seen(kCow)) != 0; }));
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) { r.healthPool.get(cow).points = 3; }));
  net::Bytes feed;
  net::writeRideEntity(cow, feed);
  a->send(feed);
  ASSERT_TRUE(run([&] { return count(*a, server::kWheatItem) == 4; }));
  int8_t health = 0;
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) { health = r.healthPool.get(cow).points; }));
  EXPECT_EQ(health, 7);
}

TEST_F(MobGame, MobsAreSavedWithTheirRegionAndComeBackWhereTheyStood) {
  ASSERT_TRUE(clearMobs());
  ASSERT_TRUE(spawnBeside(kCow, 3.0f));
  ASSERT_TRUE(spawnBeside(kDwarf, -3.0f));
  ASSERT_TRUE(run([&] { return seen(kCow) && seen(kDwarf); }));
  // Held still and hurt, so that where each stands and its health can be told apart.
  const world::RegionKey key = a->regionKey();
  const core::Vec3 here = a->position();
  struct Mob {
    uint8_t type;
    core::Vec3 pos;
    int8_t health;
  };
  auto mobs = [&] {
    std::vector<Mob> out;
    EXPECT_TRUE(onRegion(key, [&](world::Region& r, server::RegionState&) {
      for (uint32_t i = 0; i < r.entityTypePool.size(); ++i) {
        const uint64_t e = r.entityTypePool.ids[i];
        if (!world::isMobType(r.entityTypePool.values[i].type)) continue;
        // Only the test's two: a plan's mob from next door may have walked in.
        const core::Vec3 p = r.positionPool.get(e).pos;
        const float dx = p.x + float(r.baseX()) - here.x, dz = p.z + float(r.baseZ()) - here.z;
        if (dx * dx + dz * dz > 64.0f) continue;
        out.push_back({r.entityTypePool.values[i].type, r.positionPool.get(e).pos, r.healthPool.get(e).points});
      }
    }));
    return out;
  };
  ASSERT_TRUE(onRegion(key, [&](world::Region& r, server::RegionState&) {
    for (uint32_t i = 0; i < r.wanderPool.size(); ++i) {
      const uint64_t e = r.wanderPool.ids[i];
      r.wanderPool.values[i].walking = 0;
      r.mobTimersPool.get(e).tickA = ~uint64_t{0};
      r.healthPool.get(e).points = r.entityTypePool.get(e).type == kCow ? 6 : 11;
    }
  }));
  ticks(30);  // come to rest
  const std::vector<Mob> before = mobs();
  ASSERT_EQ(before.size(), 2u);
  a->leave();
  b->leave();
  ASSERT_TRUE(game.restart());
  // The region held loaded with nobody in it: the mobs stand where the save left them.
  game.onDriver([&] { server::addInterest(uint64_t(1) << 60, key, 0); });
  ASSERT_TRUE(game.run(
      [&] {
        bool in = false;
        game.onDriver([&] { in = server::regionInPlay(key); });
        return in;
      },
      {}, 30000));
  const std::vector<Mob> after = mobs();
  ASSERT_EQ(after.size(), 2u);
  for (const Mob& m : before) {
    bool found = false;
    for (const Mob& n : after)
      found |= n.type == m.type && std::fabs(n.pos.x - m.pos.x) < 0.05f && std::fabs(n.pos.y - m.pos.y) < 0.05f &&
               std::fabs(n.pos.z - m.pos.z) < 0.05f && n.health == m.health;
    EXPECT_TRUE(found) << int(m.type) << " at " << m.pos.x << " " << m.pos.y << " " << m.pos.z;
  }
}

}  // namespace
