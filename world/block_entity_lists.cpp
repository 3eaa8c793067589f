/*
 * Walks a region's record maps, turns each cell key into a world position and copies the records
 * whose chunk is in the caller's list. The output vectors are appended to, not cleared.
 */
#include "world/block_entity_lists.h"

#include <algorithm>

#include "world/region.h"

namespace world {
namespace {

// Key 0x030201 is the cell 3, 2, 1 past the region's base.
core::IVec3 cellWorld(const Region& r, uint32_t key) {
  return {r.baseX() + static_cast<int32_t>(key >> 16 & 255), r.baseY() + static_cast<int32_t>(key >> 8 & 255),
          r.baseZ() + static_cast<int32_t>(key & 255)};
}

// Floor division keeps negative cells right: x = -1 lies in chunk -1, not 0. A chunk listed twice
// still gives one match.
bool inListedChunk(core::IVec3 world, std::span<const core::IVec3> chunks) {
  const core::IVec3 c{core::floorDiv(world.x, 16), core::floorDiv(world.y, 16), core::floorDiv(world.z, 16)};
  return std::find(chunks.begin(), chunks.end(), c) != chunks.end();
}

}  // namespace

void collectSmelteryRecords(const Region& region, std::span<const core::IVec3> chunks,
                            std::vector<SmelteryEntry>& out) {
  for (const auto& [key, record] : region.smelteries) {
    if (record.bytes[0] != 1) continue;
    const core::IVec3 p = cellWorld(region, key);
    if (inListedChunk(p, chunks)) out.push_back({p, record});
  }
}

void collectTankAmounts(const Region& region, std::span<const core::IVec3> chunks, std::vector<TankEntry>& out) {
  for (const auto& [key, amount] : region.tanks) {
    const core::IVec3 p = cellWorld(region, key);
    if (inListedChunk(p, chunks)) out.push_back({p, amount});
  }
}

}  // namespace world
