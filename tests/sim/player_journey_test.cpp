// One player's way through the server's region operations: joining from saved values,
// movement reports, placing and editing blocks, breaking a chest, crossing into the
// neighbour region; and the same entity kept on a client from the server's records.

#include <gtest/gtest.h>

#include <cstring>

#include "sim/entity_step.h"
#include "tests/support/flat_world.h"
#include "world/block_table.h"
#include "world/client_entities.h"
#include "world/entity_transfer.h"
#include "world/entity_upkeep.h"
#include "world/move_check.h"
#include "world/region.h"
#include "world/region_edits.h"
#include "world/sign_edits.h"

namespace sim {
namespace {

using core::Vec3;
using namespace world;

constexpr uint64_t kAda = 100;
constexpr int64_t kMs = 1'000'000;
constexpr uint16_t kChest = 8, kDoor = 209, kSign = 68, kIronIngot = 266, kWoodenPickaxe = 256;

// The record a server would send of the entity as it stands in its region.
EntityRecord recordOf(const Region& r, uint64_t id) {
  EntityRecord rec;
  rec.regionKey = r.key();
  rec.entityId = id;
  rec.mask = kRecordPosition | kRecordVelocity | kRecordType | kRecordAngles | kRecordHeldItem | kRecordArmour;
  rec.position = r.pool<Position>().get(id).pos;
  rec.velocity = r.pool<Velocity>().get(id).v;
  rec.entityType = r.pool<EntityType>().get(id).type;
  rec.yaw = r.pool<Orientation>().get(id).yaw;
  rec.pitch = r.pool<Orientation>().get(id).pitch;
  rec.heldItem = r.pool<HeldItem>().get(id).item;
  const ArmorSlots& a = r.pool<ArmorSlots>().get(id);
  // Each armour slot takes four bits: the item's offset from the slot's base id 350 + 10 * i, plus
  // 1, so that 0 can mean an empty slot. Item 350 in slot 0 gives 1; item 361 in slot 1 gives 2 <<
  // 4 = 32.
  for (int i = 0; i < 4; ++i)
    if (a.slots[i].item) rec.armourCode |= static_cast<uint16_t>((a.slots[i].item - (350 + 10 * i) + 1) << (4 * i));
  return rec;
}

// Holds two neighbouring server regions and a separate client map with the same two coordinates.
// The maps share no state: the client learns of the player only through sendToClient, so a match
// between them shows that the records carry enough.
class Journey : public ::testing::Test {
 protected:
  Journey() {
    west = server.create(0, 0, 0);
    east = server.create(1, 0, 0);
    for (Region* r : {west, east}) {
      r->serverOwned = 1;
      testsupport::fillLayers(*r, 0, 63, 1);
      testsupport::createAllChunks(*r);
    }
    // The ticks differ widely on purpose: a deadline copied unchanged from west to east would be
    // far off, so the crossing has to convert it.
    west->tick = 1000;
    east->tick = 40;
    clientWest = client.create(0, 0, 0);
    clientEast = client.create(1, 0, 0);
  }

  bool report(Vec3 p, int64_t now) {
    PlayerState s;
    s.regionKey = west->key();
    s.position = p;
    // Cleared before each report, so a code read afterwards cannot be left over from an earlier
    // refusal.
    verdict = MoveVerdict{};
    return applyPlayerState(*west, kAda, s, now, verdict, 0, 0, 0);
  }
  bool place(int32_t x, int32_t y, int32_t z, uint8_t hotbar) {
    PlaceBlock q;
    // These coordinates name the cell that receives the block; the checks look up the placed block
    // at the same place.
    q.x = x, q.y = y, q.z = z;
    q.face = 5;
    q.hotbarSlot = hotbar;
    q.doorHinge = 1;
    return placeBlockFor(*west, kAda, q, edit);
  }
  ItemSlot& inv(Region& r, uint16_t slot) { return r.pool<Inventory>().get(kAda).container.slots[slot]; }
  void sendToClient(const Region& r, double now) { applyEntityRecord(client, recordOf(r, kAda), now); }

  RegionMap server, client;
  Region *west, *east, *clientWest, *clientEast;
  MoveVerdict verdict;
  BlockEdit edit;
};

TEST_F(Journey, JoinBuildEditBreakAndCross) {
  // --- Join from the saved player.
  ItemContainer saved = makePlayerInventory();
  saved.slots[0] = {kWoodenPickaxe, 1, 0};
  saved.slots[1] = {kChest, 2, 0};
  saved.slots[2] = {kDoor, 1, 0};
  saved.slots[3] = {kSign, 2, 0};
  ArmorSlots armour;
  armour.slots[0] = {350, 1, 3};
  EntityTransfer join;
  makePlayerTransfer(join, kAda, west->key(), "Ada", saved, 20, {250.5f, 100, 10.5f}, 0, 0x7fff, 300, armour,
                     SpawnPoint{0, 64, 0, 1});
  // Joining goes through the same acceptance as crossing a border, so both ends of the journey
  // exercise one path.
  ASSERT_TRUE(acceptEntityTransfer(*west, join));
  selectHotbarSlot(*west, kAda, 0);
  EXPECT_EQ(west->pool<HeldItem>().get(kAda).item, kWoodenPickaxe);
  sendToClient(*west, 0.0);

  // --- Movement reports: a burst after a quiet second, then falls.
  const int64_t t0 = 5000 * kMs;
  const Vec3 top{250.5f, 100, 10.5f};
  // All reports carry the same time, so nothing is regained between them: 37 pass and the next one
  // is refused for its rate, although the player has not moved.
  for (int i = 0; i < 37; ++i) ASSERT_TRUE(report(top, t0)) << i;
  EXPECT_FALSE(report(top, t0));
  EXPECT_EQ(verdict.code, kMoveTooFast);
  // A second without reports restores the allowance. From here each report advances the clock by
  // 34 ms, slightly more than a 1/30 s step, so only the height of the drop decides.
  int64_t now = t0 + 1000 * kMs;
  EXPECT_FALSE(report({250.5f, 80, 10.5f}, now += 34 * kMs));  // a drop of 20
  EXPECT_EQ(verdict.code, kMoveDroppedTooFar);
  // The refused report did not move the accepted position, so this drop is measured from 100, not
  // from 80.
  EXPECT_TRUE(report({250.5f, 82, 10.5f}, now += 34 * kMs));  // a drop of 18
  // Visits 78, 74, 70 and 66; the next value, 62, ends the loop. That is why the position checked
  // afterwards is 66, with 64 reported separately.
  for (float y = 78; y >= 64; y -= 4) EXPECT_TRUE(report({250.5f, y, 10.5f}, now += 34 * kMs)) << y;
  EXPECT_EQ(west->pool<Position>().get(kAda).pos, (Vec3{250.5f, 66, 10.5f}));
  EXPECT_TRUE(report({250.5f, 64, 10.5f}, now += 34 * kMs));
  sendToClient(*west, 1.0);

  // --- Build: a chest, a door pair and two signs.
  ASSERT_TRUE(place(251, 64, 12, 1));
  EXPECT_EQ(inv(*west, 1).count, 1);
  ContainerRecord& chest = west->containers.at(cellKey(251, 64, 12));
  // Puts something inside the chest, so that breaking it later must spill the contents as well as
  // the chest.
  chest.slots.slots[4] = {kIronIngot, 5, 0};
  // One door item fills two cells, the lower half with id 209 and the upper with 225, and using up
  // the only item resets the slot to its empty default.
  ASSERT_TRUE(place(252, 64, 14, 2));
  EXPECT_EQ(west->blockAtWorld(252, 64, 14), kDoor);
  EXPECT_EQ(west->blockAtWorld(252, 65, 14), kDoor + 16);
  EXPECT_EQ(inv(*west, 2), ItemSlot{});
  ASSERT_TRUE(place(249, 64, 10, 3));
  ASSERT_TRUE(place(249, 64, 11, 3));
  EXPECT_EQ(west->blockAtWorld(249, 64, 10), 72);  // a sign turned by the yaw 0

  // --- Sign edits within and after the right's deadline (placed at tick 1000).
  SignText text;
  std::strcpy(text.lines[0], "Ada's chest");
  // The right to edit lasts 3600 ticks and includes its last one: 1000 + 3600 = 4600 still stores,
  // 4601 does not.
  west->tick = 4600;
  EXPECT_EQ(applySignEdit(*west, {249, 64, 10}, kAda, text), kSignStored);
  west->tick = 4601;
  EXPECT_EQ(applySignEdit(*west, {249, 64, 11}, kAda, text), kSignRightExpired);
  // The late attempt used up the right, so repeating it reports that there is none rather than
  // that it expired.
  EXPECT_EQ(applySignEdit(*west, {249, 64, 11}, kAda, text), kSignNoRight);
  EXPECT_STREQ(west->signs.at(cellKey(249, 64, 10)).lines[0], "Ada's chest");

  // --- Break the chest around the 70 % line of its dig time.
  const core::IVec3 at{251, 64, 12};
  const float t = digTime(kChest, kWoodenPickaxe);
  // Keeps the limit below well above zero: at 0.5 s it would be about 0.317 s, far more than the 5
  // ms margins used on either side.
  ASSERT_GT(t, 0.5f);
  const double line = 0.7 * t - 1.0 / 30.0;  // the shortest dig the server accepts
  noteDigStart(*west, kAda, at, 100.0);
  // A refusal returns 0 and keeps the noted dig start, since the second attempt succeeds without
  // another noteDigStart.
  EXPECT_EQ(breakBlockFor(*west, kAda, at, 100.0 + line - 0.005), 0);
  EXPECT_EQ(west->blockAtWorld(251, 64, 12), kChest);
  EXPECT_EQ(breakBlockFor(*west, kAda, at, 100.0 + line + 0.005), kChest);
  EXPECT_EQ(west->blockAtWorld(251, 64, 12), 0);
  EXPECT_FALSE(west->containers.count(cellKey(251, 64, 12)));
  bool gotIngots = false, gotChest = false;
  // Collects matches over the whole list because the order of the drops does not matter here.
  for (const PendingDrop& d : west->pendingDrops) {
    gotIngots |= d.itemId == kIronIngot && d.count == 5;
    gotChest |= d.itemId == kChest && d.count == 1;
  }
  EXPECT_TRUE(gotIngots);
  EXPECT_TRUE(gotChest);

  // --- Cross into the east neighbour, with tick values on the way.
  PlayerRecord& rec = west->pool<PlayerRecord>().get(kAda);
  rec.pendingCorrection = 3;
  rec.correctionDeadline = 4611;  // 10 ticks left
  rec.optionalDeadlineA = 4700;
  TickStamps stamps;
  stamps.stamps[0] = 4591;  // 10 ticks ago
  stamps.stamps[5] = 4605, stamps.stamps[6] = 4620;
  west->pool<TickStamps>().emplace(kAda, stamps);
  BootsOverride boots;
  boots.deadlineTick = 4606;
  west->pool<BootsOverride>().emplace(kAda, boots);

  // At speed 6 a step covers at most 0.2, enough to pass 256 from here. The velocity is set again
  // before each step so that friction cannot stop the player short, and the loop gives up after
  // ten steps.
  west->pool<Position>().get(kAda).pos = {255.9f, 64, 10.5f};
  std::vector<uint64_t> leavers;
  for (int i = 0; i < 10 && leavers.empty(); ++i) {
    west->pool<Velocity>().get(kAda).v = {6, 0, 0};
    stepRegionEntities(*west, kServerMode, nullptr, 0, nullptr, 1.0f / 30.0f, MoveInput{});
    leavers = regionLeavers();
  }
  ASSERT_EQ(leavers, std::vector<uint64_t>{kAda});
  const Vec3 leftAt = west->pool<Position>().get(kAda).pos;
  // Read after the stepping loop, so the expected values below hold whether or not the steps
  // advance the region's tick.
  const uint64_t sourceTick = west->tick;
  EntityTransfer cross;
  cross.entityId = kAda;
  cross.targetRegion = east->key();
  // The transfer is filled from the components in west, so it has to be made before destroyEntity
  // removes them.
  west->makeEntityTransfer(kAda, cross);
  west->destroyEntity(kAda);
  ASSERT_TRUE(acceptEntityTransfer(*east, cross));
  west->forEachPool([](const auto& pool) { EXPECT_FALSE(pool.has(kAda)); });

  EXPECT_NEAR(east->pool<Position>().get(kAda).pos.x, leftAt.x - 256, 1e-4);
  const PlayerRecord& moved = east->pool<PlayerRecord>().get(kAda);
  EXPECT_EQ(moved.pendingCorrection, 3);
  // What survives the move is the distance to the deadline, not its tick. With a source tick of
  // 4601, 10 ticks remain, so 4611 becomes 50.
  EXPECT_EQ(moved.correctionDeadline, static_cast<int64_t>(40 + (4611 - sourceTick)));
  EXPECT_EQ(moved.optionalDeadlineA, 40 + (4700 - sourceTick));
  // The last accepted report lags behind the walked position, so in east's coordinates it becomes
  // -5.5, outside the region, and is kept unclamped.
  EXPECT_NEAR(moved.acceptedPos.x, 250.5f - 256, 1e-4);
  const TickStamps& s = east->pool<TickStamps>().get(kAda);
  // A stamp in the past keeps its age in the same way: 10 ticks ago becomes 40 - 10 = 30.
  EXPECT_EQ(s.stamps[0], 40 - (sourceTick - 4591));
  EXPECT_EQ(s.stamps[5], 40 + (4605 - sourceTick));
  EXPECT_EQ(s.stamps[6], 40 + (4620 - sourceTick));
  EXPECT_EQ(east->pool<BootsOverride>().get(kAda).deadlineTick, 40 + (4606 - sourceTick));
  EXPECT_EQ(inv(*east, 0).item, kWoodenPickaxe);
  // Only the successful break wears the tool; the refused attempt added nothing.
  EXPECT_EQ(inv(*east, 0).extra, 1);  // worn by the chest
  EXPECT_EQ(east->pool<ArmorSlots>().get(kAda).slots[0], (ItemSlot{350, 1, 3}));
  EXPECT_EQ(east->pool<EntityName>().get(kAda).name, "Ada");
  EXPECT_EQ(east->pool<HeldItem>().get(kAda).item, kWoodenPickaxe);
  EXPECT_TRUE(east->pool<Marker>().has(kAda));

  // --- The client, fed the server's records, holds the same entity in the same place.
  sendToClient(*east, 2.0);
  // The record names the east region, so applying it must also remove the copy that earlier
  // records created in west.
  clientWest->forEachPool([](const auto& pool) { EXPECT_FALSE(pool.has(kAda)); });
  const Region& c = *clientEast;
  EXPECT_EQ(c.pool<Position>().get(kAda).pos, east->pool<Position>().get(kAda).pos);
  EXPECT_EQ(c.pool<Velocity>().get(kAda).v, east->pool<Velocity>().get(kAda).v);
  EXPECT_EQ(c.pool<Orientation>().get(kAda).yaw, east->pool<Orientation>().get(kAda).yaw);
  EXPECT_EQ(c.pool<EntityType>().get(kAda).type, kEntityPlayer);
  EXPECT_EQ(c.pool<HeldItem>().get(kAda).item, kWoodenPickaxe);
  // Only the item id is compared, because the armour code has no room for the slot's count or
  // extra value.
  EXPECT_EQ(c.pool<ArmorSlots>().get(kAda).slots[0].item, 350);
  EXPECT_TRUE(c.pool<UpdateTiming>().has(kAda));
}

}  // namespace
}  // namespace sim
