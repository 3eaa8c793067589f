#include "worldgen/sky_realm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "test_regions.h"
#include "worldgen/biomes.h"
#include "worldgen/cloud_ore.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/generate.h"
#include "worldgen/noise.h"
#include "worldgen/sky_lakes.h"
#include "worldgen/terrain.h"

namespace worldgen {
namespace {

using testing::blockDigest;
using testing::firstDifference;
using testing::generateTestRegion;
using testing::localBlock;
using testing::TestRegion;

// Sky regions found with the map tool's island list.
inline constexpr TestRegion kSkyForest{"sky forest", -22, 4, -7};  // forest island, two lakes, dense trees
inline constexpr TestRegion kSkyStart{"sky start", 3, 4, -3};      // the start island: stabilizer, a lake
inline constexpr TestRegion kSkyDesert{"sky desert", -29, 5, 14};  // layer 1, sand, two lakes
inline constexpr TestRegion kSkyRegions[] = {kSkyForest, kSkyStart, kSkyDesert};

int layerOf(const TestRegion& r) { return r.y - 4; }

bool islandBody(uint16_t b) { return b != kAir && b != kLog && b != kLeaves; }

// Sky chunks generated on demand, to look at blocks across chunk and region borders.
class SkyWorld {
 public:
  uint16_t block(int32_t x, int32_t y, int32_t z) {
    if (y < kSkyBottomY || y > kSkyTopY) return kAir;
    const auto key = std::make_tuple(x >> 4, y >> 4, z >> 4);
    auto it = chunks_.find(key);
    if (it == chunks_.end()) {
      it = chunks_.emplace(key, world::Chunk{}).first;
      generateSkyChunk(it->second, (y >> 4) * 16, (x >> 4) * 16, (z >> 4) * 16);
    }
    return it->second.getBlock(x & 15, y & 15, z & 15);
  }

 private:
  std::map<std::tuple<int32_t, int32_t, int32_t>, world::Chunk> chunks_;
};

struct RegionCache {
  std::unique_ptr<world::Region> regions[std::size(kSkyRegions)];
  const world::Region& get(int i) {
    if (!regions[i]) regions[i] = generateTestRegion(kSkyRegions[i]);
    return *regions[i];
  }
};

RegionCache& regionCache() {
  static RegionCache cache;
  return cache;
}

// ---------------------------------------------------------------------------------------
// Islands

TEST(SkyIslands, RecordsKeepTheirRangesAndLayerOneHoldsAboutTwiceAsMany) {
  int present[2] = {0, 0};
  for (int layer = 0; layer < 2; ++layer)
    for (int32_t j = -40; j <= 40; ++j)
      for (int32_t i = -40; i <= 40; ++i) {
        const SkyIsland is = skyIslandAt(i, j, layer);
        const SkyIsland& cached = cachedSkyIsland(i, j, layer);
        ASSERT_EQ(std::memcmp(&is, &cached, sizeof is), 0);
        if (!is.present) {
          EXPECT_EQ(is.radius, 0.0f);
          continue;
        }
        ++present[layer];
        EXPECT_EQ(is.cellX, i);
        EXPECT_EQ(is.cellZ, j);
        EXPECT_GE(is.centerX, 800.0 * i);
        EXPECT_LT(is.centerX, 800.0 * (i + 1));
        EXPECT_GE(is.centerZ, 800.0 * j);
        EXPECT_LT(is.centerZ, 800.0 * (j + 1));
        EXPECT_GE(is.radius, 140.0f);
        EXPECT_LE(is.radius, 340.0f);
        EXPECT_EQ(is.depth, 0.28f * is.radius);
        EXPECT_EQ(is.featureScale, 1.0f);
        EXPECT_EQ(is.blendWidth, 24.0f);
        EXPECT_GE(is.levelY, 1102 + 256 * layer) << i << " " << j;
        EXPECT_LE(is.levelY, 1190 + 256 * layer) << i << " " << j;
      }
  EXPECT_GT(present[0], 400);
  const double ratio = static_cast<double>(present[1]) / present[0];
  EXPECT_GT(ratio, 1.7);
  EXPECT_LT(ratio, 2.3);
}

TEST(SkyIslands, CellsOfNegativeBlocksLieBelow) {
  EXPECT_EQ(skyCellOf(-1), -1);
  EXPECT_EQ(skyCellOf(-800), -1);
  EXPECT_EQ(skyCellOf(-801), -2);
  EXPECT_EQ(skyCellOf(0), 0);
  EXPECT_EQ(skyCellOf(799), 0);
  EXPECT_EQ(skyCellOf(800), 1);
}

SkyIsland firstIsland(int layer) {
  for (int32_t i = 0;; ++i)
    if (SkyIsland is = skyIslandAt(i, 0, layer); is.present) return is;
}

// At the centre with no elevation the top is the level and the underside a bowl of
// about D; in the fringe the column is flat at the level with a full band.
TEST(IslandColumns, CentreAndFringeProfiles) {
  for (int layer = 0; layer < 2; ++layer) {
    const SkyIsland is = firstIsland(layer);
    const int32_t x = static_cast<int32_t>(is.centerX), z = static_cast<int32_t>(is.centerZ);
    const IslandColumn centre = islandColumnProfile(is, layer, x, z, 0.0f, 0.0f);
    EXPECT_EQ(centre.valid, 1);
    EXPECT_EQ(centre.top, static_cast<float>(is.levelY));
    EXPECT_GE(centre.bottom, is.levelY - 1.17f * is.depth);
    EXPECT_LE(centre.bottom, is.levelY - 0.83f * is.depth);

    const float fringeEdge = is.radius + 5.0f;
    const IslandColumn fringe = islandColumnProfile(is, layer, x + 300, z, fringeEdge, 30.0f);
    EXPECT_EQ(fringe.top, static_cast<float>(is.levelY));
    EXPECT_EQ(fringe.bottom, static_cast<float>(is.levelY));
    EXPECT_EQ(fringe.band, 24.0f);
    EXPECT_EQ(fringe.edge, fringeEdge);
    // The fringe is a torus around the rim: never solid beyond the band, nor away from
    // the level.
    EXPECT_LE(islandSurfaceDistance(is, fringe, is.levelY), -5.0f);
    EXPECT_FALSE(islandSolidAt(is, fringe, layer, x + 300, is.levelY + 24, z));

    // Far outside the reach of the outline there is no column at all.
    float edge;
    EXPECT_FALSE(islandEdge(is, static_cast<int32_t>(is.centerX + 2.0 * is.radius + 30.0), z, edge));
    EXPECT_FALSE(islandColumnAt(is, layer, static_cast<int32_t>(is.centerX + 2.0 * is.radius + 30.0), z).valid);
  }
}

TEST(StartIsland, IsTheNearestLayerZeroIslandAndCarriesAStabilizer) {
  const StartIsland start = startIsland();
  ASSERT_TRUE(start.found);
  const SkyIsland is = skyIslandAt(start.cellX, start.cellZ, 0);
  ASSERT_TRUE(is.present);
  auto distance = [](const SkyIsland& s) {
    return (s.centerX - 9.5) * (s.centerX - 9.5) + (s.centerZ - 9.5) * (s.centerZ - 9.5);
  };
  for (int32_t j = -13; j <= 12; ++j)
    for (int32_t i = -13; i <= 12; ++i)
      if (const SkyIsland other = skyIslandAt(i, j, 0); other.present) {
        EXPECT_GE(distance(other), distance(is));
      }
  int32_t sx, sz;
  ASSERT_TRUE(stabilizerSite(is, 0, sx, sz));
  EXPECT_EQ(sx, static_cast<int32_t>(std::floor(is.centerX)));
  EXPECT_EQ(sz, static_cast<int32_t>(std::floor(is.centerZ)));
  EXPECT_FALSE(stabilizerSite(skyIslandAt(start.cellX, start.cellZ, 1), 1, sx, sz));
}

TEST(StabilizerSites, RectangleBoundsAreInclusiveAndLayerOneHasNone) {
  const StartIsland start = startIsland();
  int32_t sx, sz;
  ASSERT_TRUE(stabilizerSite(skyIslandAt(start.cellX, start.cellZ, 0), 0, sx, sz));
  const uint64_t packed = static_cast<uint64_t>(static_cast<uint32_t>(sx)) | static_cast<uint64_t>(static_cast<uint32_t>(sz)) << 32;

  std::vector<uint64_t> out{7};
  stabilizerSitesIn(0, sx, sz, sx, sz, 0, out);  // a rectangle of one column
  EXPECT_EQ(out, (std::vector<uint64_t>{7, packed}));
  stabilizerSitesIn(0, sx + 1, sz, sx + 10, sz + 10, 0, out);
  EXPECT_EQ(out.size(), 2u);
  stabilizerSitesIn(0, sx + 1, sz + 1, sx + 10, sz + 10, 1, out);  // the margin reaches it
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(out.back(), packed);

  std::vector<uint64_t> layerOne{1, 2};
  stabilizerSitesIn(1, -20000, -20000, 20000, 20000, 0, layerOne);
  EXPECT_EQ(layerOne, (std::vector<uint64_t>{1, 2}));

  // Over a wide area about one island in ten carries one, each at its centre column.
  std::vector<uint64_t> wideArea;
  stabilizerSitesIn(0, -40000, -40000, 40000, 40000, 0, wideArea);
  int islands = 0;
  for (int32_t j = -50; j < 50; ++j)
    for (int32_t i = -50; i < 50; ++i) islands += skyIslandAt(i, j, 0).present;
  EXPECT_GT(wideArea.size(), islands / 20u);
  EXPECT_LT(wideArea.size(), islands / 5u);
  for (uint64_t site : wideArea) {
    const int32_t x = static_cast<int32_t>(site & 0xFFFFFFFFu), z = static_cast<int32_t>(site >> 32);
    const SkyIsland& is = skyIslandAt(skyCellOf(x), skyCellOf(z), 0);
    ASSERT_TRUE(is.present);
    EXPECT_EQ(x, static_cast<int32_t>(std::floor(is.centerX)));
  }
}

TEST(SkyColumns, TwoThreadsGetTheSameRecordOfANewColumn) {
  // A chunk column far from anything else the suite touches.
  const int32_t bx = 16 * 91237, bz = -16 * 50011;
  std::shared_ptr<const SkyColumns> a, b;
  std::thread ta([&] { a = skyColumnsFor(bx, bz); });
  std::thread tb([&] { b = skyColumnsFor(bx, bz); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  SkyColumns fresh{};
  computeSkyColumns(fresh, bx, bz);
  EXPECT_EQ(std::memcmp(&fresh, a.get(), sizeof fresh), 0);
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) {
      EXPECT_EQ(a->elevation[x][z], skyElevation(bx + x, bz + z));
      EXPECT_GT(a->elevation[x][z], 0.0f);  // blended land never lies below 65.5
      EXPECT_LT(a->elevation[x][z], 48.0f);
      float w[kBiomeCount];
      biomeWeightsAt(bx + x, bz + z, w);
      EXPECT_EQ(a->surfaceBlock[x][z], kBiomes[dominantBiome(w)].surfaceBlock);
    }
}

// ---------------------------------------------------------------------------------------
// Whole regions

struct ChunkPos {
  int cx, cy, cz;
};

std::vector<ChunkPos> chunkOrder(int kind) {
  std::vector<ChunkPos> order;
  for (int cx = 0; cx < 16; ++cx)
    for (int cz = 0; cz < 16; ++cz)
      for (int cy = 0; cy < 16; ++cy) order.push_back({cx, cy, cz});
  if (kind == 1) std::reverse(order.begin(), order.end());
  if (kind == 2) std::shuffle(order.begin(), order.end(), std::mt19937(99));
  return order;
}

// Four threads generate the sky regions at once, each region in another chunk order and
// each thread starting from another region, so their island, lake and vein caches fill
// in different orders while they race on the same cold sky columns. All must equal the
// single-threaded regions to the bit.
TEST(SkyRegion, SameBlocksOnOneAndFourThreadsAndInAnyOrder) {
  constexpr int kThreads = 4;
  constexpr int kRegions = std::size(kSkyRegions);
  std::vector<std::unique_ptr<world::Region>> threaded(kThreads * kRegions);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kRegions; ++k) {
        const int r = (t + k) % kRegions;
        auto region = std::make_unique<world::Region>();
        region->setCoords(kSkyRegions[r].x, kSkyRegions[r].y, kSkyRegions[r].z);
        for (const ChunkPos& p : chunkOrder((t + k) % 3)) generateRegionChunk(*region, p.cx, p.cy, p.cz);
        threaded[t * kRegions + r] = std::move(region);
      }
    });
  for (auto& th : threads) th.join();
  for (int r = 0; r < kRegions; ++r)
    for (int t = 0; t < kThreads; ++t)
      EXPECT_EQ(firstDifference(regionCache().get(r), *threaded[t * kRegions + r]), "")
          << kSkyRegions[r].name << ", thread " << t;
}

// Chunks that hold nothing are uniform air; chunks that hold more than one block keep an
// array.
// Island bodies keep inside their layer's band; cloud ore is only in layer 0.
TEST(SkyRegion, EmptyChunksAreUniformAndBodiesStayInTheirBand) {
  for (int r = 0; r < static_cast<int>(std::size(kSkyRegions)); ++r) {
    const world::Region& region = regionCache().get(r);
    const int layer = layerOf(kSkyRegions[r]);
    const int32_t lo = 1032 + 256 * layer, hi = 1262 + 256 * layer;
    int uniform = 0, mixed = 0, ore = 0, logs = 0, water = 0;
    for (int slot = 0; slot < 4096; ++slot) {
      const world::Chunk& c = *region.chunks[slot];
      if (c.isUniform()) {
        // Air, or stone deep inside a body.
        EXPECT_TRUE(c.uniformBlock == kAir || c.uniformBlock == kStone) << "slot " << slot;
        uniform += c.uniformBlock == kAir;
        continue;
      }
      ++mixed;
      const int cx = slot / 256, cy = (slot / 16) % 16, cz = slot % 16;
      bool any = false;
      for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y)
          for (int z = 0; z < 16; ++z) {
            const uint16_t b = c.getBlock(x, y, z);
            const int32_t wy = kSkyRegions[r].y * 256 + cy * 16 + y;
            any |= b != kAir;
            ore += b == kCloudOre;
            logs += b == kLog;
            water += b == kSkywater;
            if (islandBody(b)) {
              EXPECT_GE(wy, lo) << kSkyRegions[r].name << " block " << b << " at " << cx << " " << cz;
              EXPECT_LT(wy, hi) << kSkyRegions[r].name << " block " << b;
            } else if (b != kAir) {
              EXPECT_LT(wy, hi + 8) << "tree block above its ground";
            }
          }
      EXPECT_TRUE(any) << "slot " << slot << " holds only air but keeps an array";
    }
    EXPECT_GT(uniform, 1000) << kSkyRegions[r].name;
    EXPECT_GT(mixed, 400) << kSkyRegions[r].name;
    EXPECT_GT(water, 10) << kSkyRegions[r].name;
    if (layer == 0) {
      EXPECT_GT(ore, 50) << kSkyRegions[r].name;
    } else {
      EXPECT_EQ(ore, 0) << kSkyRegions[r].name;
    }
    if (r == 0) {
      EXPECT_GT(logs, 500);
    }
  }
}

// Chunks beyond every island's reach: above T + 80, below the underside's band, far
// away horizontally, and the air above the realm.
TEST(SkyChunk, ChunksNoIslandReachesAreUniformAir) {
  const SkyIsland is = skyIslandAt(1, -1, 0);  // the start island
  ASSERT_TRUE(is.present);
  const int32_t x = static_cast<int32_t>(is.centerX) & ~15, z = static_cast<int32_t>(is.centerZ) & ~15;
  const int32_t above = ((is.levelY + 81) + 15) & ~15;
  const int32_t below = static_cast<int32_t>(std::floor(is.levelY - 1.16f * is.depth - 26.0f)) & ~15;
  SkyIsland near[9];
  for (int32_t baseY : {above, below - 16}) {
    ASSERT_EQ(skyIslandsNear(baseY, x, z, near), 0) << baseY;
    world::Chunk chunk;
    chunk.mutableBlocks().fill(kStone);
    generateSkyChunk(chunk, baseY, x, z);
    EXPECT_TRUE(chunk.isUniform());
    EXPECT_EQ(chunk.uniformBlock, kAir);
  }
  // The same column at the island's level is kept and holds the island.
  ASSERT_EQ(skyIslandsNear(is.levelY & ~15, x, z, near), 1);
  world::Chunk level;
  generateSkyChunk(level, is.levelY & ~15, x, z);
  EXPECT_FALSE(level.isUniform());

  // Every layer-0 chunk at the level of the island, in a ring just beyond its reach.
  const float reach = 1.34f * is.radius + is.blendWidth + 2.0f;
  for (int k = 0; k < 16; ++k) {
    const double a = k * 0.3927;
    const int32_t bx = static_cast<int32_t>(std::floor(is.centerX + std::cos(a) * (reach + 24.0))) & ~15;
    const int32_t bz = static_cast<int32_t>(std::floor(is.centerZ + std::sin(a) * (reach + 24.0))) & ~15;
    const int n = skyIslandsNear(is.levelY & ~15, bx, bz, near);
    for (int i = 0; i < n; ++i) EXPECT_NE(near[i].cellX * 1000 + near[i].cellZ, is.cellX * 1000 + is.cellZ);
  }

  for (int32_t chunkY : {96, 100}) {
    world::Chunk chunk;
    generateChunk(chunk, *genFeaturesFor(0, 0, 0, 0), chunkY, x, z);
    EXPECT_TRUE(chunk.isUniform());
  }
}

// The chunk fill against the island solid rule evaluated cell by cell with bandNoise:
// outside lake discs a cell holds island ground exactly where some kept island's rule
// makes it solid. Mixed chunks of every sky region, each in a fresh order so the
// shape memos are both hit and missed.
TEST(SkyChunk, BodyCellsFollowTheIslandSolidRule) {
  int checked = 0, solidCells = 0, inBand = 0;
  for (int r = 0; r < static_cast<int>(std::size(kSkyRegions)); ++r) {
    const world::Region& region = regionCache().get(r);
    const TestRegion& at = kSkyRegions[r];
    const int layer = layerOf(at);
    int taken = 0;
    for (int slot = 0; slot < 4096 && taken < 24; slot += 37) {
      const world::Chunk& chunk = *region.chunks[slot];
      if (chunk.isUniform()) continue;
      ++taken;
      const int32_t bx = at.x * 256 + (slot / 256) * 16, by = at.y * 256 + ((slot / 16) % 16) * 16,
                    bz = at.z * 256 + (slot % 16) * 16;
      world::Chunk again;
      generateSkyChunk(again, by, bx, bz);  // out of the region's order
      SkyIsland near[9];
      const int n = skyIslandsNear(by, bx, bz, near);
      for (int x = 0; x < 16; ++x)
        for (int z = 0; z < 16; ++z) {
          IslandColumn cols[9];
          bool lake = false;
          for (int i = 0; i < n; ++i) {
            cols[i] = islandColumnAt(near[i], layer, bx + x, bz + z);
            const IslandLakes& lakes = islandLakesFor(near[i], layer);
            for (int k = 0; k < lakes.count; ++k) {
              const float dx = bx + x + 0.5f - lakes.entries[k].x, dz = bz + z + 0.5f - lakes.entries[k].z;
              lake |= std::sqrt(dx * dx + dz * dz) <= lakes.entries[k].radius + 0.01f;
            }
          }
          if (lake) continue;
          for (int y = 0; y < 16; ++y) {
            bool solid = false;
            for (int i = 0; i < n && !solid; ++i) {
              if (!cols[i].valid) continue;
              const float v = islandSurfaceDistance(near[i], cols[i], by + y);
              inBand += v > -cols[i].band && v < cols[i].band;
              solid = islandSolidAt(near[i], cols[i], layer, bx + x, by + y, bz + z);
            }
            const uint16_t b = chunk.getBlock(x, y, z);
            ASSERT_EQ(again.getBlock(x, y, z), b);
            ASSERT_EQ(islandBody(b) && b != kSkywater, solid)
                << at.name << " block " << b << " at " << bx + x << " " << by + y << " " << bz + z;
            ++checked;
            solidCells += solid;
          }
        }
    }
  }
  EXPECT_GT(checked, 100000);
  EXPECT_GT(solidCells, 20000);
  EXPECT_GT(inBand, 20000);
}

// Surface layers: sand, gravel and grout never rest on an open cell; a cell under
// skywater is sand (or stone where sand would hang), never grass or dirt.
TEST(SkyRegion, SurfaceLayersRestOnSolidGround) {
  for (int r = 0; r < static_cast<int>(std::size(kSkyRegions)); ++r) {
    const world::Region& region = regionCache().get(r);
    int underWater = 0, grassTops = 0;
    for (int x = 0; x < 256; ++x)
      for (int z = 0; z < 256; ++z)
        for (int y = 1; y < 255; ++y) {
          const uint16_t b = localBlock(region, x, y, z);
          const uint16_t below = localBlock(region, x, y - 1, z), above = localBlock(region, x, y + 1, z);
          if (b == kSand || b == kGravel || b == kGrout) {
            ASSERT_TRUE(below != kAir && below != kSkywater)
                << kSkyRegions[r].name << " loose block " << b << " at " << x << " " << y << " " << z;
          }
          if (above == kSkywater && b != kSkywater && b != kAir) {
            ++underWater;
            EXPECT_TRUE(b == kSand || b == kStone || b == kStabilizer) << "block " << b << " under water";
          }
          if (b == kGrass) {
            ++grassTops;
            EXPECT_FALSE(islandBody(above)) << "grass under a solid cell";
          }
          if (b == kDirt) {
            EXPECT_NE(above, kAir) << "dirt at the surface";
          }
        }
    EXPECT_GT(underWater, 10) << kSkyRegions[r].name;
    if (layerOf(kSkyRegions[r]) == 0) {
      EXPECT_GT(grassTops, 10000) << kSkyRegions[r].name;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Lakes and springs

struct LakeCounts {
  int lakes = 0, springs = 0, buried = 0, waterCells = 0;
};

// The lakes of one island hold: a flat sheet at the water level with nothing above it,
// and no water cell with open air beside it at its level or below it. Only springs may
// run over. A lake inside the body of an overlapping island found first is buried there.
void expectLakesHold(const SkyIsland& is, int layer, LakeCounts& counts) {
  const IslandLakes all = islandLakes(is, layer);
  ASSERT_LE(all.count, 3);
  SkyWorld world;
  auto within = [](const IslandLake& l, int32_t x, int32_t z) {
    const float dx = x + 0.5f - l.x, dz = z + 0.5f - l.z;
    return std::sqrt(dx * dx + dz * dz) <= l.radius;
  };
  auto inSpring = [&](int32_t x, int32_t z) {
    for (int k = 0; k < all.count; ++k)
      if (all.entries[k].kind == kEdgeSpring && within(all.entries[k], x, z)) return true;
    return false;
  };
  for (int k = 0; k < all.count; ++k) {
    const IslandLake& lake = all.entries[k];
    EXPECT_GE(lake.depth, 1);
    EXPECT_LE(lake.depth, 3);
    if (lake.kind == kEdgeSpring) {
      ++counts.springs;
      EXPECT_EQ(k, all.count - 1) << "the spring comes last";
      EXPECT_EQ(lake.radius, 2.0f);
      continue;
    }
    ++counts.lakes;
    EXPECT_GE(lake.radius, 1.5f);
    EXPECT_LE(lake.radius, 6.0f);
    const int32_t x0 = static_cast<int32_t>(std::floor(lake.x - lake.radius)) - 1;
    const int32_t x1 = static_cast<int32_t>(std::floor(lake.x + lake.radius)) + 1;
    const int32_t z0 = static_cast<int32_t>(std::floor(lake.z - lake.radius)) - 1;
    const int32_t z1 = static_cast<int32_t>(std::floor(lake.z + lake.radius)) + 1;
    int surface = 0;
    for (int32_t x = x0; x <= x1; ++x)
      for (int32_t z = z0; z <= z1; ++z) {
        if (within(lake, x, z)) {
          surface += world.block(x, lake.waterY, z) == kSkywater;
          EXPECT_NE(world.block(x, lake.waterY + 1, z), kSkywater) << "water above the lake's level";
        }
        for (int32_t y = lake.waterY - 4; y <= lake.waterY; ++y) {
          if (world.block(x, y, z) != kSkywater || inSpring(x, z)) continue;
          ++counts.waterCells;
          const int32_t around[5][3] = {{x + 1, y, z}, {x - 1, y, z}, {x, y, z + 1}, {x, y, z - 1}, {x, y - 1, z}};
          for (const auto& n : around)
            EXPECT_NE(world.block(n[0], n[1], n[2]), kAir)
                << "island " << is.cellX << " " << is.cellZ << " layer " << layer << ": water at " << x << " " << y
                << " " << z << " runs out to " << n[0] << " " << n[1] << " " << n[2];
        }
      }
    if (surface == 0) {
      ++counts.buried;
      const int32_t cx = static_cast<int32_t>(std::floor(lake.x)), cz = static_cast<int32_t>(std::floor(lake.z));
      EXPECT_TRUE(islandBody(world.block(cx, lake.waterY, cz)))
          << "lake without water at its level: island " << is.cellX << " " << is.cellZ << " layer " << layer;
    }
  }
}

TEST(SkyLakes, NeverOverflowTheirShores) {
  LakeCounts counts;
  for (int layer = 0; layer < 2; ++layer)
    for (int32_t j = -8; j <= 8; ++j)
      for (int32_t i = -8; i <= 8; ++i)
        if (const SkyIsland is = skyIslandAt(i, j, layer); is.present) expectLakesHold(is, layer, counts);
  EXPECT_GT(counts.lakes, 90);
  EXPECT_LT(counts.buried, counts.lakes / 10);
  EXPECT_GT(counts.springs, 5);
  EXPECT_GT(counts.waterCells, 1000);
}

// Two lakes of one island whose discs come within a block of each other at different
// levels: the lower one clears everything above its level, which opened the higher
// one's shore. They share the lower level and hold.
TEST(SkyLakes, TouchingLakesShareTheLowerLevel) {
  struct Case {
    int32_t i, j;
    int layer;
  } cases[] = {{27, -9, 0}, {-36, 19, 0}, {-35, -23, 0}, {34, -55, 1}};
  for (const Case& c : cases) {
    const SkyIsland is = skyIslandAt(c.i, c.j, c.layer);
    ASSERT_TRUE(is.present);
    const IslandLakes lakes = islandLakes(is, c.layer);
    ASSERT_GE(lakes.count, 2);
    const IslandLake &a = lakes.entries[0], &b = lakes.entries[1];
    ASSERT_LE(std::hypot(a.x - b.x, a.z - b.z), a.radius + b.radius + 1.0f);
    const LakeSite sa = lakeSiteFits(is, c.layer, a.x, a.z, a.radius), sb = lakeSiteFits(is, c.layer, b.x, b.z, b.radius);
    EXPECT_NE(sa.waterY, sb.waterY) << "the case needs lakes of different levels";
    EXPECT_EQ(a.waterY, std::min(sa.waterY, sb.waterY));
    EXPECT_EQ(b.waterY, a.waterY);
    LakeCounts counts;
    expectLakesHold(is, c.layer, counts);
    EXPECT_EQ(counts.buried, 0);
  }
}

TEST(SkyLakes, CachedLakesEqualTheComputedOnesAndSitInTheCalmMiddle) {
  for (int layer = 0; layer < 2; ++layer)
    for (int32_t j = -3; j <= 3; ++j)
      for (int32_t i = -3; i <= 3; ++i) {
        const SkyIsland is = skyIslandAt(i, j, layer);
        if (!is.present) continue;
        const IslandLakes fresh = islandLakes(is, layer);
        const IslandLakes& cached = islandLakesFor(is, layer);
        ASSERT_EQ(std::memcmp(&fresh, &cached, sizeof fresh), 0);
        for (int k = 0; k < fresh.count; ++k) {
          const IslandLake& l = fresh.entries[k];
          if (l.kind != kLakeBasin) continue;
          const double dx = l.x - is.centerX, dz = l.z - is.centerZ;
          EXPECT_LE(std::sqrt(dx * dx + dz * dz), 0.45 * is.radius);
          const LakeSite site = lakeSiteFits(is, layer, l.x, l.z, l.radius);
          EXPECT_TRUE(site.fits);
          EXPECT_LE(l.waterY, site.waterY);  // lower only where it shares a touching lake's level
          EXPECT_LT(site.unevenness, 5);
        }
      }
}

TEST(SkyLakes, SiteOutsideTheBodyOrInTheBandFails) {
  const SkyIsland is = firstIsland(0);
  EXPECT_FALSE(lakeSiteFits(is, 0, static_cast<float>(is.centerX + 1.2 * is.radius),
                            static_cast<float>(is.centerZ), 3.0f)
                   .fits);
  EXPECT_FALSE(lakeSiteFits(is, 0, static_cast<float>(is.centerX + 0.9 * is.radius),
                            static_cast<float>(is.centerZ), 3.0f)
                   .fits);  // the band is full from t = 0.85 on
}

// ---------------------------------------------------------------------------------------
// Trees

// Every trunk of the forest region stands on the grass of its island, at its tree
// cell's site, in the calm interior away from the rim and the lakes, off the desert. An
// isolated tree (no other trunk within 4 blocks on both axes) has 4 to 6 logs, the full
// top layer and each corner leaf in all three wide layers or in none; some of them
// cross a chunk border and are whole all the same.
TEST(SkyTrees, TrunksStandOnIslandGroundWithTheirCrowns) {
  const world::Region& region = regionCache().get(0);
  const TestRegion& at = kSkyForest;
  const int layer = layerOf(at);
  SkyIsland near[9];
  int isolated = 0, crossing = 0;
  std::vector<std::array<int, 3>> trunks;
  for (int x = 2; x < 254; ++x)
    for (int z = 2; z < 254; ++z)
      for (int y = 1; y < 248; ++y)
        if (localBlock(region, x, y, z) == kLog) {
          const uint16_t below = localBlock(region, x, y - 1, z);
          if (below != kLog && below != kLeaves) trunks.push_back({x, y, z});
        }
  for (const auto& t : trunks) {
    const int x = t[0], y = t[1], z = t[2];
    const int32_t wx = at.x * 256 + x, wz = at.z * 256 + z, wy = at.y * 256 + y;
    EXPECT_EQ(localBlock(region, x, y - 1, z), kGrass) << "trunk at " << wx << " " << wy << " " << wz;

    const int32_t cx = wx >> 3, cz = wz >> 3;
    const uint32_t h = cellHash2(cx, cz, static_cast<uint32_t>(layer) * 0xF1BBCDC8u + 0x36E1C0BBu);
    EXPECT_EQ(wx, 8 * cx + 1 + static_cast<int32_t>((h >> 3) % 6));
    EXPECT_EQ(wz, 8 * cz + 1 + static_cast<int32_t>((h >> 13) % 6));
    const int n = skyIslandsNear(wy & ~15, wx & ~15, wz & ~15, near);
    float edge = 0;
    int owner = 0;
    while (owner < n && !islandEdge(near[owner], wx, wz, edge)) ++owner;
    ASSERT_LT(owner, n);
    EXPECT_LE(edge, 0.92f * near[owner].radius);
    const IslandLakes& lakes = islandLakesFor(near[owner], layer);
    for (int k = 0; k < lakes.count; ++k) {
      const float dx = wx + 0.5f - lakes.entries[k].x, dz = wz + 0.5f - lakes.entries[k].z;
      EXPECT_GT(std::sqrt(dx * dx + dz * dz), lakes.entries[k].radius + 2.0f);
    }
    float w[kBiomeCount];
    biomeWeightsAt(wx, wz, w);
    EXPECT_NE(dominantBiome(w), kDesert);
    EXPECT_GT(blendTreeChance(w), 0.0f);

    bool alone = true;
    for (const auto& o : trunks)
      if (&o != &t && std::abs(o[0] - x) <= 4 && std::abs(o[2] - z) <= 4) alone = false;
    if (!alone) continue;
    ++isolated;
    int logs = 0;
    while (localBlock(region, x, y + logs, z) == kLog) ++logs;
    EXPECT_GE(logs, 4);
    EXPECT_LE(logs, 6);
    const int crown = y + logs;
    if ((y >> 4) != (crown >> 4)) ++crossing;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dz = -1; dz <= 1; ++dz) {
        const uint16_t top = localBlock(region, x + dx, crown, z + dz);
        EXPECT_TRUE(top == kLeaves || islandBody(top)) << "top leaf missing";  // a slope may take it
      }
    for (int dx : {-2, 2})
      for (int dz : {-2, 2}) {
        const bool want = cellHash2(wx + dx, wz + dz, 0x43DCA1A2u) & 1u;
        for (int ly = crown - 3; ly < crown; ++ly) {
          const uint16_t b = localBlock(region, x + dx, ly, z + dz);
          if (want) {
            EXPECT_TRUE(b == kLeaves || islandBody(b)) << "corner leaf missing";
          } else {
            EXPECT_NE(b, kLeaves) << "corner leaf where its bit is 0";
          }
        }
        EXPECT_NE(localBlock(region, x + dx, crown, z + dz), kLeaves);
      }
  }
  EXPECT_GT(trunks.size(), 150u);
  EXPECT_GT(isolated, 10);
  EXPECT_GT(crossing, 3);
}

// Trees fill air only: no log or leaf of the forest region sits in a cell that its
// island's shape makes solid, except where a lake or spring cut the shape away.
TEST(SkyTrees, TreesFillAirOnly) {
  const world::Region& region = regionCache().get(0);
  const TestRegion& at = kSkyForest;
  const int layer = layerOf(at);
  int checked = 0;
  for (int x = 0; x < 256; ++x)
    for (int z = 0; z < 256; ++z)
      for (int y = 0; y < 256; ++y) {
        const uint16_t b = localBlock(region, x, y, z);
        if (b != kLeaves && b != kLog) continue;
        ++checked;
        const int32_t wx = at.x * 256 + x, wy = at.y * 256 + y, wz = at.z * 256 + z;
        SkyIsland near[9];
        const int n = skyIslandsNear(wy & ~15, wx & ~15, wz & ~15, near);
        for (int i = 0; i < n; ++i) {
          const IslandColumn col = islandColumnAt(near[i], layer, wx, wz);
          if (!col.valid || !islandSolidAt(near[i], col, layer, wx, wy, wz)) continue;
          const IslandLakes& lakes = islandLakesFor(near[i], layer);
          bool cut = false;
          for (int k = 0; k < lakes.count; ++k) {
            const float dx = wx + 0.5f - lakes.entries[k].x, dz = wz + 0.5f - lakes.entries[k].z;
            cut |= std::sqrt(dx * dx + dz * dz) <= lakes.entries[k].radius;
          }
          if (!cut) {
            ADD_FAILURE() << "tree block " << b << " inside the island at " << wx << " " << wy << " " << wz;
            return;
          }
        }
      }
  EXPECT_GT(checked, 5000);
}

// ---------------------------------------------------------------------------------------
// Cloud ore

TEST(CloudOre, SitesLieDeepInTheBodyOnceEachAndAlwaysTheSame) {
  int islands = 0;
  for (int32_t j = -3; j <= 3; ++j)
    for (int32_t i = -3; i <= 3; ++i) {
      const SkyIsland is = skyIslandAt(i, j, 0);
      if (!is.present) continue;
      ++islands;
      const std::vector<CloudOreSite> sites = traceCloudOre(is, 0);
      EXPECT_EQ(sites, traceCloudOre(is, 0));
      EXPECT_EQ(sites, cloudOreSitesFor(is, 0));
      EXPECT_GT(sites.size(), 0u);
      EXPECT_LE(sites.size(), 16u * 30u);
      std::set<std::tuple<int32_t, int32_t, int32_t>> seen;
      int faceLinked = 0;
      for (size_t k = 0; k < sites.size(); ++k) {
        const CloudOreSite& s = sites[k];
        EXPECT_TRUE(seen.insert({s.x, s.y, s.z}).second) << "site twice";
        const IslandColumn c = islandColumnAt(is, 0, s.x, s.z);
        ASSERT_TRUE(c.valid);
        EXPECT_GE(c.top - static_cast<float>(s.y), c.band + 9.0f);
        for (int d = 0; d < 6; ++d) EXPECT_TRUE(islandSolidAt(is, c, 0, s.x, s.y + d, s.z));
        if (k > 0) {
          const CloudOreSite& p = sites[k - 1];
          faceLinked += std::abs(p.x - s.x) + std::abs(p.y - s.y) + std::abs(p.z - s.z) == 1;
        }
      }
      EXPECT_GT(faceLinked, static_cast<int>(sites.size()) / 2) << "veins are chains";
      EXPECT_TRUE(traceCloudOre(skyIslandAt(i, j, 1), 1).empty());
      EXPECT_TRUE(cloudOreSitesFor(skyIslandAt(i, j, 1), 1).empty());
    }
  EXPECT_GT(islands, 5);
  EXPECT_TRUE(traceCloudOre(SkyIsland{}, 0).empty());
}

// In a generated region every cloud ore block is a site of a nearby island, and a site
// inside the region is ore unless something other than stone took its cell.
TEST(CloudOre, ChunksKeepTheSitesThatHoldStone) {
  for (int r : {0, 1}) {
    const world::Region& region = regionCache().get(r);
    const TestRegion& at = kSkyRegions[r];
    std::set<std::tuple<int32_t, int32_t, int32_t>> sites;
    for (int32_t j = skyCellOf(at.z * 256) - 1; j <= skyCellOf(at.z * 256 + 255) + 1; ++j)
      for (int32_t i = skyCellOf(at.x * 256) - 1; i <= skyCellOf(at.x * 256 + 255) + 1; ++i)
        for (const CloudOreSite& s : traceCloudOre(skyIslandAt(i, j, 0), 0)) sites.insert({s.x, s.y, s.z});
    int ore = 0, kept = 0, cut = 0;
    for (int x = 0; x < 256; ++x)
      for (int z = 0; z < 256; ++z)
        for (int y = 0; y < 256; ++y)
          if (localBlock(region, x, y, z) == kCloudOre) {
            ++ore;
            EXPECT_TRUE(sites.count({at.x * 256 + x, at.y * 256 + y, at.z * 256 + z}));
          }
    for (const auto& [x, y, z] : sites) {
      const int lx = x - at.x * 256, ly = y - at.y * 256, lz = z - at.z * 256;
      if (lx < 0 || lx > 255 || ly < 0 || ly > 255 || lz < 0 || lz > 255) continue;
      const uint16_t b = localBlock(region, lx, ly, lz);
      EXPECT_NE(b, kStone) << "site left as stone";
      (b == kCloudOre ? kept : cut)++;
    }
    EXPECT_EQ(kept, ore);
    EXPECT_GT(ore, 50) << at.name;
    EXPECT_LT(cut, kept) << at.name;
  }
}

// ---------------------------------------------------------------------------------------
// Stabilizers

TEST(Stabilizer, SitsInTheCentreColumnHalfwayBetweenTopAndUnderside) {
  const world::Region& region = regionCache().get(1);  // the start island
  const TestRegion& at = kSkyStart;
  const StartIsland start = startIsland();
  const SkyIsland is = skyIslandAt(start.cellX, start.cellZ, 0);
  int32_t sx, sz;
  ASSERT_TRUE(stabilizerSite(is, 0, sx, sz));
  const IslandColumn c = islandColumnAt(is, 0, sx, sz);
  ASSERT_TRUE(c.valid);
  const int32_t sy = static_cast<int32_t>(std::floor((c.top + c.bottom) * 0.5f));
  int found = 0;
  for (int x = 0; x < 256; ++x)
    for (int z = 0; z < 256; ++z)
      for (int y = 0; y < 256; ++y)
        if (localBlock(region, x, y, z) == kStabilizer) {
          ++found;
          EXPECT_EQ(at.x * 256 + x, sx);
          EXPECT_EQ(at.y * 256 + y, sy);
          EXPECT_EQ(at.z * 256 + z, sz);
        }
  EXPECT_EQ(found, 1);
}

// Block digests of the sky test regions, recorded after their maps and slices were
// looked at. A change here changes the sky every server generates.
TEST(SkyRegion, DigestsOfFixedRegions) {
  const uint64_t digests[] = {0x48a2a97f40281906ull, 0x0635433e7c9694d1ull, 0xe9fa7ec6189a3b80ull};
  for (int r = 0; r < static_cast<int>(std::size(kSkyRegions)); ++r) {
    const uint64_t d = blockDigest(regionCache().get(r));
    EXPECT_EQ(d, digests[r]) << kSkyRegions[r].name << std::hex << " 0x" << d;
  }
}

}  // namespace
}  // namespace worldgen
