/*
 * Carries out block edits and breaks on a region and turns a held item into such an edit. In
 * placeBlockFor a placement passes through planItemUse, which only reads the region, then
 * applyBlockEdit, which tests the cells it will write before the first write, and last
 * consumeItemUse, which charges the inventory. Block changes go through writeCell so that the item
 * and light lists learn of them, and a cell's old records are cleared before new ones are added.
 * breakBlockFor breaks the block first, then queues the container's contents and the block's own
 * drop in pendingDrops.
 */
#include "world/region_edits.h"

#include <algorithm>
#include <cmath>

#include "world/block_support.h"
#include "world/block_table.h"
#include "world/drops.h"
#include "world/entity_upkeep.h"
#include "world/item_table.h"
#include "world/melt.h"
#include "world/placement.h"
#include "world/region.h"
#include "world/server_hooks.h"
#include "world/world_extent.h"

namespace world {
namespace {

constexpr uint64_t kSignRightTicks = 3600;  // two minutes at 30 ticks a second
constexpr uint16_t kEmptyBucket = 279;
constexpr uint16_t kFlintAndSteel = 289;
constexpr uint16_t kTorch = 17;
constexpr uint16_t kFire = 65;
constexpr uint16_t kIngotPile = 171;
constexpr uint16_t kEmptyTank = 158;

bool isIngot(uint16_t id) {
  switch (id) {
    case 262: case 266: case 272: case 273: case 274: case 321: case 322: case 323: case 324: return true;
    default: return false;
  }
}

uint16_t bucketContents(uint16_t id) {
  switch (id) {
    case 280: return 48;   // lava
    case 281: return 5;    // water
    case 349: return 188;  // skywater
    default: return 0;
  }
}

bool inRange(uint16_t id, uint16_t lo, uint16_t hi) { return id >= lo && id <= hi; }
bool isBedFoot(uint16_t id) { return inRange(id, 200, 203); }
bool isDoorBottom(uint16_t id) { return inRange(id, 209, 224); }

uint16_t containerSlots(uint16_t id) {
  if (id == 8) return kChestSlots;
  if (inRange(id, 61, 64) || inRange(id, 144, 147)) return kOvenSlots;
  if (inRange(id, 149, 156)) return 1296;
  return 1;  // smelting tables
}

// These are the same ranges to which containerSlots gives kOvenSlots or 1296 slots; keep the two
// in step when ids are added. Chests and the one-slot fallback stay out of machineCells.
bool isMachineCell(uint16_t id) { return inRange(id, 61, 64) || inRange(id, 144, 147) || inRange(id, 149, 156); }

// Ingot pile facing from the placer's yaw.
uint8_t pileFacing(float yaw) {
  if (!std::isfinite(yaw)) yaw = 0;
  float a = std::fmod(yaw, 360.0f);
  // fmod keeps the sign of its input, so -90 becomes 270 and gives facing 3. Each quarter is
  // centred on a multiple of 90 degrees, which is why both 350 and 10 end up as facing 0.
  if (a < 0) a += 360.0f;
  if (a < 45.0f) return 0;
  if (a < 135.0f) return 2;
  if (a < 225.0f) return 1;
  if (a < 315.0f) return 3;
  return 0;
}

// The block to place for a held item; 0 when the item places nothing.
uint16_t blockForItem(uint16_t item) {
  switch (item) {
    case 7: return 208;    // leaves are placed as placed leaves
    case kFlintAndSteel: return kFire;
    case 290: return 86;   // wheat seeds
    case 421: return 241;  // cotton seeds
    // Ids 1 to 255 are blocks that place themselves; higher ids place something only when listed
    // above.
    default: return item >= 1 && item <= 255 ? item : 0;
  }
}

}  // namespace

// --- Region operations ---

void Region::clearCellRecords(uint32_t cell) {
  machineWork.erase(cell);
  fuel.erase(cell);
  cellListMap.erase(cell);
  machineCells.erase(cell);
  smelteries.erase(cell);
  smelteryMirror.erase(cell);
  tanks.erase(cell);
  signs.erase(cell);
  signEditRights.erase(cell);
  crops.erase(cell);
  cellPairMap.erase(cell);
  // A pile that held anything is copied to removedPiles with its world position before its record
  // goes, so its contents can still be read afterwards. p refers into the map, hence the erase
  // comes last.
  if (auto it = piles.find(cell); it != piles.end()) {
    const PileRecord& p = it->second;
    const bool empty = p.count == 0 && p.facing == 0 && std::all_of(p.kinds, p.kinds + 8, [](uint8_t k) { return !k; });
    if (!empty) {
      // The key holds local x in bits 16 to 23, y in bits 8 to 15 and z in the low byte: 0x030A05
      // is the cell (3, 10, 5) from the region's corner.
      const int32_t wx = baseX() + static_cast<int32_t>(cell >> 16 & 255);
      const int32_t wy = baseY() + static_cast<int32_t>(cell >> 8 & 255);
      removedPiles.push_back({wx, wy, baseZ() + static_cast<int32_t>(cell & 255), p});
    }
    piles.erase(it);
  }
}

bool Region::takeCellRecord(int32_t wx, int32_t wy, int32_t wz, ItemContainer& out) {
  if (!containsWorld(wx, wy, wz)) return false;
  const uint32_t cell = cellKey(wx - baseX(), wy - baseY(), wz - baseZ());
  // The other records are erased even when the cell has no container and the result is false.
  // clearCellRecords leaves the container alone, so it can still be moved out below.
  clearCellRecords(cell);
  auto it = containers.find(cell);
  if (it == containers.end()) return false;
  out = std::move(it->second.slots);
  containers.erase(it);
  return true;
}

namespace {

// Writes one cell through the region's block write and notes the change for the
// stable-item check and, when the light worker tracks the region, for the light.
void writeCell(Region& r, int32_t x, int32_t y, int32_t z, uint16_t id) {
  // The old id has to be read before the write, both to detect a change and to report it. The
  // position must be one that setBlock accepts, because the notes below are made without checking
  // that the write took place.
  const uint16_t old = r.blockAtWorld(x, y, z);
  r.setBlock(x, y, z, id);
  if (old == id) return;
  const int lx = x - r.baseX(), ly = y - r.baseY(), lz = z - r.baseZ();
  r.dirtyItemChunks.mark(static_cast<uint16_t>(chunkSlot(lx >> 4, ly >> 4, lz >> 4)));
  if (r.lightEpoch != 0) r.pendingLightEdits.push_back({x, y, z, old, id});
}

uint32_t cellOf(const Region& r, int32_t x, int32_t y, int32_t z) {
  return cellKey(x - r.baseX(), y - r.baseY(), z - r.baseZ());
}

// An edit can only land in a cell of this region that writes accept. Inside the world's
// extent a neighbour's coordinates (one step away) cannot overflow.
bool writable(const Region& r, int64_t x, int64_t y, int64_t z) {
  return blockInWorld(x, y, z) && y >= kMinY && y <= kMaxWriteY &&
         r.containsWorld(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z));
}

void generateAt(Region& r, int32_t x, int32_t y, int32_t z) {
  generateChunkIfMissing(r, (x - r.baseX()) >> 4, (y - r.baseY()) >> 4, (z - r.baseZ()) >> 4);
}

}  // namespace

bool Region::applyBlockEdit(BlockEdit& e) {
  // Outside this region or above the write range nothing would be written: refused
  // rather than reported as applied.
  if (!writable(*this, e.x, e.y, e.z)) return false;
  // An ungenerated chunk would read as air, so the tests below would judge the wrong block.
  generateAt(*this, e.x, e.y, e.z);
  const uint16_t present = blockAtWorld(e.x, e.y, e.z);
  // A nonzero merge result takes the place of the requested id and skips the replacement test. The
  // remaining tests, the write and the caller's edit all use the merged id.
  if (const uint16_t merged = mergeSlabs(e.id, present)) {
    e.id = merged;
  } else if (!fluidCanReplace(e.id, present)) {
    return false;
  }

  // Beds and doors take a second cell; both are examined before either is written.
  const bool paired = isBedFoot(e.id) || isDoorBottom(e.id);
  core::IVec3 second{};
  uint16_t partner = 0;
  if (paired) {
    const core::IVec3 d = supportOffset(e.id);  // the head or the top half
    // The sum is formed in 64 bits so that it cannot overflow before the range test. The second
    // cell must lie in this same region, so a bed or door across a region border is refused.
    if (!writable(*this, int64_t{e.x} + d.x, int64_t{e.y} + d.y, int64_t{e.z} + d.z)) return false;
    second = {e.x + d.x, e.y + d.y, e.z + d.z};
    generateAt(*this, second.x, second.y, second.z);
    e.partnerPrevious = blockAtWorld(second.x, second.y, second.z);
    // Bed feet 200 to 203 pair with 204 to 207, and door bottoms 209 to 224 with 225 to 240; foot
    // 202 gets 206, for example.
    partner = isBedFoot(e.id) ? static_cast<uint16_t>(204 + (e.id - 200)) : static_cast<uint16_t>(e.id + 16);
    if (!fluidCanReplace(partner, e.partnerPrevious)) return false;
  } else if (needsSupport(e.id)) {
    const core::IVec3 o = supportOffset(e.id);
    if (!isSupportedBy(e.id, blockAtWorld(e.x + o.x, e.y + o.y, e.z + o.z))) return false;
  }

  if (e.id >= 159 && e.id <= 166) {  // a filled lava tank: the machinery takes the lava over
    // Id 162 becomes an empty tank with an amount of 4000. The largest, 166, gives 8000, which
    // fits in the 16-bit field.
    e.tankAmount = static_cast<int16_t>((e.id - kEmptyTank) * 1000);
    e.id = kEmptyTank;
  }

  const uint32_t cell = cellOf(*this, e.x, e.y, e.z);
  writeCell(*this, e.x, e.y, e.z, e.id);
  clearCellRecords(cell);
  if (paired) {
    writeCell(*this, second.x, second.y, second.z, partner);
    clearCellRecords(cellOf(*this, second.x, second.y, second.z));
  }
  // The sign right and the machine cell entry must be added after clearCellRecords, which erases
  // both kinds.
  if (e.id >= 68 && e.id <= 83) signEditRights[cell] = {e.placer, tick + kSignRightTicks};
  if (hasBlockEntity(e.id)) {
    containers[cell] = ContainerRecord{ItemContainer(containerSlots(e.id)), e.id};  // frees the old slots
    if (isMachineCell(e.id)) machineCells.insert(cell);
  }
  return true;
}

uint16_t Region::breakBlock(const BreakRequest& q) {
  if (!blockInWorld(q.x, q.y, q.z)) return 0;  // no block is there to break
  const bool inside = q.y >= kMinY && q.y <= kMaxReadY && containsWorld(q.x, q.y, q.z);
  if (inside) generateAt(*this, q.x, q.y, q.z);
  const uint16_t present = blockAtWorld(q.x, q.y, q.z);
  const BlockDigDef& dig = blockDigDef(present);
  // Negative hardness refuses the break even when the request waives the dig time. Hardness 0
  // breaks at once, whatever time was measured.
  if (dig.hardness < 0) return 0;
  if (dig.hardness > 0 && !q.waive) {
    // A client may finish up to 30 % early plus one tick.
    const float t = digTime(present, q.heldItem);
    // With a dig time of 1.5 seconds the left side is 1.05, so about 1.02 measured seconds are
    // enough.
    if (0.7f * t > q.digSeconds + 1.0f / 30.0f) return 0;
  }
  if (!inside) return present;
  if (present != 0 && q.y <= kMaxWriteY) writeCell(*this, q.x, q.y, q.z, 0);
  // The container record survives this call, which lets breakBlockFor fetch its contents
  // afterwards.
  clearCellRecords(cellOf(*this, q.x, q.y, q.z));
  return present;
}

// --- Placement requests ---

uint16_t placementFromRequest(const Region& region, uint64_t entity, const PlaceBlock& q, uint16_t id) {
  const Orientation* o = region.pool<Orientation>().find(entity);
  const float yaw = o ? o->yaw : 0.0f;
  // Quadrant 4 tells placementVariant that the entity has no orientation; its yaw is then passed
  // as 0.
  const uint8_t quadrant = o ? yawQuadrant(yaw) : 4;
  const uint8_t face = std::min<uint8_t>(q.face, 5);
  const core::IVec3 f = faceOffset(face);
  // Outside the world nothing is placed; inside, the clicked neighbour is one step away.
  if (!blockInWorld(q.x, q.y, q.z) || !blockInWorld(int64_t{q.x} - f.x, int64_t{q.y} - f.y, int64_t{q.z} - f.z))
    return 0;
  // The request names the cell to fill, so stepping back against the face offset gives the block
  // that was clicked. One that lies in another region reads as air.
  const uint16_t clicked = region.blockAtWorld(q.x - f.x, q.y - f.y, q.z - f.z);
  return placementVariant(id, face, quadrant, q.upperHalf != 0, clicked, q.doorHinge != 0, yaw);
}

bool planItemUse(const Region& region, uint64_t entity, const PlaceBlock& q, BlockEdit& out, ItemUse& use) {
  const Inventory* inv = region.pool<Inventory>().find(entity);
  if (!inv) return false;
  const uint16_t s = q.hotbarSlot;
  // A slot index past the end, or an inventory without slot storage, is treated as a default
  // ItemSlot instead of being read.
  const ItemSlot stack = s < inv->container.slotCount && inv->container.slots ? inv->container.slots[s] : ItemSlot{};
  use = ItemUse{};
  use.slot = s;
  use.item = stack.item;
  out = BlockEdit{};
  out.x = q.x, out.y = q.y, out.z = q.z;
  out.placer = entity;

  // Ingots and full buckets are decided before the ignite flag is looked at, so that flag has no
  // effect on them.
  if (isIngot(stack.item)) {
    if (stack.count == 0) return false;
    const Orientation* o = region.pool<Orientation>().find(entity);
    out.id = kIngotPile;
    out.itemId = stack.item;
    out.facing = pileFacing(o ? o->yaw : 0.0f);
    use.takesOne = 1;
    return true;
  }
  if (const uint16_t fluid = bucketContents(stack.item)) {
    out.id = fluid;
    use.emptiesBucket = 1;
    return true;
  }
  if (q.ignite) {
    const Sneaking* sneak = region.pool<Sneaking>().find(entity);
    if (stack.item != kTorch || !sneak || sneak->value != 1) return false;
    out.id = kFire;  // lighting costs nothing
    return true;
  }
  const uint16_t block = blockForItem(stack.item);
  if (block == 0 || !isPlaceable(block)) return false;
  const uint16_t variant = placementFromRequest(region, entity, q, block);
  if (variant == 0) return false;
  // Flint and steel pays for its fire through wear alone, while other items placed here need a
  // count of at least one and lose one.
  if (stack.item != kFlintAndSteel) {
    if (stack.count == 0) return false;
    use.takesOne = 1;
  }
  use.wear = wearAmount(stack.item, kWearUse);
  out.id = variant;
  return true;
}

void consumeItemUse(Region& region, uint64_t entity, const ItemUse& use) {
  ItemContainer* inv = inventoryWithSlot(region, entity, use.slot);
  if (!inv) return;
  ItemSlot& slot = inv->slots[use.slot];
  // The slot is looked up afresh, so if it now holds a different item than the one planned,
  // nothing is charged.
  if (slot.item != use.item) return;
  if (use.emptiesBucket) slot = ItemSlot{kEmptyBucket, 1, 0};
  // A stack that reaches zero is reset as a whole, so no item id is left behind with a count of 0.
  if (use.takesOne && slot.count > 0 && --slot.count == 0) slot = ItemSlot{};
  if (use.wear) wearHeldItem(region, entity, use.slot, use.item, use.wear);
}

// Charges the item as soon as the plan succeeds and returns the edit in out without applying it.
// On failure itemUsed is left unwritten; it may be null.
bool useItemOnBlock(Region& region, uint64_t entity, const PlaceBlock& q, BlockEdit& out, uint16_t* itemUsed) {
  ItemUse use;
  if (!planItemUse(region, entity, q, out, use)) return false;
  consumeItemUse(region, entity, use);
  if (itemUsed) *itemUsed = use.item;
  return true;
}

bool placeBlockFor(Region& region, uint64_t entity, const PlaceBlock& q, BlockEdit& out) {
  ItemUse use;
  if (!planItemUse(region, entity, q, out, use)) return false;
  if (!region.applyBlockEdit(out)) return false;  // refused: the item stays where it was
  consumeItemUse(region, entity, use);
  // The pile record has to follow applyBlockEdit, which clears the cell's records. planItemUse
  // fills itemId only for ingots.
  if (out.id == kIngotPile && out.itemId != 0) {
    PileRecord pile;
    pile.count = 1;
    pile.facing = out.facing;
    pile.kinds[0] = meltValue(out.itemId).metal;
    region.piles[cellOf(region, out.x, out.y, out.z)] = pile;
  }
  return true;
}

uint16_t breakBlockFor(Region& region, uint64_t entity, core::IVec3 p, double nowSeconds) {
  if (!blockInWorld(p.x, p.y, p.z)) return 0;
  BreakRequest q;
  q.x = p.x, q.y = p.y, q.z = p.z;
  const HeldItem* held = region.pool<HeldItem>().find(entity);
  q.heldItem = held ? held->item : 0;
  q.digSeconds = measuredDigSeconds(region, entity, p, nowSeconds);
  const uint16_t broken = region.breakBlock(q);
  if (broken == 0) return 0;
  // Reached only after a successful break, so a refused attempt keeps its dig start and can be
  // tried again with more time on it.
  clearDigStart(region, entity);

  ItemContainer contents;
  if (region.takeCellRecord(p.x, p.y, p.z, contents)) {
    for (uint16_t i = 0; i < contents.slotCount; ++i) {
      const ItemSlot& s = contents.slots[i];
      // Empty slots are skipped, and each filled one becomes a single drop with its full count and
      // its extra value.
      if (s.count != 0) region.pendingDrops.push_back({p.x, p.y, p.z, s.item, s.count, s.extra});
    }
  }
  if (const uint16_t drop = blockDropItem(broken)) region.pendingDrops.push_back({p.x, p.y, p.z, drop, 1, 0});
  wearHeldTool(region, entity, kWearBreakBlock);
  return broken;
}

}  // namespace world
