/*
 * Checks ItemContainer's stack operations, first with small fixed cases and then with a long
 * random session. A slot is {item, count, extra}, where extra carries a tool's wear and takes part
 * in deciding what may merge. Most table tests build a container from the starting slots, run one
 * operation, and compare both what comes back and what stays behind. The session lets a player
 * inventory, a chest and an oven share one cursor, and after each step checks that stacks are
 * valid, that items are conserved and that a returned changed flag tells the truth.
 */
#include "world/item_container.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/hash.h"
#include "world/item_table.h"

namespace world {
namespace {

constexpr uint16_t kStick = 264;
constexpr uint16_t kCoal = 261;
constexpr uint16_t kGoldIngot = 262;
constexpr uint16_t kIronIngot = 266;
constexpr uint16_t kWoodenPickaxe = 256;  // stack 1, wears
constexpr uint16_t kIronPickaxe = 257;
constexpr uint16_t kBoat = 278;  // stack 4
constexpr uint16_t kPlanks = 14;
constexpr uint16_t kStone = 1;

constexpr uint16_t kChestBlock = 8;
constexpr uint16_t kOvenBlock = 61;
constexpr uint16_t kLitOvenBlock = 146;
constexpr uint16_t kSmelteryBlock = 149;
constexpr uint16_t kSmeltingTableBlock = 167;

// Copies the slots into a vector so that whole containers can be compared with ==; the raw array
// has no length of its own, so slotCount supplies the end.
std::vector<ItemSlot> slotsOf(const ItemContainer& c) { return {c.slots.get(), c.slots.get() + c.slotCount}; }

ItemContainer containerOf(std::vector<ItemSlot> slots) {
  ItemContainer c(static_cast<uint16_t>(slots.size()));
  for (size_t i = 0; i < slots.size(); ++i) c.slots[i] = slots[i];
  return c;
}

std::string describe(ItemSlot s) {
  return "{" + std::to_string(s.item) + ", " + std::to_string(s.count) + ", " + std::to_string(s.extra) + "}";
}

TEST(ItemSlotPacking, BitLayoutAndRoundTrip) {
  // The item sits in bits 0 to 15, the count in bits 16 to 31 and the extra in bits 32 to 47, so
  // the fields read right to left in the hex value.
  EXPECT_EQ(packSlot({0x1234, 0x5678, 0x9abc}), 0x9abc56781234ull);
  EXPECT_EQ(unpackSlot(0xffff9abc56781234ull), (ItemSlot{0x1234, 0x5678, 0x9abc}));  // bits 48+ ignored
  EXPECT_EQ(packSlot({}), 0u);
  const ItemSlot s{kWoodenPickaxe, 1, 59};
  EXPECT_EQ(unpackSlot(packSlot(s)), s);
}

TEST(ItemContainerAdd, MergesFirstThenFillsInSlotOrder) {
  ItemContainer inv = makePlayerInventory();
  ASSERT_EQ(inv.slotCount, 36);
  // 200 sticks split into a full stack of 128 and the remaining 72; the 0 returned is the number
  // that found no room.
  EXPECT_EQ(inv.add({kStick, 200, 0}), 0);
  EXPECT_EQ(inv.slots[0], (ItemSlot{kStick, 128, 0}));
  EXPECT_EQ(inv.slots[1], (ItemSlot{kStick, 72, 0}));
  EXPECT_TRUE(inv.slots[2].empty());

  ItemContainer topped = makePlayerInventory();
  topped.slots[5] = {kStick, 100, 0};
  // Slot 5 comes after the empty slot 0 but is topped up first: it takes 28 to reach 128, and the
  // other 102 open slot 0.
  EXPECT_EQ(topped.add({kStick, 130, 0}), 0);
  EXPECT_EQ(topped.slots[5].count, 128);
  EXPECT_EQ(topped.slots[0], (ItemSlot{kStick, 102, 0}));
}

TEST(ItemContainerAdd, UnstackableItemsNeverMergeAndKeepTheirWear) {
  ItemContainer c(3);
  c.slots[0] = {kWoodenPickaxe, 1, 0};
  EXPECT_EQ(c.add({kWoodenPickaxe, 1, 17}), 0);
  EXPECT_EQ(c.slots[0], (ItemSlot{kWoodenPickaxe, 1, 0}));
  EXPECT_EQ(c.slots[1], (ItemSlot{kWoodenPickaxe, 1, 17}));
  // Two are offered and slot 2 is the last free one; it takes a single pickaxe and the other comes
  // back.
  EXPECT_EQ(c.add({kWoodenPickaxe, 2, 3}), 1);  // one slot was left
}

TEST(ItemContainerAdd, WhatComesBack) {
  struct Case {
    const char* name;
    ItemSlot stack;
    uint16_t first, end, limit;
    uint16_t left;
  };
  // left is what the call returns. With 600 sticks the end of 900 is cut to the 4 slots, which
  // hold 4 * 128 = 512, so 88 come back. Ten boats in 2 slots leave 2, because the stack size of 4
  // applies even under a limit of 128.
  const Case cases[] = {
      {"id 0 comes back whole", {0, 5, 0}, 0, 4, 128, 5},
      {"nothing offered", {kStick, 0, 0}, 0, 4, 128, 0},
      {"limit 0 takes nothing", {kStick, 5, 0}, 0, 4, 0, 5},
      {"limit caps every slot", {kStick, 20, 0}, 0, 4, 3, 8},  // 4 slots of 3
      {"end beyond the container is clamped", {kStick, 600, 0}, 0, 900, 128, 88},
      {"empty range", {kStick, 5, 0}, 3, 3, 128, 5},
      {"first past the end", {kStick, 5, 0}, 9, 4, 128, 5},
      {"boats stack to 4", {kBoat, 10, 0}, 0, 2, 128, 2},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ItemContainer c(4);
    EXPECT_EQ(c.addRange(t.stack, t.first, t.end, t.limit), t.left);
    // Neither the caller's limit nor the item's own stack size may be exceeded, so the smaller of
    // the two is the bound.
    for (const ItemSlot& s : slotsOf(c)) EXPECT_LE(s.count, std::min(t.limit, maxStack(t.stack.item)));
  }
}

TEST(ItemContainerAdd, RangeLeavesOtherSlotsAlone) {
  ItemContainer c(6);
  c.slots[0] = {kStick, 1, 0};  // outside the range: not topped up
  EXPECT_EQ(c.addRange({kStick, 130, 0}, 2, 4, 128), 0);
  // The 130 sticks fill slot 2 with 128 and put 2 in slot 3; the part stack in slot 0 lies before
  // the range and keeps its 1.
  EXPECT_EQ(slotsOf(c), (std::vector<ItemSlot>{{kStick, 1, 0}, {}, {kStick, 128, 0}, {kStick, 2, 0}, {}, {}}));
}

TEST(ItemContainerRoom, CanAddAndRoomFor) {
  ItemContainer full(3);
  for (uint16_t i = 0; i < 3; ++i) full.slots[i] = {kStone, 128, 0};
  EXPECT_FALSE(full.canAdd(kStick, 1));
  // A request for no items, or for id 0, succeeds even in a full container because nothing has to
  // be placed.
  EXPECT_TRUE(full.canAdd(kStick, 0));
  EXPECT_TRUE(full.canAdd(0, 50));
  EXPECT_EQ(full.roomFor(kStick), 0);

  ItemContainer none;
  EXPECT_FALSE(none.canAdd(kStick, 1));
  EXPECT_TRUE(none.canAdd(kStick, 0));

  ItemContainer c(3);
  c.slots[0] = {kStick, 100, 0};
  c.slots[1] = {kStone, 5, 0};
  // Slot 0 can take 28 more and the empty slot 2 a whole stack, while the stone in slot 1 gives
  // nothing: 156, which is the exact edge of the next two checks.
  EXPECT_EQ(c.roomFor(kStick), 28 + 128);
  EXPECT_TRUE(c.canAdd(kStick, 156));
  EXPECT_FALSE(c.canAdd(kStick, 157));
  // Id 0 has no room even though canAdd accepts it, so the two calls are not interchangeable for
  // that id.
  EXPECT_EQ(c.roomFor(0), 0);
  c.slots[2] = {kWoodenPickaxe, 1, 0};
  EXPECT_FALSE(c.canAdd(kWoodenPickaxe, 1));  // a tool on a tool gives no room

  ItemContainer big(1000);
  EXPECT_EQ(big.roomFor(kStick), 65535);  // 128 000 capped
}

TEST(ItemContainerTake, TakesAtMostWhatIsThere) {
  ItemContainer c(2);
  c.slots[0] = {kWoodenPickaxe, 1, 9};
  c.slots[1] = {kStick, 3, 0};
  // Asking for 5 from a stack of 3 returns 3, and the emptied slot is reset completely, id
  // included.
  EXPECT_EQ(c.take(1, 5), 3);
  EXPECT_EQ(c.slots[1], ItemSlot{});
  EXPECT_EQ(c.take(0, 0), 0);
  EXPECT_EQ(c.slots[0], (ItemSlot{kWoodenPickaxe, 1, 9}));
  EXPECT_EQ(c.take(0, 1), 1);
  EXPECT_EQ(c.slots[0], ItemSlot{});  // the wear goes with the last item
  // Index 2 is one past the last slot and yields 0 rather than touching memory outside the array.
  EXPECT_EQ(c.take(2, 1), 0);
}

TEST(ItemContainerMerge, MergeIntoSlot) {
  struct Case {
    const char* name;
    ItemSlot slot, stack;
    uint16_t limit;
    ItemSlot slotAfter;
    uint16_t left;
  };
  // The result is the part of the stack that stays with the caller. A limit of 500 does not lift
  // the stack size: 120 + 20 stops at 128 and returns 12. A limit of 3 on a slot with 2 takes one
  // and returns 19.
  const Case cases[] = {
      {"empty stack", {kStick, 5, 0}, {}, 128, {kStick, 5, 0}, 0},
      {"other id takes nothing", {kCoal, 5, 0}, {kStick, 5, 0}, 128, {kCoal, 5, 0}, 5},
      {"tops up to the stack size", {kStick, 120, 0}, {kStick, 20, 0}, 500, {kStick, 128, 0}, 12},
      {"tops up to the limit", {kStick, 2, 0}, {kStick, 20, 0}, 3, {kStick, 3, 0}, 19},
      {"full slot", {kStick, 3, 0}, {kStick, 20, 0}, 3, {kStick, 3, 0}, 20},
      {"empty slot takes the wear", {}, {kWoodenPickaxe, 1, 7}, 128, {kWoodenPickaxe, 1, 7}, 0},
      {"limit 0", {}, {kStick, 4, 0}, 0, {}, 4},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ItemSlot slot = t.slot;
    EXPECT_EQ(mergeIntoSlot(slot, t.stack, t.limit), t.left);
    EXPECT_EQ(slot, t.slotAfter) << describe(slot);
  }
}

TEST(ItemContainerMove, QuickMoveIntoARange) {
  ItemContainer inv = makePlayerInventory();
  inv.slots[0] = {kStick, 100, 0};
  inv.slots[9] = {kStick, 120, 0};
  // Stone fills the rest of the range, which leaves the 8 free places in slot 9 as the sole room
  // for sticks.
  for (uint16_t i = 10; i < 36; ++i) inv.slots[i] = {kStone, 128, 0};
  EXPECT_TRUE(inv.quickMove(0, 9, 36));  // hotbar to the main inventory: only 8 fit
  EXPECT_EQ(inv.slots[0], (ItemSlot{kStick, 92, 0}));
  EXPECT_EQ(inv.slots[9].count, 128);
  EXPECT_FALSE(inv.quickMove(0, 9, 36));  // nothing more fits
  // A source inside the target range is refused, since the stack would otherwise be moved onto
  // itself.
  EXPECT_FALSE(inv.quickMove(9, 9, 36));  // inside its own range
  EXPECT_FALSE(inv.quickMove(3, 9, 36));  // empty slot
  EXPECT_FALSE(inv.quickMove(40, 0, 9));  // outside the container
  EXPECT_TRUE(inv.quickMove(9, 0, 9));    // back into the hotbar: 36 onto slot 0, 92 into slot 1
  EXPECT_EQ(inv.slots[9], ItemSlot{});
  EXPECT_EQ(inv.slots[0].count, 128);
  EXPECT_EQ(inv.slots[1], (ItemSlot{kStick, 92, 0}));
}

TEST(ItemContainerMove, PlaceFromCursor) {
  struct Case {
    const char* name;
    ItemSlot cursor, slot;
    uint16_t n;
    bool moved;
    ItemSlot cursorAfter, slotAfter;
  };
  // The amount moved is the smallest of n, the cursor's count and the room in the slot. With 10
  // held, n of 9 and a slot at 125, the room of 3 decides, which leaves 7 on the cursor.
  const Case cases[] = {
      {"some onto an empty slot", {kStick, 10, 0}, {}, 4, true, {kStick, 6, 0}, {kStick, 4, 0}},
      {"all of the cursor", {kStick, 3, 0}, {kStick, 1, 0}, 9, true, {}, {kStick, 4, 0}},
      {"up to the stack size", {kStick, 10, 0}, {kStick, 125, 0}, 9, true, {kStick, 7, 0}, {kStick, 128, 0}},
      {"full slot", {kStick, 10, 0}, {kStick, 128, 0}, 9, false, {kStick, 10, 0}, {kStick, 128, 0}},
      {"other item", {kStick, 10, 0}, {kCoal, 1, 0}, 9, false, {kStick, 10, 0}, {kCoal, 1, 0}},
      {"n of 0", {kStick, 10, 0}, {}, 0, false, {kStick, 10, 0}, {}},
      {"empty cursor", {}, {kCoal, 1, 0}, 5, false, {}, {kCoal, 1, 0}},
      {"a tool keeps its wear", {kIronPickaxe, 1, 40}, {}, 1, true, {}, {kIronPickaxe, 1, 40}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ItemContainer c = containerOf({t.slot});
    ItemSlot cursor = t.cursor;
    EXPECT_EQ(c.placeFromCursor(cursor, 0, t.n), t.moved);
    EXPECT_EQ(cursor, t.cursorAfter) << describe(cursor);
    EXPECT_EQ(c.slots[0], t.slotAfter) << describe(c.slots[0]);
  }
  ItemContainer c(1);
  ItemSlot cursor{kStick, 1, 0};
  // Index 1 is outside this one-slot container, so the placement is refused.
  EXPECT_FALSE(c.placeFromCursor(cursor, 1, 1));
}

struct ClickCase {
  const char* name;
  ItemSlot cursor, slot;
  uint8_t action;
  ItemSlot cursorAfter, slotAfter;
};

TEST(ItemContainerClick, ClickSlotActions) {
  // What a click does depends on whether the cursor and slot are empty, mergeable or different.
  // Right-picking 7 takes 4 and leaves 3; left-merging 50 onto 100 moves 28 and keeps 22. Two
  // pickaxes with different wear count as different items and swap. Action 7 shows that an
  // unlisted value behaves as a left click.
  const ClickCase cases[] = {
      {"left pick up", {}, {kStick, 7, 0}, kClickLeft, {kStick, 7, 0}, {}},
      {"right pick up takes the larger half", {}, {kStick, 7, 0}, kClickRight, {kStick, 4, 0}, {kStick, 3, 0}},
      {"right pick up of one", {}, {kStick, 1, 0}, kClickRight, {kStick, 1, 0}, {}},
      {"pick up keeps the wear", {}, {kIronPickaxe, 1, 33}, kClickLeft, {kIronPickaxe, 1, 33}, {}},
      {"empty on empty", {}, {}, kClickLeft, {}, {}},
      {"left swaps different items", {kIronIngot, 5, 0}, {kGoldIngot, 9, 0}, kClickLeft, {kGoldIngot, 9, 0}, {kIronIngot, 5, 0}},
      {"same tool, other wear swaps", {kIronPickaxe, 1, 2}, {kIronPickaxe, 1, 9}, kClickLeft, {kIronPickaxe, 1, 9}, {kIronPickaxe, 1, 2}},
      {"left merges all that fits", {kStick, 50, 0}, {kStick, 100, 0}, kClickLeft, {kStick, 22, 0}, {kStick, 128, 0}},
      {"left merges the whole cursor", {kStick, 5, 0}, {kStick, 100, 0}, kClickLeft, {}, {kStick, 105, 0}},
      {"right merges one", {kStick, 5, 0}, {kStick, 100, 0}, kClickRight, {kStick, 4, 0}, {kStick, 101, 0}},
      {"full slot does nothing", {kStick, 5, 0}, {kStick, 128, 0}, kClickLeft, {kStick, 5, 0}, {kStick, 128, 0}},
      {"left puts all down", {kStick, 5, 0}, {}, kClickLeft, {}, {kStick, 5, 0}},
      {"right puts one down", {kStick, 5, 0}, {}, kClickRight, {kStick, 4, 0}, {kStick, 1, 0}},
      {"put down takes the wear", {kWoodenPickaxe, 1, 12}, {}, kClickRight, {}, {kWoodenPickaxe, 1, 12}},
      {"place one on empty", {kStick, 5, 0}, {}, kClickPlaceOne, {kStick, 4, 0}, {kStick, 1, 0}},
      {"place one on same", {kStick, 1, 0}, {kStick, 9, 0}, kClickPlaceOne, {}, {kStick, 10, 0}},
      {"place one on full", {kStick, 1, 0}, {kStick, 128, 0}, kClickPlaceOne, {kStick, 1, 0}, {kStick, 128, 0}},
      {"place one on other", {kStick, 1, 0}, {kCoal, 9, 0}, kClickPlaceOne, {kStick, 1, 0}, {kCoal, 9, 0}},
      {"place one with empty cursor", {}, {kCoal, 9, 0}, kClickPlaceOne, {}, {kCoal, 9, 0}},
      {"other actions click like left", {kStick, 5, 0}, {}, 7, {}, {kStick, 5, 0}},
  };
  for (const ClickCase& t : cases) {
    SCOPED_TRACE(t.name);
    ItemContainer c = containerOf({t.slot});
    ItemSlot cursor = t.cursor;
    const bool changed = c.clickSlot(cursor, 0, t.action);
    EXPECT_EQ(cursor, t.cursorAfter) << describe(cursor);
    EXPECT_EQ(c.slots[0], t.slotAfter) << describe(c.slots[0]);
    // The flag must agree with the visible outcome in both directions: a click on a full slot
    // reports false, and any difference in cursor or slot reports true.
    EXPECT_EQ(changed, !(t.cursor == t.cursorAfter && t.slot == t.slotAfter));
  }
}

TEST(ItemContainerClick, OutOfRangeAndOversizedCursor) {
  ItemContainer c = containerOf({{kCoal, 3, 0}});
  ItemSlot cursor{kStick, 5, 0};
  EXPECT_FALSE(c.clickSlot(cursor, 1, kClickLeft));
  // This variant takes the index first and returns the new cursor instead of editing it in place,
  // so a refused click has to hand the same cursor back.
  EXPECT_EQ(c.clickSlotLimited(1, cursor, kClickLeft, 128), cursor);
  // A bulk take can hold more than one stack; swapping it in would overfill the slot.
  ItemSlot bulk{kStick, 300, 0};
  EXPECT_FALSE(c.clickSlot(bulk, 0, kClickLeft));
  EXPECT_EQ(c.slots[0], (ItemSlot{kCoal, 3, 0}));
  ItemContainer empty(1);
  // An empty slot needs no swap, so the oversized cursor is simply put down up to one stack: 128
  // go in and 172 of the 300 remain held.
  EXPECT_TRUE(empty.clickSlot(bulk, 0, kClickLeft));
  EXPECT_EQ(empty.slots[0], (ItemSlot{kStick, 128, 0}));
  EXPECT_EQ(bulk, (ItemSlot{kStick, 172, 0}));
}

TEST(ItemContainerClick, ClickSlotLimited) {
  struct Case {
    const char* name;
    ItemSlot cursor, slot;
    uint8_t action;
    uint16_t limit;
    ItemSlot cursorAfter, slotAfter;
  };
  // The limit bounds what may go into the slot, not what comes out, so a limit of 0 still allows
  // picking up, and a right click on 5 takes 3. A limit above the stack size has no effect: boats
  // at 3 + 3 stop at 4 and leave 2. Deposit moves as much as fits, swaps nothing and leaves an
  // empty cursor empty.
  const Case cases[] = {
      {"limit caps a put down", {kStick, 10, 0}, {}, kClickLeft, 1, {kStick, 9, 0}, {kStick, 1, 0}},
      {"limit caps a merge", {kStick, 10, 0}, {kStick, 2, 0}, kClickLeft, 4, {kStick, 8, 0}, {kStick, 4, 0}},
      {"right adds one below the limit", {kStick, 10, 0}, {kStick, 2, 0}, kClickRight, 3, {kStick, 9, 0}, {kStick, 3, 0}},
      {"right at the limit", {kStick, 10, 0}, {kStick, 3, 0}, kClickRight, 3, {kStick, 10, 0}, {kStick, 3, 0}},
      {"swap when the cursor fits", {kIronIngot, 1, 0}, {kGoldIngot, 1, 0}, kClickLeft, 1, {kGoldIngot, 1, 0}, {kIronIngot, 1, 0}},
      {"no swap when it does not", {kIronIngot, 2, 0}, {kGoldIngot, 1, 0}, kClickLeft, 1, {kIronIngot, 2, 0}, {kGoldIngot, 1, 0}},
      {"limit 0 accepts nothing", {kStick, 5, 0}, {}, kClickLeft, 0, {kStick, 5, 0}, {}},
      {"limit 0 still picks up", {}, {kStick, 5, 0}, kClickLeft, 0, {kStick, 5, 0}, {}},
      {"limit 0 picks up half", {}, {kStick, 5, 0}, kClickRight, 0, {kStick, 3, 0}, {kStick, 2, 0}},
      {"limit above the stack size", {kBoat, 3, 0}, {kBoat, 3, 0}, kClickLeft, 100, {kBoat, 2, 0}, {kBoat, 4, 0}},
      {"deposit into empty", {kStick, 10, 0}, {}, kClickDeposit, 6, {kStick, 4, 0}, {kStick, 6, 0}},
      {"deposit tops up", {kStick, 10, 0}, {kStick, 120, 0}, kClickDeposit, 128, {kStick, 2, 0}, {kStick, 128, 0}},
      {"deposit all", {kStick, 10, 0}, {kStick, 1, 0}, kClickDeposit, 128, {}, {kStick, 11, 0}},
      {"deposit on other item", {kStick, 10, 0}, {kCoal, 1, 0}, kClickDeposit, 128, {kStick, 10, 0}, {kCoal, 1, 0}},
      {"deposit never picks up", {}, {kCoal, 4, 0}, kClickDeposit, 128, {}, {kCoal, 4, 0}},
      {"deposit keeps the wear", {kIronPickaxe, 1, 8}, {}, kClickDeposit, 128, {}, {kIronPickaxe, 1, 8}},
      {"place one under the limit", {kStick, 2, 0}, {}, kClickPlaceOne, 1, {kStick, 1, 0}, {kStick, 1, 0}},
      {"place one at the limit", {kStick, 2, 0}, {kStick, 1, 0}, kClickPlaceOne, 1, {kStick, 2, 0}, {kStick, 1, 0}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ItemContainer c = containerOf({t.slot});
    // The case's cursor is passed in and the result captured, so the table entry itself is not
    // altered.
    const ItemSlot cursor = c.clickSlotLimited(0, t.cursor, t.action, t.limit);
    EXPECT_EQ(cursor, t.cursorAfter) << describe(cursor);
    EXPECT_EQ(c.slots[0], t.slotAfter) << describe(c.slots[0]);
  }
}

TEST(ItemContainerMachine, InsertIntoMachine) {
  struct Case {
    const char* name;
    uint16_t block;
    std::vector<ItemSlot> slots;
    ItemSlot offered;
    ItemSlot back;
    std::vector<ItemSlot> after;
  };
  const std::vector<ItemSlot> oven(3);
  const std::vector<ItemSlot> fourEmpty(4);
  // Oven slots are input, fuel and output, in that order. Fuel is routed to slot 1 and does not
  // spill into the input: 64 coal on 120 places 8 and returns 56. The smeltery holds one item per
  // slot, so 9 ingots fill 4 slots and 5 come back.
  const Case cases[] = {
      {"coal tops up the fuel slot only", kOvenBlock, {{}, {kCoal, 120, 0}, {}}, {kCoal, 64, 0}, {kCoal, 56, 0},
       {{}, {kCoal, 128, 0}, {}}},
      {"planks are fuel", kLitOvenBlock, oven, {kPlanks, 3, 0}, {}, {{}, {kPlanks, 3, 0}, {}}},
      {"wood slabs are fuel", kOvenBlock, oven, {124, 3, 0}, {}, {{}, {124, 3, 0}, {}}},
      {"cobblestone slabs are not", kOvenBlock, oven, {122, 3, 0}, {}, {{122, 3, 0}, {}, {}}},
      {"everything else goes to the input", kOvenBlock, {{}, {kCoal, 1, 0}, {}}, {16, 5, 0}, {},
       {{16, 5, 0}, {kCoal, 1, 0}, {}}},
      {"an occupied input refuses other items", kOvenBlock, {{kStone, 1, 0}, {}, {}}, {16, 5, 0}, {16, 5, 0},
       {{kStone, 1, 0}, {}, {}}},
      {"the output slot is never filled", kOvenBlock, {{kStone, 128, 0}, {}, {}}, {kStone, 5, 0}, {kStone, 5, 0},
       {{kStone, 128, 0}, {}, {}}},
      {"smeltery takes one per slot", kSmelteryBlock, fourEmpty, {kIronIngot, 2, 0}, {},
       {{kIronIngot, 1, 0}, {kIronIngot, 1, 0}, {}, {}}},
      {"smeltery refuses what does not melt", kSmelteryBlock, fourEmpty, {kStick, 1, 0}, {kStick, 1, 0}, fourEmpty},
      {"smeltery returns what has no slot", kSmelteryBlock, fourEmpty, {kIronIngot, 9, 0}, {kIronIngot, 5, 0},
       {{kIronIngot, 1, 0}, {kIronIngot, 1, 0}, {kIronIngot, 1, 0}, {kIronIngot, 1, 0}}},
      {"smelting tables take nothing", kSmeltingTableBlock, fourEmpty, {kIronIngot, 2, 0}, {kIronIngot, 2, 0},
       fourEmpty},
      {"a chest merges then fills", kChestBlock, {{}, {kStick, 127, 0}, {}, {}}, {kStick, 3, 0}, {},
       {{kStick, 2, 0}, {kStick, 128, 0}, {}, {}}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ItemContainer c = containerOf(t.slots);
    // The last argument is the end of the usable slots; 100 lies beyond all of these small
    // containers, so the whole container takes part.
    EXPECT_EQ(c.insertIntoMachine(t.block, t.offered, 100), t.back);
    EXPECT_EQ(slotsOf(c), t.after);
  }
  ItemContainer chest(4);
  // An end of 2 leaves two usable slots, which hold 256 of the 300 sticks, so 44 return and slot 2
  // stays empty.
  EXPECT_EQ(chest.insertIntoMachine(kChestBlock, {kStick, 300, 0}, 2), (ItemSlot{kStick, 44, 0}));
  EXPECT_TRUE(chest.slots[2].empty());
  ItemContainer smallOven(1);  // no fuel slot to route coal to
  // With the fuel slot absent the coal is returned whole; it is not dropped into the input slot
  // instead.
  EXPECT_EQ(smallOven.insertIntoMachine(kOvenBlock, {kCoal, 3, 0}, 3), (ItemSlot{kCoal, 3, 0}));
}

TEST(ItemContainerTakeMatching, TakesTheWearOfTheSlotFromTheBack) {
  ItemContainer c = containerOf({{kStick, 10, 0},
                                 {kIronPickaxe, 1, 5},
                                 {kStick, 20, 0},
                                 {kIronPickaxe, 1, 0},
                                 {kIronPickaxe, 1, 5},
                                 {kStick, 30, 0}});
  // The walk runs from the highest slot down: slot 5 gives all 30 and slot 2 gives the missing 5,
  // which leaves 15 there and slot 0 untouched.
  EXPECT_EQ(c.takeMatching(0, {kStick, 35, 0}, 6), (ItemSlot{kStick, 35, 0}));
  EXPECT_EQ(c.slots[5], ItemSlot{});
  EXPECT_EQ(c.slots[2].count, 15);
  EXPECT_EQ(c.slots[0].count, 10);

  // The request says wear 0, but the slot at index 1 has wear 5 and that decides the match. Slots
  // 4 and 1 qualify, so 2 of the 5 wanted come back.
  EXPECT_EQ(c.takeMatching(1, {kIronPickaxe, 5, 0}, 6), (ItemSlot{kIronPickaxe, 2, 5}));
  EXPECT_EQ(c.slots[3], (ItemSlot{kIronPickaxe, 1, 0}));  // other wear stays

  EXPECT_EQ(c.takeMatching(0, {kCoal, 5, 0}, 6), ItemSlot{});  // slot holds another id
  EXPECT_EQ(c.takeMatching(0, {kStick, 0, 0}, 6), ItemSlot{});
  // Slot 3 does hold a matching pickaxe; it is refused because an end of 3 excludes it.
  EXPECT_EQ(c.takeMatching(3, {kIronPickaxe, 1, 0}, 3), ItemSlot{});  // index past the end
  EXPECT_EQ(c.takeMatching(0, {kStick, 100, 0}, 2), (ItemSlot{kStick, 10, 0}));  // end bounds the walk
  EXPECT_EQ(c.slots[2].count, 15);
}

TEST(ItemContainerRemove, NotFullStacksUnlessAsked) {
  auto make = [] {
    return containerOf({{kStick, 128, 0}, {kStick, 5, 0}, {kCoal, 3, 0}, {kStick, 7, 0}, {kStick, 128, 0}});
  };
  ItemContainer c = make();
  // With the flag false, stacks of 128 are passed over, so 5 + 7 = 12 is all that can be removed
  // although 100 were asked for.
  EXPECT_EQ(c.removeItems(0, 5, kStick, 100, false), 12);
  EXPECT_EQ(slotsOf(c), (std::vector<ItemSlot>{{kStick, 128, 0}, {}, {kCoal, 3, 0}, {}, {kStick, 128, 0}}));

  ItemContainer all = make();
  // With full stacks allowed, 128 + 5 + 7 makes exactly 140, and the last stack is left whole.
  EXPECT_EQ(all.removeItems(0, 5, kStick, 140, true), 140);
  EXPECT_EQ(slotsOf(all), (std::vector<ItemSlot>{{}, {}, {kCoal, 3, 0}, {}, {kStick, 128, 0}}));

  ItemContainer ranged = make();
  // The range covers slots 2 and 3, where the 7 sticks in slot 3 are the only match.
  EXPECT_EQ(ranged.removeItems(2, 4, kStick, 100, true), 7);
  EXPECT_EQ(ranged.removeItems(0, 5, kStick, 0, true), 0);
  // A range that starts at the slot count contains nothing, so the call removes 0.
  EXPECT_EQ(ranged.removeItems(5, 9, kStick, 9, true), 0);
}

// Gathering may only collect items that merge with the request: same id, same wear,
// never more than one stack.
TEST(ItemContainerGather, GathersOnlyMergeableStacksUpToOneStack) {
  ItemContainer c = containerOf({{kStick, 100, 0}, {kStick, 128, 0}, {kCoal, 4, 0}, {kStick, 50, 0}, {kStick, 128, 0}, {}});
  // The output starts with unrelated contents to show that the call overwrites it and does not add
  // to it.
  ItemSlot out{kCoal, 9, 9};
  // The index 0xffff names no slot, so there is no clicked slot to check. The request for 300 is
  // cut to one stack: slot 0 gives 100 and slot 3 gives 28 of its 50, which leaves 22.
  EXPECT_TRUE(c.gatherStack(0xffff, {kStick, 300, 0}, 6, out));
  EXPECT_EQ(out, (ItemSlot{kStick, 128, 0}));
  // Part stacks go first, full ones stay whole.
  EXPECT_EQ(slotsOf(c), (std::vector<ItemSlot>{{}, {kStick, 128, 0}, {kCoal, 4, 0}, {kStick, 22, 0}, {kStick, 128, 0}, {}}));

  ItemContainer tools =
      containerOf({{kIronPickaxe, 1, 5}, {kIronPickaxe, 1, 0}, {kIronPickaxe, 1, 5}, {kIronPickaxe, 1, 90}});
  EXPECT_TRUE(tools.gatherStack(0xffff, {kIronPickaxe, 3, 90}, 4, out));
  EXPECT_EQ(out, (ItemSlot{kIronPickaxe, 1, 90}));  // worn tool stays worn, one at a time
  EXPECT_EQ(tools.slots[3], ItemSlot{});
  EXPECT_EQ(tools.slots[0], (ItemSlot{kIronPickaxe, 1, 5}));
  EXPECT_EQ(tools.slots[1], (ItemSlot{kIronPickaxe, 1, 0}));

  // True means the request was not refused, not that something was found. The output must still be
  // emptied, as it holds the pickaxe from the previous call.
  EXPECT_TRUE(tools.gatherStack(0xffff, {kIronPickaxe, 1, 7}, 4, out));  // no such wear
  EXPECT_EQ(out, ItemSlot{});
}

TEST(ItemContainerGather, RefusalsAndEmptyRequests) {
  ItemContainer c = containerOf({{kStick, 10, 0}, {}, {kStick, 10, 0}});
  ItemSlot out{kCoal, 1, 0};
  // A refusal also resets the output, so a caller that ignores the result cannot pick up an old
  // stack from it.
  EXPECT_FALSE(c.gatherStack(0, {kStick, 5, 0}, 3, out));  // the clicked slot holds items
  EXPECT_EQ(out, ItemSlot{});
  EXPECT_EQ(c.slots[0].count, 10);
  EXPECT_TRUE(c.gatherStack(1, {0, 5, 0}, 3, out));
  EXPECT_EQ(out, ItemSlot{});
  EXPECT_TRUE(c.gatherStack(1, {kStick, 0, 0}, 3, out));
  EXPECT_EQ(out, ItemSlot{});
  // An end of 1 exposes slot 0 alone, so 10 of the 15 sticks are gathered and slot 2 is not
  // reached.
  EXPECT_TRUE(c.gatherStack(9, {kStick, 15, 0}, 1, out));  // index outside; end bounds the walk
  EXPECT_EQ(out, (ItemSlot{kStick, 10, 0}));
  EXPECT_EQ(c.slots[2].count, 10);
}

TEST(ItemContainerCompact, KeepsOrderAndMovesTheSideArray) {
  const ItemSlot a{kStick, 1, 0}, b{kCoal, 2, 0}, cc{kIronPickaxe, 1, 3};
  ItemContainer c = containerOf({a, {}, b, {}, cc});
  // The side values travel with their slots: 10, 20 and 30 follow a, b and cc. The 77 belongs to
  // an empty slot, so it is dropped, and the vacated places become 0.
  uint16_t side[5] = {10, 0, 20, 77, 30};
  EXPECT_TRUE(c.compact(5, side));
  EXPECT_EQ(slotsOf(c), (std::vector<ItemSlot>{a, b, cc, {}, {}}));
  EXPECT_EQ(std::vector<uint16_t>(side, side + 5), (std::vector<uint16_t>{10, 20, 30, 0, 0}));
  // Nothing is left to move, so the second call reports false; it also shows that the side array
  // may be omitted.
  EXPECT_FALSE(c.compact(5));

  ItemContainer part = containerOf({{}, a, {}, b});
  EXPECT_TRUE(part.compact(3));  // only the first three take part
  EXPECT_EQ(slotsOf(part), (std::vector<ItemSlot>{a, {}, {}, b}));
}

// --- A long scripted session over a player inventory, a chest and an oven ----------

struct Rng {
  uint64_t state;
  // Hashes a counter that advances by one per draw, so a fixed seed replays the same session. n
  // must not be 0, because it is the divisor.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(core::splitMix64(state++) % n); }
};

// Mixes large stacks, boats that stack to 4, single tools with wear, fuel and a smeltable ingot,
// so that the random steps reach the different merge and routing rules.
const uint16_t kPool[] = {kStick, kCoal, kIronIngot, kGoldIngot, kPlanks, kStone, kBoat, kWoodenPickaxe, kIronPickaxe};

ItemSlot randomStack(Rng& rng) {
  const uint16_t id = kPool[rng.below(std::size(kPool))];
  const uint16_t max = maxStack(id);
  // Items with a durability get wear 0, 7 or 14. So few values make both equal and unequal wear
  // likely, which exercises merging and refusal alike.
  const uint16_t wear = maxDurability(id) ? static_cast<uint16_t>(rng.below(3) * 7) : 0;
  return {id, static_cast<uint16_t>(1 + rng.below(max)), wear};
}

using Totals = std::map<std::pair<uint16_t, uint16_t>, int64_t>;

// The containers array points at this object's own members. A copied or moved Session would still
// refer to the old one, so it has to stay where it was created.
struct Session {
  ItemContainer inv = makePlayerInventory();
  ItemContainer chest{kChestSlots};
  ItemContainer oven{kOvenSlots};
  ItemSlot cursor;

  ItemContainer* containers[3] = {&inv, &chest, &oven};
  // Runs parallel to the containers array: the same index gives a container and the block id it
  // stands for, with 0 for the player inventory.
  uint16_t blocks[3] = {0, kChestBlock, kOvenBlock};

  // Counts by item and wear together, so an operation that turned a worn tool into a fresh one
  // would show up as a loss under one key and a gain under another.
  Totals totals() const {
    Totals t;
    for (const ItemContainer* c : containers)
      for (const ItemSlot& s : slotsOf(*c))
        if (s.count) t[{s.item, s.extra}] += s.count;
    if (cursor.count) t[{cursor.item, cursor.extra}] += cursor.count;
    return t;
  }
  // Unlike the totals, this keeps positions, so it also detects a stack that merely moved to
  // another slot.
  std::vector<ItemSlot> snapshot() const {
    std::vector<ItemSlot> all;
    for (const ItemContainer* c : containers) {
      const std::vector<ItemSlot> s = slotsOf(*c);
      all.insert(all.end(), s.begin(), s.end());
    }
    all.push_back(cursor);
    return all;
  }
};

void expectSound(const ItemSlot& s, const char* where) {
  // A slot without items must be zero throughout; a leftover id or wear would make it differ from
  // an empty slot and fail here.
  if (s.count == 0) {
    EXPECT_EQ(s, ItemSlot{}) << where << " " << describe(s);
  } else {
    EXPECT_NE(s.item, 0) << where;
    EXPECT_LE(s.count, maxStack(s.item)) << where << " " << describe(s);
  }
}

void expectSound(const Session& s) {
  for (const ItemContainer* c : s.containers)
    for (const ItemSlot& slot : slotsOf(*c)) expectSound(slot, "slot");
  expectSound(s.cursor, "cursor");
}

void adjust(Totals& t, std::pair<uint16_t, uint16_t> key, int64_t delta) {
  // A key that reaches 0 is removed because totals() leaves out empty entries, and the maps could
  // not compare equal otherwise.
  if ((t[key] += delta) == 0) t.erase(key);
}

TEST(ItemContainerSession, SeededClicksKeepEveryStackSoundAndConserveItems) {
  Rng rng{0x5eedc0ffee};
  Session s;
  // What does not fit is dropped here without harm, since the first tally is taken after this
  // loop.
  for (int i = 0; i < 60; ++i) {
    ItemContainer& c = *s.containers[rng.below(3)];
    c.add(randomStack(rng));
  }

  // Stops after the first failing step, because later steps would build on a broken state and bury
  // the cause; the trace gives its number.
  for (int step = 0; step < 20000 && !HasFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int which = static_cast<int>(rng.below(3));
    ItemContainer& c = *s.containers[which];
    // Draws up to slotCount + 1, so two of the possible indices lie outside the container.
    const uint16_t index = static_cast<uint16_t>(rng.below(c.slotCount + 2));  // a few out of range
    const uint8_t action = static_cast<uint8_t>(rng.below(11));
    const Totals before = s.totals();
    const std::vector<ItemSlot> snap = s.snapshot();
    // Most operations just shift items between the container and the cursor, so the totals should
    // stay as they were. The two that add or destroy items adjust this copy.
    Totals expected = before;
    int changedFlag = -1;  // -1: the operation gives no changed flag

    switch (rng.below(12)) {
      case 0: case 1: case 2:
        changedFlag = c.clickSlot(s.cursor, index, action);
        break;
      case 3:
        // Limits run from 0 to 139, which covers refusal, partial stacks and values above the
        // largest stack of 128.
        s.cursor = c.clickSlotLimited(index, s.cursor, action, static_cast<uint16_t>(rng.below(140)));
        break;
      case 4: {
        const uint16_t first = static_cast<uint16_t>(rng.below(c.slotCount));
        // The end may equal first, giving an empty range, or lie past the last slot, so the bounds
        // handling is exercised as well.
        changedFlag = c.quickMove(index, first, static_cast<uint16_t>(first + rng.below(c.slotCount + 4)));
        break;
      }
      case 5:
        changedFlag = c.placeFromCursor(s.cursor, index, static_cast<uint16_t>(rng.below(200)));
        break;
      case 6: {
        // The block is drawn independently of the container, so a chest or the player inventory
        // may be treated as an oven or smeltery. Items must be conserved even when the layout does
        // not suit the block.
        const uint16_t machines[] = {s.blocks[which], kSmelteryBlock, kSmeltingTableBlock, kLitOvenBlock};
        s.cursor = c.insertIntoMachine(machines[rng.below(4)], s.cursor, static_cast<uint16_t>(rng.below(40)));
        break;
      }
      case 7:
        // The result replaces the cursor, so this runs with an empty one; otherwise the held stack
        // would vanish and the totals would fall short.
        if (s.cursor.empty()) {
          const ItemSlot want = randomStack(rng);  // at most one stack, so the cursor can hold it
          s.cursor = c.takeMatching(index, want, static_cast<uint16_t>(rng.below(40)));
          if (!s.cursor.empty()) {
            // Just the id is compared, since the wear comes from the slot at the index and may
            // differ from the request.
            EXPECT_EQ(s.cursor.item, want.item);
          }
        }
        break;
      case 8: {
        // Double click: gather into the cursor what merges with it.
        ItemSlot request = s.cursor.empty() ? randomStack(rng) : s.cursor;
        // With a stack in hand, the request is for exactly the room left on it, such as 28 for 100
        // sticks, so the later addition cannot overfill the cursor. An empty cursor asks for up to
        // 399 to test the cut to one stack.
        request.count = s.cursor.empty() ? static_cast<uint16_t>(rng.below(400))
                                         : static_cast<uint16_t>(maxStack(s.cursor.item) - s.cursor.count);
        ItemSlot out;
        // Half of the draws name no slot, which avoids the refusal for clicking on a slot that
        // holds items.
        const uint16_t at = rng.below(2) ? uint16_t{0xffff} : index;
        if (c.gatherStack(at, request, static_cast<uint16_t>(rng.below(40)), out) && !out.empty()) {
          EXPECT_EQ(out.item, request.item);
          EXPECT_EQ(out.extra, request.extra);
          EXPECT_LE(out.count, request.count);
          // An empty cursor takes the gathered stack with its wear. A held one just grows in
          // count, as the checks above have shown that id and wear agree.
          if (s.cursor.empty()) s.cursor = out;
          else s.cursor.count = static_cast<uint16_t>(s.cursor.count + out.count);
        }
        break;
      }
      case 9: {
        uint16_t side[kPlayerInventorySlots] = {};
        changedFlag = c.compact(static_cast<uint16_t>(rng.below(40)), side);
        break;
      }
      case 10: {
        const ItemSlot stack = randomStack(rng);
        const uint16_t left = c.add(stack);
        // Only the accepted part enters the world: 128 offered with 100 returned raises the
        // expected total by 28.
        adjust(expected, {stack.item, stack.extra}, stack.count - left);
        break;
      }
      default: {
        const uint16_t id = kPool[rng.below(std::size(kPool))];
        // Counts up to 149 exceed one stack, and the random final flag decides whether full stacks
        // may be used.
        const uint16_t removed = c.removeItems(static_cast<uint16_t>(rng.below(c.slotCount)),
                                               static_cast<uint16_t>(rng.below(40)), id,
                                               static_cast<uint16_t>(rng.below(150)), rng.below(2));
        // Which wear the removed items had is not told; count them per id.
        int64_t idBefore = 0, idAfter = 0;
        const Totals after = s.totals();
        for (const auto& [key, n] : before)
          if (key.first == id) idBefore += n;
        for (const auto& [key, n] : after)
          if (key.first == id) idAfter += n;
        // The returned number must equal the drop in this id's total over all wear values and all
        // holders, cursor included.
        EXPECT_EQ(idBefore - idAfter, removed);
        // Entries of the removed id are taken out and then refilled with the actual counts, since
        // their split by wear cannot be predicted. The final comparison therefore still checks the
        // other ids strictly, while this id rests on the sum above.
        for (auto it = expected.begin(); it != expected.end();)
          it = it->first.first == id ? expected.erase(it) : std::next(it);
        for (const auto& [key, n] : after)
          if (key.first == id) expected[key] = n;
        break;
      }
    }

    expectSound(s);
    EXPECT_EQ(s.totals(), expected);
    // A value of -1 is skipped. For the others, a flag of true without a change is as much an
    // error as a silent change, and the cursor counts as part of the state.
    if (changedFlag >= 0) {
      EXPECT_EQ(changedFlag == 1, s.snapshot() != snap);
    }
  }
}

}  // namespace
}  // namespace world
