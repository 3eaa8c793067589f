#include "worldgen/trees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "test_regions.h"
#include "worldgen/biomes.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/generate.h"

namespace worldgen {
namespace {

using testing::localBlock;

constexpr uint16_t kLog = 6, kLeaves = 7, kFoliage = 85;

// A forest on both sides of the region border x = -11520.
constexpr int32_t kWestX = -46, kEastX = -45, kForestZ = 14;

struct TreeCells {
  int32_t x, z, ground, trunk;
  std::vector<std::array<int32_t, 3>> logs, leaves;
};

// The blocks of the tree of cell (kx, kz) as the generator lays them out.
TreeCells treeCells(int32_t kx, int32_t kz, const TreeSite& site) {
  TreeCells t{site.x, site.z, treeGroundLevel(site), treeTrunkLength(kx, kz), {}, {}};
  const int32_t g = t.ground, T = t.trunk;
  for (int32_t y = g + 1; y <= g + T; ++y) t.logs.push_back({t.x, y, t.z});
  for (int32_t y = g + T - 2; y <= g + T; ++y)
    for (int dx = -2; dx <= 2; ++dx)
      for (int dz = -2; dz <= 2; ++dz) {
        if (dx == 0 && dz == 0) continue;
        if (std::abs(dx) == 2 && std::abs(dz) == 2 && (cellHash2(t.x + dx, t.z + dz, 0x43dca1a2u) & 1) == 0) continue;
        t.leaves.push_back({t.x + dx, y, t.z + dz});
      }
  for (int dx = -1; dx <= 1; ++dx)
    for (int dz = -1; dz <= 1; ++dz) t.leaves.push_back({t.x + dx, g + T + 1, t.z + dz});
  return t;
}

// The chunk strip on each side of the border, generated on two threads in opposite
// orders into two regions. Every tree whose crown crosses the region border or a chunk
// border inside the strip is whole in the union: no cell of it is left open.
TEST(Trees, WholeAcrossChunkAndRegionBorders) {
  world::Region west, east;
  west.setCoords(kWestX, 0, kForestZ);
  east.setCoords(kEastX, 0, kForestZ);
  std::thread a([&] {
    for (int cz = 0; cz < 16; ++cz)
      for (int cy = 4; cy <= 6; ++cy) generateRegionChunk(west, 15, cy, cz);
  });
  std::thread b([&] {
    for (int cz = 15; cz >= 0; --cz)
      for (int cy = 6; cy >= 4; --cy) generateRegionChunk(east, 0, cy, cz);
  });
  a.join();
  b.join();
  const int32_t border = kEastX * 256;
  auto blockAt = [&](int32_t x, int32_t y, int32_t z) -> uint16_t {
    const world::Region& r = x < border ? west : east;
    return localBlock(r, x - r.x * 256, y, z - kForestZ * 256);
  };

  int acrossRegions = 0, acrossChunks = 0;
  for (int32_t kz = kForestZ * 32 + 1; kz < kForestZ * 32 + 31; ++kz)
    for (int32_t kx = border / 8 - 2; kx <= border / 8 + 1; ++kx) {
      const TreeSite site = treeSite(kx, kz);
      if (!site.hasTree || site.x < border - 3 || site.x > border + 2) continue;
      const TreeCells t = treeCells(kx, kz, site);
      if (blockAt(t.x, t.ground + 1, t.z) != kLog) continue;  // a cave took its ground
      ASSERT_GE(t.ground, 65);
      ASSERT_LE(t.ground + t.trunk + 1, 111);
      bool crossesRegion = false, crossesChunk = false;
      for (const auto& c : t.logs) EXPECT_TRUE(blockAt(c[0], c[1], c[2]) == kLog || blockAt(c[0], c[1], c[2]) == kLeaves);
      for (const auto& c : t.leaves) {
        EXPECT_NE(blockAt(c[0], c[1], c[2]), kAir) << "tree at " << t.x << " " << t.z << " leaf " << c[0] << " " << c[1] << " " << c[2];
        crossesRegion |= (c[0] < border) != (t.x < border);
        crossesChunk |= (c[2] >> 4) != (t.z >> 4) || (c[1] >> 4) != ((t.ground + 1) >> 4);
      }
      acrossRegions += crossesRegion;
      acrossChunks += crossesChunk;
    }
  EXPECT_GT(acrossRegions, 5);
  EXPECT_GT(acrossChunks, 3);

  // Chunk by chunk on a third thread, from nothing, the strip is the same.
  std::thread([&] {
    for (world::Region* r : {&west, &east})
      for (int cz = 0; cz < 16; ++cz)
        for (int cy = 4; cy <= 6; ++cy) {
          const int cx = r == &west ? 15 : 0;
          world::Chunk alone;
          const auto f = genFeaturesFor(r->x, r->z, cx, cz);
          generateChunk(alone, *f, cy, r->x * 256 + cx * 16, r->z * 256 + cz * 16);
          const world::Chunk& made = *r->chunkAt(cx, cy, cz);
          for (int i = 0; i < world::kChunkCells; ++i)
            ASSERT_EQ(alone.getBlock(i >> 8, (i >> 4) & 15, i & 15), made.getBlock(i >> 8, (i >> 4) & 15, i & 15));
        }
  }).join();
}

// One tree in open air: its exact shape, never over a block, and no tree where a cave
// would carve its ground.
TEST(Trees, ShapeOfATreeInTheOpen) {
  // A tree of the forest on flat land (no overhang band, so the ground is its height).
  int32_t kx = kWestX * 32 + 10, kz = kForestZ * 32 + 10;
  TreeSite site;
  for (;; ++kx) {
    site = treeSite(kx, kz);
    if (site.hasTree && blendOverhang(site.column.weights) <= 0.0f) break;
  }
  const TreeCells t = treeCells(kx, kz, site);
  ASSERT_EQ(t.ground, static_cast<int32_t>(std::floor(site.column.height)));
  // A chunk that holds the trunk's lower part, the rest of the tree in the chunk above.
  const int32_t X = t.x & ~15, Y = (t.ground + 2) & ~15, Z = t.z & ~15;
  for (int32_t chunkY : {Y, Y + 16}) {
    world::ChunkBlocks open;
    open.fill(kAir);
    placeTrees(open, {}, X, chunkY, Z);
    auto at = [&](int32_t x, int32_t y, int32_t z) -> int {
      const int32_t lx = x - X, ly = y - chunkY, lz = z - Z;
      if (lx < 0 || lx > 15 || ly < 0 || ly > 15 || lz < 0 || lz > 15) return -1;
      return open[world::cellIndex(lx, ly, lz)];
    };
    for (const auto& c : t.logs) EXPECT_TRUE(at(c[0], c[1], c[2]) == kLog || at(c[0], c[1], c[2]) == -1);
    for (const auto& c : t.leaves) EXPECT_TRUE(at(c[0], c[1], c[2]) == kLeaves || at(c[0], c[1], c[2]) == -1);
    const int32_t top = t.ground + t.trunk;
    for (int32_t y = top - 2; y <= top; ++y) EXPECT_NE(at(t.x, y, t.z), kLeaves);  // the trunk column
    EXPECT_TRUE(at(t.x, top + 1, t.z) == kLeaves || at(t.x, top + 1, t.z) == -1);  // the top centre
  }

  // Grout with air every other cell: only the air cells change.
  world::ChunkBlocks mixed;
  for (int i = 0; i < world::kChunkCells; ++i) mixed[i] = (i + i / 16 + i / 256) % 2 ? kGrout : kAir;
  const world::ChunkBlocks before = mixed;
  placeTrees(mixed, {}, X, Y, Z);
  int changed = 0;
  for (int i = 0; i < world::kChunkCells; ++i)
    if (mixed[i] != before[i]) {
      EXPECT_EQ(before[i], kAir);
      ++changed;
    }
  EXPECT_GT(changed, 0);

  // A sphere that carves the ground cell cancels the tree; one margin too shallow does not.
  const CaveSphere under{static_cast<float>(t.x) + 0.5f, static_cast<float>(t.ground), static_cast<float>(t.z) + 0.5f,
                         3.0f, 3.0f, 0.0f};
  CaveSphere kept = under;
  kept.surfaceMargin = 6.0f;
  const int32_t baseY = (t.ground + 1) & ~15;
  for (const auto& [sphere, grows] : {std::pair{under, false}, std::pair{kept, true}}) {
    world::ChunkBlocks open;
    open.fill(kAir);
    placeTrees(open, {sphere}, X, baseY, Z);
    EXPECT_EQ(open[world::cellIndex(t.x - X, t.ground + 1 - baseY, t.z - Z)] == kLog, grows);
  }
}

// Every log stands on another log or on grass above y 65; no tree on the beach sand or
// gravel of the coast.
TEST(Trees, StandOnGrassAboveTheWater) {
  for (const testing::TestRegion& at : {testing::kCoast, testing::kRiverPlains}) {
    const auto region = testing::generateTestRegion(at);
    int trunks = 0;
    for (int x = 0; x < 256; ++x)
      for (int z = 0; z < 256; ++z)
        for (int y = 1; y < 256; ++y) {
          if (localBlock(*region, x, y, z) != kLog) continue;
          const uint16_t below = localBlock(*region, x, y - 1, z);
          if (below == kLog) continue;
          ++trunks;
          EXPECT_EQ(below, kGrass) << at.name << " " << x << " " << y << " " << z;
          EXPECT_GE(y, 66);
        }
    EXPECT_GT(trunks, 20) << at.name;
  }
}

// The plant pass on a fixture column at chunk-local (3, 4): the plant flag, grass with
// air above, and the chunk floor that takes the foliage of the chunk below.
TEST(Plants, FoliageOnGrassAndOnTheChunkFloor) {
  constexpr int kI = 3 * 16 + 4;
  constexpr int32_t X = 48, Y = 80, Z = -32;
  struct Case {
    const char* name;
    uint8_t flag;
    float height, overhang;
    int grassAt;             // chunk-local y of a grass cell, -1 none
    bool floorOpen;          // the chunk's bottom cell is air
    bool sphereUnder;        // a sphere carves (X + 3, Y - 1, Z + 4)
    int foliageAt;           // where foliage appears, -1 nowhere
  } cases[] = {
      {"grass with air above", 1, 85.5f, 0.0f, 5, true, false, 6},
      {"unflagged column", 0, 85.5f, 0.0f, 5, true, false, -1},
      {"grass at the chunk top", 1, 95.5f, 0.0f, 15, true, false, -1},
      {"grass top of the chunk below", 1, 79.5f, 0.0f, -1, true, false, 0},
      {"... in a band column", 1, 79.5f, 2.0f, -1, true, false, -1},
      {"... under a closed floor", 1, 79.5f, 0.0f, -1, false, false, -1},
      {"... carved away by a cave", 1, 79.5f, 0.0f, -1, true, true, -1},
      {"... at another height", 1, 78.5f, 0.0f, -1, true, false, -1},
  };
  for (const Case& c : cases) {
    world::GenFeatures f{};
    f.plantFlag[kI] = c.flag;
    f.height[kI] = c.height;
    f.overhangDepth[kI] = c.overhang;
    world::ChunkBlocks blocks;
    blocks.fill(kAir);
    if (!c.floorOpen) blocks[world::cellIndex(3, 0, 4)] = kDirt;
    if (c.grassAt >= 0) blocks[world::cellIndex(3, c.grassAt, 4)] = kGrass;
    std::vector<CaveSphere> spheres;
    if (c.sphereUnder) spheres.push_back({static_cast<float>(X + 3) + 0.5f, static_cast<float>(Y) - 1.0f, static_cast<float>(Z + 4) + 0.5f, 2.0f, 2.0f, 0.0f});
    spheres.push_back({0.0f, 400.0f, 0.0f, 1.0f, 1.0f, 0.0f});  // far away: carves nothing here
    placePlants(blocks, f, spheres, X, Y, Z);
    int found = -1;
    for (int y = 0; y < 16; ++y)
      if (blocks[world::cellIndex(3, y, 4)] == kFoliage) found = y;
    EXPECT_EQ(found, c.foliageAt) << c.name;
    int elsewhere = 0;
    for (int i = 0; i < world::kChunkCells; ++i) elsewhere += blocks[i] == kFoliage && i / 256 != 3;
    EXPECT_EQ(elsewhere, 0) << c.name;
  }
}

}  // namespace
}  // namespace worldgen
