/*
 * Runs river carving over one fixed 256 by 256 plains region and checks the shape it leaves, then
 * probes the river search and the bed block choice directly. The first two tests share one list of
 * lowered columns, built on first use, each holding the terrain before and after carving. The
 * second test feeds altered copies of those columns back in, so a column known to be carved shows
 * which condition stops it.
 */
#include "worldgen/rivers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_regions.h"
#include "worldgen/gen_blocks.h"

namespace worldgen {
namespace {

using testing::kRiverPlains;

struct Carved {
  int32_t x, z;
  TerrainColumn before, after;
  float height;
};

// Every column of the river test region that a river lowers.
const std::vector<Carved>& carvedColumns() {
  // Built once, by whichever test asks first, so a failure of the height check inside is reported
  // under that test alone.
  static const std::vector<Carved> columns = [] {
    std::vector<Carved> out;
    for (int i = 0; i < 256; ++i)
      for (int j = 0; j < 256; ++j) {
        const int32_t x = kRiverPlains.x * 256 + i, z = kRiverPlains.z * 256 + j;
        Carved c{x, z, {}, {}, 0};
        terrainColumn(c.before, x, z);
        // carveRivers writes the bed block and ledge into the column it is given, so it works on a
        // copy and before stays untouched.
        c.after = c.before;
        c.height = carveRivers(c.after, x, z);
        EXPECT_LE(c.height, c.before.height);  // rivers only lower the land
        if (c.height < c.before.height) out.push_back(c);
      }
    return out;
  }();
  return columns;
}

TEST(Rivers, BedsLieBetweenSixtyAndTheWaterWithABedBlock) {
  const auto& columns = carvedColumns();
  ASSERT_GT(columns.size(), 2000u);
  int bed = 0, beach = 0, ledge = 0;
  // Starts at the water level, and only bed columns can lower it.
  float lowest = 64.0f;
  for (const Carved& c : columns) {
    EXPECT_GT(c.before.height, 60.0f);
    EXPECT_GT(c.before.weights[kPlains], 0.25f);
    if (c.height < 64.0f) {
      ++bed;
      lowest = std::min(lowest, c.height);
      EXPECT_GE(c.height, 60.0f) << c.x << " " << c.z;
      const uint16_t b = c.after.bedBlock;
      EXPECT_TRUE(b == kSand || b == kGravel || b == kGrout) << b;
    } else if (c.after.bedBlock != 0) {
      ++beach;
      EXPECT_EQ(c.after.bedBlock, kSand);
      EXPECT_EQ(std::floor(c.height), 64.0f);
    }
    // A ledgeTop of 0 means the column has no ledge.
    if (c.after.ledgeTop > 0.0f) {
      ++ledge;
      EXPECT_LT(c.height, 64.0f);
      EXPECT_GE(c.after.ledgeBottom, 65.0f);  // always above the river water
      EXPECT_LE(c.after.ledgeTop, c.before.height);
    }
  }
  EXPECT_GT(bed, 1000);
  EXPECT_GT(beach, 0);
  EXPECT_GT(ledge, 0);
  EXPECT_LT(lowest, 60.5f);  // a full-strength river reaches y 60 at its centre line
}

TEST(Rivers, LowOrNonPlainsColumnsAreNeverCarved) {
  const auto& columns = carvedColumns();
  ASSERT_FALSE(columns.empty());
  for (size_t k = 0; k < columns.size(); k += 97) {
    const Carved& c = columns[k];
    TerrainColumn low = c.before;
    // Exactly 60 is the limit and is not carved. The plains weights are unchanged, so height alone
    // stops the river.
    low.height = 60.0f;
    EXPECT_EQ(carveRivers(low, c.x, c.z), 60.0f);
    EXPECT_EQ(low.bedBlock, 0);
    TerrainColumn dry = c.before;
    for (float& w : dry.weights) w = 0.0f;
    // Exactly 0.25 is still too little plains; carving needs more. The height is unchanged, so
    // only the weights differ from the carved column.
    dry.weights[kPlains] = 0.25f;
    dry.weights[kForest] = 0.75f;
    EXPECT_EQ(carveRivers(dry, c.x, c.z), c.before.height);
    EXPECT_EQ(dry.bedBlock, 0);
    EXPECT_EQ(dry.ledgeTop, 0.0f);
  }
}

// Stepping the reported distance along the reported direction lands near the centre line.
TEST(Rivers, NearestRiverPointsAtTheCentreLine) {
  int probes = 0;
  for (int i = 0; i < 256; i += 4)
    for (int j = 0; j < 256; j += 4) {
      const int32_t x = kRiverPlains.x * 256 + i, z = kRiverPlains.z * 256 + j;
      RiverProbe p;
      // Rounding the target to whole blocks can move it by about 0.7 block, which would weigh too
      // much against a short distance. From 8 blocks on, the allowed remainder is at least 2.8.
      if (!nearestRiver(x, z, 40.0f, p) || std::fabs(p.distance) < 8.0f) continue;
      ++probes;
      EXPECT_NEAR(p.dirX * p.dirX + p.dirZ * p.dirZ, 1.0f, 1e-4f);
      // The distance is signed and is subtracted along the direction: at distance 20 with
      // direction (0.6, 0.8) the probe moves by (-12, -16), and less than 7 may remain.
      const int32_t cx = x - static_cast<int32_t>(std::lround(p.distance * p.dirX));
      const int32_t cz = z - static_cast<int32_t>(std::lround(p.distance * p.dirZ));
      RiverProbe q;
      ASSERT_TRUE(nearestRiver(cx, cz, 40.0f, q));
      EXPECT_LT(std::fabs(q.distance), 0.35f * std::fabs(p.distance)) << x << " " << z;
    }
  EXPECT_GT(probes, 50);
}

TEST(Rivers, BedBlocksAreMostlySandOrGravelWithRareGrout) {
  int grout = 0, sand = 0, gravel = 0;
  for (int32_t x = 0; x < 600; ++x)
    for (int32_t z = 0; z < 400; ++z) {
      const uint16_t b = riverBedBlock(x - 300, z * 7);
      grout += b == kGrout;
      sand += b == kSand;
      gravel += b == kGravel;
    }
  // The three counts add up to all 600 * 400 columns, so no other block is ever returned here.
  EXPECT_EQ(grout + sand + gravel, 240000);
  // At that rate about 20 of the 240,000 columns are expected, so the limits leave wide room for
  // chance.
  EXPECT_GT(grout, 4);  // one column in 12,000
  EXPECT_LT(grout, 50);
  EXPECT_GT(sand, 50000);
  EXPECT_GT(gravel, 50000);
}

}  // namespace
}  // namespace worldgen
