#include "net/link_table.h"

namespace net {

void openLinkSlot(LinkTable& table, uint16_t slot, uint64_t entityId) {
  if (slot >= kLinkSlots) return;
  LinkSlot& s = table.slots[slot];
  s.generation.fetch_add(1);  // odd: changing
  s.entityId.store(entityId);
  s.inUse.store(1);
  s.generation.fetch_add(1);
}

void closeLinkSlot(LinkTable& table, uint16_t slot) {
  if (slot >= kLinkSlots) return;
  LinkSlot& s = table.slots[slot];
  s.generation.fetch_add(1);
  s.inUse.store(0);
  s.entityId.store(0);
  s.generation.fetch_add(1);
}

bool findLinkSlot(const LinkTable& table, uint64_t entityId, uint16_t& slot, uint32_t& generation) {
  if (entityId != 0) {
    for (uint16_t i = 0; i < kLinkSlots; ++i) {
      const LinkSlot& s = table.slots[i];
      if (s.inUse.load() != 1) continue;
      const uint32_t before = s.generation.load();
      if (before & 1) continue;
      const uint64_t id = s.entityId.load();
      if (id != entityId || s.generation.load() != before) continue;
      slot = i;
      generation = before;
      return true;
    }
  }
  slot = kNoLinkSlot;
  generation = 0;
  return false;
}

LinkTable& serverLinkTable() {
  static LinkTable table;
  return table;
}

bool findLinkSlot(uint64_t entityId, uint16_t& slot, uint32_t& generation) {
  return findLinkSlot(serverLinkTable(), entityId, slot, generation);
}

}  // namespace net
