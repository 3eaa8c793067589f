#pragma once
// Lava tanks: the tank map's bookkeeping and tank groups, the tanks that touch by a face
// and behave as one vessel whose lava fills the lowest tanks first and is shared evenly
// among the tanks of one height. Worker thread only.

#include <cstdint>
#include <vector>

#include "core/vec.h"

namespace machinery {

inline constexpr uint16_t kTankCapacity = 8000;
inline constexpr uint32_t kBucketUnits = 1000;
inline constexpr size_t kTankGroupCut = 1024;  // a search stops once it holds this many

uint16_t tankAmountAt(core::IVec3 pos);
// Untracked store and erase (loading, region loads); erase is true when there was an entry.
void storeTank(core::IVec3 pos, uint16_t amount);
bool eraseTank(core::IVec3 pos);
// Tracked store: a new entry or another amount joins changedTanks and marks the state dirty.
void setTankAmount(core::IVec3 pos, uint16_t amount);

// The group containing pos, in search order (+x, -x, +y, -y, +z, -z from each member);
// empty when pos is not a lava tank. Unloaded regions read as no tank.
void collectTankGroup(core::IVec3 pos, std::vector<core::IVec3>& group);
uint32_t tankGroupTotal(const std::vector<core::IVec3>& group);
// Spreads total over the group: lowest height first, evenly within a height, the extra
// units to the tanks that sort first (x, then z). The group is sorted in place.
void settleTankGroup(std::vector<core::IVec3>& group, uint32_t total);
// The groups touching a smeltery's wall tanks, each counted once.
void gatherSmelteryTanks(const std::vector<core::IVec3>& wallTanks, std::vector<core::IVec3>& groupTanks,
                         uint32_t& lava, uint32_t& lavaCapacity);
// Takes up to amount from those groups, in the order of the wall tanks.
void drainSmelteryLava(const std::vector<core::IVec3>& wallTanks, uint32_t amount);

}  // namespace machinery
