/*
 * Keeps per-connection byte accounting in atomics, so threads share the table without a lock. A
 * lookup turns an entity into a slot and generation, and the counter updates take that pair back,
 * doing nothing once the slot has moved on. Freed ENet packets come back through a tag in their
 * user data, which carries the same pair and the traffic class.
 */
#include "net/link_table.h"

#include <enet/enet.h>

#include <algorithm>

namespace net {
namespace {

LinkSlot* slotOf(LinkTable& table, uint16_t slot, uint32_t generation, int cls) {
  if (slot >= kLinkSlots || cls < 0 || cls >= kLinkClasses) return nullptr;
  LinkSlot& s = table.slots[slot];
  return s.generation.load() == generation ? &s : nullptr;
}

// Subtraction never wraps below zero: a late or doubled update only loses accuracy.
void subtractClamped(std::atomic<uint64_t>& counter, uint64_t bytes) {
  // A failed exchange reloads old, so the clamp is worked out afresh from the current count:
  // taking 150 from 100 leaves 0.
  uint64_t old = counter.load();
  while (!counter.compare_exchange_weak(old, old > bytes ? old - bytes : 0)) {
  }
}

}  // namespace

uint16_t findFreeLinkSlot(const LinkTable& table) {
  for (uint16_t i = 0; i < kLinkSlots; ++i)
    if (!table.slots[i].inUse.load()) return i;
  return kNoLinkSlot;
}

void openLinkSlot(LinkTable& table, uint16_t slot, uint64_t entityId) {
  if (slot >= kLinkSlots) return;
  LinkSlot& s = table.slots[slot];
  for (int c = 0; c < kLinkClasses; ++c) {
    s.queued[c].store(0);
    s.inFlight[c].store(0);
    s.delivered[c].store(0);
    s.rate[c].store(0);
    s.window[c].store(kLinkWindowMin);
  }
  s.lowWater.store(kLowWaterReset);
  s.previousLowWater.store(kLowWaterReset);
  s.budget.store(kLinkBudgetMax);
  // Owner before the generation, in use after it: a reader that took the generation
  // while the slot was closed sees it move once the new owner is in.
  s.entityId.store(entityId);
  s.generation.fetch_add(1);
  s.inUse.store(1);
}

void closeLinkSlot(LinkTable& table, uint16_t slot) {
  if (slot >= kLinkSlots) return;
  LinkSlot& s = table.slots[slot];
  // Out of use first, so new lookups skip the slot; the generation step then turns away those
  // already past that check.
  s.inUse.store(0);
  s.generation.fetch_add(1);
  s.entityId.store(0);
}

bool findLinkSlot(const LinkTable& table, uint64_t entityId, uint16_t& slot, uint32_t& generation) {
  if (entityId != 0) {
    for (uint16_t i = 0; i < kLinkSlots; ++i) {
      const LinkSlot& s = table.slots[i];
      // Read before the owner and compared again after it: a close or reopen in between moves the
      // generation, and the slot is passed over.
      const uint32_t before = s.generation.load();
      if (s.inUse.load() != 1) continue;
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

void addLinkQueued(LinkTable& table, uint16_t slot, uint32_t generation, int cls, uint64_t bytes) {
  if (LinkSlot* s = slotOf(table, slot, generation, cls); s && s->inUse.load()) s->queued[cls].fetch_add(bytes);
}

void subLinkQueued(LinkTable& table, uint16_t slot, uint32_t generation, int cls, uint64_t bytes) {
  if (LinkSlot* s = slotOf(table, slot, generation, cls)) subtractClamped(s->queued[cls], bytes);
}

void addLinkInFlight(LinkTable& table, uint16_t slot, uint32_t generation, int cls, uint64_t bytes) {
  if (LinkSlot* s = slotOf(table, slot, generation, cls)) s->inFlight[cls].fetch_add(bytes);
}

void subLinkInFlight(LinkTable& table, uint16_t slot, uint32_t generation, int cls, uint64_t bytes) {
  if (LinkSlot* s = slotOf(table, slot, generation, cls)) subtractClamped(s->inFlight[cls], bytes);
}

void noteLinkPacketFreed(LinkTable& table, uint64_t tag, uint64_t bytes) {
  // Slot 5, class 1, generation 3 arrive as 0x0000000300010005; an out-of-range slot or class is
  // refused by slotOf.
  const auto slot = static_cast<uint16_t>(tag & 0xffff);
  const auto cls = static_cast<int>((tag >> 16) & 0xffff);
  const auto generation = static_cast<uint32_t>(tag >> 32);
  LinkSlot* s = slotOf(table, slot, generation, cls);
  if (!s) return;
  subtractClamped(s->inFlight[cls], bytes);
  s->delivered[cls].fetch_add(bytes);
}

void refillLinkBudgets(LinkTable& table, int64_t elapsedMs) {
  // Comes to 983.04 bytes a millisecond, rounded down: 10 ms earn 9,830, and from 67 ms on the
  // refill is a full budget.
  const int64_t refill = std::min<int64_t>(std::max<int64_t>(elapsedMs, 0) * 983040 / 8 / 125, kLinkBudgetMax);
  for (LinkSlot& s : table.slots) {
    if (!s.inUse.load()) continue;
    // The exchange takes the old mark and starts the new period in one step, so no mark set in
    // between is lost.
    s.previousLowWater.store(s.lowWater.exchange(kLowWaterReset));
    const int64_t budget = std::max<int32_t>(s.budget.load(), 0);
    s.budget.store(static_cast<int32_t>(std::min<int64_t>(budget + refill, kLinkBudgetMax)));
  }
}

void onLinkPacketFreed(ENetPacket* packet) {
  if (!packet) return;
  // The pointer's own value is the tag and is never dereferenced; the generation sits in its upper
  // 32 bits, so this relies on 64-bit pointers.
  noteLinkPacketFreed(serverLinkTable(), reinterpret_cast<uintptr_t>(packet->userData), packet->dataLength);
}

LinkTable& serverLinkTable() {
  static LinkTable table;
  return table;
}

bool findLinkSlot(uint64_t entityId, uint16_t& slot, uint32_t& generation) {
  return findLinkSlot(serverLinkTable(), entityId, slot, generation);
}

}  // namespace net
