/*
 * Applies server records and attack events to a map of two regions and checks which components
 * each entity ends up with. A record names an entity, a region and a mask of the parts it carries;
 * applying it creates the entity, updates it, moves it to another region or is ignored as a whole.
 * Later tests build on that state with arm swings, hit reactions and removals. Times are passed in
 * by hand, so delays and smoothing can be checked without a clock.
 */
#include "world/client_entities.h"

#include <gtest/gtest.h>

#include <limits>

#include "world/region.h"

namespace world {
namespace {

// Supplies a map with two regions and builders for minimal records. Both region pointers come from
// the map, so they are used only while the fixture lives.
class ClientRecords : public ::testing::Test {
 protected:
  ClientRecords() {
    a = map.create(0, 0, 0);
    b = map.create(1, 0, 0);
  }
  EntityRecord record(Region* r, uint64_t id, uint16_t mask) {
    EntityRecord rec;
    rec.regionKey = r->key();
    rec.entityId = id;
    rec.mask = mask;
    return rec;
  }
  // Sets the position bit already, so tests that add more parts must OR their bits into the mask
  // rather than assign it.
  EntityRecord at(Region* r, uint64_t id, core::Vec3 p) {
    EntityRecord rec = record(r, id, kRecordPosition);
    rec.position = p;
    return rec;
  }
  RegionMap map;
  Region* a;
  Region* b;
};

TEST_F(ClientRecords, FirstRecordCreatesTheEntity) {
  EntityRecord rec = at(a, 5, {1, 2, 3});
  rec.mask |= kRecordVelocity | kRecordAngles | kRecordHeldItem | kRecordDroppedItem | kRecordFallingBlock;
  rec.velocity = {4, 0, 0};
  rec.yaw = 90;
  rec.heldItem = 17;
  rec.itemId = 3;
  rec.itemCount = 12;
  rec.fallingBlock = 9;
  applyEntityRecord(map, rec, 10.0);
  // A new entity has equal current and previous values, so there is no movement to show from the
  // origin to its first position.
  EXPECT_EQ(a->pool<Position>().get(5).prevPos, (core::Vec3{1, 2, 3}));
  EXPECT_EQ(a->pool<Velocity>().get(5).v.x, 4.0f);
  EXPECT_EQ(a->pool<Orientation>().get(5).prevYaw, 90.0f);
  EXPECT_EQ(a->pool<HeldItem>().get(5).item, 17);
  const DroppedItem& d = a->pool<DroppedItem>().get(5);
  EXPECT_EQ(d.count, 12);
  EXPECT_EQ(d.second, 600.0f);
  EXPECT_EQ(a->pool<EntityType>().get(5).type, kEntityItem);  // a dropped stack without a type byte
  EXPECT_EQ(a->pool<FallingBlock>().get(5).block, 9);
  // No mask bit asks for this component; creation adds it, which also completes the four
  // components that the pool group needs.
  EXPECT_TRUE(a->pool<MoveState>().has(5));
  EXPECT_EQ(a->pool<UpdateTiming>().get(5).interval, 1.0f / 30.0f);
  EXPECT_EQ(a->poolGroup.size, 1u);

  EntityRecord next = at(a, 5, {2, 2, 3});
  next.mask |= kRecordAngles | kRecordType;
  next.yaw = 100;
  next.entityType = 3;
  applyEntityRecord(map, next, 10.1);
  // The previous values trail behind the new ones after an update: the yaw is now 100 while the
  // previous one is still 90.
  EXPECT_EQ(a->pool<Position>().get(5).prevPos, (core::Vec3{1, 2, 3}));
  EXPECT_EQ(a->pool<Orientation>().get(5).prevYaw, 90.0f);
  EXPECT_EQ(a->pool<Orientation>().get(5).yaw, 100.0f);
  EXPECT_EQ(a->pool<EntityType>().get(5).type, 3);
}

TEST_F(ClientRecords, UnknownRegionAndRegionChange) {
  EntityRecord nowhere = at(a, 6, {1, 1, 1});
  nowhere.regionKey = regionKey(9, 9, 9);
  applyEntityRecord(map, nowhere, 1.0);
  // A record for a region that is not in the map creates nothing; it is not redirected to another
  // region.
  a->forEachPool([](const auto& pool) { EXPECT_FALSE(pool.has(6)); });

  applyEntityRecord(map, at(a, 6, {250, 1, 1}), 1.0);
  // Added by hand to show what a change of region does to components the next record does not
  // mention.
  a->pool<HeldItem>().emplace(6, HeldItem{0, 5});
  applyEntityRecord(map, at(b, 6, {1, 1, 1}), 1.1);
  // Changing region removes the entity from all pools of the old one and builds it anew from the
  // record.
  a->forEachPool([](const auto& pool) { EXPECT_FALSE(pool.has(6)); });
  EXPECT_EQ(b->pool<Position>().get(6).pos, (core::Vec3{1, 1, 1}));
  EXPECT_FALSE(b->pool<HeldItem>().has(6));  // not carried by this record
}

TEST_F(ClientRecords, UpdateIntervalIsSmoothed) {
  applyEntityRecord(map, at(a, 7, {1, 1, 1}), 0.0);
  UpdateTiming& t = a->pool<UpdateTiming>().get(7);
  t.sinceUpdate = 0.1f;
  applyEntityRecord(map, at(a, 7, {1, 1, 2}), 0.1);
  // The new gap counts for one eighth: 7/8 * 0.033333 + 1/8 * 0.1 = 0.041667. The counter then
  // restarts at zero.
  EXPECT_NEAR(a->pool<UpdateTiming>().get(7).interval, 0.041667f, 1e-5);
  EXPECT_EQ(a->pool<UpdateTiming>().get(7).sinceUpdate, 0.0f);
  a->pool<UpdateTiming>().get(7) = {2.0f, 0.5f};
  applyEntityRecord(map, at(a, 7, {1, 1, 3}), 2.1);
  // The same weighting of 2 and 0.5 would end above 0.5, but the interval is held at that limit.
  EXPECT_FLOAT_EQ(a->pool<UpdateTiming>().get(7).interval, 0.5f);
  applyEntityRecord(map, record(a, 7, kRecordVelocity), 2.2);  // no position: no smoothing
  EXPECT_FLOAT_EQ(a->pool<UpdateTiming>().get(7).interval, 0.5f);
}

TEST_F(ClientRecords, DyingIsKeptForAQuarterSecond) {
  applyEntityRecord(map, at(a, 8, {1, 1, 1}), 0.0);
  a->pool<Dying>().emplace(8, Dying{10.0});
  applyEntityRecord(map, at(a, 8, {1, 1, 1}), 10.2);
  // The record came 0.2 s after the death, inside the quarter second, so it does not revive the
  // entity; the one at 0.3 s does.
  EXPECT_TRUE(a->pool<Dying>().has(8));
  applyEntityRecord(map, at(a, 8, {1, 1, 1}), 10.3);
  EXPECT_FALSE(a->pool<Dying>().has(8));
}

TEST_F(ClientRecords, SwingingFlagHandsOverToTheOneShotSwing) {
  EntityRecord up = record(a, 9, kRecordPosition | kRecordSwinging);
  // The mask bit says that the record carries the flag, the field gives its value. The later
  // record has the bit with the value left at 0, which is an explicit stop.
  up.swinging = 1;
  applyEntityRecord(map, up, 5.0);
  EXPECT_EQ(a->pool<Digging>().get(9).swingStart, 5.0);
  applyEntityRecord(map, up, 5.2);  // still swinging: the start stays
  EXPECT_EQ(a->pool<Digging>().get(9).swingStart, 5.0);
  // Set by hand so that the stop below has something to clear besides the swing itself.
  a->pool<Digging>().get(9).digging = 1;
  a->pool<Digging>().get(9).progress = 7;
  EntityRecord down = record(a, 9, kRecordPosition | kRecordSwinging);
  applyEntityRecord(map, down, 5.51);  // phase 0.5
  const Digging& d = a->pool<Digging>().get(9);
  EXPECT_EQ(d.swinging, 0);
  EXPECT_EQ(d.digging, 0);
  EXPECT_EQ(d.progress, 0);
  // The one-shot swing is dated back by 0.15 s, so the arm carries on from the middle of its
  // motion instead of starting over.
  EXPECT_NEAR(a->pool<SwingStart>().get(9).time, 5.51 - 0.15, 1e-9);
}

TEST_F(ClientRecords, ArmourCodeAndFlags) {
  // The last four bits have no value field set here: the bit itself is the value, and its
  // component follows from it.
  EntityRecord rec = record(a, 10, kRecordPosition | kRecordArmour | kRecordPairFlag | kRecordIntangible |
                                       kRecordSneaking | kRecordTimedFlag);
  // Four bits per slot, lowest slot first: 1 becomes item 350, 10 becomes 369, 0 leaves its slot
  // empty and 11 becomes 392.
  rec.armourCode = 1 | 10 << 4 | 0 << 8 | 11 << 12;
  applyEntityRecord(map, rec, 1.0);
  const ArmorSlots& s = a->pool<ArmorSlots>().get(10);
  EXPECT_EQ(s.slots[0], (ItemSlot{350, 1, 0}));
  EXPECT_EQ(s.slots[1], (ItemSlot{369, 1, 0}));
  EXPECT_EQ(s.slots[2], ItemSlot{});
  EXPECT_EQ(s.slots[3], (ItemSlot{392, 1, 0}));
  EXPECT_EQ(a->pool<ServerPair>().get(10).value, 1);
  EXPECT_TRUE(a->pool<Intangible>().has(10));
  EXPECT_EQ(a->pool<Sneaking>().get(10).value, 1);
  EXPECT_TRUE(a->pool<TimedFlag>().has(10));
  EXPECT_EQ(armourFromCode(11).slots[0], ItemSlot{});  // 11 is only a boots value

  applyEntityRecord(map, record(a, 10, kRecordVelocity), 1.1);  // flags clear on every record
  EXPECT_FALSE(a->pool<ServerPair>().has(10));
  EXPECT_FALSE(a->pool<Intangible>().has(10));
  EXPECT_FALSE(a->pool<Sneaking>().has(10));
  EXPECT_FALSE(a->pool<TimedFlag>().has(10));
  // Armour, unlike the flags, is left alone by a record without its bit. A flag that should last
  // must therefore be repeated in each record.
  EXPECT_TRUE(a->pool<ArmorSlots>().has(10));
}

TEST_F(ClientRecords, VehicleDrivenByTheLocalPlayerIsLeftToPrediction) {
  applyEntityRecord(map, at(a, 11, {5, 5, 5}), 1.0);
  a->pool<LocalPlayer>().emplace(12);
  // The component sits on the vehicle and names its rider, 12, which carries the local player tag.
  // Both together make the vehicle locally driven.
  a->pool<Riding>().emplace(11, Riding{12, 1, 0});
  EXPECT_TRUE(isDrivenByLocalPlayer(map, 11));
  applyEntityRecord(map, at(a, 11, {6, 6, 6}), 1.1);
  EXPECT_EQ(a->pool<Position>().get(11).pos, (core::Vec3{5, 5, 5}));
  // The riding component is still there; taking the tag from the rider is enough to give the
  // vehicle back to the server's records.
  a->pool<LocalPlayer>().remove(12);
  EXPECT_FALSE(isDrivenByLocalPlayer(map, 11));
}

TEST_F(ClientRecords, RemovalsSwingsAndAttacks) {
  b->pool<EntityName>().emplace(20, EntityName{"x"});
  // The caller names no region, so the entity has to be searched for across the map.
  removeEntityAnywhere(map, 20);
  EXPECT_FALSE(b->pool<EntityName>().has(20));

  applyEntityRecord(map, at(b, 21, {1, 1, 1}), 0.0);  // attacker
  applyEntityRecord(map, at(b, 22, {2, 1, 1}), 0.0);  // target
  b->pool<HeldItem>().emplace(21, HeldItem{0, 264});
  startArmSwing(map, 21, 3.0);
  startArmSwing(map, 21, 3.1);  // within 0.15 s: kept
  EXPECT_EQ(b->pool<SwingStart>().get(21).time, 3.0);
  startArmSwing(map, 21, 3.2);
  EXPECT_EQ(b->pool<SwingStart>().get(21).time, 3.2);
  // Id 0 and an id that no region holds must both pass without effect.
  startArmSwing(map, 0, 4.0);
  startArmSwing(map, 99, 4.0);  // in no region

  // The event lists the target first, then the attacker. After it come the local player's id, the
  // item that player holds, and the time.
  applyAttackEvent(map, {22, 21, 2, kAttackHit}, 30, 0, 4.0);
  // The reaction lasts half a second from the event. The stick flag comes from the item 264 that
  // attacker 21 holds.
  EXPECT_EQ(b->pool<HitReaction>().get(22).endTime, 4.5);
  EXPECT_EQ(b->pool<HitReaction>().get(22).stick, 1);
  EXPECT_EQ(b->pool<SwingStart>().get(21).time, 4.0);

  // The local player as target: no reaction, but the attacker swings.
  applyEntityRecord(map, at(b, 30, {3, 1, 1}), 0.0);
  applyAttackEvent(map, {30, 21, 2, kAttackHit}, 30, 0, 5.0);
  EXPECT_FALSE(b->pool<HitReaction>().has(30));
  EXPECT_EQ(b->pool<SwingStart>().get(21).time, 5.0);

  // A fall: attacker = target, the flag stays clear, nobody swings.
  b->pool<HeldItem>().emplace(22, HeldItem{0, 264});
  applyAttackEvent(map, {22, 22, 3, kAttackFall}, 30, 0, 6.0);
  // The entity was given item 264 beforehand, so a clear flag shows that the fall itself prevents
  // it and not an empty hand.
  EXPECT_EQ(b->pool<HitReaction>().get(22).stick, 0);
  EXPECT_FALSE(b->pool<SwingStart>().has(22));

  // The local player attacks with the item it holds.
  applyAttackEvent(map, {22, 30, 1, kAttackHit}, 30, 264, 7.0);
  // Entity 30 has no held item component here, so the flag can come only from the item passed as
  // an argument.
  EXPECT_EQ(b->pool<HitReaction>().get(22).stick, 1);
  EXPECT_EQ(b->pool<SwingStart>().get(30).time, 7.0);
}

// A record whose angles or velocity are not numbers is ignored whole, like one whose
// position is outside the world. The fuzzer's find: a boat given a NaN yaw put its rider
// at NaN on the next prediction step.
TEST_F(ClientRecords, AnglesOrVelocityThatAreNotNumbersIgnoreTheRecord) {
  EntityRecord first = at(a, 6, {1, 2, 3});
  first.mask |= kRecordAngles | kRecordVelocity;
  first.yaw = 90;
  first.velocity = {1, 0, 0};
  applyEntityRecord(map, first, 1.0);
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    uint16_t mask;
    float yaw, pitch;
    core::Vec3 velocity;
  };
  // Each case spoils one value and sets its mask bit; the other fields are filled in too but are
  // not marked as carried.
  for (const Case& c : {Case{"NaN yaw", kRecordAngles, kNaN, 0, {}}, Case{"infinite pitch", kRecordAngles, 10, -kInf, {}},
                        Case{"NaN velocity", kRecordVelocity, 0, 0, {0, kNaN, 0}},
                        Case{"infinite velocity", kRecordVelocity, 0, 0, {kInf, 0, 0}}}) {
    SCOPED_TRACE(c.what);
    // The position is valid and different from the old one, so a record that is applied in part
    // would show up below.
    EntityRecord rec = at(a, 6, {5, 6, 7});
    rec.mask |= c.mask;
    rec.yaw = c.yaw, rec.pitch = c.pitch, rec.velocity = c.velocity;
    applyEntityRecord(map, rec, 2.0);
    EXPECT_EQ(a->pool<Position>().get(6).pos, (core::Vec3{1, 2, 3}));
    EXPECT_EQ(a->pool<Orientation>().get(6).yaw, 90.0f);
    EXPECT_EQ(a->pool<Velocity>().get(6).v, (core::Vec3{1, 0, 0}));
  }
}

TEST_F(ClientRecords, EntityIdZeroNamesNobody) {
  // A server message naming id 0 leaves every real entity alone.
  applyEntityRecord(map, at(a, 40, {1, 2, 3}), 0.0);
  applyEntityRecord(map, at(a, 41, {4, 5, 6}), 0.0);
  // With this item on 41, a lookup of id 0 that wrongly landed there would set the stick flag
  // checked at the end.
  a->pool<HeldItem>().emplaceOrAssign(41, HeldItem{0, 264});
  const uint32_t positions = a->pool<Position>().size();

  applyEntityRecord(map, at(a, 0, {9, 9, 9}), 1.0);
  EXPECT_EQ(a->pool<Position>().get(40).pos, (core::Vec3{1, 2, 3}));
  EXPECT_EQ(a->pool<Position>().get(41).pos, (core::Vec3{4, 5, 6}));
  EXPECT_EQ(a->pool<Position>().size(), positions);

  removeEntityAnywhere(map, 0);
  EXPECT_EQ(a->pool<Position>().size(), positions);
  EXPECT_TRUE(a->pool<Position>().has(40) && a->pool<Position>().has(41));
  EXPECT_EQ(a->pool<Position>().get(41).pos, (core::Vec3{4, 5, 6}));  // the index still points right

  applyAttackEvent(map, {0, 41, 2, kAttackHit}, 30, 0, 2.0);  // target 0
  applyAttackEvent(map, {40, 0, 2, kAttackHit}, 0, 0, 3.0);   // attacker 0, no local player yet
  // A missing target gives nobody a reaction, yet attacker 41 still swings at 2.0.
  EXPECT_FALSE(a->pool<HitReaction>().has(41));
  // Attacker 0 equals the local player id 0 passed here, but that match must not count as a real
  // player; the target still reacts.
  ASSERT_TRUE(a->pool<HitReaction>().has(40));
  EXPECT_EQ(a->pool<HitReaction>().get(40).stick, 0);  // nobody's stick
  EXPECT_EQ(a->pool<SwingStart>().get(41).time, 2.0);
}

}  // namespace
}  // namespace world
