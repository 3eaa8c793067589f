/*
 * Keeps HeldItem, item wear and Digging up to date and appends the entity to the region's change
 * lists. Hotbar selection runs through refreshHeldItem, which reads the inventory; tool wear runs
 * from wearHeldTool through wearHeldItem to the slot. The lists are appended to without a check
 * for duplicates, so an entity can appear more than once. Dig timing needs noteDigStart before
 * measuredDigSeconds, and clearDigStart ends it.
 */
#include "world/entity_upkeep.h"

#include "core/log.h"
#include "world/item_table.h"
#include "world/region.h"

namespace world {
namespace {

bool isFlying(const Region& region, uint64_t entity) {
  const FlightMode* f = region.pool<FlightMode>().find(entity);
  return f && f->mode == 1;
}

void logBroke(uint64_t entity, uint16_t item) {
  core::logLine("wear: e%llu broke %u", static_cast<unsigned long long>(entity), static_cast<unsigned>(item));
}

}  // namespace

uint16_t inventoryItemAt(const Region& region, uint64_t entity, uint16_t slot) {
  const Inventory* inv = region.pool<Inventory>().find(entity);
  // An inventory moved out by a transfer has slotCount 0, so every slot reads as 0 here.
  if (!inv || slot >= inv->container.slotCount || !inv->container.slots) return 0;
  return inv->container.slots[slot].item;
}

ItemContainer* inventoryWithSlot(Region& region, uint64_t entity, uint16_t slot) {
  Inventory* inv = region.pool<Inventory>().find(entity);
  if (!inv || slot >= inv->container.slotCount || !inv->container.slots) return nullptr;
  return &inv->container;
}

void refreshHeldItem(Region& region, uint64_t entity) {
  HeldItem* held = region.pool<HeldItem>().find(entity);
  if (!held) return;
  const uint16_t item = inventoryItemAt(region, entity, held->slot);
  // Returning when the id is the same keeps repeated calls from filling changedEntities.
  if (item == held->item) return;
  held->item = item;
  region.changedEntities.push_back(entity);
}

void selectHotbarSlot(Region& region, uint64_t entity, uint8_t slot) {
  // Mapped before the comparison, so a 9 while slot 0 is selected changes nothing.
  if (slot > 8) slot = 0;
  ComponentPool<HeldItem>& pool = region.pool<HeldItem>();
  HeldItem* held = pool.find(entity);
  if (held && held->slot == slot) return;
  if (!held) held = &pool.emplace(entity, HeldItem{0, 0});
  held->slot = slot;
  // The entity is noted only if the item id differs; moving between two slots with the same item
  // adds no entry.
  refreshHeldItem(region, entity);
}

void wearHeldItem(Region& region, uint64_t entity, uint16_t slot, uint16_t item, uint16_t amount) {
  if (amount == 0 || !region.pool<Inventory>().has(entity) || isFlying(region, entity)) return;
  ItemContainer* inv = inventoryWithSlot(region, entity, slot);
  // The caller's item may be out of date; wear must not land on whatever has replaced it.
  if (!inv || inv->slots[slot].item != item) return;
  ItemSlot& s = inv->slots[slot];
  const uint16_t d = maxDurability(item);
  if (d > 0 && s.count != 0) {
    // extra counts wear upward. With durability 60 and extra 58, an amount of 1 leaves 59 and an
    // amount of 2 breaks the item. The 32-bit sum cannot wrap as a 16-bit one could.
    if (static_cast<uint32_t>(s.extra) + amount < d) {
      s.extra = static_cast<uint16_t>(s.extra + amount);
    } else {
      s = ItemSlot{};
      logBroke(entity, item);
      region.brokenItems.push_back(entity);
    }
  }
  region.changedInventories.push_back(entity);
}

void wearHeldTool(Region& region, uint64_t entity, uint8_t action) {
  const HeldItem* held = region.pool<HeldItem>().find(entity);
  if (!held) return;
  const HeldItem h = *held;
  wearHeldItem(region, entity, h.slot, h.item, wearAmount(h.item, action));
}

void wearArmorPiece(Region& region, uint64_t entity, uint16_t piece) {
  if (piece > 3 || isFlying(region, entity)) return;
  ArmorSlots* armor = region.pool<ArmorSlots>().find(entity);
  if (!armor) return;
  ItemSlot& s = armor->slots[piece];
  const uint16_t d = maxDurability(s.item);
  if (d == 0) return;
  if (s.count != 0) {
    if (s.extra + 1u < d) {
      ++s.extra;
    } else {
      // Saved before the slot is cleared, because the log line needs the id.
      const uint16_t item = s.item;
      s = ItemSlot{};
      logBroke(entity, item);
      region.changedEntities.push_back(entity);
      region.brokenItems.push_back(entity);
    }
  }
  region.changedInventories.push_back(entity);
}

void setDigging(Region& region, uint64_t entity, bool digging) {
  ComponentPool<Digging>& pool = region.pool<Digging>();
  Digging* d = pool.find(entity);
  // Turning digging off needs no new component when there is none.
  if (!d && !digging) return;
  if (!d) d = &pool.emplace(entity, Digging{});
  const uint8_t flag = digging ? 1 : 0;
  if (d->swinging == flag) return;
  d->swinging = flag;
  region.changedEntities.push_back(entity);
}

// Noting a dig again, even of the same block, restarts its time. This leaves swinging alone, which
// setDigging controls.
void noteDigStart(Region& region, uint64_t entity, core::IVec3 block, double nowSeconds) {
  ComponentPool<Digging>& pool = region.pool<Digging>();
  Digging* d = pool.find(entity);
  if (!d) d = &pool.emplace(entity, Digging{});
  d->digging = 1;
  d->block = block;
  d->digStart = nowSeconds;
}

float measuredDigSeconds(const Region& region, uint64_t entity, core::IVec3 block, double nowSeconds) {
  const Digging* d = region.pool<Digging>().find(entity);
  if (!d || !d->digging || !(d->block == block) || nowSeconds < d->digStart) return 0.0f;
  // Subtracts in double before narrowing; a float near 100000 seconds has steps of about 0.008. A
  // dig noted at 10.0 and asked about at 10.75 gives 0.75.
  return static_cast<float>(nowSeconds - d->digStart);
}

void clearDigStart(Region& region, uint64_t entity) {
  if (Digging* d = region.pool<Digging>().find(entity)) {
    // The block stays stored, but with digging at 0 measuredDigSeconds returns 0 for it.
    d->digging = 0;
    d->digStart = 0;
    d->progress = 0;
  }
}

}  // namespace world
