#pragma once
// The per-region entity step: advances every movable entity of one region by one step.
// The server runs it in mode 1 for every region it owns; the client runs it in mode 0 for
// the region that holds its player, as prediction, over its chunk map.

#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "sim/move_input.h"

namespace world {
class Region;
class RegionMap;
struct WindField;
}  // namespace world

namespace sim {

enum : uint8_t { kClientMode = 0, kServerMode = 1 };

// One step of every entity of the region's Velocity pool, in pool order.
// blockSource: the client's chunk map (every block query goes there), or null for the
// region's own blocks. steered: the one entity that takes input (0 for none). wind: the
// wind grid, or null to switch every wind effect off.
void stepRegionEntities(world::Region& region, uint8_t mode, const world::RegionMap* blockSource, uint64_t steered,
                        const world::WindField* wind, float dt, MoveInput input);

// Outputs of this thread's last step; each step replaces them.
// Entities whose health fall damage brought to 0.
const std::vector<uint64_t>& fellToDeath();
// Entities with 64 or more overlapping neighbours at their crowd check.
const std::vector<uint64_t>& crowdedEntities();
// Mode 1: entities (not seated riders) whose position lies outside [0, 256) on some axis
// after their move, in step order, for the region-exit handling.
const std::vector<uint64_t>& regionLeavers();

// The throttled "velocity ceiling" line: at most one per 5 s per thread; the lines held
// back in between are counted in the next one.
void logVelocityCeiling(const world::Region& region, uint64_t entity, int type, float speed, core::Vec3 pos);

constexpr float kVelocityCeiling = 555.55554f;  // 2000 km/h

}  // namespace sim
