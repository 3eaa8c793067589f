/*
 * Drives the upkeep calls for held items, tool and armour wear, and dig timing against entity 1 of
 * a fresh Region. Effects are read back from the component pools and from the region's change
 * lists. The tests do not clear those lists between steps, so an expected size is a running total,
 * and a step that should do nothing is checked by the total standing still.
 */
#include "world/entity_upkeep.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "world/item_table.h"
#include "world/region.h"

namespace world {
namespace {

constexpr uint16_t kWoodenPickaxe = 256;

class Upkeep : public ::testing::Test {
 protected:
  Upkeep() {
    ItemContainer inv = makePlayerInventory();
    inv.slots[0] = {kWoodenPickaxe, 1, 0};
    inv.slots[1] = {1, 20, 0};
    r.pool<Inventory>().emplace(1, Inventory{std::move(inv)});
  }
  // Hands out a reference so a test can alter a slot behind the upkeep calls' back, without any
  // change being noted.
  ItemSlot& slot(uint16_t i) { return r.pool<Inventory>().get(1).container.slots[i]; }
  Region r;
};

TEST_F(Upkeep, HotbarSelectionKeepsTheHeldItemInStep) {
  selectHotbarSlot(r, 1, 12);  // above 8: slot 0
  ASSERT_TRUE(r.pool<HeldItem>().has(1));
  EXPECT_EQ(r.pool<HeldItem>().get(1).slot, 0);
  EXPECT_EQ(r.pool<HeldItem>().get(1).item, kWoodenPickaxe);
  EXPECT_EQ(r.changedEntities, std::vector<uint64_t>{1});

  selectHotbarSlot(r, 1, 0);  // the same slot: nothing
  EXPECT_EQ(r.changedEntities.size(), 1u);
  selectHotbarSlot(r, 1, 1);
  EXPECT_EQ(r.pool<HeldItem>().get(1).item, 1);
  // The held item is a copy of the slot's id, so it stays at 1 until refreshHeldItem reads the
  // emptied slot again.
  slot(1) = {};
  refreshHeldItem(r, 1);
  EXPECT_EQ(r.pool<HeldItem>().get(1).item, 0);
  // One note each for the first selection, the switch to slot 1 and the refresh after the slot was
  // emptied.
  EXPECT_EQ(r.changedEntities.size(), 3u);
  refreshHeldItem(r, 1);  // unchanged: no note
  EXPECT_EQ(r.changedEntities.size(), 3u);

  // A player inventory has slots 0 to 35, so 36 is the first index outside it; entity 2 has no
  // inventory at all.
  EXPECT_EQ(inventoryItemAt(r, 1, 36), 0);
  EXPECT_EQ(inventoryWithSlot(r, 1, 36), nullptr);
  EXPECT_EQ(inventoryItemAt(r, 2, 0), 0);
}

TEST_F(Upkeep, ToolWearsAndBreaksAtItsDurability) {
  testsupport::LogCapture log;
  ASSERT_EQ(maxDurability(kWoodenPickaxe), 60);
  // Two below the durability of 60: the first block takes the wear to 59 and the tool survives,
  // the second reaches 60 and empties the slot.
  slot(0).extra = 58;
  selectHotbarSlot(r, 1, 0);
  wearHeldTool(r, 1, kWearBreakBlock);
  EXPECT_EQ(slot(0).extra, 59);
  EXPECT_TRUE(r.brokenItems.empty());
  wearHeldTool(r, 1, kWearBreakBlock);
  EXPECT_EQ(slot(0), ItemSlot{});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"wear: e1 broke 256"});
  EXPECT_EQ(r.brokenItems, std::vector<uint64_t>{1});
  EXPECT_EQ(r.changedInventories.size(), 2u);

  // The slot now holds something else: nothing happens, not even the note.
  wearHeldItem(r, 1, 0, kWoodenPickaxe, 1);
  EXPECT_EQ(r.changedInventories.size(), 2u);
}

TEST_F(Upkeep, FlyingSparesToolsAndArmour) {
  r.pool<FlightMode>().emplace(1, FlightMode{1});
  ArmorSlots a;
  a.slots[0] = {350, 1, 0};
  r.pool<ArmorSlots>().emplace(1, a);
  wearHeldItem(r, 1, 0, kWoodenPickaxe, 5);
  wearArmorPiece(r, 1, 0);
  EXPECT_EQ(slot(0).extra, 0);
  EXPECT_EQ(r.pool<ArmorSlots>().get(1).slots[0].extra, 0);
  EXPECT_TRUE(r.changedInventories.empty());
}

TEST_F(Upkeep, ArmourWearsByOneAndBreaks) {
  testsupport::LogCapture log;
  const uint16_t d = maxDurability(350);
  ArmorSlots a;
  // The first hit leaves d - 1 and the second reaches d, which clears the piece.
  a.slots[0] = {350, 1, static_cast<uint16_t>(d - 2)};
  r.pool<ArmorSlots>().emplace(1, a);
  wearArmorPiece(r, 1, 0);
  EXPECT_EQ(r.pool<ArmorSlots>().get(1).slots[0].extra, d - 1);
  // Wear short of breaking counts as an inventory change, not an entity change; the entity is
  // noted once the piece is gone.
  EXPECT_TRUE(r.changedEntities.empty());
  wearArmorPiece(r, 1, 0);
  EXPECT_EQ(r.pool<ArmorSlots>().get(1).slots[0], ItemSlot{});
  EXPECT_EQ(r.changedEntities, std::vector<uint64_t>{1});
  EXPECT_EQ(r.brokenItems, std::vector<uint64_t>{1});
  EXPECT_EQ(r.changedInventories.size(), 2u);
  wearArmorPiece(r, 1, 0);  // an empty piece has no durability
  wearArmorPiece(r, 1, 4);
  EXPECT_EQ(r.changedInventories.size(), 2u);
}

TEST_F(Upkeep, DiggingFlagAndTheServerMeasuredDig) {
  setDigging(r, 1, false);  // nothing to clear
  EXPECT_FALSE(r.pool<Digging>().has(1));
  setDigging(r, 1, true);
  setDigging(r, 1, true);
  EXPECT_EQ(r.pool<Digging>().get(1).swinging, 1);
  EXPECT_EQ(r.changedEntities.size(), 1u);

  noteDigStart(r, 1, {5, 6, 7}, 100.0);
  EXPECT_FLOAT_EQ(measuredDigSeconds(r, 1, {5, 6, 7}, 100.75), 0.75f);
  EXPECT_EQ(measuredDigSeconds(r, 1, {5, 6, 8}, 100.75), 0.0f);  // another block
  EXPECT_EQ(measuredDigSeconds(r, 2, {5, 6, 7}, 100.75), 0.0f);  // nobody saw it begin
  // Clearing forgets the start time, so the same block now measures 0 instead of 1 second.
  clearDigStart(r, 1);
  EXPECT_EQ(measuredDigSeconds(r, 1, {5, 6, 7}, 101.0), 0.0f);
}

}  // namespace
}  // namespace world
