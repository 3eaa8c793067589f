/*
 * Decides when dropped items fall asleep and when they wake again. The rest rule counts
 * consecutive still steps in each item and sets its stable flag; the region-wide check later looks
 * only at stable items. It wakes those in chunks marked dirty and those whose periodic audit
 * fails, and clears the dirty list last, so block changes must be marked before it runs.
 */
#include "sim/item_sleep.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "sim/collision.h"
#include "world/region.h"

namespace sim {
namespace {

int chunkCoordOf(float v) {
  // NaN passes through floor and clamp unchanged, and converting it to int is undefined, so it
  // maps to chunk 0.
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(std::floor(v / 16.0f), 0.0f, 15.0f));
}

}  // namespace

void applyItemRest(world::DroppedItem& item, core::Vec3& velocity, uint8_t fluid, bool onGround,
                   const core::Vec3& push, const core::Vec3& pos, const core::Vec3& prevPos) {
  const float dx = pos.x - prevPos.x, dy = pos.y - prevPos.y, dz = pos.z - prevPos.z;
  // The limit applies to squared distance, so movement up to about 0.0001 blocks still counts as
  // rest.
  const bool resting = fluid == kNoFluid && onGround && push.x == 0 && push.y == 0 && push.z == 0 &&
                       dx * dx + dy * dy + dz * dz <= 9.999999e-09f;
  if (!resting) {
    item.restSteps = 0;
    return;
  }
  const uint8_t before = item.restSteps;
  // The counter saturates at 10: 8 becomes 9, while 9 and 10 both give 10 and take the sleep
  // branch below.
  item.restSteps = static_cast<uint8_t>(std::min<int>(before, kRestStepsToSleep - 1) + 1);
  if (before >= kRestStepsToSleep - 1) {
    item.stable = 1;
    velocity = {};
  }
}

void checkStableItems(world::Region& region) {
  auto& items = region.pool<world::DroppedItem>();
  const auto& positions = region.pool<world::Position>();
  const world::PoolGroup& group = region.poolGroup;
  world::DirtyItemChunks& dirty = region.dirtyItemChunks;
  const world::EntityShape shape = world::shapeForType(world::kEntityItem);

  for (uint32_t i = 0; i < items.size(); ++i) {
    world::DroppedItem& item = items.values[i];
    if (item.stable != 1) continue;
    const uint64_t e = items.ids[i];
    // Within the group, both pools hold the same entity at the same index; beyond it, the position
    // must be looked up by id.
    const world::Position* p = i < group.size ? &positions.values[i] : positions.find(e);
    if (!p) {
      wakeItem(item);
      continue;
    }
    if (!dirty.empty()) {
      const int slot = world::chunkSlot(chunkCoordOf(p->pos.x), chunkCoordOf(p->pos.y), chunkCoordOf(p->pos.z));
      if (dirty.marked.test(static_cast<size_t>(slot))) {
        wakeItem(item);
        continue;
      }
    }
    // Adding the id spreads the audits over ticks: item 7 is due at tick 143, item 8 at tick 142.
    if ((e + region.tick) % 150 != 0) continue;
    // The audit: an item whose chunk nobody listed should still lie where it fell asleep.
    const bool changed = !isOnGroundInRegion(region, shape, p->pos) ||
                         touchingFluidInRegion(region, shape, p->pos) != kNoFluid ||
                         (contactFlagsInRegion(region, shape, p->pos) & (kContactLava | kContactFire)) != 0;
    if (!changed) continue;
    core::logLine(
        "item e%llu was stable but its surroundings changed unannounced at %.2f,%.2f,%.2f -- a block write is "
        "missing its wake",
        static_cast<unsigned long long>(e), p->pos.x, p->pos.y, p->pos.z);
    wakeItem(item);
  }
  dirty.clear();
}

}  // namespace sim
