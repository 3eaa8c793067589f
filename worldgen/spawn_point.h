#pragma once
// The player spawn column: the best of 32 columns drawn from a seed inside a
// rectangle, preferring dry land of moderate height. Pure functions.

#include <cstdint>

namespace worldgen {

// Inclusive world block bounds.
struct SpawnRect {
  int32_t minX = 0, minZ = 0, maxX = 0, maxZ = 0;
};

struct SpawnColumn {
  int32_t x = 0, z = 0;
};

// Lower is better: 0 for land from y 64 to 109, rising by one per block above 109 and
// from 1001 at y 63 for water columns.
int32_t spawnCost(int32_t x, int32_t z);

// The same for a column whose height after river carving is given.
int32_t spawnCostForHeight(float height);

// Candidate k (0..31) of the search.
SpawnColumn spawnCandidate(uint64_t seed, const SpawnRect& rect, uint32_t k);

// The first candidate of cost 0, else the cheapest (the earliest of equals). A
// rectangle whose bounds are given the wrong way round is taken with them swapped.
SpawnColumn findSpawnPoint(uint64_t seed, const SpawnRect& rect);

}  // namespace worldgen
