/*
 * Turns world positions into a region, a chunk slot and a cell, and reads or writes the block
 * there. The height range is tested first, then the world's extent, then the map is asked for the
 * region; a miss at any step ends in null, false, air or no write. chunkAtWorld serves the plain
 * read and the comparison before a write, while testBlockAt takes the same steps through a
 * caller's cache.
 */
#include "world/world_access.h"

#include "world/placement.h"
#include "world/world_extent.h"

namespace world {
namespace {

struct Resolved {
  Region* region;
  int lx, ly, lz;  // local block coordinates 0..255
};

// Beyond the world's extent the key would name a region on the far side: nothing there.
bool resolve(const RegionMap& map, int32_t x, int32_t y, int32_t z, Resolved& out) {
  if (!blockInWorld(x, y, z)) return false;
  Region* r = map.find(regionKeyOfBlock(x, y, z));
  if (!r) return false;
  // floorMod keeps negative positions in range: x = -1 lies in region -1 at local 255, which is
  // chunk 15, cell 15.
  out = {r, core::floorMod(x, kRegionSize), core::floorMod(y, kRegionSize), core::floorMod(z, kRegionSize)};
  return true;
}

}  // namespace

Chunk* chunkAtWorld(const RegionMap& map, int32_t x, int32_t y, int32_t z, LocalCell* local) {
  if (y < kMinY || y > kMaxReadY) return nullptr;
  Resolved res;
  if (!resolve(map, x, y, z, res)) return nullptr;
  Chunk* c = res.region->chunks[chunkSlot(res.lx >> 4, res.ly >> 4, res.lz >> 4)].get();
  if (c && local) *local = {x & 15, y & 15, z & 15};
  return c;
}

bool testBlockAt(const RegionMap& map, RegionCache& cache, int32_t x, int32_t y, int32_t z, uint8_t mode,
                 uint16_t* id) {
  if (y < kMinY || y > kMaxReadY || !blockInWorld(x, y, z)) return false;
  const RegionKey key = regionKeyOfBlock(x, y, z);
  // A matching key skips the map, so a cache must be dropped before its region goes away. A failed
  // lookup leaves the cache as it was.
  if (!cache.region || cache.key != key) {
    Region* r = map.find(key);
    if (!r) return false;
    cache.region = r;
    cache.key = key;
  }
  const int lx = core::floorMod(x, kRegionSize), ly = core::floorMod(y, kRegionSize),
            lz = core::floorMod(z, kRegionSize);
  const Chunk* c = cache.region->chunks[chunkSlot(lx >> 4, ly >> 4, lz >> 4)].get();
  if (!c) return false;
  const uint16_t b = c->getBlock(x & 15, y & 15, z & 15);
  if (id) *id = b;
  return blockMatchesPickMode(b, mode);
}

void setBlockAt(RegionMap& map, int32_t x, int32_t y, int32_t z, uint16_t id) {
  if (y < kMinY || y > kMaxWriteY) return;
  Resolved res;
  if (!resolve(map, x, y, z, res)) return;
  const int cx = res.lx >> 4, cy = res.ly >> 4, cz = res.lz >> 4;
  auto& slot = res.region->chunks[chunkSlot(cx, cy, cz)];
  if (!slot) {
    // A missing chunk already reads as air, so writing air needs no chunk.
    if (id == 0) return;
    const uint8_t light = newChunkLight(*res.region, cx, cy, cz);
    slot = std::make_unique<Chunk>();
    slot->uniformLight = light;
  }
  slot->setBlock(x & 15, y & 15, z & 15, id);
}

bool setBlockIfDifferent(RegionMap& map, const BlockEdit& edit) {
  if (edit.y > kMaxWriteY) return false;  // readable but never written: no false success
  LocalCell l;
  Chunk* c = chunkAtWorld(map, edit.x, edit.y, edit.z, &l);
  // A missing chunk ends here, even for a non-air id, so the write below always finds its chunk
  // present.
  if (!c || c->getBlock(l.x, l.y, l.z) == edit.id) return false;
  setBlockAt(map, edit.x, edit.y, edit.z, edit.id);
  return true;
}

// The id in the edit is ignored; only its position counts.
void clearBlockAt(RegionMap& map, const BlockEdit& edit) { setBlockAt(map, edit.x, edit.y, edit.z, 0); }

uint16_t blockAt(const RegionMap& map, int32_t x, int32_t y, int32_t z) {
  LocalCell l;
  const Chunk* c = chunkAtWorld(map, x, y, z, &l);
  return c ? c->getBlock(l.x, l.y, l.z) : 0;
}

}  // namespace world
