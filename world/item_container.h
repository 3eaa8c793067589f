#pragma once
// A fixed-size row of item slots: the player inventory, an entity's inventory, the slot
// lists of machines. The slot array is owned and moved, never copied behind the
// owner's back.

#include <cstdint>
#include <memory>

#include "world/item_slot.h"

namespace world {

struct ItemContainer {
  ItemContainer() = default;
  explicit ItemContainer(uint16_t n) : slotCount(n), slots(n ? std::make_unique<ItemSlot[]>(n) : nullptr) {}

  uint16_t slotCount = 0;
  std::unique_ptr<ItemSlot[]> slots;  // slotCount slots, or null once moved out
};

constexpr uint16_t kPlayerInventorySlots = 36;

}  // namespace world
