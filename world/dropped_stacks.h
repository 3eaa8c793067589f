#pragma once
// Merging of dropped item stacks that lie on top of each other, so that the world does
// not fill with many small stacks of one item.

#include <cstdint>
#include <vector>

namespace world {

class Region;

// Moves counts into the stack of lower entity id of the same item within half a block,
// up to the item's stack size. Each move notes the receiver in changedEntities; emptied
// (cleared first) lists the stacks whose count reached 0, which keep their components
// for the caller to remove. Returns the number of dropped items of the region.
uint32_t mergeDroppedStacks(Region& region, std::vector<uint64_t>& emptied);

}  // namespace world
