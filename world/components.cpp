/*
 * Gives a mob the components it lacks and keeps those it has, so repeated calls change nothing.
 */
#include "world/components.h"

#include "world/region.h"

namespace world {

MobTimers& ensureMobParts(Region& region, uint64_t id, uint8_t type) {
  if (type == kEntityDwarf && !region.pool<HeldItem>().has(id))
    region.pool<HeldItem>().emplace(id, HeldItem{0, kGoldenKnife});
  // MobTimers are added whatever the type; callers choose which mobs get them.
  ComponentPool<MobTimers>& timers = region.pool<MobTimers>();
  if (MobTimers* t = timers.find(id)) return *t;
  return timers.emplace(id, MobTimers{});
}

}  // namespace world
