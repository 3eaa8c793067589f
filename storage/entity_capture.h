#pragma once
// The entity half of a region capture, apart from the rest of the snapshot because it
// rests on the entity store and the entity snapshot codec.

#include <cstdint>
#include <vector>

#include "world/region.h"
#include "world/region_snapshot.h"
#include "world/saved_player.h"

namespace storage {

// Appends, in the Position pool's order, the snapshot (storage mode: no Riding, timers
// as the milliseconds left) of every entity the region file keeps: all but players
// (type 1), type 10, and boats that travel in a player's file (findPlayerRecord names a
// player).
void captureRegionEntities(const world::Region& region, std::vector<world::SavedEntity>& out);

// The player whose file carries the vehicle: the vehicle's rider when it is a driving
// player (named, without the presence-bit-23 component) and no entity rides the
// vehicle as its passenger; else 0.
uint64_t findPlayerRecord(const world::Region& region, uint64_t vehicle);

// A player's saved state from its entity, on the thread that owns the region: name,
// inventory, position, vitals, mode, timers, armour, spawn point, and the boat it drives
// when findPlayerRecord names it. The poster then sets accountId, finalSave, saveSeq.
world::SavedPlayer capturePlayer(const world::Region& region, uint64_t entity);

}  // namespace storage
