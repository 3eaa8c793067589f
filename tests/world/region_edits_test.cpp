/*
 * Drives block edits, breaks and player placements against a single Region and checks the blocks
 * together with the records kept beside them. The first fixture passes a BlockEdit to
 * applyBlockEdit, which returns whether it was accepted and writes what it resolved, such as the
 * final id, back into the same object. The second fixture adds a player entity, so a held item
 * becomes an edit through placeBlockFor and the slot shows what it cost. Order matters within a
 * test, because later steps build on blocks, records and ticks left by earlier ones.
 */
#include "world/region_edits.h"

#include <gtest/gtest.h>

#include "world/block_table.h"
#include "world/drops.h"
#include "world/entity_upkeep.h"
#include "world/region.h"
#include "world/server_hooks.h"

namespace world {
namespace {

constexpr uint16_t kStone = 1, kGrass = 2, kWater = 5, kChest = 8, kBedrock = 15, kTorch = 17, kLava = 48;
constexpr uint16_t kTilled = 95, kWoodenPickaxe = 256;

// A region at the origin with stone below y 64 in the corner the tests use.
class Edits : public ::testing::Test {
 protected:
  // The floor covers x and z 0 to 31 at y 63, so y 64 is the first open layer. The two extra
  // stones lie outside it, near the +x border, for the beds at x 250 and 255.
  Edits() {
    r.setCoords(0, 0, 0);
    for (int x = 0; x < 32; ++x)
      for (int z = 0; z < 32; ++z) r.setBlock(x, 63, z, kStone);
    r.setBlock(250, 63, 10, kStone);
    r.setBlock(255, 63, 10, kStone);
  }
  bool edit(int32_t x, int32_t y, int32_t z, uint16_t id, uint64_t placer = 0) {
    // A fresh edit keeps results of the previous call from leaking in; what applyBlockEdit writes
    // back stays readable in last until the next call.
    last = BlockEdit{};
    last.x = x, last.y = y, last.z = z;
    last.id = id;
    last.placer = placer;
    return r.applyBlockEdit(last);
  }
  uint32_t cell(int x, int y, int z) const { return cellKey(x, y, z); }

  Region r;
  BlockEdit last;
};

// Water gives way to a solid block, but lava does not give way to water. Slab 120 merges only with
// a matching slab: over 121 the edit's own id is rewritten to 138, while over 122 it is refused.
TEST_F(Edits, SoftCellsFluidsAndSlabs) {
  r.setBlock(1, 64, 1, kWater);
  EXPECT_TRUE(edit(1, 64, 1, kStone));
  r.setBlock(2, 64, 1, kLava);
  EXPECT_FALSE(edit(2, 64, 1, kWater));
  EXPECT_EQ(r.blockAtWorld(2, 64, 1), kLava);
  r.setBlock(3, 64, 1, 122);  // cobblestone slab
  EXPECT_FALSE(edit(3, 64, 1, 120));
  r.setBlock(4, 64, 1, 121);  // stone top slab
  EXPECT_TRUE(edit(4, 64, 1, 120));
  EXPECT_EQ(last.id, 138);
  EXPECT_EQ(r.blockAtWorld(4, 64, 1), 138);
  EXPECT_FALSE(edit(4, 64, 1, kStone));  // occupied
}

TEST_F(Edits, PairedBlocksNeedTheirSecondCellInTheRegion) {
  EXPECT_FALSE(edit(255, 64, 10, 200));  // bed facing +x: the head would be at x 256
  EXPECT_EQ(r.blockAtWorld(255, 64, 10), 0);
  // The head goes to x 251, inside the region, as id 204. There is no floor under that cell, so
  // only the foot at x 250 rests on stone.
  EXPECT_TRUE(edit(250, 64, 10, 200));
  EXPECT_EQ(r.blockAtWorld(251, 64, 10), 204);

  r.setBlock(5, 65, 5, kStone);
  EXPECT_FALSE(edit(5, 64, 5, 209));  // the door's top cell holds stone
  EXPECT_EQ(r.blockAtWorld(5, 64, 5), 0);
  // Water in the second cell gives way just as it does in a single-cell edit, and the id it held
  // is reported in partnerPrevious.
  r.setBlock(6, 65, 6, kWater);
  EXPECT_TRUE(edit(6, 64, 6, 209));
  EXPECT_EQ(r.blockAtWorld(6, 65, 6), 225);
  EXPECT_EQ(last.partnerPrevious, kWater);
  EXPECT_FALSE(edit(7, 255, 7, 209));  // the top half would be in the region above
}

TEST_F(Edits, SupportRules) {
  EXPECT_FALSE(edit(8, 66, 8, kTorch));  // nothing below
  EXPECT_TRUE(edit(8, 64, 8, kTorch));
  r.setBlock(9, 63, 9, kGrass);
  EXPECT_FALSE(edit(9, 64, 9, 86));  // wheat on grass
  r.setBlock(9, 63, 9, kTilled);
  EXPECT_TRUE(edit(9, 64, 9, 86));
}

TEST_F(Edits, TanksSignsAndContainers) {
  // The requested id 162 is not what ends up in the world: the edit is rewritten to 158 and
  // carries the amount out in tankAmount.
  EXPECT_TRUE(edit(10, 64, 10, 162));
  EXPECT_EQ(last.id, 158);
  EXPECT_EQ(last.tankAmount, 4000);
  EXPECT_EQ(r.blockAtWorld(10, 64, 10), 158);

  // The tick has to be set before the edit, since the deadline is taken from it: 1000 + 3600 =
  // 4600.
  r.tick = 1000;
  EXPECT_TRUE(edit(11, 64, 11, 72, 5));
  EXPECT_EQ(r.signEditRights.at(cell(11, 64, 11)).entity, 5u);
  EXPECT_EQ(r.signEditRights.at(cell(11, 64, 11)).deadlineTick, 4600u);

  EXPECT_TRUE(edit(12, 64, 12, kChest));
  r.containers.at(cell(12, 64, 12)).slots.slots[3] = {1, 10, 0};
  // Writing air directly removes the block but leaves the container record with its filled slot 3,
  // so the next edit meets stale contents.
  r.setBlock(12, 64, 12, 0);
  EXPECT_TRUE(edit(12, 64, 12, kChest));  // over the old record: 27 empty slots
  const ContainerRecord& c = r.containers.at(cell(12, 64, 12));
  EXPECT_EQ(c.slots.slotCount, 27);
  EXPECT_EQ(c.slots.slots[3], ItemSlot{});
  EXPECT_EQ(c.blockId, kChest);
  EXPECT_FALSE(r.machineCells.count(cell(12, 64, 12)));

  // Unlike the chest, an oven is also entered in machineCells, so its cell has to appear in both
  // places.
  EXPECT_TRUE(edit(13, 64, 13, 61));  // an oven
  EXPECT_EQ(r.containers.at(cell(13, 64, 13)).slots.slotCount, 3);
  EXPECT_TRUE(r.machineCells.count(cell(13, 64, 13)));
  EXPECT_TRUE(edit(14, 64, 14, 149));  // a smeltery controller
  EXPECT_EQ(r.containers.at(cell(14, 64, 14)).slots.slotCount, 1296);
}

TEST_F(Edits, EditsOutsideTheRegionAreRefused) {
  EXPECT_FALSE(edit(300, 64, 10, kStone));
  EXPECT_FALSE(edit(10, -600, 10, kStone));
}

TEST_F(Edits, WritesAreNotedForSleepingItemsAndTheLight) {
  // The fixture's own writes may have marked chunks, so the set is emptied to leave just the edit
  // below. Cell (20, 64, 20) divided by 16 gives chunk (1, 4, 1).
  r.dirtyItemChunks.clear();
  EXPECT_TRUE(edit(20, 64, 20, kStone));
  EXPECT_TRUE(r.dirtyItemChunks.marked.test(static_cast<size_t>(chunkSlot(1, 4, 1))));
  EXPECT_TRUE(r.pendingLightEdits.empty());  // the light worker does not track the region
  // A non-zero epoch turns the noting of light edits on. The stone placed before this is not added
  // afterwards, so the list holds one entry.
  r.lightEpoch = 3;
  EXPECT_TRUE(edit(21, 64, 20, kStone));
  ASSERT_EQ(r.pendingLightEdits.size(), 1u);
  EXPECT_EQ(r.pendingLightEdits[0].newId, kStone);
  EXPECT_EQ(r.pendingLightEdits[0].oldId, 0);
}

// A generator that makes every chunk solid dirt.
void dirtGenerator(Region& region, int32_t cx, int32_t cy, int32_t cz) {
  // The coordinates count chunks within the region, and the uniform fill sets all cells of that
  // chunk at once.
  region.getOrCreateChunk(cx, cy, cz).setUniformBlock(3);
}

TEST_F(Edits, EmptyChunksAreGeneratedBeforeTheEdit) {
  // The generator is set through a free function that takes no region, so it outlives r. It has to
  // be reset below, or later tests would get dirt in their empty chunks; the checks in between are
  // EXPECTs, which do not return early.
  setChunkGenerator(&dirtGenerator);
  EXPECT_FALSE(edit(100, 100, 100, kStone));  // generated dirt is in the way
  EXPECT_EQ(r.blockAtWorld(100, 100, 100), 3);
  BreakRequest q{100, 100, 100, 0, 10.0f, 0};
  EXPECT_EQ(r.breakBlock(q), 3);
  EXPECT_EQ(r.blockAtWorld(100, 100, 100), 0);
  setChunkGenerator(nullptr);
  // x 200 falls in chunk 12, not in chunk 6 that was generated above, so this slot is still empty
  // when the edit arrives.
  EXPECT_TRUE(edit(200, 100, 100, kStone));  // without a generator the slot is air
}

// A break is accepted once the claimed seconds plus 1/30 reach the required time. For stone that
// is 0.7875, so 0.755 passes with 0.7883 and 0.75 fails with 0.7833. The waive flag skips the time
// but does not make bedrock breakable, and a torch needs no time.
TEST_F(Edits, DigTimeLine) {
  struct Case {
    uint16_t block;
    float seconds;
    uint8_t waive;
    uint16_t expected;
  } cases[] = {
      {kStone, 0.755f, 0, kStone},  // 0.7 x 1.125 = 0.7875 <= 0.755 + 1/30
      {kStone, 0.75f, 0, 0},
      {kStone, 0.0f, 1, kStone},
      {kBedrock, 100.0f, 1, 0},
      {kTorch, 0.0f, 0, kTorch},
  };
  for (const Case& c : cases) {
    // An accepted case leaves air behind, so the block is put back for each row.
    r.setBlock(15, 64, 15, c.block);
    EXPECT_EQ(r.breakBlock({15, 64, 15, kWoodenPickaxe, c.seconds, c.waive}), c.expected)
        << c.block << " " << c.seconds;
    EXPECT_EQ(r.blockAtWorld(15, 64, 15), c.expected ? 0 : c.block);
  }
}

TEST_F(Edits, BrokenChestKeepsItsContainerUntilTaken) {
  ASSERT_TRUE(edit(16, 64, 16, kChest));
  r.containers.at(cell(16, 64, 16)).slots.slots[0] = {266, 4, 0};
  // A tank amount planted on the same cell shows that the break clears other records while the
  // container stays behind for takeCellRecord.
  r.tanks[cell(16, 64, 16)] = 5;
  EXPECT_EQ(r.breakBlock({16, 64, 16, 0, 100.0f, 0}), kChest);
  EXPECT_FALSE(r.tanks.count(cell(16, 64, 16)));
  ASSERT_TRUE(r.containers.count(cell(16, 64, 16)));
  ItemContainer out;
  EXPECT_TRUE(r.takeCellRecord(16, 64, 16, out));
  EXPECT_EQ(out.slotCount, 27);
  EXPECT_EQ(out.slots[0], (ItemSlot{266, 4, 0}));
  EXPECT_FALSE(r.containers.count(cell(16, 64, 16)));
  // Taking the record also erases it, so contents can be handed out once; a second call finds
  // nothing.
  EXPECT_FALSE(r.takeCellRecord(16, 64, 16, out));
  EXPECT_FALSE(r.takeCellRecord(-1, 64, 16, out));
}

TEST(CellRecords, ClearingErasesAllButTheContainerAndListsThePile) {
  Region r;
  // Region x 1 starts at world x 256, which lets the test tell cell coordinates from world
  // coordinates: cell 3 is reported as 256 + 3 = 259.
  r.setCoords(1, 0, 0);
  const uint32_t k = cellKey(3, 70, 4);
  r.containers[k] = ContainerRecord{ItemContainer(1), 167};
  r.machineWork[k] = 1;
  r.fuel[k] = {1, 2};
  r.cellListMap[k] = {1};
  r.crops[k] = {1, 1};
  r.cellPairMap[k] = {};
  r.signs[k] = {};
  r.smelteries[k] = {};
  r.smelteryMirror[k] = {};
  r.tanks[k] = 1;
  r.signEditRights[k] = {};
  r.machineCells.insert(k);
  PileRecord pile{2, 1, {1, 3}};
  r.piles[k] = pile;
  // A default pile is erased like the other but must not reach removedPiles.
  r.piles[cellKey(0, 0, 0)] = PileRecord{};
  r.clearCellRecords(k);
  r.clearCellRecords(cellKey(0, 0, 0));
  EXPECT_TRUE(r.containers.count(k));
  EXPECT_TRUE(r.machineWork.empty() && r.fuel.empty() && r.cellListMap.empty() && r.crops.empty());
  EXPECT_TRUE(r.cellPairMap.empty() && r.signs.empty() && r.smelteries.empty() && r.smelteryMirror.empty());
  EXPECT_TRUE(r.tanks.empty() && r.signEditRights.empty() && r.machineCells.empty() && r.piles.empty());
  ASSERT_EQ(r.removedPiles.size(), 1u);  // the all-zero pile is not listed
  EXPECT_EQ(r.removedPiles[0].x, 259);
  EXPECT_EQ(r.removedPiles[0].y, 70);
  EXPECT_EQ(r.removedPiles[0].z, 4);
  EXPECT_EQ(r.removedPiles[0].pile.kinds[1], 3);
}

// A player with an inventory, placing from hotbar slot 0.
class Placing : public Edits {
 protected:
  Placing() {
    ItemContainer inv = makePlayerInventory();
    r.pool<Inventory>().emplace(kPlayer, Inventory{std::move(inv)});
    r.pool<Orientation>().emplace(kPlayer, makeOrientation(0, 0));
    r.pool<Position>().emplace(kPlayer, makePosition(20, 64, 20));
  }
  void hold(ItemSlot s) { slot() = s; }
  ItemSlot& slot() { return r.pool<Inventory>().get(kPlayer).container.slots[0]; }
  // The coordinates name the cell to fill, not the block that was clicked. The default face suits
  // placing on the floor; 4 is the +x side of the clicked block and 0 its underside.
  PlaceBlock request(int32_t x, int32_t y, int32_t z, uint8_t face = 5) {
    PlaceBlock q;
    q.x = x, q.y = y, q.z = z;
    q.face = face;
    return q;
  }
  bool place(const PlaceBlock& q) { return placeBlockFor(r, kPlayer, q, last); }

  static constexpr uint64_t kPlayer = 9;
};

TEST_F(Placing, RefusedEditsCostNothing) {
  struct Case {
    const char* what;
    ItemSlot held;
    int32_t x, y, z;
  } cases[] = {
      {"occupied cell", {kStone, 5, 0}, 3, 63, 3},
      {"torch on air", {kTorch, 5, 0}, 3, 70, 3},
      {"bed across the region border", {200, 1, 0}, 255, 64, 10},
      {"door across the region border", {209, 1, 0}, 3, 255, 3},
  };
  for (const Case& c : cases) {
    hold(c.held);
    EXPECT_FALSE(place(request(c.x, c.y, c.z))) << c.what;
    // Comparing the whole slot catches a changed item or wear as well as a lower count.
    EXPECT_EQ(slot(), c.held) << c.what;
  }
  // useItemOnBlock alone uses the item before any edit is tried.
  hold({kStone, 5, 0});
  BlockEdit e;
  // The count drops from 5 to 4 although the edit is then refused. Code that calls the two steps
  // itself must deal with that loss; placeBlockFor leaves the slot as it was.
  EXPECT_TRUE(useItemOnBlock(r, kPlayer, request(3, 63, 3), e));
  EXPECT_EQ(slot().count, 4);
  EXPECT_FALSE(r.applyBlockEdit(e));
}

// The cost depends on the item: stacks lose one, a full bucket turns into item 279 in the same
// slot, and flint and steel gains one wear. The placed block's id can differ from the item's.
TEST_F(Placing, WhatEachHeldItemPlaces) {
  hold({kStone, 1, 0});
  ASSERT_TRUE(place(request(1, 64, 1)));
  EXPECT_EQ(r.blockAtWorld(1, 64, 1), kStone);
  EXPECT_EQ(slot(), ItemSlot{});  // the last one leaves the slot empty
  EXPECT_EQ(last.placer, kPlayer);

  hold({281, 1, 0});  // water bucket
  ASSERT_TRUE(place(request(2, 64, 1)));
  EXPECT_EQ(r.blockAtWorld(2, 64, 1), kWater);
  EXPECT_EQ(slot(), (ItemSlot{279, 1, 0}));

  hold({289, 1, 10});  // flint and steel: fire, one wear, not used up
  ASSERT_TRUE(place(request(3, 64, 1)));
  EXPECT_EQ(r.blockAtWorld(3, 64, 1), 65);
  EXPECT_EQ(slot(), (ItemSlot{289, 1, 11}));

  hold({7, 3, 0});  // leaves are placed as placed leaves
  ASSERT_TRUE(place(request(4, 64, 1)));
  EXPECT_EQ(r.blockAtWorld(4, 64, 1), 208);

  hold({290, 3, 0});  // wheat seeds want tilled dirt
  EXPECT_FALSE(place(request(5, 64, 1)));
  r.setBlock(5, 63, 1, kTilled);
  EXPECT_TRUE(place(request(5, 64, 1)));
  EXPECT_EQ(r.blockAtWorld(5, 64, 1), 86);

  hold({264, 3, 0});  // a stick places nothing
  EXPECT_FALSE(place(request(6, 64, 1)));
  EXPECT_EQ(slot().count, 3);
}

TEST_F(Placing, IngotsStartAPileFacingThePlacer) {
  r.pool<Orientation>().get(kPlayer) = makeOrientation(100, 0);
  hold({266, 3, 0});
  ASSERT_TRUE(place(request(7, 64, 7)));
  EXPECT_EQ(r.blockAtWorld(7, 64, 7), 171);
  // Block 171 alone does not say which ingot was used, so the edit carries the item id and the
  // pile stores it as a kind.
  EXPECT_EQ(last.itemId, 266);
  EXPECT_EQ(last.facing, 2);
  const PileRecord& p = r.piles.at(cellKey(7, 64, 7));
  EXPECT_EQ(p.count, 1);
  EXPECT_EQ(p.facing, 2);
  EXPECT_EQ(p.kinds[0], 1);  // iron
  EXPECT_EQ(slot().count, 2);
}

TEST_F(Placing, IgnitingNeedsASneakingTorch) {
  hold({kTorch, 4, 0});
  PlaceBlock q = request(8, 64, 8);
  // The request asks for fire, but the server's own Sneaking component decides. The same request
  // fails without it and passes with it, and the torch is not used up.
  q.ignite = 1;
  EXPECT_FALSE(place(q));
  r.pool<Sneaking>().emplace(kPlayer, Sneaking{1});
  EXPECT_TRUE(place(q));
  EXPECT_EQ(r.blockAtWorld(8, 64, 8), 65);
  EXPECT_EQ(slot().count, 4);
}

TEST_F(Placing, PlacementFollowsTheClickedFaceAndYaw) {
  hold({kTorch, 4, 0});
  r.setBlock(10, 64, 10, kStone);
  ASSERT_TRUE(place(request(11, 64, 10, 4)));  // the +x face of the stone
  EXPECT_EQ(r.blockAtWorld(11, 64, 10), 18);  // hung on the wall to its -x
  EXPECT_EQ(placementFromRequest(r, kPlayer, request(10, 63, 10, 0), kTorch), 0);  // under a block
  // This comes last because it strips the player's yaw, which then counts as 0 and turns block 68
  // into 72.
  r.pool<Orientation>().remove(kPlayer);
  EXPECT_EQ(placementFromRequest(r, kPlayer, request(12, 64, 12), 68), 72);  // no yaw: 0
}

TEST_F(Placing, BreakingUsesTheServersOwnDigTime) {
  r.setBlock(12, 64, 12, kStone);
  hold({kWoodenPickaxe, 1, 0});
  // The selected slot supplies the tool, so the pickaxe sets the dig time and takes the wear.
  selectHotbarSlot(r, kPlayer, 0);
  const core::IVec3 at{12, 64, 12};
  // No dig start seen: whatever the client claims, stone does not break.
  EXPECT_EQ(breakBlockFor(r, kPlayer, at, 50.0), 0);
  noteDigStart(r, kPlayer, at, 50.0);
  // A refused break keeps the dig start. The next call is still measured from 50.0, and its 0.76 s
  // plus 1/30 passes 0.7875.
  EXPECT_EQ(breakBlockFor(r, kPlayer, at, 50.75), 0);  // 0.75 s: below the line
  EXPECT_EQ(breakBlockFor(r, kPlayer, at, 50.76), kStone);
  EXPECT_EQ(slot().extra, 1);  // the pickaxe wore
  ASSERT_EQ(r.pendingDrops.size(), 1u);
  EXPECT_EQ(r.pendingDrops[0].itemId, blockDropItem(kStone));
  // The dig start is used up.
  r.setBlock(12, 64, 12, kStone);
  // Ten seconds have passed, yet without a new noteDigStart there is no start to measure from.
  EXPECT_EQ(breakBlockFor(r, kPlayer, at, 60.0), 0);
}

}  // namespace
}  // namespace world
