/*
 * Keeps a region's chunk grid and the map of regions. World positions are reduced to region-local
 * ones, whose high four bits pick the chunk slot and low four bits the cell inside it. Reads leave
 * missing chunks missing, while setBlock creates one for the first non-air block and gives it its
 * starting light. RegionMap pairs a lookup by key with an owning list, and insert and erase update
 * both together.
 */
#include "world/region.h"

#include <algorithm>

#include "world/world_extent.h"

namespace world {

Region::Region() {
  addGroupMember(poolGroup, droppedItemPool);
  addGroupMember(poolGroup, positionPool);
  addGroupMember(poolGroup, velocityPool);
  addGroupMember(poolGroup, moveStatePool);
}

Region::~Region() {
  // Column records go first, from the last slot down, then the chunks, likewise.
  for (int i = 255; i >= 0; --i) columnFeatures[i].reset();
  for (int i = 4095; i >= 0; --i) chunks[i].reset();
}

// Floor division keeps negative positions in the right region: with 256-block regions, wx = -1
// belongs to region -1, where truncation would put it in region 0.
bool Region::containsWorld(int32_t wx, int32_t wy, int32_t wz) const {
  return core::floorDiv(wx, kRegionSize) == x && core::floorDiv(wy, kRegionSize) == y &&
         core::floorDiv(wz, kRegionSize) == z;
}

// The unsigned casts make one comparison cover both ends, since -1 becomes a huge value and yields
// null.
Chunk* Region::chunkAt(int cx, int cy, int cz) const {
  if (static_cast<unsigned>(cx) > 15 || static_cast<unsigned>(cy) > 15 || static_cast<unsigned>(cz) > 15)
    return nullptr;
  return chunks[chunkSlot(cx, cy, cz)].get();
}

// Unlike chunkAt this does no range check, so each index must already be 0..15.
Chunk& Region::getOrCreateChunk(int cx, int cy, int cz) {
  auto& slot = chunks[chunkSlot(cx, cy, cz)];
  if (!slot) slot = std::make_unique<Chunk>();
  return *slot;
}

uint8_t newChunkLight(const Region& region, int cx, int cy, int cz) {
  const int baseY = region.baseY() + cy * 16;
  if (baseY >= 512) return kFullSky;
  if (baseY <= -272) return 0;
  // Looks only at this region's slots. For cy = 15 the loop never runs and the result is full sky.
  for (int above = cy + 1; above < 16; ++above)
    if (region.chunks[chunkSlot(cx, above, cz)]) return 0;
  return kFullSky;
}

void Region::setBlock(int32_t wx, int32_t wy, int32_t wz, uint16_t id) {
  if (wy < kMinY || wy > kMaxWriteY || !containsWorld(wx, wy, wz)) return;
  // For region x = 1 and wx = 300, lx is 44: chunk 2, cell 12.
  const int lx = wx - baseX(), ly = wy - baseY(), lz = wz - baseZ();
  const int cx = lx >> 4, cy = ly >> 4, cz = lz >> 4;
  auto& slot = chunks[chunkSlot(cx, cy, cz)];
  if (!slot) {
    if (id == 0) return;
    const uint8_t light = newChunkLight(*this, cx, cy, cz);
    slot = std::make_unique<Chunk>();
    slot->uniformLight = light;
  }
  if (slot->getBlock(lx & 15, ly & 15, lz & 15) != id) slot->setBlock(lx & 15, ly & 15, lz & 15, id);
}

uint16_t Region::blockAtWorld(int32_t wx, int32_t wy, int32_t wz) const {
  if (wy < kMinY || wy > kMaxReadY || !containsWorld(wx, wy, wz)) return 0;
  const int lx = wx - baseX(), ly = wy - baseY(), lz = wz - baseZ();
  const Chunk* c = chunks[chunkSlot(lx >> 4, ly >> 4, lz >> 4)].get();
  return c ? c->getBlock(lx & 15, ly & 15, lz & 15) : 0;
}

void Region::destroyEntity(uint64_t entityId) {
  forEachPool([entityId](auto& pool) {
    if (pool.has(entityId)) pool.remove(entityId);
  });
}

Region* RegionMap::insert(std::unique_ptr<Region> region) {
  if (!region || !regionInWorld(region->x, region->y, region->z)) return nullptr;
  // The raw pointer is taken before the move empties region; it stays valid because only the
  // owning pointer moves, not the Region.
  Region* r = region.get();
  byKey_[r->key()] = r;
  owned_.push_back(std::move(region));
  return r;
}

Region* RegionMap::create(int32_t rx, int32_t ry, int32_t rz) {
  if (!regionInWorld(rx, ry, rz)) return nullptr;
  auto r = std::make_unique<Region>();
  r->setCoords(rx, ry, rz);
  return insert(std::move(r));
}

bool RegionMap::erase(RegionKey key) {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return false;
  Region* r = it->second;
  byKey_.erase(it);
  auto owned = std::find_if(owned_.begin(), owned_.end(), [r](const auto& p) { return p.get() == r; });
  if (owned != owned_.end()) owned_.erase(owned);  // the others keep their order
  return true;
}

}  // namespace world
