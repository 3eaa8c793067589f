#pragma once
// Lakes of the sky islands: up to two flat sheets of skywater in basins of an island's
// calm middle, each one block below its lowest shore column so that it never overflows,
// and now and then an edge spring, a notch in the rim whose water runs over the edge.
// Computed once per island and kept per thread.

#include <cstdint>

#include "worldgen/sky_islands.h"

namespace worldgen {

struct IslandLake {
  float x = 0, z = 0;  // centre, block coordinates
  float radius = 0;    // of the disc
  int32_t waterY = 0;  // the highest water cell
  int32_t depth = 0;   // at the centre, 1..3
  uint8_t kind = 0;    // 0 lake, 1 edge spring
};

inline constexpr uint8_t kLakeBasin = 0;
inline constexpr uint8_t kEdgeSpring = 1;

// At most two lakes, then at most one spring.
struct IslandLakes {
  IslandLake entries[3];
  int32_t count = 0;
};

struct LakeSite {
  bool fits = false;
  int32_t waterY = 0;
  int32_t unevenness = 0;  // highest minus lowest shore top
};

// One candidate disc: every column within radius + 1.5 must lie in the island body with
// no band; the shore ring (beyond radius) gives the water level, one below its lowest top.
LakeSite lakeSiteFits(const SkyIsland& island, int layer, float px, float pz, float radius);

// The island's spring, if its rim has a place for one.
bool edgeSpringSite(const SkyIsland& island, int layer, IslandLake& out);

// Pure. Two lakes that touch (discs within a block of each other) share the lower
// water level, so that neither runs over into the other's basin.
IslandLakes islandLakes(const SkyIsland& island, int layer);

// Through this thread's cache of 128 slots (layer * 64 + (cellZ & 7) * 8 + (cellX & 7));
// valid until a cell of the same slot is asked for.
const IslandLakes& islandLakesFor(const SkyIsland& island, int layer);

}  // namespace worldgen
