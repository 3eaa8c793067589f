#include "worldgen/caves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/vec.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/noise.h"

namespace worldgen {
namespace {

bool sameSpheres(const std::vector<CaveSphere>& a, const std::vector<CaveSphere>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// Cells near the surface, under it and deep down, where caverns are wider and rarer.
constexpr int32_t kCells[][3] = {{-112, 0, 31}, {-111, -2, 31}, {-110, -4, 30}, {40, -5, 12}, {3, 1, -7}, {-1, -1, -1}};

TEST(CaveCell, BuildingTwiceGivesTheSameListsAndGroupsPartitionTheSpheres) {
  for (const auto& c : kCells) {
    CaveCell a, b;
    buildCaveCell(a, c[0], c[1], c[2]);
    buildCaveCell(b, c[0], c[1], c[2]);
    ASSERT_FALSE(a.spheres.empty());
    EXPECT_TRUE(sameSpheres(a.spheres, b.spheres));
    ASSERT_EQ(a.waterCells.size(), b.waterCells.size());
    ASSERT_EQ(a.groups.size(), b.groups.size());
    EXPECT_TRUE(sameSpheres(caveCellFor(c[0], c[1], c[2])->spheres, a.spheres));

    // Groups follow each other without a gap, and their bounds and the cell's bounds
    // hold every extent with some sphere touching each side.
    uint32_t next = 0;
    float cell[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    for (const SphereGroup& g : a.groups) {
      ASSERT_EQ(g.first, next);
      ASSERT_GT(g.count, 0u);
      next += g.count;
      float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
      for (uint32_t i = g.first; i < g.first + g.count; ++i) {
        const CaveSphere& s = a.spheres[i];
        const float e[6] = {s.x - s.radiusH, s.y - s.radiusV, s.z - s.radiusH, s.x + s.radiusH, s.y + s.radiusV, s.z + s.radiusH};
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], e[k]);
          hi[k] = std::max(hi[k], e[k + 3]);
        }
      }
      EXPECT_EQ(g.minX, lo[0]);
      EXPECT_EQ(g.minY, lo[1]);
      EXPECT_EQ(g.minZ, lo[2]);
      EXPECT_EQ(g.maxX, hi[0]);
      EXPECT_EQ(g.maxY, hi[1]);
      EXPECT_EQ(g.maxZ, hi[2]);
      for (int k = 0; k < 3; ++k) {
        cell[k] = std::min(cell[k], lo[k]);
        cell[k + 3] = std::max(cell[k + 3], hi[k]);
      }
    }
    EXPECT_EQ(next, a.spheres.size());
    for (int k = 0; k < 6; ++k) EXPECT_EQ(a.bounds[k], cell[k]);
  }
  CaveCell empty;
  buildCaveCell(empty, 0, 5, 0);  // y 480 and above: no sub-cell starts anything
  EXPECT_TRUE(empty.spheres.empty());
  for (float b : empty.bounds) EXPECT_EQ(b, 0.0f);
}

// Worm tunnels start only up to sub-cell y 5 and carry a margin of 0 or 6; caverns
// start only in sub-cells -11 to 1, as stacks of one-layer discs with no margin.
TEST(CaveCell, EachShapeStartsOnlyInItsLayers) {
  int worms = 0, caverns = 0, caverned = 0, nearSurface = 0;
  for (int32_t sy = -12; sy <= 8; ++sy)
    for (int32_t sx = -20; sx < 20; ++sx)
      for (int32_t sz = 0; sz < 6; ++sz) {
        CaveCell w;
        seedWormCaves(w, sx, sy, sz);
        if (sy > 5) {
          EXPECT_TRUE(w.spheres.empty()) << sy;
        }
        worms += !w.spheres.empty();
        for (const CaveSphere& s : w.spheres) ASSERT_TRUE(s.surfaceMargin == 0.0f || s.surfaceMargin == 6.0f);

        CaveCell c;
        seedCaverns(c, sx, sy, sz);
        if (sy < -11 || sy > 1) {
          EXPECT_TRUE(c.spheres.empty()) << sy;
          continue;
        }
        if (c.spheres.empty()) continue;
        ++caverns;
        nearSurface += sy >= 0;
        for (const CaveSphere& s : c.spheres) {
          ASSERT_EQ(s.radiusV, 0.75f);
          ASSERT_EQ(s.surfaceMargin, 0.0f);
          ASSERT_EQ(s.y - std::floor(s.y), 0.5f);  // a disc carves exactly its own layer
        }
        caverned += !c.waterCells.empty();
        for (const CaveWaterCell& cw : c.waterCells) {
          // In the wall: outside every disc of its layer, beside one of them.
          bool inside = false, beside = false;
          for (const CaveSphere& s : c.spheres) {
            if (std::floor(s.y) != static_cast<float>(cw.y)) continue;
            auto in = [&](int32_t x, int32_t z) {
              const float dx = (static_cast<float>(x) + 0.5f - s.x) / s.radiusH, dz = (static_cast<float>(z) + 0.5f - s.z) / s.radiusH;
              return dx * dx + dz * dz < 1.0f;
            };
            inside |= in(cw.x, cw.z);
            beside |= in(cw.x + 1, cw.z) || in(cw.x - 1, cw.z) || in(cw.x, cw.z + 1) || in(cw.x, cw.z - 1);
          }
          EXPECT_FALSE(inside);
          EXPECT_TRUE(beside);
        }
      }
  EXPECT_GT(worms, 200);
  // 6 % of the 480 sub-cells at y 0..95 here (fewer in the upper layer, whose centres
  // stop at y 77), fewer in each layer below.
  EXPECT_GT(nearSurface, 12);
  EXPECT_LT(nearSurface, 36);
  EXPECT_GT(caverns, nearSurface + 10);
  EXPECT_GT(caverned, 0);
}

TEST(TraceWorm, AWalkWithoutStartIsOneRoomOneBlockAhead) {
  for (uint32_t seed = 1; seed < 40; ++seed) {
    CaveCell cell;
    GenRandom s(seed);
    traceWorm(s, cell, -1, -1, 10.0f, 20.0f, 30.0f, 3.0f, 0.0f, 0.0f, 0.5f, 1.25f, 6.0f);
    ASSERT_EQ(cell.spheres.size(), 1u);
    const CaveSphere& r = cell.spheres[0];
    EXPECT_EQ(r.x, 11.0f);
    EXPECT_EQ(r.y, 20.0f);
    EXPECT_EQ(r.z, 30.0f);
    EXPECT_NEAR(r.radiusH, (1.4f + 3.0f) * 1.25f, 0.02f);  // the middle of the walk is its widest
    EXPECT_EQ(r.radiusV, r.radiusH * 0.5f);
    EXPECT_EQ(r.surfaceMargin, 6.0f);
  }
}

// Unit steps with at most one sphere each: the spheres of an arm follow each other
// closely, and a wide walk splits once, so its second arm starts again at the split
// point, far from where the first arm ended.
TEST(TraceWorm, OnlyWideWalksSplitAndOnlyOnce) {
  for (uint32_t seed = 1; seed < 60; ++seed)
    for (float width : {0.6f, 1.0f, 2.5f}) {
      CaveCell cell;
      GenRandom s(seed * 7919u);
      traceWorm(s, cell, 0, 0, 0.0f, 0.0f, 0.0f, width, 0.3f, 0.05f, 1.0f, 1.0f, 0.0f);
      const auto& sp = cell.spheres;
      ASSERT_GE(sp.size(), 40u);
      ASSERT_LE(sp.size(), width > 1.0f ? 224u : 112u);
      int jumps = 0;
      for (size_t i = 1; i < sp.size(); ++i) {
        const float dx = sp[i].x - sp[i - 1].x, dy = sp[i].y - sp[i - 1].y, dz = sp[i].z - sp[i - 1].z;
        jumps += std::sqrt(dx * dx + dy * dy + dz * dz) > 10.0f;
      }
      EXPECT_EQ(jumps, width > 1.0f ? 1 : 0) << seed << " " << width;
      for (const CaveSphere& c : sp) EXPECT_LE(c.radiusH, width + 1.4f + 1e-4f);
    }
}

TEST(GatherCaves, ChunksFromY352UpGetNothing) {
  std::vector<CaveSphere> spheres(3);
  std::vector<CaveWaterCell> water(2);
  for (int32_t y : {352, 368, 1008}) {
    gatherCaves(spheres, water, -10672, y, 3040);
    EXPECT_TRUE(spheres.empty());
    EXPECT_TRUE(water.empty());
  }
}

// The cell window of a chunk holds every sphere that reaches it: a search over a much
// wider window finds the same spheres in the same order, and the same water cells.
TEST(GatherCaves, FindsEverySphereThatReachesTheChunk) {
  constexpr int32_t kChunks[][3] = {{-10672, 16, 3040}, {-10608, -176, 3008}, {-10560, 48, 2976}, {-16, -16, 0}, {608, -400, 224}};
  int total = 0;
  for (const auto& ch : kChunks) {
    const int32_t X = ch[0], Y = ch[1], Z = ch[2];
    std::vector<CaveSphere> spheres;
    std::vector<CaveWaterCell> water;
    gatherCaves(spheres, water, X, Y, Z);
    std::vector<CaveSphere> wide;
    std::vector<CaveWaterCell> wideWater;
    const auto meets = [](float lo, float hi, float a, float b) { return lo <= b && hi >= a; };
    for (int32_t cy = core::floorDiv(Y, 96) - 4; cy <= core::floorDiv(Y, 96) + 4; ++cy)
      for (int32_t cz = core::floorDiv(Z, 96) - 5; cz <= core::floorDiv(Z, 96) + 5; ++cz)
        for (int32_t cx = core::floorDiv(X, 96) - 5; cx <= core::floorDiv(X, 96) + 5; ++cx) {
          const auto cell = caveCellFor(cx, cy, cz);
          for (const CaveSphere& s : cell->spheres)
            if (meets(s.x - s.radiusH, s.x + s.radiusH, float(X - 3), float(X + 19)) &&
                meets(s.y - s.radiusV, s.y + s.radiusV, float(Y - 16), float(Y + 16)) &&
                meets(s.z - s.radiusH, s.z + s.radiusH, float(Z - 3), float(Z + 19)))
              wide.push_back(s);
          for (const CaveWaterCell& w : cell->waterCells)
            if (w.x >= X && w.x < X + 16 && w.y >= Y && w.y < Y + 16 && w.z >= Z && w.z < Z + 16) wideWater.push_back(w);
        }
    EXPECT_TRUE(sameSpheres(spheres, wide)) << X << " " << Y << " " << Z << ": " << spheres.size() << " vs " << wide.size();
    EXPECT_EQ(water.size(), wideWater.size());
    total += static_cast<int>(spheres.size());
  }
  EXPECT_GT(total, 50);
}

world::GenFeatures flatFeatures(float height) {
  world::GenFeatures f{};
  for (int i = 0; i < 256; ++i) f.height[i] = height;
  return f;
}

// A sphere filling the chunk over a mix of ids: only stone, grass and dirt go, and only
// inside the ellipsoid above its flat floor.
TEST(CarveCaves, RemovesOnlyStoneGrassAndDirt) {
  constexpr uint16_t kMix[] = {kStone, kGrass, kDirt, kSand, kGravel, kWater, kGrout, kBedrock, 10, 48, kAir};
  world::ChunkBlocks blocks;
  for (int i = 0; i < world::kChunkCells; ++i) blocks[i] = kMix[(i * 7 + i / 16) % std::size(kMix)];
  const world::ChunkBlocks before = blocks;
  const CaveSphere s{8.0f, 120.0f, 8.0f, 9.0f, 9.0f, 0.0f};
  carveCaves(blocks, flatFeatures(200.5f), {s}, 0, 112, 0);
  int carved = 0;
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        const int i = world::cellIndex(x, y, z);
        const bool soil = before[i] == kStone || before[i] == kGrass || before[i] == kDirt;
        const bool inside = sphereCarves(s, x, 112 + y, z, 200.5f);
        EXPECT_EQ(blocks[i], soil && inside ? kAir : before[i]) << x << " " << y << " " << z;
        carved += blocks[i] != before[i];
      }
  EXPECT_GT(carved, 500);
  // The floor: more than 0.7 of the vertical radius below the centre stays.
  EXPECT_FALSE(sphereCarves(s, 8, 112, 8, 200.5f));   // d = (112.5 - 120) / 9 = -0.83
  EXPECT_TRUE(sphereCarves(s, 8, 114, 8, 200.5f));    // d = -0.61
  EXPECT_FALSE(sphereCarves(s, 8, 129, 8, 200.5f));   // outside at the top
}

// What stays of a column under a sphere that covers it: the margin below a land
// surface, four cells under the sea whatever the margin.
TEST(CarveCaves, MarginsKeepTheSurfaceAndTheSeaFloor) {
  struct Case {
    float height, margin;
    int32_t chunkY;
    int32_t highestCarved;
  } cases[] = {
      {100.5f, 6.0f, 80, 94}, {100.5f, 0.0f, 80, 95},  // the chunk's top cell is 95
      {90.5f, 6.0f, 80, 84},  {90.5f, 0.0f, 80, 90},
      {50.5f, 0.0f, 32, 46},  {50.5f, 6.0f, 32, 46},  // under the sea: height - 4
      {63.9f, 0.0f, 48, 59},
  };
  for (const Case& c : cases) {
    world::ChunkBlocks blocks;
    blocks.fill(kStone);
    const CaveSphere s{8.0f, static_cast<float>(c.chunkY) + 4.0f, 8.0f, 30.0f, 30.0f, c.margin};
    carveCaves(blocks, flatFeatures(c.height), {s}, 0, c.chunkY, 0);
    int highest = -1;
    for (int y = 0; y < 16; ++y)
      if (blocks[world::cellIndex(8, y, 8)] == kAir) highest = c.chunkY + y;
    EXPECT_EQ(highest, c.highestCarved) << c.height << " margin " << c.margin;
  }
}

}  // namespace
}  // namespace worldgen
