// The pick-up pass on regions held by the test: who takes an item and when, what a full
// or nearly full inventory leaves on the ground, and the road across a region border,
// where the work for the other region's owner is queued here and run when the test says.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "server/pickup.h"
#include "server/region_tick.h"
#include "world/item_container.h"
#include "world/item_table.h"
#include "world/region.h"

namespace {

using Work = std::function<void(world::Region&, server::RegionState&)>;

constexpr uint16_t kStick = 264, kStone = 1, kBeef = 267;

struct Routed {
  world::RegionKey key;
  Work work;
};
std::map<world::RegionKey, std::pair<world::Region*, server::RegionState*>> g_regions;
std::deque<Routed> g_queue;

bool testRouter(world::RegionKey key, Work f) {
  if (!g_regions.count(key)) return false;
  g_queue.push_back({key, std::move(f)});
  return true;
}

class PickUp : public ::testing::Test {
 protected:
  void SetUp() override {
    home.setCoords(0, 0, 0);
    east.setCoords(1, 0, 0);
    g_regions[home.key()] = {&home, &homeState};
    g_regions[east.key()] = {&east, &eastState};
    server::setRegionRouter(testRouter);
  }
  void TearDown() override {
    server::setRegionRouter(nullptr);
    g_regions.clear();
    g_queue.clear();
  }
  // Runs the queued work of other owners until none is left.
  void deliverAll() {
    while (!g_queue.empty()) {
      Routed w = std::move(g_queue.front());
      g_queue.pop_front();
      auto it = g_regions.find(w.key);
      if (it != g_regions.end()) w.work(*it->second.first, *it->second.second);
    }
  }
  static uint64_t addPlayer(world::Region& r, uint64_t id, core::Vec3 at, int8_t health = 30) {
    r.positionPool.emplace(id, world::makePosition(at.x, at.y, at.z));
    r.entityTypePool.emplace(id, world::EntityType{world::kEntityPlayer});
    r.healthPool.emplace(id, world::Health{health});
    r.inventoryPool.emplace(id, world::Inventory{world::makePlayerInventory()});
    return id;
  }
  static uint64_t addItem(world::Region& r, uint64_t id, core::Vec3 at, uint16_t item, uint16_t n, float delay = 0) {
    r.positionPool.emplace(id, world::makePosition(at.x, at.y, at.z));
    r.entityTypePool.emplace(id, world::EntityType{world::kEntityItem});
    r.droppedItemPool.emplace(id, world::DroppedItem{item, n, 0, delay, 600.0f, 0, 0});
    return id;
  }
  static uint16_t held(const world::Region& r, uint64_t player, uint16_t item) {
    const world::ItemContainer& c = r.inventoryPool.get(player).container;
    uint16_t n = 0;
    for (uint16_t i = 0; i < c.slotCount; ++i)
      if (c.slots[i].item == item) n = uint16_t(n + c.slots[i].count);
    return n;
  }
  static uint16_t onGround(const world::Region& r, uint16_t item) {
    uint16_t n = 0;
    for (uint32_t i = 0; i < r.droppedItemPool.size(); ++i)
      if (r.droppedItemPool.values[i].item == item) n = uint16_t(n + r.droppedItemPool.values[i].count);
    for (const world::PendingDrop& d : r.pendingDrops)
      if (d.itemId == item) n = uint16_t(n + d.count);
    return n;
  }
  void ticks(world::Region& r, server::RegionState& st, int n) {
    for (int i = 0; i < n; ++i) server::pickUpItems(r, st);
  }

  world::Region home, east;
  server::RegionState homeState, eastState;
};

TEST_F(PickUp, AnItemIsTakenOnlyAfterItsDelayAndOnlyWithinReach) {
  const uint64_t p = addPlayer(home, 1, {100.5f, 64, 100.5f});
  // At the feet, beside within the grown box, and just out of it (1.3 + 0.125 sideways).
  const uint64_t atFeet = addItem(home, 10, {100.5f, 64, 100.5f}, kStick, 3, server::kThrowDelaySeconds);
  const uint64_t beside = addItem(home, 11, {101.8f, 64, 100.5f}, kStick, 2);
  const uint64_t far = addItem(home, 12, {102.0f, 64, 100.5f}, kStick, 5);
  const uint64_t below = addItem(home, 13, {100.5f, 63.0f, 100.5f}, kStick, 7);  // a hole's bottom
  ticks(home, homeState, 1);
  EXPECT_EQ(held(home, p, kStick), 2);
  EXPECT_FALSE(home.droppedItemPool.has(beside));
  EXPECT_TRUE(home.droppedItemPool.has(far));
  EXPECT_TRUE(home.droppedItemPool.has(below));
  // The throw's two seconds: 59 more ticks leave it, the 60th takes it.
  ticks(home, homeState, 58);
  EXPECT_TRUE(home.droppedItemPool.has(atFeet));
  ticks(home, homeState, 1);
  EXPECT_FALSE(home.droppedItemPool.has(atFeet));
  EXPECT_EQ(held(home, p, kStick), 5);
  EXPECT_TRUE(home.droppedItemPool.has(far));
  // The view of the collector goes out.
  EXPECT_FALSE(home.changedInventories.empty());
}

TEST_F(PickUp, DeadPlayersAndFullInventoriesLeaveTheItemAndPartialStacksSplit) {
  const uint64_t dead = addPlayer(home, 1, {50.5f, 64, 50.5f}, 0);
  const uint64_t item = addItem(home, 10, {50.5f, 64, 50.5f}, kStick, 30);
  ticks(home, homeState, 3);
  EXPECT_EQ(held(home, dead, kStick), 0);
  EXPECT_EQ(onGround(home, kStick), 30);

  const uint64_t p = addPlayer(home, 2, {50.5f, 64, 50.5f});
  world::ItemContainer& inv = home.inventoryPool.get(p).container;
  for (uint16_t i = 0; i < inv.slotCount; ++i) inv.slots[i] = {kStone, world::maxStack(kStone), 0};
  ticks(home, homeState, 3);
  EXPECT_EQ(onGround(home, kStick), 30);
  EXPECT_TRUE(home.changedInventories.empty());

  // Room for 10 more in a hotbar slot: 10 go in, 20 stay as the same entity.
  inv.slots[4] = {kStick, uint16_t(world::maxStack(kStick) - 10), 0};
  ticks(home, homeState, 1);
  EXPECT_EQ(inv.slots[4].count, world::maxStack(kStick));
  ASSERT_TRUE(home.droppedItemPool.has(item));
  EXPECT_EQ(home.droppedItemPool.get(item).count, 20);
}

TEST_F(PickUp, TwoPlayersAtOneItemShareItWithoutDoubling) {
  const uint64_t a = addPlayer(home, 1, {80.5f, 64, 80.5f});
  const uint64_t b = addPlayer(home, 2, {80.9f, 64, 80.5f});
  world::ItemContainer& inv = home.inventoryPool.get(a).container;
  for (uint16_t i = 1; i < inv.slotCount; ++i) inv.slots[i] = {kStone, world::maxStack(kStone), 0};
  inv.slots[0] = {kBeef, uint16_t(world::maxStack(kBeef) - 4), 0};
  addItem(home, 10, {80.7f, 64, 80.5f}, kBeef, 10);
  ticks(home, homeState, 1);
  EXPECT_EQ(held(home, a, kBeef) + held(home, b, kBeef), world::maxStack(kBeef) - 4 + 10);
  EXPECT_EQ(onGround(home, kBeef), 0);
}

TEST_F(PickUp, AnItemAcrossTheRegionBorderGoesToThePlayerOnce) {
  const uint64_t p = addPlayer(home, 1, {255.6f, 64, 20.5f});
  const uint64_t item = addItem(east, 10, {0.4f, 64, 20.5f}, kBeef, 3);
  ticks(home, homeState, 1);
  ASSERT_EQ(g_queue.size(), 1u);  // one probe, to the east
  deliverAll();
  EXPECT_FALSE(east.droppedItemPool.has(item));
  EXPECT_EQ(held(home, p, kBeef), 3);
  // Probes again find nothing: nothing doubled.
  ticks(home, homeState, 3);
  deliverAll();
  EXPECT_EQ(held(home, p, kBeef), 3);
  EXPECT_EQ(onGround(east, kBeef), 0);
}

TEST_F(PickUp, APlayerWhoLeavesBeforeTheStackArrivesLeavesItWhereItLay) {
  const uint64_t p = addPlayer(home, 1, {255.6f, 64, 20.5f});
  addItem(east, 10, {0.4f, 64, 20.5f}, kBeef, 3);
  ticks(home, homeState, 1);
  // The probe is answered: the stack is on its way to the player's region.
  Routed probe = std::move(g_queue.front());
  g_queue.pop_front();
  probe.work(east, eastState);
  ASSERT_EQ(g_queue.size(), 1u);
  EXPECT_EQ(onGround(east, kBeef), 0);
  home.destroyEntity(p);  // it leaves in the same tick
  deliverAll();
  EXPECT_EQ(onGround(east, kBeef), 3);
  ASSERT_EQ(east.pendingDrops.size(), 1u);
  EXPECT_EQ(east.pendingDrops[0].x, 256);
}

TEST_F(PickUp, AFullInventoryAcrossTheBorderTakesNothingFromTheGround) {
  const uint64_t p = addPlayer(home, 1, {255.6f, 64, 20.5f});
  world::ItemContainer& inv = home.inventoryPool.get(p).container;
  for (uint16_t i = 0; i < inv.slotCount; ++i) inv.slots[i] = {kStone, world::maxStack(kStone), 0};
  const uint64_t item = addItem(east, 10, {0.4f, 64, 20.5f}, kBeef, 3);
  ticks(home, homeState, 1);
  deliverAll();
  EXPECT_TRUE(east.droppedItemPool.has(item));
  EXPECT_TRUE(east.pendingDrops.empty());
  EXPECT_TRUE(east.changedEntities.empty());
}

}  // namespace
