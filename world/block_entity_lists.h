#pragma once
// Copies of a region's smeltery and tank records that lie in given chunks, for the
// messages that show machines to the players near them.

#include <cstdint>
#include <span>
#include <vector>

#include "core/vec.h"
#include "world/block_entities.h"

namespace world {

class Region;

struct SmelteryEntry {
  core::IVec3 position;  // world position of the controller cell
  SmelteryRecord record;
};

struct TankEntry {
  core::IVec3 position;
  uint16_t amount = 0;
};

// Appends every running smeltery (record byte 0 is 1) whose cell lies in one of the
// world chunks, each once, in the map's order.
void collectSmelteryRecords(const Region& region, std::span<const core::IVec3> chunks,
                            std::vector<SmelteryEntry>& out);
// Appends every tank whose cell lies in one of the world chunks, each once.
void collectTankAmounts(const Region& region, std::span<const core::IVec3> chunks, std::vector<TankEntry>& out);

}  // namespace world
