#pragma once
// Terrain of single block columns: continentalness, the ocean floor, climate, the four
// blended biomes and the surface height; and per chunk column the GenFeatures record
// that chunk generation reads. Pure functions of x and z (the per-thread island cache
// never changes a result).
//
// Shape of the world: continentalness below about 0.133 is ocean, above about 0.157
// land. The ocean floor runs from y 64 at the coast down to -128 in the deep ocean.

#include <cstdint>

#include "world/gen_features.h"
#include "worldgen/biomes.h"

namespace worldgen {

struct TerrainColumn {
  float height = 0;           // before rivers from terrainColumn, after them from carveRivers
  float continentalness = 0;
  float weights[kBiomeCount] = {};  // normalised; all 0 in the ocean
  uint16_t bedBlock = 0;      // surface forced by a river bed or beach; 0 = none
  float ledgeBottom = 0;      // dirt ledge of a river bank; 0 = none
  float ledgeTop = 0;
};

// The island of one 800 x 800 island cell.
struct OceanIsland {
  double centreX = 0, centreZ = 0;
  float radius = 0;  // 140..340 blocks
  float peak = 0;    // continentalness at the centre, 0.09..0.22
  uint32_t seed = 0;
  uint8_t present = 0;
};

float continentBase(double x, double z);
OceanIsland islandCell(int32_t cellX, int32_t cellZ);
float oceanIslands(double x, double z, float base);
float continentalness(double x, double z);

// The two coast-detail octave sums of continentalness at (x, z), y 16.96.
float coastDetailP(double x, double z);
float coastDetailQ(double x, double z);

float temperatureAt(int32_t x, int32_t z);
float humidityAt(int32_t x, int32_t z);

// The four normalised biome weights of the climate point of block column (x, z), in
// table order, as land columns blend them (the sky realm uses them everywhere).
void biomeWeightsAt(int32_t x, int32_t z, float weights[kBiomeCount]);

// Ocean floor height for an ocean depth s in [0, 1].
float oceanFloor(float s);

float blendBiomeHeight(const float weights[kBiomeCount], int32_t x, int32_t z);

void terrainColumn(TerrainColumn& out, int32_t x, int32_t z);

// Half-width of the overhang band of column (x, z) of the given height (after rivers)
// and blended overhang (> 0): 0 up to height 86, never above height - 70.
float overhangDepthAt(int32_t x, int32_t z, float height, float overhang);

// Fills the zero-filled record of the chunk column whose lowest block corner is
// (regionX * 256 + cx * 16, regionZ * 256 + cz * 16).
void computeGenFeatures(world::GenFeatures& out, int32_t regionX, int32_t regionZ, int32_t cx, int32_t cz);

}  // namespace worldgen
