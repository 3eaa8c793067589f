#pragma once
// The client's side of the entity store: entities found across the client regions, the
// local player and its vehicle moved between regions, riding, sound parameters relative
// to the local player, the swing phase the figures draw and the armour value. Client
// logic thread only; every failed lookup makes its operation a no-op or a zero result.

#include <cstdint>

#include "client/sound_cues.h"
#include "core/vec.h"
#include "world/components.h"
#include "world/region.h"

namespace client {

// The first client region whose Position pool holds the entity.
world::Region* regionOfEntity(uint64_t id);
// Moves the entity; its previous position keeps its world place, so drawing does not jump.
void moveEntityBetweenRegions(world::Region& from, world::Region& to, uint64_t id);
bool setRiding(world::Region& region, uint64_t rider, uint64_t vehicle, uint8_t seat);
void clearRiding(world::Region& region, uint64_t id);
// The server's RidingState for the local player (vehicle 0: not riding).
void applyRidingState(uint64_t vehicle, uint8_t seat);
SoundParams soundParamsAtBlock(core::IVec3 block);
SoundParams soundParamsAtEntity(uint64_t id);
// Digging swing or hurt phase in [0, 1).
float swingPhase(const world::Region& region, uint64_t id, double now);
// Raises mod event 0 for the entity with its record, when the mod wants it.
void notifyModEntity(uint64_t id, uint32_t index, uint32_t count);
float armourValue(const world::ItemSlot slots[4]);

// World position of a position inside a region.
inline core::Vec3 worldPositionIn(const world::Region& r, core::Vec3 p) {
  return {static_cast<float>(r.x) * 256.0f + p.x, static_cast<float>(r.y) * 256.0f + p.y,
          static_cast<float>(r.z) * 256.0f + p.z};
}

}  // namespace client
