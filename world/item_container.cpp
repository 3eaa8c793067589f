/*
 * Moves item stacks between slots, a cursor and machines. The usual path is to refuse bad input,
 * work out k, the number of items that are both available and fit, then adjust both sides and
 * reset a source that reached zero. addRange does the placing for add, quickMove and the machines
 * that fill several slots, while the two click methods share pickUp, moveOnto and moveInto. Stack
 * limits come from maxStack, so a change in the item table alters what fits here. Some paths
 * compare wear and others ignore it, which decides whether stacks merge, swap or stay apart.
 */
#include "world/item_container.h"

#include <algorithm>
#include <utility>

#include "world/item_table.h"
#include "world/melt.h"

namespace world {
namespace {

// A slot counts as holding items only with both an id and a count; anything else is
// free and is overwritten whole when something is put into it.
bool holds(const ItemSlot& s) { return s.item != 0 && s.count != 0; }

// Resets id and wear along with the count, so a drained slot equals a default ItemSlot and keeps
// no old wear.
void clearIfEmpty(ItemSlot& s) {
  if (s.count == 0) s = ItemSlot{};
}

ItemSlot withCount(ItemSlot s, uint16_t n) { return n ? ItemSlot{s.item, n, s.extra} : ItemSlot{}; }

// Moves k items from one stack onto a slot of the same kind.
void moveOnto(ItemSlot& from, ItemSlot& to, uint16_t k) {
  // The target keeps its own wear. Callers must already have bounded k by from.count and by the
  // room in the target, or the subtraction below would wrap.
  to.count = static_cast<uint16_t>(to.count + k);
  from.count = static_cast<uint16_t>(from.count - k);
  clearIfEmpty(from);
}

// Puts k items of the stack into a free slot, which takes the stack's wear.
void moveInto(ItemSlot& from, ItemSlot& to, uint16_t k) {
  // Overwrites the target whole, so the slot must hold nothing and k must be at least 1; k = 0
  // would leave an id without a count.
  to = ItemSlot{from.item, k, from.extra};
  from.count = static_cast<uint16_t>(from.count - k);
  clearIfEmpty(from);
}

// The cursor takes the whole slot, or half of it (the odd item too) on a right click.
bool pickUp(ItemSlot& cursor, ItemSlot& slot, uint8_t action) {
  if (!holds(slot)) return false;
  // Rounds up: a right click on 5 items takes 3 and leaves 2, and on a single item takes that one
  // and clears the slot.
  const uint16_t k = action == kClickRight ? static_cast<uint16_t>((slot.count + 1) / 2) : slot.count;
  cursor = ItemSlot{slot.item, k, slot.extra};
  slot.count = static_cast<uint16_t>(slot.count - k);
  clearIfEmpty(slot);
  return true;
}

bool isOven(uint16_t id) { return (id >= 61 && id <= 64) || (id >= 144 && id <= 147); }
bool isSmelteryController(uint16_t id) { return id >= 149 && id <= 156; }
bool isSmeltingTable(uint16_t id) { return id >= 167 && id <= 170; }

// Logs, planks, coal, charcoal and the plain wooden stairs and slabs burn in the fuel slot.
bool isOvenFuel(uint16_t id) {
  switch (id) {
    case 6: case 14: case 261: case 420: case 112: case 124: case 134:
      return true;
    default:
      return false;
  }
}

// Room one slot gives for an id, the sum behind canAdd and roomFor.
uint32_t slotRoom(const ItemSlot& s, uint16_t id, uint16_t max) {
  // With a maximum of 128, a free slot gives 128, one with 100 of the same id gives 28, and
  // another id gives 0. Wear is not compared, in line with addRange.
  if (!holds(s)) return max;
  if (s.item == id && s.count < max) return max - s.count;
  return 0;
}

}  // namespace

uint16_t ItemContainer::add(ItemSlot stack) { return addRange(stack, 0, slotCount, maxStack(stack.item)); }

uint16_t ItemContainer::addRange(ItemSlot stack, uint16_t first, uint16_t end, uint16_t limit) {
  // The result is the count left over, so returning stack.count reports that nothing was placed.
  if (stack.item == 0 || stack.count == 0) return stack.count;
  const uint16_t cap = std::min(maxStack(stack.item), limit);
  // With a limit of 0 the second loop would write the id with count 0 into free slots, breaking
  // the all-zero rule.
  if (cap == 0) return stack.count;
  const uint16_t n = std::min(end, slotCount);
  uint16_t left = stack.count;
  // Top up stacks of the same id first, so a pickup never splits over new slots.
  for (uint16_t i = first; i < n && left; ++i) {
    ItemSlot& s = slots[i];
    if (!holds(s) || s.item != stack.item || s.count >= cap) continue;
    const uint16_t k = std::min<uint16_t>(left, cap - s.count);
    s.count = static_cast<uint16_t>(s.count + k);
    left = static_cast<uint16_t>(left - k);
  }
  // Placing 100 items where one slot holds 120 of 128 puts 8 there in the first loop, and the
  // remaining 92 go into the first free slot here. Only these newly filled slots take the stack's
  // wear.
  for (uint16_t i = first; i < n && left; ++i) {
    ItemSlot& s = slots[i];
    if (holds(s)) continue;
    const uint16_t k = std::min(left, cap);
    s = ItemSlot{stack.item, k, stack.extra};
    left = static_cast<uint16_t>(left - k);
  }
  return left;
}

bool ItemContainer::canAdd(uint16_t id, uint16_t n) const {
  if (id == 0 || n == 0) return true;
  const uint16_t max = maxStack(id);
  uint32_t room = 0;
  for (uint16_t i = 0; i < slotCount; ++i) {
    room += slotRoom(slots[i], id, max);
    if (room >= n) return true;
  }
  return false;
}

uint16_t ItemContainer::roomFor(uint16_t id) const {
  if (id == 0) return 0;
  const uint16_t max = maxStack(id);
  uint32_t room = 0;
  // The sum is 32-bit because 512 free slots of 128 already exceed 16 bits. The last addition can
  // overshoot the loop's bound, hence the clamp after it.
  for (uint16_t i = 0; i < slotCount && room < 65535; ++i) room += slotRoom(slots[i], id, max);
  return static_cast<uint16_t>(std::min<uint32_t>(room, 65535));
}

uint16_t ItemContainer::take(uint16_t index, uint16_t n) {
  if (index >= slotCount) return 0;
  ItemSlot& s = slots[index];
  const uint16_t k = std::min(n, s.count);
  s.count = static_cast<uint16_t>(s.count - k);
  // Taking the last item also wipes the id and wear, and only a count is returned, so a caller
  // that needs them must read the slot beforehand.
  clearIfEmpty(s);
  return k;
}

uint16_t mergeIntoSlot(ItemSlot& slot, ItemSlot stack, uint16_t limit) {
  if (stack.count == 0) return 0;
  if (stack.item == 0) return stack.count;
  if (holds(slot) && slot.item != stack.item) return stack.count;
  const uint16_t cap = std::min(limit, maxStack(stack.item));
  const uint16_t c = holds(slot) ? slot.count : 0;
  if (c >= cap) return stack.count;
  const uint16_t k = std::min<uint16_t>(stack.count, cap - c);
  // The slot ends up with the incoming stack's wear even when it already held items, unlike
  // addRange, which leaves the wear of a topped-up slot alone.
  slot = ItemSlot{stack.item, static_cast<uint16_t>(c + k), stack.extra};
  return static_cast<uint16_t>(stack.count - k);
}

bool ItemContainer::quickMove(uint16_t index, uint16_t first, uint16_t end) {
  // The source must lie outside the target range: otherwise addRange could merge the stack into
  // its own slot, and the leftover count written afterwards would undo that.
  if (index >= slotCount || (index >= first && index < end)) return false;
  const ItemSlot s = slots[index];
  if (!holds(s)) return false;
  const uint16_t left = addRange(s, first, end, maxStack(s.item));
  if (left == s.count) return false;
  // The source is reduced only now, once addRange has told how many items found no place, so a
  // partial move leaves the rest where it was.
  slots[index].count = left;
  clearIfEmpty(slots[index]);
  return true;
}

bool ItemContainer::placeFromCursor(ItemSlot& cursor, uint16_t index, uint16_t n) {
  if (index >= slotCount || !holds(cursor) || n == 0) return false;
  ItemSlot& s = slots[index];
  if (holds(s) && s.item != cursor.item) return false;
  const uint16_t c = holds(s) ? s.count : 0;
  const uint16_t max = maxStack(cursor.item);
  if (c >= max) return false;
  // The smallest of request, supply and room wins: asking for 4 from a cursor of 10 onto a slot
  // with 126 of 128 moves 2.
  const uint16_t k = std::min({n, cursor.count, static_cast<uint16_t>(max - c)});
  s = ItemSlot{cursor.item, static_cast<uint16_t>(c + k), cursor.extra};
  cursor.count = static_cast<uint16_t>(cursor.count - k);
  clearIfEmpty(cursor);
  return true;
}

bool ItemContainer::clickSlot(ItemSlot& cursor, uint16_t index, uint8_t action) {
  if (index >= slotCount) return false;
  ItemSlot& s = slots[index];
  // An empty cursor can only pick up, so place-one does nothing here, while any other action,
  // deposit included, takes from the slot.
  if (!holds(cursor)) return action != kClickPlaceOne && pickUp(cursor, s, action);

  const uint16_t max = maxStack(cursor.item);
  if (action == kClickPlaceOne) {
    if (!holds(s)) {
      moveInto(cursor, s, 1);
      return true;
    }
    if (s.item != cursor.item || s.count >= max) return false;
    moveOnto(cursor, s, 1);
    return true;
  }
  // Equal wear is required to merge on a left or right click; the same id with different wear
  // falls through to the swap below. Place-one above checks the id alone.
  if (holds(s) && s.item == cursor.item && s.extra == cursor.extra) {
    if (s.count >= max) return false;
    const uint16_t room = static_cast<uint16_t>(max - s.count);
    moveOnto(cursor, s, action == kClickRight ? uint16_t{1} : std::min(cursor.count, room));
    return true;
  }
  if (holds(s)) {
    // A cursor above its stack size (a bulk take) would overfill the slot.
    if (cursor.count > max) return false;
    std::swap(cursor, s);
    return true;
  }
  // The cap matters for a cursor above one stack: a left click with 200 items of maximum 128 puts
  // down 128 and keeps 72.
  moveInto(cursor, s, std::min(action == kClickRight ? uint16_t{1} : cursor.count, max));
  return true;
}

ItemSlot ItemContainer::clickSlotLimited(uint16_t index, ItemSlot cursor, uint8_t action, uint16_t limit) {
  if (index >= slotCount) return cursor;
  ItemSlot& s = slots[index];
  if (!holds(cursor)) {
    // The limit governs only what is put down; picking up takes whatever the slot holds.
    if (action != kClickPlaceOne && action != kClickDeposit) pickUp(cursor, s, action);
    return cursor;
  }

  const uint16_t cap = std::min(limit, maxStack(cursor.item));
  const uint16_t c = holds(s) ? s.count : 0;
  const bool sameKind = holds(s) && s.item == cursor.item;
  if (action == kClickDeposit || action == kClickPlaceOne) {
    if ((holds(s) && !sameKind) || c >= cap) return cursor;
    const uint16_t k = action == kClickPlaceOne ? uint16_t{1} : std::min<uint16_t>(cursor.count, cap - c);
    // Adding one item to an existing stack keeps the slot's wear. The other branch gives the slot
    // the cursor's wear, also when a deposit tops up a stack.
    if (action == kClickPlaceOne && holds(s)) {
      moveOnto(cursor, s, k);
    } else {
      s = ItemSlot{cursor.item, static_cast<uint16_t>(c + k), cursor.extra};
      cursor.count = static_cast<uint16_t>(cursor.count - k);
      clearIfEmpty(cursor);
    }
    return cursor;
  }
  if (sameKind && s.extra == cursor.extra) {
    if (c >= cap) return cursor;
    moveOnto(cursor, s, action == kClickRight ? uint16_t{1} : std::min<uint16_t>(cursor.count, cap - c));
    return cursor;
  }
  if (holds(s)) {
    // The swap is refused if the cursor's stack would exceed the cap, and both stacks then stay as
    // they are.
    if (cursor.count <= cap) std::swap(cursor, s);
    return cursor;
  }
  const uint16_t k = std::min(action == kClickRight ? uint16_t{1} : cursor.count, cap);
  // k is 0 when the limit is 0, and moveInto would then leave an id without a count.
  if (k) moveInto(cursor, s, k);
  return cursor;
}

ItemSlot ItemContainer::insertIntoMachine(uint16_t blockId, ItemSlot stack, uint16_t end) {
  if (stack.count == 0) return ItemSlot{};
  if (stack.item == 0) return stack;
  if (isOven(blockId)) {
    // Exactly one candidate slot; the output slot never takes anything offered.
    const uint16_t index = isOvenFuel(stack.item) ? kOvenFuelSlot : kOvenInputSlot;
    if (index >= slotCount) return stack;
    return withCount(stack, mergeIntoSlot(slots[index], stack, maxStack(stack.item)));
  }
  if (isSmelteryController(blockId)) {
    // Items that melt to nothing are handed back whole.
    if (meltValue(stack.item).nuggets == 0) return stack;
    // The limit of 1 spreads the stack one item per slot: 5 items offered to 3 free slots leave 2
    // to return.
    return withCount(stack, addRange(stack, 0, end, 1));
  }
  // Nothing can be inserted here, so the whole stack goes back.
  if (isSmeltingTable(blockId)) return stack;
  return withCount(stack, addRange(stack, 0, end, maxStack(stack.item)));
}

ItemSlot ItemContainer::takeMatching(uint16_t index, ItemSlot request, uint16_t end) {
  const uint16_t n = std::min(end, slotCount);
  if (request.item == 0 || request.count == 0 || index >= n) return ItemSlot{};
  const ItemSlot& at = slots[index];
  if (holds(at) && at.item != request.item) return ItemSlot{};
  // Copied before the loop, which may clear the very slot that at refers to. An empty slot at
  // index stands for wear 0.
  const uint16_t extra = holds(at) ? at.extra : 0;
  uint16_t taken = 0;
  // Visits n - 1 down to 0 without the unsigned index wrapping. With counts 4 and 5, a request for
  // 6 empties the second slot and takes 1 from the first.
  for (uint16_t i = n; i-- > 0 && taken < request.count;) {
    ItemSlot& s = slots[i];
    if (!holds(s) || s.item != request.item || s.extra != extra) continue;
    const uint16_t k = std::min<uint16_t>(request.count - taken, s.count);
    s.count = static_cast<uint16_t>(s.count - k);
    clearIfEmpty(s);
    taken = static_cast<uint16_t>(taken + k);
  }
  return taken ? ItemSlot{request.item, taken, extra} : ItemSlot{};
}

uint16_t ItemContainer::removeItems(uint16_t first, uint16_t end, uint16_t id, uint16_t n, bool fullStacksToo) {
  const uint16_t last = std::min(end, slotCount);
  if (n == 0 || id == 0 || first >= last) return 0;
  const uint16_t max = maxStack(id);
  uint16_t taken = 0;
  for (uint16_t i = first; i < last && taken < n; ++i) {
    ItemSlot& s = slots[i];
    // Wear is ignored. Without fullStacksToo, an id that stacks to 1 is never removed, as a single
    // item is already a full stack.
    if (!holds(s) || s.item != id || (!fullStacksToo && s.count >= max)) continue;
    const uint16_t k = std::min<uint16_t>(n - taken, s.count);
    s.count = static_cast<uint16_t>(s.count - k);
    clearIfEmpty(s);
    taken = static_cast<uint16_t>(taken + k);
  }
  return taken;
}

// Only stacks that merge with the request are gathered, and never more than one stack:
// mixing wear would silently repair tools, and an oversized cursor could not be put down.
bool ItemContainer::gatherStack(uint16_t index, ItemSlot request, uint16_t end, ItemSlot& out) {
  out = ItemSlot{};
  // Index 0xffff skips this check. A refusal is told apart from finding nothing, which returns
  // true with an empty out.
  if (index != 0xffff && index < slotCount && holds(slots[index])) return false;
  if (request.item == 0 || request.count == 0) return true;
  const uint16_t max = maxStack(request.item);
  const uint16_t want = std::min(request.count, max);
  const uint16_t n = std::min(end, slotCount);
  uint16_t taken = 0;
  // Part stacks first, so full stacks stay whole where possible.
  for (int pass = 0; pass < 2 && taken < want; ++pass) {
    for (uint16_t i = 0; i < n && taken < want; ++i) {
      ItemSlot& s = slots[i];
      if (!holds(s) || s.item != request.item || s.extra != request.extra) continue;
      // With stacks of 128, 100 and 10 and 128 wanted, the first pass gathers 110 from the part
      // stacks and the second takes 18 from the full one.
      if (pass == 0 && s.count >= max) continue;
      const uint16_t k = std::min<uint16_t>(want - taken, s.count);
      s.count = static_cast<uint16_t>(s.count - k);
      clearIfEmpty(s);
      taken = static_cast<uint16_t>(taken + k);
    }
  }
  out = withCount(request, taken);
  return true;
}

bool ItemContainer::compact(uint16_t end, uint16_t* side) {
  const uint16_t n = std::min(end, slotCount);
  uint16_t to = 0;
  bool moved = false;
  for (uint16_t from = 0; from < n; ++from) {
    if (!holds(slots[from])) continue;
    if (from != to) {
      // to never passes from, so no unread stack is overwritten. The stale copy left behind is
      // overwritten by a later move or cleared by the final loop.
      slots[to] = slots[from];
      if (side) side[to] = side[from];
      moved = true;
    }
    ++to;
  }
  // Freed entries of side are zeroed even when no stack moved, so side needs at least n entries.
  for (uint16_t i = to; i < n; ++i) {
    slots[i] = ItemSlot{};
    if (side) side[i] = 0;
  }
  return moved;
}

ItemContainer makePlayerInventory() { return ItemContainer(kPlayerInventorySlots); }

}  // namespace world
