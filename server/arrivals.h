#pragma once
// Players sent into another region (a respawn at a spawn point or the world's spawn
// column elsewhere) arrive standing on the ground: the sending thread cannot read the
// target's blocks, so the owner of the target places the player when the transfer
// comes in, and tells its client where it stands.

#include <cstdint>

#include "world/region.h"

namespace server {

// The first open cell above the highest solid block of a column at or below fromY (the
// region's top when fromY is above it); otherwise when the column holds no such cell.
float standingHeightAt(const world::Region& region, int32_t x, int32_t z, int32_t fromY, float otherwise);

// Before the transfer of a player leaves: on arrival it stands on the ground of its
// column, searched from the top of the region (columnTop) or from where it was sent.
void groundOnArrival(uint64_t entity, bool columnTop, uint8_t health);
// On the owner, after a transfer was accepted into the region.
void noteArrival(world::Region& region, uint64_t entity);

}  // namespace server
