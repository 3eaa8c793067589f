/*
 * Fills a client world by hand, runs the publishing functions on it and checks what they leave in
 * the snapshot slot being written. Entities go into the component pools of the home region, tanks,
 * signs and smelteries into its maps, and blocks and light into its chunks; the publishers pick
 * from these by distance, capacity or state and write render records. The slot is read without a
 * flip, so the hand-over to the renderer plays no part here. The player list is different: it goes
 * through a mailbox of the bridge and is read back as a copy. Reaping is checked on the pools
 * themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "client/entity_store.h"
#include "core/clock.h"
#include "dispatch_fixture.h"
#include "tests/support/flat_world.h"
#include "world/world_access.h"

namespace {

using testsupport::DispatchTest;

// Seconds on the steady clock. The death stamps below are made by subtracting an age from this
// value, so they must stay on the same clock and in the same unit as the code that measures them.
double now() { return static_cast<double>(core::steadyNowNs()) / 1e9; }

class PublishTest : public DispatchTest {
 protected:
  // The reference is taken afresh at each use, since a flip would make another slot the one being
  // written.
  client::FrameSnapshot& back() { return bridge->backSlot(); }
  // A block placed in the client world with its chunk made present first.
  static void place(core::IVec3 b, uint16_t id) {
    // The shift turns block into chunk coordinates and rounds down: x 20 lies in chunk 1, x -6 in
    // chunk -1. The same chunk is given as both corners, so one chunk is added.
    testsupport::addChunks(client::clientRegions(), {b.x >> 4, b.y >> 4, b.z >> 4}, {b.x >> 4, b.y >> 4, b.z >> 4});
    world::setBlockAt(client::clientRegions(), b.x, b.y, b.z, id);
  }
  static void addItem(world::Region& r, uint64_t id, core::Vec3 p, uint16_t kind = 271) {
    // Previous and current position start out equal, so the published place doesn't depend on the
    // interpolation fraction until a test changes prevPos.
    r.positionPool.emplace(id, world::Position{p, p});
    r.droppedItemPool.emplace(id, world::DroppedItem{kind, 1, 0, 0, 0, 0, 0});
  }
};

// The items form a grid of 100 by 50 around a corner at the eye, all at the eye's height. That
// makes the squared distance in x and z enough to compare them.
TEST_F(PublishTest, TheNearestEntitiesAreKeptWhenThereAreTooMany) {
  world::Region& r = home();
  for (uint64_t i = 0; i < 5000; ++i)
    addItem(r, 1000 + i, {10.0f + static_cast<float>(i % 100), 70, 10.0f + static_cast<float>(i / 100)});
  addItem(r, 7, {10, 70, 10}, 300);
  client::publishEntities(*bridge, 0.0f, {10, 70, 10});
  const auto& list = back().entityRecords;
  ASSERT_EQ(list.size(), client::kMaxEntityRecords);
  float farthest = 0;
  for (const auto& e : list) {
    const float dx = e.position.x - 10, dz = e.position.z - 10;
    farthest = std::max(farthest, dx * dx + dz * dz);
  }
  // 5,001 records: everything kept lies no farther than what was dropped.
  int beyond = 0;
  // Rebuilds the grid offsets from the index and counts the items strictly farther than the
  // farthest one kept. With 4,096 places, 5,001 - 4,096 = 905 are dropped; items tied with the
  // farthest are not counted, so the result may be lower than 905 but not higher.
  for (uint64_t i = 0; i < 5000; ++i) {
    const float dx = static_cast<float>(i % 100), dz = static_cast<float>(i / 100);
    if (dx * dx + dz * dz > farthest) ++beyond;
  }
  EXPECT_GE(beyond, 1);
  EXPECT_LE(beyond, 905);
  // This item was added last and lies at distance 0, so it must survive whatever the order of
  // insertion.
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const auto& e) { return e.entityId == 7 && e.kind == 300; }));
}

TEST_F(PublishTest, EntitiesAreInterpolatedAndLitAtTheirCell) {
  world::Region& r = home();
  place({20, 70, 20}, 100);  // a slab: the light comes from the cell above
  world::Chunk* ch = world::chunkAtWorld(client::clientRegions(), 20, 71, 20);
  // Light is set by cell within the chunk: 20 is 16 + 4 and 71 is 64 + 7, so this is local cell
  // (4, 7, 4), one above the slab.
  ch->setLight(4, 71 & 15, 4, 0xA3);
  addItem(r, 5, {20.9f, 70.0f, 20.5f});
  r.positionPool.get(5).prevPos = {20.1f, 70, 20.5f};
  // 0.05 of an interval of 0.1 gives a fraction of 0.5, and halfway from 20.1 to 20.9 is the
  // expected 20.5. The 0.25 passed to the publisher has no part in it.
  r.updateTimingPool.emplace(5, world::UpdateTiming{0.05f, 0.1f});
  addItem(r, 6, {30, 70, 30});
  r.positionPool.get(6).prevPos = {28, 70, 30};
  r.updateTimingPool.emplace(6, world::UpdateTiming{0.5f, 0.0f});
  // A falling block next to the region's edge takes its light from a region not held.
  r.positionPool.emplace(8, world::makePosition(255.5f, 70, 3));
  // The home region covers x 0 to 255. Moving the current position alone puts the block past the
  // edge while its records stay in the home pools.
  r.positionPool.get(8).pos.x = 256.5f;
  r.fallingBlockPool.emplace(8, world::FallingBlock{9, 0, 0});
  client::publishEntities(*bridge, 0.25f, {0, 0, 0});
  const auto& list = back().entityRecords;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FLOAT_EQ(list[0].position.x, 20.5f);
  EXPECT_EQ(list[0].cellLight, 0xA3);
  EXPECT_FLOAT_EQ(list[1].position.x, 30.0f);  // interval 0 stands for a tick: fraction 1
  // Falling blocks go to the second list, with the block id as their kind and source 1 to tell
  // them apart.
  ASSERT_EQ(back().extraEntityRecords.size(), 1u);
  EXPECT_EQ(back().extraEntityRecords[0].kind, 9);
  EXPECT_EQ(back().extraEntityRecords[0].source, 1);
  EXPECT_EQ(back().extraEntityRecords[0].cellLight, 0);
}

TEST_F(PublishTest, TheDeadAreReapedOnceTheirTimeIsUp) {
  world::Region& r = home();
  r.positionPool.emplace(5, world::makePosition(1, 1, 1));
  r.velocityPool.emplace(5, world::Velocity{});
  // The two ages, 0.79 and 0.81 seconds, bracket the limit. Entity 6 has no velocity, so removal
  // must also cope with an entity that lacks some components.
  r.dyingPool.emplace(5, world::Dying{now() - 0.79});
  r.positionPool.emplace(6, world::makePosition(1, 1, 1));
  r.dyingPool.emplace(6, world::Dying{now() - 0.81});
  client::reapDyingEntities();
  EXPECT_TRUE(r.positionPool.has(5));
  EXPECT_FALSE(r.positionPool.has(6));
  EXPECT_FALSE(r.dyingPool.has(6));
}

TEST_F(PublishTest, TanksAreTheNearestWithinReachAndKnowTheirNeighbours) {
  // 300 tank cells in a line along x at y 70, z 10; the eye at x 0.
  for (int i = 0; i < 300; ++i) {
    // The index runs through rows of 60 along x, with the rows two apart in z: i = 125 gives x 5,
    // z 14. The gap keeps tanks of different rows from being neighbours.
    const int x = i % 60, z = 10 + i / 60 * 2;
    place({x, 70, z}, 158);
    home().tanks[world::cellKey(x, 70, z)] = 4000;
  }
  const core::Vec3 eye{0.5f, 70.5f, 10.5f};
  client::publishTanks(*bridge, eye);
  const auto& tanks = back().tanks;
  ASSERT_EQ(tanks.count, 256);
  for (int i = 1; i < tanks.count; ++i) {
    auto d = [&](const client::TankRenderRecord& t) {
      const float dx = static_cast<float>(t.x) + 0.5f - eye.x, dz = static_cast<float>(t.z) + 0.5f - eye.z;
      return dx * dx + dz * dz;
    };
    // Records must be sorted nearest first, measured from the eye to the cell centre. Equal
    // distances may come in either order.
    EXPECT_LE(d(tanks.records[i - 1]), d(tanks.records[i]));
  }
  // The nearest tank is (0, 70, 10), whose centre is the eye itself. Its 4000 reads as half full,
  // so 8000 is a full tank.
  EXPECT_FLOAT_EQ(tanks.records[0].fill, 0.5f);
  EXPECT_EQ(tanks.records[0].connectionMask, 0b000001);  // +x only: z neighbours are two apart

  client::resetClientWorld();
  // The reset clears the world, so the player's region is created and set again before anything is
  // placed in it.
  client::gameState().playerRegion = &client::getOrCreateRegion(0, 0, 0);
  for (int y = 69; y <= 71; ++y) place({5, y, 5}, 158);
  home().tanks[world::cellKey(5, 70, 5)] = 8000;
  home().tanks[world::cellKey(9, 70, 5)] = 8000;  // its block is gone: not drawn
  client::publishTanks(*bridge, eye);
  ASSERT_EQ(back().tanks.count, 1);
  // Bits 2 and 3 stand for the neighbours above and below. Those two blocks have no tank entry of
  // their own, so the connection comes from the blocks, while being drawn needs both block and
  // entry.
  EXPECT_EQ(back().tanks.records[0].connectionMask, 0b001100);
}

TEST_F(PublishTest, SignsAreDrawnUpToFortyBlocksAway) {
  place({40, 70, 0}, 70);
  place({41, 70, 0}, 68);
  world::SignText t;
  std::strcpy(t.lines[1], "north");
  home().signs[world::cellKey(40, 70, 0)] = t;
  home().signs[world::cellKey(41, 70, 0)] = t;
  client::publishSigns(*bridge, {0.5f, 70.5f, 0.5f});
  ASSERT_EQ(back().signs.count, 1);
  EXPECT_EQ(back().signs.records[0].x, 40);
  EXPECT_EQ(back().signs.records[0].rotation, 2);
  EXPECT_STREQ(back().signs.records[0].lines[1], "north");
  // The sign's centre is at x 40.5. From 0.5 the distance is exactly 40 and still counts; from
  // 0.49 it is 40.01 and the sign drops out.
  client::publishSigns(*bridge, {0.49f, 70.5f, 0.5f});
  EXPECT_EQ(back().signs.count, 0);
}

TEST_F(PublishTest, OnlyFormedSmelteriesAndNonEmptyPilesAreDrawn) {
  place({4, 70, 4}, 150);
  place({8, 70, 4}, 150);
  net::SmelteryStateMessage s;
  s.present = 1;
  s.interiorMin = {1, 65, 1};
  s.interiorMax = {3, 68, 3};
  s.layers = {{2, 9 * 81}, {3, 9 * 81}};
  home().smelteries[world::cellKey(4, 70, 4)] = client::packSmelteryState(s);
  // The same message is packed again with just this flag cleared, so nothing but the flag and the
  // place can explain the missing record.
  s.present = 0;
  home().smelteries[world::cellKey(8, 70, 4)] = client::packSmelteryState(s);
  place({2, 67, 2}, 0);
  // The middle of the 3 x 3 floor, two blocks above the lowest interior cell at y 65.
  world::chunkAtWorld(client::clientRegions(), 2, 67, 2)->setLight(2, 67 & 15, 2, 0x51);
  client::publishSmelteries(*bridge, {4.5f, 71, 4.5f});
  ASSERT_EQ(back().smelteries.count, 1);
  const client::SmelteryRenderRecord& rec = back().smelteries.records[0];
  EXPECT_EQ(rec.layerCount, 2);
  EXPECT_EQ(rec.layers[1].amount, 9u * 81);
  EXPECT_EQ(rec.cellLight, 0x51);  // two layers over a 3 x 3 floor: the surface at y 67

  place({6, 70, 6}, 171);
  client::pileAt(6, 70, 6, true)->count = 3;
  client::pileAt(6, 71, 6, true);  // an empty record
  EXPECT_EQ(client::pileAt(6, 72, 6, false), nullptr);
  // The last argument asks for a missing record to be created. Even so x -6 yields null, because
  // it lies west of the home region; callers have to check the result.
  EXPECT_EQ(client::pileAt(-6, 70, 6, true), nullptr);
  client::publishPiles(*bridge, {4.5f, 71, 4.5f});
  ASSERT_EQ(back().piles.count, 1);
  EXPECT_EQ(back().piles.records[0].itemCount, 3);
}

TEST_F(PublishTest, ThePlayerListIgnoresCaseThenOrdersById) {
  client::GameState& g = client::gameState();
  g.playerNames = {{1, "bob"}, {7, "Alice"}, {3, "alice"}, {4, "al"}, {9, std::string(40, 'z')}};
  client::publishPlayerList(*bridge);
  client::PlayerListView v;
  bridge->copyPlayerList(v);
  ASSERT_EQ(v.count, 5);
  EXPECT_EQ(v.total, 5);
  EXPECT_STREQ(v.names[0], "al");
  // Ids 3 and 7 are equal once case is ignored, so the lower id comes first.
  EXPECT_STREQ(v.names[1], "alice");
  EXPECT_STREQ(v.names[2], "Alice");
  EXPECT_STREQ(v.names[3], "bob");
  EXPECT_EQ(std::strlen(v.names[4]), 30u);

  g.playerNames.clear();
  for (uint64_t i = 0; i < 200; ++i) g.playerNames[i] = "p" + std::to_string(i);
  client::publishPlayerList(*bridge);
  bridge->copyPlayerList(v);
  EXPECT_EQ(v.count, 128);
  // The names stop at 128, but the total still reports all 200 players.
  EXPECT_EQ(v.total, 200);
}

TEST_F(PublishTest, PlayerFiguresCarryTheirLookArmourAndName) {
  world::Region& r = home();
  r.entityTypePool.emplace(kLocal, world::EntityType{world::kEntityPlayer});
  r.positionPool.emplace(5, world::makePosition(20, 70, 20));
  r.entityTypePool.emplace(5, world::EntityType{world::kEntityPlayer});
  // The fraction is 0.5 again. Yaw goes from 350 to 10 through 360, and pitch from 0 to 20 gives
  // 10.
  r.orientationPool.emplace(5, world::Orientation{10, 20, 350, 0});
  r.updateTimingPool.emplace(5, world::UpdateTiming{0.05f, 0.1f});
  world::ArmorSlots armour;
  armour.slots[0] = {357, 1, 0};
  armour.slots[2] = {392, 1, 0};
  armour.slots[3] = {392, 1, 0};
  r.armorSlotsPool.emplace(5, armour);
  r.heldItemPool.emplace(5, world::HeldItem{0, 280});
  r.intangiblePool.emplace(5, world::Intangible{});
  r.positionPool.emplace(6, world::makePosition(21, 70, 20));
  r.entityTypePool.emplace(6, world::EntityType{world::kEntityPlayer});
  r.dyingPool.emplace(6, world::Dying{now() - 0.2});
  client::gameState().playerNames[5] = "carol";
  client::publishFiguresKind1(*bridge, 0.0f);
  const auto& figures = back().figuresKind1;
  ASSERT_EQ(figures.count, 2);  // the local player is not among them
  const client::PlayerFigureRecord& a = figures.records[0];
  EXPECT_EQ(a.entityId, 5u);
  EXPECT_NEAR(std::fmod(a.yaw, 360.0f), 0.0f, 1e-4);  // the short way round, not 180
  EXPECT_FLOAT_EQ(a.pitch, 10.0f);
  // The 392 in slot 3 yields a value but the same 392 in slot 2 yields 0: an item counts only in a
  // slot it belongs to. The empty slot gives 0 as well.
  EXPECT_EQ(a.armour, (std::array<uint8_t, 4>{8, 0, 0, 11}));
  EXPECT_EQ(a.heldItem, 280);
  EXPECT_EQ(a.riding, 1);
  EXPECT_STREQ(a.name, "carol");
  const client::PlayerFigureRecord& b = figures.records[1];
  EXPECT_STREQ(b.name, "");
  // The tolerance allows for the time that passes between the stamp and the publishing.
  EXPECT_NEAR(b.death, 0.5f, 0.02f);
  EXPECT_EQ(b.armSwing, 1.0f);
}

TEST_F(PublishTest, FiguresOfEachKindStopAtTheArraysSize) {
  world::Region& r = home();
  for (uint64_t i = 0; i < 600; ++i) {
    r.positionPool.emplace(1000 + i, world::makePosition(5, 70, 5));
    r.entityTypePool.emplace(1000 + i, world::EntityType{world::kEntityCow});
  }
  r.positionPool.emplace(9, world::makePosition(5, 70, 5));
  r.entityTypePool.emplace(9, world::EntityType{world::kEntityDwarf});
  r.heldItemPool.emplace(9, world::HeldItem{0, 286});
  r.positionPool.emplace(10, world::makePosition(5, 70, 5));
  r.entityTypePool.emplace(10, world::EntityType{world::kEntityBoat});
  r.positionPool.get(10).prevPos = {4, 70, 5};
  client::publishFiguresKind3(*bridge, 0.5f);
  client::publishFiguresKind4(*bridge, 0.5f);
  client::publishFiguresKind8(*bridge, 0.5f);
  client::publishFiguresKind5(*bridge, 0.5f);
  // The limit holds for each kind apart: the 88 cows too many don't push out the dwarf or the
  // boat, though both were added later.
  EXPECT_EQ(back().figuresKind3.count, 512);
  ASSERT_EQ(back().figuresKind4.count, 1);
  EXPECT_EQ(back().figuresKind4.records[0].heldItem, 286);
  EXPECT_EQ(back().figuresKind8.count, 0);
  ASSERT_EQ(back().figuresKind5.count, 1);
  const client::Kind5FigureRecord& boat = back().figuresKind5.records[0];
  EXPECT_EQ(boat.raw, 1);  // moved by the client: the renderer takes the two positions
  // The boat has no update timing, so the 0.5 passed in places it halfway between 4 and 5.
  EXPECT_FLOAT_EQ(boat.position.x, 4.5f);
  EXPECT_FLOAT_EQ(boat.previousPosition.x, 4.0f);
  EXPECT_FLOAT_EQ(boat.currentPosition.x, 5.0f);
}

}  // namespace
