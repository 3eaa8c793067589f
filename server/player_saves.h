#pragma once
// Players saved together with the regions they stand in. An autosave captures each
// region on its owning game thread and, in the same step, every player in it, so that
// after a crash the world on disk and every player file are from one moment: a placed
// block is never both in the world and back in the inventory, nor in neither.
//
// Save numbers are drawn when a player is captured (on whichever game thread holds it),
// so a later capture of one player always carries a larger number and the disk thread
// never lets an earlier state overwrite a later one.

#include <cstdint>
#include <utility>
#include <vector>

#include "world/region_key.h"
#include "world/saved_player.h"

namespace world {
class Region;
}

namespace server {

// Process-wide, never 0.
uint64_t nextPlayerSaveSeq();

// On the region's owner: whether a player entity stands in it.
bool regionHoldsPlayers(const world::Region& region);

// On the region's owner, with the region's snapshot: a save of every player in it as it
// is now (what sits on the pointer or in the crafting grid counted in the inventory,
// where it goes back at a leave), for the snapshot to carry to the disk.
void capturePlayersOfRegion(const world::Region& region, std::vector<world::SavedPlayer>& out);

// The driver's check that an autosave reached every player: a player that crossed a
// border while the regions were captured one after another is in none of them. Begin a
// round with the autosave; once its captures are settled, the players given (entity,
// region) that no capture of the round saw are returned: their regions are saved again.
void beginPlayerSaveRound();
std::vector<std::pair<uint64_t, world::RegionKey>> playersMissedByRound(
    const std::vector<std::pair<uint64_t, world::RegionKey>>& playing);

}  // namespace server
