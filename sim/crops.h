#pragma once
// Crop and sapling growth of one region on the server. Once every 150 ticks, at a phase
// hashed from the region key, every growth record gains points; a crop advances one
// stage when its points reach the stage threshold, and a sapling reports itself ready.

#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "world/region.h"

namespace sim {

inline constexpr uint32_t kCropPeriod = 150;

// The tick offset of the region's crop pass: it runs when (tick + phase) % 150 is 0.
uint32_t cropPhase(const world::Region& region);
// Points a crop of the given pace needs per stage, and a sapling to be ready.
uint16_t cropStageThreshold(uint8_t pace);
uint16_t saplingThreshold(uint8_t pace);

// One crop pass: appends every crop that advanced a stage to grown and every ready
// sapling (again at every pass until it is replaced) to saplingsReady.
void growCrops(world::Region& region, std::vector<core::IVec3>& grown, std::vector<core::IVec3>& saplingsReady);

// Whether the cell holds tilled dirt with water or skywater beside it (-x, +x, -z, +z)
// or below it.
bool soilWatered(const world::Region& region, core::IVec3 p);

}  // namespace sim
