#pragma once
// Capturing a live region as a snapshot, on the game thread that owns it. Chunks are
// shared, not copied; only the small per-cell records are copied.

#include <cstdint>

#include "core/vec.h"
#include "world/region.h"
#include "world/region_snapshot.h"

namespace storage {

// The next save sequence: 1, 2, 3 ... in capture order across all regions and threads.
uint64_t nextSaveSeq();

// Records whose cell no longer holds their block (a sign replaced by stone, a crop
// trampled) are left out, and pending drops become dropped-item entities of at most one
// stack each.
world::RegionSnapshot makeRegionSnapshot(const world::Region& region);

// The dropped-item entity of n items of a pending drop (mask 0x247, 0x8000247 with wear),
// starting at the cell's centre with the given velocity (a throw).
world::SavedEntity droppedItemEntity(const world::Region& region, const world::PendingDrop& drop, uint16_t n,
                                     core::Vec3 velocity = {});

}  // namespace storage
