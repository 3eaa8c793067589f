#pragma once
// Server upkeep of entities between entity steps: the held item kept in step with the
// inventory and hotbar selection, wear of tools and armour, the digging flag and the
// dig start the server saw. Changes are noted in the region's upkeep lists
// (changedEntities, changedInventories, brokenItems) for the server's updates.

#include <cstdint>

#include "core/vec.h"
#include "world/item_container.h"

namespace world {

class Region;

// The item id in the slot of the entity's Inventory; 0 without one or out of range.
uint16_t inventoryItemAt(const Region& region, uint64_t entity, uint16_t slot);
// The entity's inventory when it has one and the slot lies in it, else null.
ItemContainer* inventoryWithSlot(Region& region, uint64_t entity, uint16_t slot);

// HeldItem.item from the inventory slot HeldItem.slot selects; noted when it changed.
void refreshHeldItem(Region& region, uint64_t entity);
// Selects a hotbar slot (values above 8 select 0), creating HeldItem when missing.
void selectHotbarSlot(Region& region, uint64_t entity, uint8_t slot);
// Wears the item in the slot by amount when the slot still holds that item; a tool that
// reaches its durability breaks and leaves the slot empty. Flying entities never wear.
void wearHeldItem(Region& region, uint64_t entity, uint16_t slot, uint16_t item, uint16_t amount);
// Wears the held item by wearAmount(item, action).
void wearHeldTool(Region& region, uint64_t entity, uint8_t action);
// Wears armour piece 0..3 (helmet, chestplate, leggings, boots) by 1.
void wearArmorPiece(Region& region, uint64_t entity, uint16_t piece);
// The visible digging (swinging) flag.
void setDigging(Region& region, uint64_t entity, bool digging);

// The dig the server saw begin: the block and the steady-clock second it started.
void noteDigStart(Region& region, uint64_t entity, core::IVec3 block, double nowSeconds);
// Seconds since the noted dig start of that block; 0 when the server saw no dig of it,
// so that only blocks that break at once can be broken without one.
float measuredDigSeconds(const Region& region, uint64_t entity, core::IVec3 block, double nowSeconds);
void clearDigStart(Region& region, uint64_t entity);

}  // namespace world
