/*
 * Checks terrain from single columns up to whole chunks of features. Fixed regions supply ocean,
 * high land and coast, and most tests recompute the expected value through the same lower-level
 * functions and compare it with what the larger call returned. Loops that skip columns count the
 * ones they did check, and a minimum on that count keeps a test from passing on nothing. Where
 * floats are compared exactly, both sides must come from the same arithmetic.
 */
#include "worldgen/terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "test_regions.h"
#include "worldgen/biomes.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/noise.h"
#include "worldgen/rivers.h"

namespace worldgen {
namespace {

using testing::kCoast;
using testing::kDeepOcean;
using testing::kHighLand;

TEST(TerrainColumn, OceanColumnsFollowTheFloorProfileWithoutBiomes) {
  int ocean = 0, deep = 0;
  for (int i = 0; i < 256; i += 3)
    for (int j = 0; j < 256; j += 5) {
      const int32_t x = kDeepOcean.x * 256 + i, z = kDeepOcean.z * 256 + j;
      TerrainColumn col;
      terrainColumn(col, x, z);
      // Stays 0.012 below the 0.145 shoreline, so the coast band, where biomes may already have
      // weight, is left out.
      if (col.continentalness > 0.133f) continue;
      ++ocean;
      for (float w : col.weights) EXPECT_EQ(w, 0.0f);
      // Maps continentalness to 0 at the shoreline and 1 at 0.55 below it; the flat deep floor at
      // s = 0.92 starts near -0.361.
      const float s = clamp01((0.145f - col.continentalness) / 0.55f);
      EXPECT_EQ(col.height, oceanFloor(s));
      if (s >= 0.92f) {
        ++deep;
        EXPECT_EQ(col.height, -128.0f);
      }
    }
  // The steps of 3 and 5 sample 86 * 52 = 4472 columns, so both minimums leave ample room.
  EXPECT_GT(ocean, 1000);
  EXPECT_GT(deep, 1000);
}

TEST(TerrainColumn, OceanFloorProfile) {
  struct Case {
    float s, floor;
  } cases[] = {{0.0f, 64.0f}, {0.1f, 54.0f}, {0.3f, 40.0f}, {0.72f, 20.0f}, {0.92f, -128.0f}, {1.0f, -128.0f}};
  for (const Case& c : cases) EXPECT_NEAR(oceanFloor(c.s), c.floor, 1e-4f) << c.s;
  // Halfway down the steep drop from 20 at 0.72 to -128 at 0.92, half of the 148 blocks is gone,
  // giving -54.
  EXPECT_NEAR(oceanFloor(0.82f), 20.0f - 74.0f, 1e-3f);
  // The floor must never rise as s grows; the tolerance absorbs rounding only.
  for (float s = 0.0f; s < 1.0f; s += 0.01f) EXPECT_LE(oceanFloor(s + 0.01f), oceanFloor(s) + 1e-4f);
}

TEST(TerrainColumn, LandWeightsAreNormalised) {
  int land = 0;
  for (int i = 0; i < 256; i += 7) {
    // Multiplying by 13 scatters z over the region instead of walking a diagonal: i = 7 gives 91,
    // i = 21 gives 17.
    const int32_t x = kHighLand.x * 256 + i, z = kHighLand.z * 256 + (i * 13) % 256;
    TerrainColumn col;
    terrainColumn(col, x, z);
    if (col.continentalness <= 0.157f) continue;
    ++land;
    float sum = 0;
    for (float w : col.weights) {
      EXPECT_GE(w, 0.0f);
      sum += w;
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    EXPECT_EQ(col.height, blendBiomeHeight(col.weights, x, z));
  }
  EXPECT_GT(land, 20);
}

TEST(OceanIslands, OnlyRaisesAndLeavesHighBasesAlone) {
  // Find an island cell near the deep-ocean test region.
  OceanIsland island;
  // Both loop conditions test present, so the first island found is not overwritten by the next
  // cell.
  for (int cx = -20; cx < 20 && !island.present; ++cx)
    for (int cz = -20; cz < 20 && !island.present; ++cz) island = islandCell(cx, cz);
  ASSERT_TRUE(island.present);
  EXPECT_GE(island.radius, 140.0f);
  EXPECT_LE(island.radius, 340.0f);
  EXPECT_GE(island.peak, 0.09f);
  EXPECT_LE(island.peak, 0.22f);
  EXPECT_LE(continentBase(island.centreX, island.centreZ), 0.044999994f);
  // At the centre the lift reaches (nearly) the peak.
  EXPECT_GT(oceanIslands(island.centreX, island.centreZ, 0.0f), 0.9f * island.peak);
  // The 20 by 20 grid runs from -400 to +360 blocks around the centre, reaching past the largest
  // radius of 340.
  for (int k = 0; k < 400; ++k) {
    const double x = island.centreX + (k % 20 - 10) * 40.0, z = island.centreZ + (k / 20 - 10) * 40.0;
    for (float base : {-0.3f, 0.0f, 0.1f}) EXPECT_GE(oceanIslands(x, z, base), base);
    // 0.22 is also the highest peak allowed above, so a base at or over it must come back
    // unchanged.
    EXPECT_EQ(oceanIslands(x, z, 0.22f), 0.22f);
    EXPECT_EQ(oceanIslands(x, z, 0.5f), 0.5f);
  }
  EXPECT_EQ(oceanIslands(island.centreX + 2000.0, island.centreZ + 2000.0, 0.05f) >= 0.05f, true);
}

// All-zero weights give index 0, which matters because open ocean columns have no biome weight at
// all.
TEST(Biomes, LargestWeightWinsAndTiesGoToTheLowerIndex) {
  struct Case {
    float w[4];
    int expected;
  } cases[] = {
      {{0.1f, 0.7f, 0.2f, 0.0f}, kPlains},
      {{0.5f, 0.0f, 0.0f, 0.5f}, kSeacliff},  // seacliff-desert tie: grass
      {{0.0f, 0.0f, 0.5f, 0.5f}, kForest},
      {{0.0f, 0.0f, 0.0f, 1.0f}, kDesert},
      {{0.0f, 0.0f, 0.0f, 0.0f}, kSeacliff},
  };
  for (const Case& c : cases) EXPECT_EQ(dominantBiome(c.w), c.expected);
  EXPECT_EQ(kBiomes[dominantBiome(cases[1].w)].surfaceBlock, kGrass);
  EXPECT_EQ(kBiomes[kDesert].surfaceBlock, kSand);
}

TEST(Biomes, OnlyTheDesertReadsItsWeight) {
  for (int k = 0; k < 40; ++k) {
    const int32_t x = -5000 + k * 311, z = 7000 - k * 173;
    for (HeightFunction f : {seacliffHeight, plainsHeight, forestHeight}) EXPECT_EQ(f(x, z, 0.2f), f(x, z, 1.0f));
    // Weights 0.01 and 0.55 must agree exactly, so dunes may only start above 0.55.
    const float plateau = desertHeight(x, z, 0.01f);
    EXPECT_EQ(desertHeight(x, z, 0.55f), plateau);
    EXPECT_GE(desertHeight(x, z, 1.0f), plateau);  // dunes only add
  }
}

TEST(Biomes, DunesRiseWhereTheDesertDominates) {
  int raised = 0;
  for (int k = 0; k < 2000; ++k) {
    const int32_t x = k * 97, z = -k * 61;
    raised += desertHeight(x, z, 1.0f) > desertHeight(x, z, 0.5f) + 1.0f;
  }
  EXPECT_GT(raised, 50);
}

TEST(BlendBiomeHeight, NoPositiveWeightGivesTheSoftFloor) {
  const float none[4] = {0, 0, 0, 0};
  // With no weight the blended height is 0, and (0 - 65.5) / 10 = -6.55 goes into the soft
  // maximum, giving about 65.514.
  EXPECT_FLOAT_EQ(blendBiomeHeight(none, 10, 20), 65.5f + 10.0f * std::log(1.0f + std::exp(-6.55f)));
  // Land heights are kept softly above 65.5.
  const float plains[4] = {0, 1, 0, 0};
  for (int k = 0; k < 100; ++k) EXPECT_GT(blendBiomeHeight(plains, k * 1000, k * 77), 65.5f);
}

TEST(GenFeatures, ExtremesAndOverhangLimits) {
  auto f = std::make_unique<world::GenFeatures>();
  int band = 0;
  for (int cx = 0; cx < 16; cx += 3)
    for (int cz = 0; cz < 16; cz += 3) {
      *f = world::GenFeatures{};
      // The features are reset before each chunk, so no value from the previous one can satisfy
      // the checks.
      computeGenFeatures(*f, kHighLand.x, kHighLand.z, cx, cz);
      float maxTop = -1e30f, minHeight = 1e30f, maxOverhang = 0;
      for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(f->floorY[i], -512.0f);
        // Height 80 must have no overhang although the next limit would allow 10; at height 90 the
        // depth may reach 20.
        if (f->height[i] <= 86.0f) {
          EXPECT_EQ(f->overhangDepth[i], 0.0f);
        }
        EXPECT_LE(f->overhangDepth[i], std::max(f->height[i] - 70.0f, 0.0f));
        band += f->overhangDepth[i] > 0;
        if (f->plantFlag[i]) {
          EXPECT_EQ(f->surfaceBlock[i], kGrass);
        }
        // The top bound has to include ledges as well as the ground, since a ledge may stand
        // higher than its column's height.
        maxTop = std::max({maxTop, f->height[i], f->ledgeTop[i]});
        minHeight = std::min(minHeight, f->height[i]);
        maxOverhang = std::max(maxOverhang, f->overhangDepth[i]);
      }
      EXPECT_EQ(f->maxTop, maxTop);
      EXPECT_EQ(f->minHeight, minHeight);
      EXPECT_EQ(f->maxOverhang, maxOverhang);
      EXPECT_EQ(f->maxFloorY, -512.0f);
      EXPECT_EQ(f->minFloorY, -512.0f);
    }
  EXPECT_GT(band, 1000);  // the high land has cliffs and overhangs
}

// A beach needs the coast value, a height near the water and no river: sand elsewhere
// on grass land is a fault, and so is grass or dirt where all three hold.
TEST(GenFeatures, BeachesOnlyAtTheCoast) {
  auto f = std::make_unique<world::GenFeatures>();
  int beach = 0;
  for (int cx = 0; cx < 16; ++cx)
    for (int cz = 0; cz < 16; ++cz) {
      *f = world::GenFeatures{};
      computeGenFeatures(*f, kCoast.x, kCoast.z, cx, cz);
      for (int i = 0; i < 256; ++i) {
        // The index is x-major: i = 35 is local x 2, z 3.
        const int32_t x = kCoast.x * 256 + cx * 16 + i / 16, z = kCoast.z * 256 + cz * 16 + i % 16;
        TerrainColumn col;
        terrainColumn(col, x, z);
        const float h = carveRivers(col, x, z);
        // River beds choose their own block and desert is sand at any distance from the sea, so
        // neither can tell whether the beach rule holds.
        if (col.bedBlock || dominantBiome(col.weights) == kDesert) continue;
        const bool coast = std::fabs(col.continentalness - 0.145f) <= 0.012f;
        if (f->surfaceBlock[i] == kSand) {
          ++beach;
          EXPECT_TRUE(coast) << x << " " << z;
          // The 1.8 slack works both ways: sand is accepted from 57.2 to 69.3 but required only
          // from 60.8 to 65.7, and between those limits either surface passes.
          EXPECT_GE(h, 59.0f - 1.8f);
          EXPECT_LE(h, 67.5f + 1.8f);
        } else if (coast && h >= 59.0f + 1.8f && h <= 67.5f - 1.8f) {
          ADD_FAILURE() << "no beach at " << x << " " << z;
        }
        if (h < 64.0f) {
          EXPECT_NE(f->surfaceBlock[i], kGrass);
        }
      }
    }
  EXPECT_GT(beach, 500);
}

}  // namespace
}  // namespace worldgen
