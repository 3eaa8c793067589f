#pragma once
// Dropped items that rest for 10 steps in a row fall asleep: the entity step stops moving
// them, and once the pool group is rebalanced it does not even visit them. They wake
// when a neighbour touches them, when a block of their chunk changes, or when the
// periodic audit finds their surroundings changed.

#include <cstdint>

#include "core/vec.h"
#include "world/components.h"

namespace world {
class Region;
}

namespace sim {

constexpr uint8_t kRestStepsToSleep = 10;

// The rest rule, applied after an item's move: it rests when it touched no fluid before
// the move, stands on something, got no separation push and did not move. The 10th
// resting step in a row puts it to sleep and stops it.
void applyItemRest(world::DroppedItem& item, core::Vec3& velocity, uint8_t fluid, bool onGround,
                   const core::Vec3& push, const core::Vec3& pos, const core::Vec3& prevPos);

inline void wakeItem(world::DroppedItem& item) {
  item.stable = 0;
  item.restSteps = 0;
}

// Wakes sleeping items whose chunk is listed in dirtyItemChunks, and audits the others
// one tick in 150 (per item phase) against the region's blocks; empties the list.
void checkStableItems(world::Region& region);

}  // namespace sim
