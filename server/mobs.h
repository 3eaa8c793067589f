#pragma once
// Cows, pigs and dwarves on the server, on the game thread that owns their region: the
// spawn plans' pending spawns become mobs, mobs choose where to wander while players are
// near (the entity step walks them), a player's strike hurts them by the weapon held,
// a mob at 0 health dies and drops its loot, and an animal fed wheat heals.

#include <cstdint>

#include "core/vec.h"
#include "world/region.h"
#include "world/region_key.h"

namespace server {

struct RegionState;

inline constexpr uint16_t kWheatItem = 296;
inline constexpr uint16_t kRawBeefItem = 267;
inline constexpr uint16_t kRawPorkItem = 393;
inline constexpr uint16_t kGoldenKnifeItem = 286;

// Full health of a mob type (0 for what is not a mob).
int8_t mobFullHealth(uint8_t type);
// The damage of a strike with the item in hand (0: bare hand).
uint8_t weaponDamage(uint16_t item);

// Every pending spawn of the region becomes a mob of its kind (its plan slot was marked
// spawned when the spawn was picked); the list is emptied.
void spawnPendingMobs(world::Region& region, RegionState& state);
// Wander choices of the region's mobs for the next entity steps.
void steerMobs(world::Region& region);

// A player's strike on an entity of the region. False when the target is no mob (the
// caller handles it); true when it was a mob: hurt, and dead with its loot at 0 health.
bool strikeMob(world::Region& region, uint64_t attacker, uint64_t target);
// The strike of a player in this region on a mob in the region the client named, which
// is another: it goes to that region's owner with the player's eyes and weapon. False
// when it could not go (the same region, or no owner).
bool strikeMobElsewhere(world::Region& region, uint64_t attacker, world::RegionKey targetRegion, uint64_t target);
// A strike from eyes (world coordinates) with the damage, on the owner of the mob.
void strikeMobFrom(world::Region& region, uint64_t attacker, core::Vec3 eyes, uint8_t damage, uint64_t target);
// A player's right click on an entity. False when the target is no mob; true when it was
// one: an animal (cow, pig) takes one wheat from the player's hand and heals.
bool feedMob(world::Region& region, uint64_t player, uint64_t target);

}  // namespace server
