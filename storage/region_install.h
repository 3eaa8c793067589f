#pragma once
// Turning a loaded snapshot back into a live region, on the thread that owns the region:
// its chunks, per-cell records, mob plans and counters, and its saved entities rebuilt
// through the entity snapshot reader. A saved entity carries no id (a file outlives the
// process that wrote it), so each one gets a new id from the server's id source.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "world/region.h"
#include "world/region_snapshot.h"

namespace storage {

// Hands out entity ids unique in the world and never 0: the server's process-wide
// source, shared by every game thread, so it must be safe to call from any of them.
using EntityIdSource = std::function<uint64_t()>;

struct RestoredEntities {
  std::vector<uint64_t> ids;  // the new entities, in the snapshot's order
  size_t lost = 0;            // saved entities not rebuilt (each logged)
};

// Rebuilds every saved entity of the snapshot as a new entity of region, which must have
// the snapshot's coordinates (positions are local to it). A pair whose bytes do not
// decode is skipped with one "diskio:" line and the others still load; dwarves and
// type-8 mobs get the parts they always carry.
RestoredEntities restoreSavedEntities(world::Region& region, const world::RegionSnapshot& snapshot,
                                      const EntityIdSource& nextEntityId);

struct RegionInstall {
  bool installed = false;  // false: the snapshot is of another region; nothing changed
  RestoredEntities entities;
};

// What the server does with a Loaded answer: copies the tick, last-touched value, chunks
// (sharing their arrays, marked for the renderer, light left to be computed), the cell
// records (tanks included), the mob plans and the entities into region, which must have
// the snapshot's coordinates. Chunks and records replace what region holds in the same
// slot or cell; the region's epoch stays. A plan an older file left all zero stays zero
// for the server to draw.
RegionInstall installRegionSnapshot(world::Region& region, const world::RegionSnapshot& snapshot,
                                    const EntityIdSource& nextEntityId);

}  // namespace storage
