#include "server/saplings.h"

#include <vector>

#include "server/region_tick.h"
#include "world/block_edit.h"
#include "world/region_key.h"
#include "worldgen/trees.h"

namespace server {
namespace {

struct TreeBlock {
  core::IVec3 p;
  uint16_t id;
};

// One block of the tree where the cell holds air (or the sapling the trunk replaces).
void grow(world::Region& r, RegionState& st, const TreeBlock& b) {
  const uint16_t old = r.blockAtWorld(b.p.x, b.p.y, b.p.z);
  if (old != 0 && old != kSaplingBlock) return;
  world::BlockEdit e;
  e.x = b.p.x, e.y = b.p.y, e.z = b.p.z;
  e.id = b.id;
  if (!r.applyBlockEdit(e)) r.setBlock(b.p.x, b.p.y, b.p.z, b.id);
  noteBlockChange(r, st, b.p, old, r.blockAtWorld(b.p.x, b.p.y, b.p.z));
}

}  // namespace

void growSaplings(world::Region& r, RegionState& st, const std::vector<core::IVec3>& ready) {
  std::vector<TreeBlock> tree;
  for (const core::IVec3& s : ready) {
    if (!r.containsWorld(s.x, s.y, s.z) || r.blockAtWorld(s.x, s.y, s.z) != kSaplingBlock) continue;
    const int32_t trunk = worldgen::treeTrunkLength(s.x, s.z);
    const int32_t ground = s.y - 1;
    // Room: the trunk above the sapling and the cell over it, all in this region.
    bool room = true;
    for (int32_t y = s.y + 1; y <= ground + trunk + 1 && room; ++y)
      room = r.containsWorld(s.x, y, s.z) && r.blockAtWorld(s.x, y, s.z) == 0;
    if (!room) continue;
    tree.clear();
    worldgen::forEachTreeBlock(s.x, ground, s.z, trunk, [&](int32_t x, int32_t y, int32_t z, uint16_t id) {
      tree.push_back({{x, y, z}, id});
    });
    for (const TreeBlock& b : tree) {
      if (r.containsWorld(b.p.x, b.p.y, b.p.z)) {
        grow(r, st, b);
        continue;
      }
      routeToRegionOwner(world::regionKeyOfBlock(b.p.x, b.p.y, b.p.z),
                         [b](world::Region& nr, RegionState& ns) { grow(nr, ns, b); });
    }
  }
}

}  // namespace server
