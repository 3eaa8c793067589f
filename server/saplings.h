#pragma once
// Saplings that the crop pass reports ready grow into trees of the generator's shape,
// seeded by the sapling's cell: the trunk (4 to 6 logs) replaces the sapling, the crown
// takes only cells that hold air. A sapling without room for its trunk, and a clear cell
// above it, waits and is reported again at the next pass. Every block goes through the
// region's block edits and noteBlockChange, so clients and light see the tree; crown
// cells across a region border go to that region's owner.

#include <vector>

#include "core/vec.h"
#include "world/region.h"

namespace server {

struct RegionState;

inline constexpr uint16_t kSaplingBlock = 199;

// On the owning thread, after growCrops; ready holds world positions.
void growSaplings(world::Region& region, RegionState& state, const std::vector<core::IVec3>& ready);

}  // namespace server
