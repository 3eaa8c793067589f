#pragma once
// A fixed-size row of item slots: the player inventory, an entity's inventory, the slot
// lists of machines. The slot array is owned and moved, never copied behind the
// owner's back.
//
// Every operation keeps two rules: a slot of count 0 is all zero, and a slot never holds
// more than maxStack of its id (or the lower limit an operation is given). Ranges are
// [first, min(end, slotCount)); nothing fails loudly, the results say what was done.

#include <cstdint>
#include <memory>

#include "world/item_slot.h"

namespace world {

// Slot-click actions of a cursor stack on one slot (the ones the container itself gives
// a meaning to; every other action value behaves as a left click).
inline constexpr uint8_t kClickLeft = 0;
inline constexpr uint8_t kClickRight = 1;    // one item down, or pick up half
inline constexpr uint8_t kClickPlaceOne = 3;
inline constexpr uint8_t kClickDeposit = 6;  // limited slots only: put down, never pick up

struct ItemContainer {
  ItemContainer() = default;
  explicit ItemContainer(uint16_t n) : slotCount(n), slots(n ? std::make_unique<ItemSlot[]>(n) : nullptr) {}

  uint16_t slotCount = 0;
  std::unique_ptr<ItemSlot[]> slots;  // slotCount slots, or null once moved out

  // Merges into slots of the same id first, then fills empty slots; returns the count
  // that did not fit. addRange keeps every slot at or below limit as well.
  uint16_t add(ItemSlot stack);
  uint16_t addRange(ItemSlot stack, uint16_t first, uint16_t end, uint16_t limit);
  bool canAdd(uint16_t id, uint16_t n) const;
  uint16_t roomFor(uint16_t id) const;  // capped at 65535
  uint16_t take(uint16_t index, uint16_t n);

  // Moves the slot's stack into [first, end) (a shift click); false when nothing moved.
  bool quickMove(uint16_t index, uint16_t first, uint16_t end);
  // Puts up to n items of the cursor onto the slot.
  bool placeFromCursor(ItemSlot& cursor, uint16_t index, uint16_t n);
  // One slot click with the stack held under the pointer; true when anything changed.
  bool clickSlot(ItemSlot& cursor, uint16_t index, uint8_t action);
  // The same click on a slot that holds at most min(limit, maxStack) items; returns the
  // new cursor.
  ItemSlot clickSlotLimited(uint16_t index, ItemSlot cursor, uint8_t action, uint16_t limit);

  // Routes a stack offered to the machine of the given block id into its slots; returns
  // what was not taken.
  ItemSlot insertIntoMachine(uint16_t blockId, ItemSlot stack, uint16_t end);
  // Takes up to request.count items of the id and wear of the slot at index, from the
  // last slot of the range down.
  ItemSlot takeMatching(uint16_t index, ItemSlot request, uint16_t end);
  uint16_t removeItems(uint16_t first, uint16_t end, uint16_t id, uint16_t n, bool fullStacksToo);
  // Gathers items that merge with the request (same id and wear) from [0, end) into out,
  // at most request.count and never more than one stack. Refused (false) when index
  // names a slot that holds items.
  bool gatherStack(uint16_t index, ItemSlot request, uint16_t end, ItemSlot& out);
  // Moves every stack of [0, end) down to the lowest free slot, keeping their order;
  // side, when given, is a per-slot array that moves along with the slots.
  bool compact(uint16_t end, uint16_t* side = nullptr);
};

// Merges a stack into one slot holding at most min(limit, maxStack) items; returns the
// count left over.
uint16_t mergeIntoSlot(ItemSlot& slot, ItemSlot stack, uint16_t limit);

inline constexpr uint16_t kPlayerInventorySlots = 36;
inline constexpr uint16_t kChestSlots = 27;
inline constexpr uint16_t kOvenSlots = 3;
inline constexpr uint16_t kOvenInputSlot = 0;
inline constexpr uint16_t kOvenFuelSlot = 1;
inline constexpr uint16_t kOvenOutputSlot = 2;

ItemContainer makePlayerInventory();

}  // namespace world
