#pragma once
// Mob spawn plans: each region holds one plan per mob kind (cow, dwarf, pig) that splits
// it into a 2 x 2 or 3 x 3 grid and chooses once which grid cells receive one mob each.
// As chunks are generated, the pickers find a spot in a chunk for a pending grid cell,
// mark the cell done and append a spawn record to the region's pending spawn list.
// Cows and pigs stand on flat grass from y 60 to 100, dwarves on cave floors below
// y -100. Pure functions of the coordinates and of the plan state kept in the region;
// the pickers change their region and run on the thread that owns it.

#include <cstdint>

#include "world/chunk.h"
#include "world/gen_features.h"
#include "world/mob_plan.h"
#include "world/region.h"

namespace worldgen {

struct MobPlanDef {
  uint32_t salt;
  uint8_t minCount, maxCount;
  uint8_t kind;      // mob kind id of the spawn records
  bool underground;  // a cave floor below y -100, else flat grass from y 60 to 100
};

// Indexed by world::MobPlanIndex: cow, dwarf, pig.
extern const MobPlanDef kMobPlanDefs[3];

// Draws a plan for region (rx, ry, rz): set, count from min to max, side 2 below five
// mobs else 3, and count distinct grid cells. The spawned mask is left as it is.
void initMobPlan(world::MobPlan& plan, int32_t rx, int32_t ry, int32_t rz, uint8_t minCount, uint8_t maxCount,
                 uint32_t salt);

// For chunk (cx, cy, cz) (local, 0..15) of the region, already generated, with its
// column record: draws the plan when it is not drawn yet, then adds at most one spawn
// for a pending grid cell that the chunk can serve. True when a spawn was added.
bool pickMobSpawnSpots(world::Region& region, const world::Chunk& chunk, const world::GenFeatures& features,
                       int32_t cx, int32_t cy, int32_t cz, world::MobPlanIndex plan);

}  // namespace worldgen
