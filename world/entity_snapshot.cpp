/*
 * Packs the components of one entity into bytes and restores them. The writer appends the fields
 * of each component it finds and sets that component's bit in a mask; the bytes carry no tags or
 * lengths, so the decoder relies on the mask and on reading in exactly the order of writing.
 * Decoding fills a SnapshotContents without touching the region and replaces many out-of-range
 * values, and applying then puts the result into the pools. A new field therefore needs matching
 * places in writer, decoder and apply step.
 */
#include "world/entity_snapshot.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/item_slot_bytes.h"
#include "world/region.h"

namespace world {
namespace {

constexpr uint16_t kGridSlots = 16;
// The most time a timer stored as a remaining duration can have left after loading.
constexpr uint64_t kStoredTimerCapMs = 4000;

// A clock value of zero or below gives 0; cast directly to unsigned, a negative one would become a
// huge time.
uint64_t nowMs() {
  const int64_t ns = core::steadyNowNs();
  return ns > 0 ? static_cast<uint64_t>(ns) / 1'000'000u : 0;
}

// The ids a FallingBlock may hold after decoding; another id is replaced by 9.
bool isFallingBlockId(uint16_t id) { return id == 9 || id == 66 || id == 84 || id == 184 || id == 196; }

}  // namespace

// Each slot accepts its own band of ids, with 392 as an extra for slot 3. Item 0 fits nowhere, so
// an empty slot also takes the rejecting branch in the decoder and comes out empty.
bool armorFitsSlot(uint16_t item, int slot) {
  switch (slot) {
    case 0: return item >= 350 && item <= 359;
    case 1: return item >= 360 && item <= 369;
    case 2: return item >= 370 && item <= 379;
    case 3: return (item >= 380 && item <= 389) || item == 392;
    default: return false;
  }
}

// Bits are only added to mask, so it should come in as 0: a bit left over from before would make
// the decoder read fields that were never written. The mask is complete only when this returns, so
// it can't be stored ahead of the bytes without being filled in later.
void writeEntitySnapshot(const Region& region, uint64_t id, uint32_t& mask, ByteWriter& w, uint8_t transferMode) {
  if (const Position* p = region.pool<Position>().find(id)) {
    mask |= kSnapPosition;
    w.writeVec3(p->pos);
  }
  if (const Velocity* v = region.pool<Velocity>().find(id)) {
    mask |= kSnapVelocity;
    w.writeVec3(v->v);
  }
  if (const MoveState* m = region.pool<MoveState>().find(id)) {
    mask |= kSnapMoveState;
    w.writeU8(m->onGround);
    w.writeF32(m->fallDistance);
  }
  if (const EntityName* n = region.pool<EntityName>().find(id)) {
    mask |= kSnapEntityName;
    w.writeString(n->name);
  }
  // This component has no bytes; its bit alone says that it is there.
  if (region.pool<Marker>().has(id)) mask |= kSnapMarker;
  if (const FlightMode* f = region.pool<FlightMode>().find(id)) {
    mask |= kSnapFlightMode;
    w.writeU8(static_cast<uint8_t>(f->mode));
  }
  // Kept for the whole function because the extra value of the same component is written much
  // later, under a bit of its own.
  const DroppedItem* dropped = region.pool<DroppedItem>().find(id);
  if (dropped) {
    mask |= kSnapDroppedItem;
    w.writeU16(dropped->item);
    w.writeU16(dropped->count);
    w.writeF32(dropped->first);
    w.writeF32(dropped->second);
  }
  if (const CursorStack* c = region.pool<CursorStack>().find(id)) {
    mask |= kSnapCursorStack;
    world::writeItemSlot(w, c->stack);
  }
  if (const Health* h = region.pool<Health>().find(id)) {
    mask |= kSnapHealth;
    // The signed points travel as a raw byte, and the decoder casts back: -1 is written as 255 and
    // read as -1.
    w.writeU8(static_cast<uint8_t>(h->points));
  }
  if (const ServerWord* s = region.pool<ServerWord>().find(id)) {
    mask |= kSnapServerWord;
    w.writeU16(s->value);
  }
  if (const ServerPair* s = region.pool<ServerPair>().find(id)) {
    mask |= kSnapServerPair;
    w.writeU16(s->value);
    w.writeU8(s->extra);
  }
  if (const EntityType* t = region.pool<EntityType>().find(id)) {
    mask |= kSnapEntityType;
    w.writeU8(t->type);
  }
  if (const Sneaking* s = region.pool<Sneaking>().find(id)) {
    mask |= kSnapSneaking;
    w.writeU8(s->value);
  }
  if (const NoClip* n = region.pool<NoClip>().find(id)) {
    mask |= kSnapNoClip;
    w.writeU8(n->value);
  }
  if (const Orientation* o = region.pool<Orientation>().find(id)) {
    mask |= kSnapOrientation;
    w.writeF32(o->yaw);
    w.writeF32(o->pitch);
  }
  if (const HeldItem* h = region.pool<HeldItem>().find(id)) {
    mask |= kSnapHeldItem;
    w.writeU8(h->slot);
    w.writeU16(h->item);
  }
  if (const Digging* d = region.pool<Digging>().find(id)) {
    mask |= kSnapDigging;
    w.writeU8(d->swinging);
  }
  if (const Wander* wa = region.pool<Wander>().find(id)) {
    mask |= kSnapWander;
    w.writeU8(wa->heading);
    w.writeU8(wa->secondHeading);
    w.writeU8(wa->walking);
  }
  // The link names another entity by id and is written in transfer mode only; in other snapshots
  // its bit stays off and the decoder expects no bytes for it.
  if (transferMode) {
    if (const Riding* r = region.pool<Riding>().find(id)) {
      mask |= kSnapRiding;
      w.writeU64(r->other);
      w.writeU8(r->isVehicle);
      w.writeU8(r->seat);
    }
  }
  if (const CraftingGrid* g = region.pool<CraftingGrid>().find(id)) {
    mask |= kSnapCraftingGrid;
    w.writeU8(g->gridSide);
    // All 16 slots are written whatever the grid side, with empty ones past the container's end or
    // when it has no storage, because the decoder reads 16 without a count.
    for (uint16_t i = 0; i < kGridSlots; ++i)
      world::writeItemSlot(w, i < g->cells.slotCount && g->cells.slots ? g->cells.slots[i] : ItemSlot{});
  }
  if (const Timer* t = region.pool<Timer>().find(id)) {
    mask |= kSnapTimer;
    // The byte after the time tells the decoder how to read it: 0 for an end moment on the running
    // clock, 1 for the milliseconds left. A stored snapshot uses the second form so that loading
    // can start from the clock of that moment: an end at 10000 written at 7500 is stored as 2500,
    // and loaded at 1000 it ends at 3500.
    if (transferMode) {
      w.writeU64(t->endMs);
      w.writeU8(0);
    } else {
      const uint64_t now = nowMs();
      w.writeU64(t->endMs > now ? t->endMs - now : 0);
      w.writeU8(1);
    }
    w.writeU8(t->flag);
  }
  if (const ServerLabel* l = region.pool<ServerLabel>().find(id)) {
    mask |= kSnapServerLabel;
    w.writeString(l->text);
  }
  if (const ServerLink* l = region.pool<ServerLink>().find(id)) {
    mask |= kSnapServerLink;
    w.writeU64(l->word);
    w.writeU16(l->value);
  }
  if (const ArmorSlots* a = region.pool<ArmorSlots>().find(id)) {
    mask |= kSnapArmorSlots;
    // No count is written for armor; the decoder gives each fitting piece a count of 1.
    for (const ItemSlot& s : a->slots) {
      w.writeU16(s.item);
      w.writeU16(s.extra);
    }
  }
  // Zero is left out together with its bit. The position of this block, after the armor, is part
  // of the format and must match the decoder.
  if (dropped && dropped->extra != 0) {
    mask |= kSnapDroppedExtra;
    w.writeU16(dropped->extra);
  }
  // Last, so that a loader finds its block id 7 bytes before the end.
  if (const FallingBlock* f = region.pool<FallingBlock>().find(id)) {
    mask |= kSnapFallingBlock;
    w.writeU16(f->block);
    w.writeF32(f->timer);
    w.writeU8(f->flag);
  }
}

// Fields whose bit is off are left untouched in out, so a reader has to consult out.mask before
// using one. On a false return out may be partly filled and should be dropped.
bool decodeEntitySnapshot(std::span<const uint8_t> bytes, uint32_t mask, SnapshotContents& out) {
  ByteReader r(bytes);
  out.mask = mask;
  auto has = [mask](uint32_t bit) { return (mask & bit) != 0; };

  if (has(kSnapPosition)) out.position = r.readVec3();
  if (has(kSnapVelocity)) out.velocity = r.readVec3();
  if (has(kSnapMoveState)) {
    out.moveState = MoveState{};
    out.moveState.onGround = r.readU8() != 0;
    out.moveState.fallDistance = r.readF32();
  }
  if (has(kSnapEntityName)) out.name.name = r.readString();
  // A byte other than 1 becomes mode 0.
  if (has(kSnapFlightMode)) out.flightMode.mode = r.readU8() == 1 ? 1 : 0;
  if (has(kSnapDroppedItem)) {
    out.droppedItem = DroppedItem{};
    out.droppedItem.item = r.readU16();
    out.droppedItem.count = r.readU16();
    out.droppedItem.first = r.readF32();
    out.droppedItem.second = r.readF32();
  }
  if (has(kSnapCursorStack)) out.cursorStack.stack = world::readItemSlot(r);
  if (has(kSnapHealth)) out.health.points = static_cast<int8_t>(r.readU8());
  if (has(kSnapServerWord)) out.serverWord.value = r.readU16();
  if (has(kSnapServerPair)) {
    out.serverPair.value = r.readU16();
    out.serverPair.extra = r.readU8();
  }
  if (has(kSnapEntityType)) out.entityType.type = r.readU8();
  if (has(kSnapSneaking)) out.sneaking.value = r.readU8() != 0;
  if (has(kSnapNoClip)) out.noClip.value = r.readU8() != 0;
  if (has(kSnapOrientation)) {
    // Yaw is read in its own statement because C++ doesn't fix the order in which function
    // arguments are evaluated; two reads inside the call could swap yaw and pitch.
    const float yaw = r.readF32();
    out.orientation = makeOrientation(yaw, r.readF32());
  }
  if (has(kSnapHeldItem)) {
    const uint8_t slot = r.readU8();
    // Slots run from 0 to 8; a larger one falls back to 0 while the item is kept.
    out.heldItem = HeldItem{static_cast<uint8_t>(slot >= 9 ? 0 : slot), r.readU16()};
  }
  if (has(kSnapDigging)) {
    out.digging = Digging{};
    out.digging.swinging = r.readU8() != 0;
  }
  if (has(kSnapWander)) {
    uint8_t heading = r.readU8();
    uint8_t second = r.readU8();
    if (heading >= 18) heading = 0;
    // The fallback uses the heading corrected just above, so 20 and 25 become 0 and 0, while 5 and
    // 25 become 5 and 5.
    if (second >= 18) second = heading;
    out.wander = Wander{0, heading, second, r.readU8()};
  }
  if (has(kSnapRiding)) {
    out.riding.other = r.readU64();
    out.riding.isVehicle = r.readU8() != 0;
    const uint8_t seat = r.readU8();
    out.riding.seat = seat >= 2 ? 0 : seat;
  }
  if (has(kSnapCraftingGrid)) {
    const uint8_t side = r.readU8();
    // The container gets its 16 slots before the loop assigns to them by index.
    out.craftingGrid.cells = ItemContainer(kGridSlots);
    for (uint16_t i = 0; i < kGridSlots; ++i) out.craftingGrid.cells.slots[i] = world::readItemSlot(r);
    // Sides other than 4 become 2, but the 16 slots have been consumed either way, which keeps the
    // following fields aligned.
    out.craftingGrid.gridSide = side == 4 ? 4 : 2;
  }
  if (has(kSnapTimer)) {
    const uint64_t value = r.readU64();
    const bool relative = r.readU8() != 0;
    // A remaining time is capped before it is added to the clock, so a stored 60000 ends 4000 ms
    // from now. An end moment is taken unchanged.
    out.timer.endMs = relative ? nowMs() + std::min(value, kStoredTimerCapMs) : value;
    out.timer.flag = r.readU8() != 0;
  }
  if (has(kSnapServerLabel)) out.serverLabel.text = r.readString();
  // The writer above never sets this bit. When a mask carries it, five bytes are passed over so
  // that the fields behind them are read from the right place.
  if (has(kSnapReserved24)) {
    uint8_t skipped[5];
    r.readBytes(skipped, sizeof skipped);
  }
  if (has(kSnapServerLink)) {
    out.serverLink.word = r.readU64();
    // Values above 90 are lowered to 90.
    out.serverLink.value = std::min<uint16_t>(r.readU16(), 90);
  }
  if (has(kSnapArmorSlots)) {
    for (int i = 0; i < 4; ++i) {
      const uint16_t item = r.readU16();
      const uint16_t extra = r.readU16();
      // An item in the wrong slot is discarded along with its extra value, but both were read
      // first, so the next slot still starts at the right byte.
      out.armorSlots.slots[i] = armorFitsSlot(item, i) ? ItemSlot{item, 1, extra} : ItemSlot{};
    }
  }
  // Held apart from droppedItem until the apply step, since the mask could carry this bit without
  // the one for the item itself.
  if (has(kSnapDroppedExtra)) out.droppedExtra = r.readU16();
  if (has(kSnapFallingBlock)) {
    const uint16_t block = r.readU16();
    const float timer = r.readF32();
    out.fallingBlock.block = isFallingBlockId(block) ? block : 9;
    // A timer that is not finite or lies outside 0 to 2 restarts at 0.
    out.fallingBlock.timer = std::isfinite(timer) && timer >= 0.0f && timer <= 2.0f ? timer : 0.0f;
    out.fallingBlock.flag = r.readU8() != 0;
  }
  // Failure is checked once, after all reads, instead of after each field.
  return !r.failed();
}

// Adds or overwrites the components named in the mask and leaves the entity's others in place;
// nothing is removed. The name, crafting grid and label are moved out, so c should not be used
// afterwards.
void applySnapshotContents(Region& region, uint64_t id, SnapshotContents&& c) {
  auto has = [&c](uint32_t bit) { return (c.mask & bit) != 0; };
  if (has(kSnapPosition)) {
    const core::Vec3 p = c.position;
    // The snapshot carries one point, and both vectors of the component start from it.
    region.pool<Position>().emplaceOrAssign(id, Position{p, p});
  }
  if (has(kSnapVelocity)) region.pool<Velocity>().emplaceOrAssign(id, Velocity{c.velocity});
  if (has(kSnapMoveState)) region.pool<MoveState>().emplaceOrAssign(id, c.moveState);
  if (has(kSnapEntityName)) region.pool<EntityName>().emplaceOrAssign(id, std::move(c.name));
  // With no value to overwrite, an entity that already has the component needs nothing.
  if (has(kSnapMarker) && !region.pool<Marker>().has(id)) region.pool<Marker>().emplace(id);
  if (has(kSnapFlightMode)) region.pool<FlightMode>().emplaceOrAssign(id, c.flightMode);
  if (has(kSnapDroppedItem)) region.pool<DroppedItem>().emplaceOrAssign(id, c.droppedItem);
  if (has(kSnapCursorStack)) region.pool<CursorStack>().emplaceOrAssign(id, c.cursorStack);
  if (has(kSnapHealth)) region.pool<Health>().emplaceOrAssign(id, c.health);
  if (has(kSnapServerWord)) region.pool<ServerWord>().emplaceOrAssign(id, c.serverWord);
  if (has(kSnapServerPair)) region.pool<ServerPair>().emplaceOrAssign(id, c.serverPair);
  if (has(kSnapEntityType)) region.pool<EntityType>().emplaceOrAssign(id, c.entityType);
  if (has(kSnapSneaking)) region.pool<Sneaking>().emplaceOrAssign(id, c.sneaking);
  if (has(kSnapNoClip)) region.pool<NoClip>().emplaceOrAssign(id, c.noClip);
  if (has(kSnapOrientation)) region.pool<Orientation>().emplaceOrAssign(id, c.orientation);
  if (has(kSnapHeldItem)) region.pool<HeldItem>().emplaceOrAssign(id, c.heldItem);
  if (has(kSnapDigging)) region.pool<Digging>().emplaceOrAssign(id, c.digging);
  if (has(kSnapWander)) region.pool<Wander>().emplaceOrAssign(id, c.wander);
  if (has(kSnapRiding)) region.pool<Riding>().emplaceOrAssign(id, c.riding);
  if (has(kSnapCraftingGrid)) region.pool<CraftingGrid>().emplaceOrAssign(id, std::move(c.craftingGrid));
  if (has(kSnapTimer)) region.pool<Timer>().emplaceOrAssign(id, c.timer);
  if (has(kSnapServerLabel)) region.pool<ServerLabel>().emplaceOrAssign(id, std::move(c.serverLabel));
  if (has(kSnapServerLink)) region.pool<ServerLink>().emplaceOrAssign(id, c.serverLink);
  if (has(kSnapArmorSlots)) region.pool<ArmorSlots>().emplaceOrAssign(id, c.armorSlots);
  // Has to follow the kSnapDroppedItem step, which assigns the whole component and would overwrite
  // the extra value. If the entity has no DroppedItem, the value is dropped.
  if (has(kSnapDroppedExtra)) {
    if (DroppedItem* d = region.pool<DroppedItem>().find(id)) d->extra = c.droppedExtra;
  }
  if (has(kSnapFallingBlock)) region.pool<FallingBlock>().emplaceOrAssign(id, c.fallingBlock);
}

// Decoding goes into a local first, so bytes that fail to decode leave the region unchanged.
bool readEntitySnapshot(Region& region, uint64_t id, uint32_t mask, std::span<const uint8_t> bytes) {
  SnapshotContents contents;
  if (!decodeEntitySnapshot(bytes, mask, contents)) return false;
  applySnapshotContents(region, id, std::move(contents));
  return true;
}

}  // namespace world
