/*
 * Checks moving an entity from one region to another, and building a joining player from saved
 * values. The sending region packs the entity into a transfer and then drops it; the receiving
 * region unpacks it, shifting positions by the 256 unit offset between neighbours and restating
 * tick values against its own tick. The inventory is handed over by moving it, and stays with the
 * transfer if the snapshot cannot be read. Several tests that loop destroy the entity at the end
 * of a pass so that its id can be used again.
 */
#include "world/entity_transfer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/log_capture.h"
#include "world/byte_writer.h"
#include "world/entity_snapshot.h"
#include "world/region.h"

namespace world {
namespace {

class Transfer : public ::testing::Test {
 protected:
  Transfer() {
    src = map.create(0, 0, 0);
    east = map.create(1, 0, 0);
  }

  // A walking player with the records a transfer moves whole.
  uint64_t spawnPlayer(Region& r, uint64_t id, core::Vec3 p) {
    r.pool<Position>().emplace(id, Position{p, p});
    r.pool<Velocity>().emplace(id, Velocity{{4, 0, 0}});
    r.pool<MoveState>().emplace(id, MoveState{});
    r.pool<EntityType>().emplace(id, EntityType{kEntityPlayer});
    r.pool<EntityName>().emplace(id, EntityName{"Ada"});
    ItemContainer inv = makePlayerInventory();
    inv.slots[0] = {1, 64, 0};
    r.pool<Inventory>().emplace(id, Inventory{std::move(inv)});
    return id;
  }

  // Packs the entity and then removes it, as when it leaves a region. The order matters: packing
  // reads the pools that destroyEntity clears of this id.
  EntityTransfer leave(Region& from, uint64_t id, RegionKey to, uint8_t farJump = 0) {
    EntityTransfer t;
    t.entityId = id;
    t.targetRegion = to;
    t.farJump = farJump;
    from.makeEntityTransfer(id, t);
    from.destroyEntity(id);
    return t;
  }

  RegionMap map;
  Region* src;
  Region* east;
};

TEST_F(Transfer, CrossingIntoTheEastNeighbourShiftsByTheRegionOffset) {
  testsupport::LogCapture log;
  spawnPlayer(*src, 1, {256.2f, 64, 10});
  EntityTransfer t = leave(*src, 1, east->key());
  EXPECT_EQ(t.sourceRegion, src->key());
  EXPECT_TRUE(t.componentMask & kSnapInventory);
  src->forEachPool([](const auto& pool) { EXPECT_FALSE(pool.has(1)); });

  ASSERT_TRUE(acceptEntityTransfer(*east, t));
  const Position& p = east->pool<Position>().get(1);
  EXPECT_NEAR(p.pos.x, 0.2f, 1e-4);
  EXPECT_EQ(p.prevPos, p.pos);
  EXPECT_EQ(east->pool<Velocity>().get(1).v.x, 4.0f);
  EXPECT_EQ(east->pool<Inventory>().get(1).container.slots[0], (ItemSlot{1, 64, 0}));
  EXPECT_EQ(t.inventory.slots, nullptr);
  // A position 0.2 past the border is normal for a crossing and draws no log line, unlike the 600
  // in the next test.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Transfer, PositionsOutsideTheSourceAreLoggedUnlessFarJumping) {
  // 600 lies far outside the source's 0 to 256. An ordinary crossing logs this but still goes
  // ahead; a far jump is silent and sheds the player record, impulse and knock state.
  for (uint8_t far : {0, 1}) {
    testsupport::LogCapture log;
    spawnPlayer(*src, 2, {600, 10, 10});
    src->pool<PlayerRecord>().emplace(2, PlayerRecord{});
    src->pool<Impulse>().emplace(2, Impulse{{1, 0, 0}});
    src->pool<KnockState>().emplace(2, KnockState{1, 2, 3});
    EntityTransfer t = leave(*src, 2, east->key(), far);
    ASSERT_TRUE(acceptEntityTransfer(*east, t));
    EXPECT_FLOAT_EQ(east->pool<Position>().get(2).pos.x, 600 - 256);
    if (far) {
      EXPECT_TRUE(log.lines().empty());
      EXPECT_FALSE(east->pool<PlayerRecord>().has(2));
      EXPECT_FALSE(east->pool<Impulse>().has(2));
      EXPECT_FALSE(east->pool<KnockState>().has(2));
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0], "xfer: e2 pos 600.0,10.0,10.0 does not match src region 0,0,0");
      EXPECT_TRUE(east->pool<PlayerRecord>().has(2));
      EXPECT_TRUE(east->pool<Impulse>().has(2));
    }
    east->destroyEntity(2);
  }
}

// The spawn point 9.5, 88, 9.5 is in world coordinates. For region 1,0,-1 it becomes 9.5 - 256 =
// -246.5 and 9.5 + 256 = 265.5. Where the player stood before does not matter; its velocity is
// zeroed and its record is not kept.
TEST_F(Transfer, WorldSpawnInDestinationCoordinates) {
  Region* far = map.create(1, 0, -1);
  struct Case {
    Region* dest;
    core::Vec3 expected;
  } cases[] = {{src, {9.5f, 88.0f, 9.5f}}, {far, {-246.5f, 88.0f, 265.5f}}};
  for (const Case& c : cases) {
    Region origin;
    origin.setCoords(5, 0, 5);
    spawnPlayer(origin, 3, {100, 100, 100});
    origin.pool<PlayerRecord>().emplace(3, PlayerRecord{});
    EntityTransfer t = leave(origin, 3, c.dest->key());
    t.toWorldSpawn = 1;
    ASSERT_TRUE(acceptEntityTransfer(*c.dest, t));
    EXPECT_EQ(c.dest->pool<Position>().get(3).pos, c.expected);
    EXPECT_EQ(c.dest->pool<Velocity>().get(3).v, core::Vec3{});
    EXPECT_FALSE(c.dest->pool<PlayerRecord>().has(3));
  }
}

TEST_F(Transfer, TickValuesTravelRelativeToTheSendingRegion) {
  // With 1000 here and 40 there, a tick still ahead is carried as its distance from 1000 and added
  // to 40.
  src->tick = 1000;
  east->tick = 40;
  struct Case {
    // A deadline of 1005 has 5 ticks left and becomes 45. One already past becomes 41, a tick
    // ahead of the receiving region, and 0 stays 0.
    uint64_t boots;
    uint64_t expectedBoots;
    // A window that is already open starts at 40, the receiver's present tick, and not at 30.
    uint64_t windowStart, windowEnd;
    uint64_t expectedStart, expectedEnd;
  } cases[] = {
      {1005, 45, 1010, 1020, 50, 60},
      {990, 41, 990, 1020, 40, 60},
      {0, 0, 980, 990, 1, 0},  // a past window arrives empty
  };
  for (const Case& c : cases) {
    spawnPlayer(*src, 4, {250, 64, 10});
    BootsOverride b;
    b.deadlineTick = c.boots;
    src->pool<BootsOverride>().emplace(4, b);
    TickStamps s;
    s.stamps[0] = 990;  // an age of 10
    s.stamps[4] = 1003;
    s.stamps[5] = c.windowStart;
    s.stamps[6] = c.windowEnd;
    s.stamps[7] = 500;  // an optional deadline already past: none on arrival
    src->pool<TickStamps>().emplace(4, s);
    // 1010 becomes 50, while 900 is past and is raised to 40 rather than carried as an age.
    src->pool<MobTimers>().emplace(4, MobTimers{7, 1010, 900, 8});
    PlayerRecord rec;
    rec.acceptedPos = {250, 64, 10};
    rec.transientWord = 99;
    rec.heightA = 64;
    rec.optionalDeadlineA = 1100;
    rec.correctionDeadline = 1015;
    rec.stuckStart = {251, 65, 11};
    rec.heightB = 66;
    rec.violations = 3;
    src->pool<PlayerRecord>().emplace(4, rec);

    EntityTransfer t = leave(*src, 4, east->key());
    ASSERT_TRUE(acceptEntityTransfer(*east, t));
    EXPECT_EQ(east->pool<BootsOverride>().get(4).deadlineTick, c.expectedBoots);
    const TickStamps& got = east->pool<TickStamps>().get(4);
    EXPECT_EQ(got.stamps[0], 30u);
    EXPECT_EQ(got.stamps[4], 43u);
    EXPECT_EQ(got.stamps[5], c.expectedStart);
    EXPECT_EQ(got.stamps[6], c.expectedEnd);
    EXPECT_EQ(got.stamps[7], 0u);
    const MobTimers& m = east->pool<MobTimers>().get(4);
    EXPECT_EQ(m.a, 7u);
    EXPECT_EQ(m.tickA, 50u);
    EXPECT_EQ(m.tickB, 40u);
    const PlayerRecord& r = east->pool<PlayerRecord>().get(4);
    EXPECT_EQ(r.acceptedPos, (core::Vec3{-6, 64, 10}));
    EXPECT_EQ(r.transientWord, 0u);
    EXPECT_EQ(r.optionalDeadlineA, 140u);
    EXPECT_EQ(r.optionalDeadlineB, 0u);
    EXPECT_EQ(r.correctionDeadline, 55);
    EXPECT_EQ(r.stuckStart, (core::Vec3{-5, 65, 11}));
    EXPECT_EQ(r.heightB, 66.0f);
    EXPECT_EQ(r.violations, 3u);
    east->destroyEntity(4);
  }
}

TEST_F(Transfer, HeightsShiftWithTheVerticalOffset) {
  // The region above begins 256 higher, so heights drop by 256: 255.5 becomes -0.5, and the
  // record's 255 and 250 become -1 and -6.
  Region* above = map.create(0, 1, 0);
  spawnPlayer(*src, 5, {10, 255.5f, 10});
  PlayerRecord rec;
  rec.heightA = 255;
  rec.heightB = 250;
  src->pool<PlayerRecord>().emplace(5, rec);
  EntityTransfer t = leave(*src, 5, above->key());
  ASSERT_TRUE(acceptEntityTransfer(*above, t));
  EXPECT_FLOAT_EQ(above->pool<Position>().get(5).pos.y, -0.5f);
  EXPECT_FLOAT_EQ(above->pool<PlayerRecord>().get(5).heightA, -1.0f);
  EXPECT_FLOAT_EQ(above->pool<PlayerRecord>().get(5).heightB, -6.0f);
}

TEST_F(Transfer, MobsAreCompletedByType) {
  // Neither type has a held item or timers when it leaves; acceptance adds what is missing. Both
  // get timers, but only the dwarf gets held item 286. Source and target are the same region, so
  // nothing shifts.
  for (uint8_t type : {kEntityDwarf, kEntityMob8}) {
    src->pool<Position>().emplace(6, makePosition(10, 64, 10));
    src->pool<EntityType>().emplace(6, EntityType{type});
    EntityTransfer t = leave(*src, 6, src->key());
    ASSERT_TRUE(acceptEntityTransfer(*src, t));
    EXPECT_EQ(src->pool<HeldItem>().has(6), type == kEntityDwarf);
    if (type == kEntityDwarf) {
      EXPECT_EQ(src->pool<HeldItem>().get(6).item, 286);
    }
    EXPECT_EQ(src->pool<MobTimers>().get(6).tickA, 0u);
    src->destroyEntity(6);
  }
}

TEST_F(Transfer, PlayerJoinsFromSavedValues) {
  // The marker needs health above zero, the pair a value above zero when read as signed, and the
  // armour at least one filled slot. 0x80 reads as -128 and 40000 as -25536, so the last case
  // carries none of the three.
  struct Case {
    uint8_t health;
    uint16_t pair;
    bool armour;
    bool marker, hasPair, hasArmour;
  } cases[] = {
      {20, 300, true, true, true, true},
      {0, 0, false, false, false, false},
      {0x80, 40000, true, false, false, false},  // negative health and pair; armour all empty
  };
  for (const Case& c : cases) {
    ItemContainer inv = makePlayerInventory();
    inv.slots[3] = {17, 12, 0};
    std::optional<ArmorSlots> armour;
    if (c.armour) {
      armour = ArmorSlots{};
      if (c.hasArmour) armour->slots[1] = {360, 1, 4};
    }
    EntityTransfer t;
    t.farJump = 1;  // reset by the builder
    makePlayerTransfer(t, 42, src->key(), "Ada", inv, c.health, {8, 70, 8}, 1, 0x7fff, c.pair, armour,
                       SpawnPoint{1, 2, 3, 1});
    EXPECT_EQ(inv.slots, nullptr);
    EXPECT_EQ(t.joining, 1);
    EXPECT_EQ(t.farJump, 0);
    EXPECT_EQ(t.targetRegion, src->key());
    EXPECT_EQ(bool(t.componentMask & kSnapMarker), c.marker);
    EXPECT_EQ(bool(t.componentMask & kSnapServerPair), c.hasPair);
    EXPECT_EQ(bool(t.componentMask & kSnapArmorSlots), c.hasArmour);

    ASSERT_TRUE(acceptEntityTransfer(*src, t));
    EXPECT_EQ(src->pool<Position>().get(42).pos, (core::Vec3{8, 70, 8}));
    EXPECT_EQ(src->pool<EntityType>().get(42).type, kEntityPlayer);
    EXPECT_EQ(src->pool<EntityName>().get(42).name, "Ada");
    EXPECT_EQ(src->pool<ServerLabel>().get(42).text, "Ada");
    EXPECT_EQ(src->pool<FlightMode>().get(42).mode, 1u);
    EXPECT_EQ(src->pool<ServerWord>().get(42).value, 0x7fff);
    EXPECT_EQ(src->pool<Health>().get(42).points, static_cast<int8_t>(c.health));
    EXPECT_EQ(src->pool<Inventory>().get(42).container.slots[3], (ItemSlot{17, 12, 0}));
    EXPECT_EQ(src->pool<SpawnPoint>().get(42).y, 2);
    EXPECT_EQ(src->pool<Marker>().has(42), c.marker);
    if (c.hasArmour) {
      EXPECT_EQ(src->pool<ArmorSlots>().get(42).slots[1], (ItemSlot{360, 1, 4}));
    }
    src->destroyEntity(42);
  }
}

TEST_F(Transfer, DamagedSnapshotBuildsNoEntity) {
  testsupport::LogCapture log;
  spawnPlayer(*src, 7, {10, 64, 10});
  EntityTransfer t = leave(*src, 7, src->key());
  t.snapshotBytes.resize(t.snapshotBytes.size() - 3);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(acceptEntityTransfer(*src, t));
  testing::internal::GetCapturedStderr();
  src->forEachPool([](const auto& pool) { EXPECT_FALSE(pool.has(7)); });
  // The inventory travels outside the snapshot and must be taken only once decoding has succeeded;
  // otherwise a damaged snapshot would cost the player the items.
  ASSERT_NE(t.inventory.slots, nullptr);  // still with the transfer, not lost
  EXPECT_EQ(t.inventory.slots[0], (ItemSlot{1, 64, 0}));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("xfer: e7 snapshot"), std::string::npos);
}

TEST_F(Transfer, AcceptanceKeepsComponentsTheTransferDoesNotCarry) {
  spawnPlayer(*src, 8, {10, 64, 10});
  EntityTransfer t = leave(*src, 8, east->key());
  // The receiver already holds this id. The arriving position replaces the one set here, while
  // LocalPlayer, which the transfer does not carry, stays.
  east->pool<LocalPlayer>().emplace(8);
  east->pool<Position>().emplace(8, makePosition(1, 1, 1));
  ASSERT_TRUE(acceptEntityTransfer(*east, t));
  EXPECT_TRUE(east->pool<LocalPlayer>().has(8));
  EXPECT_FLOAT_EQ(east->pool<Position>().get(8).pos.x, 10 - 256);
}

TEST(DestroyEntity, LeavesEveryPoolAndTheGroupConsistent) {
  Region r;
  // All three entities belong to the group, which keeps its pools in the same order so that one
  // index reaches the same entity in each. Removing one must leave the remaining two lined up.
  for (uint64_t id : {1, 2, 3}) {
    r.pool<DroppedItem>().emplace(id, DroppedItem{1, 1, 0, 0, 0, 0, 0});
    r.pool<Position>().emplace(id, makePosition(1, 1, 1));
    r.pool<Velocity>().emplace(id, Velocity{});
    r.pool<MoveState>().emplace(id, MoveState{});
    r.pool<Marker>().emplace(id);
  }
  r.pool<BootsOverride>().emplace(2, BootsOverride{});
  r.destroyEntity(2);
  r.destroyEntity(99);  // in no pool: ignored
  r.forEachPool([](const auto& pool) { EXPECT_FALSE(pool.has(2)); });
  EXPECT_EQ(r.poolGroup.size, 2u);
  EXPECT_EQ(r.pool<DroppedItem>().ids[0] == 1 || r.pool<DroppedItem>().ids[0] == 3, true);
  EXPECT_EQ(r.pool<Position>().ids[0], r.pool<DroppedItem>().ids[0]);
  EXPECT_EQ(r.pool<MoveState>().ids[1], r.pool<DroppedItem>().ids[1]);
}

}  // namespace
}  // namespace world
