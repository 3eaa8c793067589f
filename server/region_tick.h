#pragma once
// The per-region work of the server on the game thread that owns the region, after the
// entity step and the region exits of the thread's tick, in this order:
//   1. water, lava and skywater passes; their border records go to the owner of the
//      region across the face, washed blocks become pending drops;
//   2. fireTick and lavaIgnitionPass; each FireSpread goes to the owner of its target;
//   3. growCrops, the ready saplings grown into trees (saplings.h), then the ovens and
//      smeltery controllers (machines.h);
//   4. explosions: no blast is queued by anything yet, so nothing runs here;
//   5. mergeDroppedStacks (every 20 ticks), the emptied stacks removed;
//   6. the pending mob spawns become mobs and the mobs choose where to wander (mobs.h);
//      pending drops spawned as dropped-item entities with ids of the server's source,
//      then the pick-ups of players standing at items (pickup.h);
//   7. PoolGroup::rebalance and checkStableItems, so the next entity step starts from a
//      sorted group with the changed chunks' items woken;
//   8. flushRegionLightPosts.
// Every block change of these passes (and of edits, block updates and fire spreads from
// a neighbour) goes through noteBlockChange.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include <atomic>
#include <memory>

#include "core/vec.h"
#include "world/region.h"

namespace server {

// The game thread's bookkeeping of one region it owns.
struct RegionState {
  bool inPlay = false;       // loaded or generated: the passes run
  bool dirty = false;        // changed since its last capture
  uint32_t blockEpoch = 0;   // of its residence in the block-update worker
  // For the players: the block changes since the last news, whether some player sees
  // the region, and where each entity stood when it was last reported.
  std::vector<world::BlockChange> blockNews;
  bool watched = false;
  uint64_t newsTick = 0;
  std::unordered_map<uint64_t, core::Vec3> shown;
  std::vector<core::IVec3> machineNews;  // machines whose windows show something new
  // The region's news handed to the driver and not yet sent: a pack with a newer one
  // behind it sends no entity news.
  std::shared_ptr<std::atomic<uint32_t>> newsWaiting = std::make_shared<std::atomic<uint32_t>>(0);
};

// Routes work to the owner of another region; false when nothing owns it.
using RegionRouter = bool (*)(world::RegionKey key, std::function<void(world::Region&, RegionState&)> f);
void setRegionRouter(RegionRouter router);
// Through the router: work for the owner of another region; false when nothing owns it.
bool routeToRegionOwner(world::RegionKey key, std::function<void(world::Region&, RegionState&)> f);

// What a block change of the region means for the rest of the server: the stable-item
// check, the light worker, the fluids around it, the lava chunk bits, the block-update
// worker (unless the change came from it), crop records of a new planting.
void noteBlockChange(world::Region& region, RegionState& state, core::IVec3 p, uint16_t oldId, uint16_t newId,
                     bool fromBlockUpdate = false);

// One region's work after its entity step (the order above).
void tickRegionPasses(world::Region& region, RegionState& state);

// When a region comes into play on its thread: light tracking, the block-update load,
// fluids queued, lava chunk bits, all-zero mob plans drawn, pending mob spawns made.
void bringRegionIntoPlay(world::Region& region, RegionState& state);
// When it leaves: the light worker and the block-update worker forget it.
void takeRegionOutOfPlay(world::Region& region, RegionState& state);

// Sends the records of the region's cells on the face toward a neighbour (unit offset)
// to that neighbour's owner: fluids across the face and the collision cells of the face.
void exportFaceTo(world::Region& region, core::IVec3 face);

// Turns pending drops into dropped-item entities, at most one stack each.
void spawnPendingDrops(world::Region& region);
// One drop made at once, flying off with the velocity (blocks per second): a throw.
void spawnThrownDrop(world::Region& region, const world::PendingDrop& drop, core::Vec3 velocity);

// The process-wide entity id source (never 0), shared with the network host.
void setEntityIdSource(uint64_t (*next)());
uint64_t nextServerEntityId();

}  // namespace server
