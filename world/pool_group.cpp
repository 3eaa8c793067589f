#include "world/pool_group.h"

#include "world/region.h"

namespace world {

void PoolGroup::swapInAll(uint32_t p, uint32_t q) {
  for (uint8_t m = 0; m < memberCount; ++m) members[m].swapSlots(members[m].pool, p, q);
}

void PoolGroup::enterIfComplete(uint64_t id) {
  for (uint8_t m = 0; m < memberCount; ++m)
    if (!members[m].contains(members[m].pool, id)) return;
  for (uint8_t m = 0; m < memberCount; ++m) {
    const uint32_t p = members[m].indexOf(members[m].pool, id);
    members[m].swapSlots(members[m].pool, p, size);
  }
  const uint32_t s = size, a = awakeCount;
  size = s + 1;
  // The newcomer starts awake: it takes the first stable position, whose item moves to
  // the end of the packed front.
  if (s != a) swapInAll(s, a);
  awakeCount = a + 1;
}

void PoolGroup::leaveBeforeRemove(uint64_t id) {
  uint32_t i = members[0].indexOf(members[0].pool, id);
  if (i < awakeCount) {
    --awakeCount;
    if (i != awakeCount) swapInAll(i, awakeCount);
    i = awakeCount;
  }
  --size;
  if (i != size) swapInAll(i, size);
}

void PoolGroup::rebalance(Region& region) {
  ComponentPool<DroppedItem>& items = region.pool<DroppedItem>();
  ComponentPool<Position>& positions = region.pool<Position>();
  uint32_t i = 0;
  while (i < awakeCount) {
    if (!items.values[i].stable) {
      ++i;
      continue;
    }
    Position& p = positions.values[i];
    p.prevPos = p.pos;  // a resting item is no longer interpolated
    --awakeCount;
    if (i != awakeCount) swapInAll(i, awakeCount);
    // The item swapped into i is examined again on the next pass of the loop.
  }
  for (uint32_t j = awakeCount; j < size; ++j) {
    if (items.values[j].stable) continue;
    swapInAll(j, awakeCount);
    ++awakeCount;
  }
}

}  // namespace world
