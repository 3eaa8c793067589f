#include "worldgen/generate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "test_regions.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/rivers.h"
#include "worldgen/shared_caches.h"
#include "worldgen/terrain.h"

namespace worldgen {
namespace {

using testing::blockDigest;
using testing::firstDifference;
using testing::generateTestRegion;
using testing::kAllRegions;
using testing::kCoast;
using testing::kDeepOcean;
using testing::kHighLand;
using testing::kRiverPlains;
using testing::GatheredChunk;
using testing::kCaveRegions;
using testing::kDeepCaverns;
using testing::kUnderPlains;
using testing::localBlock;
using testing::RegionGathers;
using testing::TestRegion;

constexpr uint16_t kLog = 6, kLeaves = 7, kLava = 48, kFoliage = 85;

struct ChunkPos {
  int cx, cy, cz;
};

// Every chunk of a region in one of four orders: the frame's own, reversed, layer by
// layer from the top, and shuffled.
std::vector<ChunkPos> chunkOrder(int kind) {
  std::vector<ChunkPos> order;
  for (int cx = 0; cx < 16; ++cx)
    for (int cz = 0; cz < 16; ++cz)
      for (int cy = 0; cy < 16; ++cy) order.push_back({cx, cy, cz});
  switch (kind) {
    case 1: std::reverse(order.begin(), order.end()); break;
    case 2:
      std::stable_sort(order.begin(), order.end(), [](const ChunkPos& a, const ChunkPos& b) { return a.cy > b.cy; });
      break;
    case 3: std::shuffle(order.begin(), order.end(), std::mt19937(1234)); break;
    default: break;
  }
  return order;
}

std::unique_ptr<world::Region> generateInOrder(const TestRegion& r, int kind) {
  auto region = std::make_unique<world::Region>();
  region->setCoords(r.x, r.y, r.z);
  for (const ChunkPos& p : chunkOrder(kind)) generateRegionChunk(*region, p.cx, p.cy, p.cz);
  return region;
}

// Four threads generate every test region at once (the surface kinds and two
// cave-heavy underground regions), each region in another chunk order and starting
// from another region, so the threads race on the same cold column records, cave
// cells and ore cells, and their lattice and tree caches hold different cells. One
// thread then generates the regions again; last, a fresh thread recomputes the column
// records in a scrambled order. All must agree to the bit.
TEST(GenerateRegion, SameBlocksOnOneAndFourThreadsAndInAnyOrder) {
  std::vector<TestRegion> all(std::begin(kAllRegions), std::end(kAllRegions));
  all.insert(all.end(), std::begin(kCaveRegions), std::end(kCaveRegions));
  constexpr int kThreads = 4;
  const int kRegions = static_cast<int>(all.size());
  std::vector<std::unique_ptr<world::Region>> threaded(kThreads * kRegions);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kRegions; ++k) {
        const int r = (t + k) % kRegions;
        threaded[t * kRegions + r] = generateInOrder(all[r], (t + k) % 4);
      }
    });
  for (auto& th : threads) th.join();

  for (int r = 0; r < kRegions; ++r) {
    const auto single = generateTestRegion(all[r]);
    for (int t = 0; t < kThreads; ++t) {
      const world::Region& other = *threaded[t * kRegions + r];
      EXPECT_EQ(firstDifference(*single, other), "") << all[r].name << ", thread " << t;
      for (int c = 0; c < 256; ++c) EXPECT_EQ(single->columnFeatures[c], other.columnFeatures[c]);
    }
  }

  std::thread([&] {
    auto record = std::make_unique<world::GenFeatures>();
    for (int r = kRegions - 1; r >= 0; --r) {
      const TestRegion& at = all[r];
      for (int c = 255; c >= 0; c -= 7) {
        const int cx = (c * 5) % 16, cz = c / 16;
        *record = world::GenFeatures{};
        computeGenFeatures(*record, at.x, at.z, cx, cz);
        EXPECT_EQ(std::memcmp(record.get(), genFeaturesFor(at.x, at.z, cx, cz).get(), sizeof *record), 0)
            << at.name << " column " << cx << " " << cz;
      }
    }
  }).join();
}

TEST(GenerateChunk, HighChunksAreUniformAir) {
  auto features = genFeaturesFor(kHighLand.x, kHighLand.z, 3, 4);
  for (int32_t chunkY : {96, 97, 127, 500}) {
    world::Chunk chunk;
    chunk.mutableBlocks().fill(kStone);
    generateChunk(chunk, *features, chunkY, kHighLand.x * 256 + 48, kHighLand.z * 256 + 64);
    EXPECT_TRUE(chunk.isUniform());
    EXPECT_EQ(chunk.uniformBlock, kAir);
  }
}

TEST(GenerateChunk, BottomLayerIsBedrockAndNeverAShortcut) {
  world::Region region;
  region.setCoords(kHighLand.x, -2, kHighLand.z);
  for (int cx = 0; cx < 16; cx += 5)
    for (int cz = 0; cz < 16; cz += 3) {
      generateRegionChunk(region, cx, 0, cz);
      const world::Chunk& bottom = *region.chunkAt(cx, 0, cz);
      ASSERT_FALSE(bottom.isUniform());
      for (int x = 0; x < 16; ++x)
        for (int z = 0; z < 16; ++z) {
          EXPECT_EQ(bottom.getBlock(x, 0, z), kBedrock);
          EXPECT_NE(bottom.getBlock(x, 1, z), kBedrock);
        }
    }
}

// Open ocean: water chunks below the water line are uniform, the chunk holding y 64 is
// filled cell by cell (water at 64, air above), and everything higher is air.
TEST(GenerateChunk, OpenOceanChunks) {
  world::Region region;
  region.setCoords(kDeepOcean.x, 0, kDeepOcean.z);
  int open = 0;
  for (int cx = 0; cx < 16; ++cx)
    for (int cz = 0; cz < 16; ++cz) {
      auto f = genFeaturesFor(kDeepOcean.x, kDeepOcean.z, cx, cz);
      if (f->maxTop + f->maxOverhang + 11.0f >= 48.0f) continue;  // terrain reaches chunk y 3
      ++open;
      for (int cy = 0; cy < 16; ++cy) {
        generateRegionChunk(region, cx, cy, cz);
        const world::Chunk& c = *region.chunkAt(cx, cy, cz);
        if (cy < 4) {
          ASSERT_TRUE(c.isUniform());
          EXPECT_EQ(c.uniformBlock, kWater);
        } else if (cy == 4) {
          ASSERT_FALSE(c.isUniform());
          for (int x = 0; x < 16; ++x)
            for (int z = 0; z < 16; ++z) {
              EXPECT_EQ(c.getBlock(x, 0, z), kWater);
              for (int y = 1; y < 16; ++y) EXPECT_EQ(c.getBlock(x, y, z), kAir);
            }
        } else {
          ASSERT_TRUE(c.isUniform());
          EXPECT_EQ(c.uniformBlock, kAir);
        }
      }
    }
  EXPECT_GT(open, 100);
}

bool isOre(uint16_t id) { return id == 10 || id == 11 || id == 12 || id == 16 || (id >= 56 && id <= 60) || id == 67; }

// Column by column through whole regions, across chunk borders and shortcut chunks: a
// plain column reads, from its top down, the surface block, the layer block under it,
// then stone; water fills it from above up to y 64, a river ledge sits over the water.
// The later passes change only what they may: caves carve stone, grass and dirt where
// a gathered sphere carves, cave water replaces those three at its listed cells, ore
// replaces stone at its listed cells (never in the top four cells of a gravel column),
// a surface lava pool replaces grass, sand or dirt with lava and opens the cell above
// it; above the ground stand logs, leaves and, on grass, foliage.
TEST(GenerateRegion, PlainColumnsCarryTheirSurfaceLayers) {
  for (const TestRegion& at : kAllRegions) {
    const auto region = generateTestRegion(at);
    RegionGathers gathers(*region);
    int checked = 0, carved = 0, ores = 0, planted = 0;
    for (int c = 0; c < 256; ++c) {
      const world::GenFeatures& f = *region->columnFeatures[c];
      for (int i = 0; i < 256; ++i) {
        if (f.overhangDepth[i] > 0.0f) continue;
        const int x = (c / 16) * 16 + i / 16, z = (c % 16) * 16 + i % 16;
        const int32_t wx = at.x * 256 + x, wz = at.z * 256 + z;
        const int top = static_cast<int>(std::floor(f.height[i]));
        const uint16_t e = f.surfaceBlock[i], u = e == kGrass ? kDirt : e;
        const int depth = e == kGrout ? 1 : e == kGravel ? 2 : e == kSand ? 5 : 4;
        for (int y = 0; y < 256; ++y) {
          uint16_t want;
          if (y > top)
            want = y <= kWaterLevel ? kWater
                   : (f.ledgeBottom[i] < y && y <= f.ledgeTop[i]) ? (y == static_cast<int>(std::floor(f.ledgeTop[i])) ? kGrass : kDirt)
                                                                 : kAir;
          else
            want = y == top ? e : (y > top - depth ? u : kStone);
          const uint16_t got = localBlock(*region, x, y, z);
          if (got == want) continue;
          const GatheredChunk& g = gathers.at(x, y, z);
          const uint16_t below = y > 0 ? localBlock(*region, x, y - 1, z) : kStone;
          const bool soil = want == kStone || want == kGrass || want == kDirt;
          bool allowed = false;
          if (y <= top && got == kAir && soil && g.carves(wx, y, wz, f.height[i])) {
            allowed = true;
            ++carved;
          } else if (y <= top && got == kWater && soil) {
            allowed = g.isWaterCell(wx, y, wz);
          } else if (y <= top && isOre(got)) {
            allowed = want == kStone && g.oreAt(wx, y, wz) == got && (e != kGravel || y <= top - 4);
            ores += allowed;
          } else if (y <= top && got == kLava) {
            // A surface pool: lava up to the cell under its opened floor.
            const uint16_t above = localBlock(*region, x, y + 1, z);
            allowed = y >= 65 && (want == kGrass || want == kSand || want == kDirt) && (above == kLava || above == kAir);
          } else if (y == top && got == kAir) {
            allowed = below == kLava;  // the opened floor of a surface pool
          } else if (want == kAir) {
            allowed = got == kLog || got == kLeaves || (got == kFoliage && below == kGrass);
            planted += got == kFoliage;
          }
          if (!allowed) {
            ADD_FAILURE() << at.name << " column " << x << " " << z << " y " << y << ": " << got << " not " << want
                          << " (height " << f.height[i] << ")";
            return;
          }
        }
        ++checked;
      }
    }
    EXPECT_GT(checked, 5000) << at.name;
    if (at.name != kDeepOcean.name) {
      EXPECT_GT(carved, 1000) << at.name;
      EXPECT_GT(ores, 1000) << at.name;
    }
    if (at.name == kRiverPlains.name) {
      EXPECT_GT(planted, 1000) << at.name;
    }
  }
}

// Below the land everything starts as stone: a cell is stone or what a pass made of it
// there. Carved air lies inside a gathered sphere, water at a listed cave water cell,
// ore and vein lava at a listed vein block, pool lava only in the chunk layers of the
// two pool bands, and the layer y -512 is bedrock.
TEST(GenerateRegion, UndergroundCellsAreStoneOrWhatThePassesMade) {
  for (const TestRegion& at : kCaveRegions) {
    const auto region = generateTestRegion(at);
    RegionGathers gathers(*region);
    int carved = 0, water = 0, ores = 0, veinLava = 0, poolLava = 0;
    for (int x = 0; x < 256; ++x)
      for (int z = 0; z < 256; ++z) {
        const int32_t wx = at.x * 256 + x, wz = at.z * 256 + z;
        const float height = region->columnFeatures[(x >> 4) * 16 + (z >> 4)]->height[(x & 15) * 16 + (z & 15)];
        ASSERT_GT(height, 0.0f);  // land above the whole region
        for (int y = 0; y < 256; ++y) {
          const int32_t wy = at.y * 256 + y;
          const uint16_t got = localBlock(*region, x, y, z);
          if (wy == -512) {
            ASSERT_EQ(got, kBedrock);
            continue;
          }
          if (got == kStone) continue;
          const GatheredChunk& g = gathers.at(x, y, z);
          bool allowed = false;
          if (got == kAir) {
            allowed = g.carves(wx, wy, wz, height) || localBlock(*region, x, y - 1, z) == kLava;
            carved += allowed;
          } else if (got == kWater) {
            allowed = g.isWaterCell(wx, wy, wz);
            water += allowed;
          } else if (isOre(got)) {
            allowed = g.oreAt(wx, wy, wz) == got;
            ores += allowed;
          } else if (got == kLava && g.oreAt(wx, wy, wz) == kLava) {
            allowed = true;
            ++veinLava;
          } else if (got == kLava) {
            const int32_t layer = wy >> 4 << 4;
            allowed = layer == -32 || layer == -16 || layer == -96 || layer == -80;
            ++poolLava;
          }
          if (!allowed) {
            ADD_FAILURE() << at.name << " cell " << x << " " << y << " " << z << " holds " << got;
            return;
          }
        }
      }
    EXPECT_GT(carved, 20000) << at.name;
    EXPECT_GT(ores, 1000) << at.name;
    EXPECT_GT(veinLava, 100) << at.name;
    if (at.name == kUnderPlains.name) {
      EXPECT_GT(water, 0) << at.name;
      EXPECT_GT(poolLava, 32) << at.name;
    }
  }
}

// Sand, gravel and grout rest on something: nothing open lies under them, in band
// columns as in plain ones, unless a cave opened the cell below (caves take the stone
// and soil under loose blocks but never the loose blocks themselves).
TEST(GenerateRegion, NoLooseBlockOverAnOpenCell) {
  for (const TestRegion& at : {kHighLand, kCoast}) {
    const auto region = generateTestRegion(at);
    RegionGathers gathers(*region);
    int loose = 0, overCaves = 0, overhangs = 0;
    for (int x = 0; x < 256; ++x)
      for (int z = 0; z < 256; ++z) {
        const int32_t wx = at.x * 256 + x, wz = at.z * 256 + z;
        const float height = region->columnFeatures[(x >> 4) * 16 + (z >> 4)]->height[(x & 15) * 16 + (z & 15)];
        for (int y = 1; y < 256; ++y) {
          const uint16_t b = localBlock(*region, x, y, z), below = localBlock(*region, x, y - 1, z);
          const bool open = below == kAir || below == kWater;
          if ((b == kSand || b == kGravel || b == kGrout) && open) {
            const GatheredChunk& g = gathers.at(x, y - 1, z);
            if ((below == kAir && g.carves(wx, y - 1, wz, height)) || (below == kWater && g.isWaterCell(wx, y - 1, wz)))
              ++overCaves;
            else
              ++loose;
          }
          overhangs += b == kStone && below == kAir && !gathers.at(x, y - 1, z).carves(wx, y - 1, wz, height);
        }
      }
    EXPECT_EQ(loose, 0) << at.name << " (" << overCaves << " over caves)";
    if (at.name == kHighLand.name) {
      EXPECT_GT(overhangs, 100);  // the band noise makes overhangs
    }
  }
}

// Where a river cuts below the water, the column's top cell is its bed block between
// y 60 and 63, with water above it up to y 64.
TEST(GenerateRegion, RiverBedsLieInTheirBandUnderWater) {
  const auto region = generateTestRegion(kRiverPlains);
  int beds = 0;
  for (int x = 0; x < 256; ++x)
    for (int z = 0; z < 256; ++z) {
      const int32_t wx = kRiverPlains.x * 256 + x, wz = kRiverPlains.z * 256 + z;
      TerrainColumn col;
      terrainColumn(col, wx, wz);
      const float h = carveRivers(col, wx, wz);
      if (h >= 64.0f || col.bedBlock == 0) continue;
      ++beds;
      const int top = static_cast<int>(std::floor(h));
      ASSERT_GE(top, 60);
      ASSERT_LE(top, 63);
      EXPECT_EQ(localBlock(*region, x, top, z), col.bedBlock);
      for (int y = top + 1; y <= kWaterLevel; ++y) EXPECT_EQ(localBlock(*region, x, y, z), kWater);
      const uint16_t above = localBlock(*region, x, kWaterLevel + 1, z);
      EXPECT_TRUE(above == kAir || (col.ledgeTop > 0.0f && above == kDirt)) << above;
    }
  EXPECT_GT(beds, 1000);
}

TEST(GenerateRegionChunk, RegeneratingReplacesEveryCellAndKeepsTheColumnRecord) {
  world::Region region;
  region.setCoords(kCoast.x, kCoast.y, kCoast.z);
  generateRegionChunk(region, 7, 4, 9);
  const std::shared_ptr<const world::GenFeatures> record = region.columnFeatures[7 * 16 + 9];
  ASSERT_TRUE(record);
  world::Chunk& chunk = *region.chunkAt(7, 4, 9);
  ASSERT_FALSE(chunk.isUniform());
  const world::ChunkBlocks original = *chunk.blocks;
  const world::Chunk snapshot = chunk;  // shares the array: the regeneration must not write into it
  chunk.mutableBlocks().fill(kGrout);
  chunk.renderDirty = 0;
  generateRegionChunk(region, 7, 4, 9);
  EXPECT_EQ(*chunk.blocks, original);
  EXPECT_EQ(chunk.renderDirty, 1);
  EXPECT_EQ(region.columnFeatures[7 * 16 + 9], record);
  EXPECT_EQ(*snapshot.blocks, original);
}

// Block digests of the test regions, recorded after their maps and sections were looked
// at (terrain, caves, ores, trees, plants and pools). A change
// here changes the world every server generates.
struct DigestCase {
  TestRegion at;
  uint64_t digest;
};
const DigestCase kFixedDigests[] = {
    {kDeepOcean, 0x9a8be693b5be2325ull},
    {{"deep ocean floor", kDeepOcean.x, -1, kDeepOcean.z}, 0x4a0e1a46cfc6f7acull},
    {kCoast, 0x960efaa5dca04e50ull},
    {kRiverPlains, 0xc7f518bfe1fb48e5ull},
    {kHighLand, 0xa523ef96d59bb0f5ull},
    {kUnderPlains, 0x40c400a3eff05dbbull},
    {kDeepCaverns, 0x51b3f34c1fe72dc2ull},
};

TEST(GenerateRegion, DigestsOfFixedRegions) {
  for (const DigestCase& c : kFixedDigests) {
    const auto region = generateTestRegion(c.at);
    EXPECT_EQ(blockDigest(*region), c.digest) << c.at.name << std::hex << " 0x" << blockDigest(*region);
  }
}

// Restores the process-wide cache limit when a test is done with it.
class CacheLimitGuard {
 public:
  explicit CacheLimitGuard(size_t bytes) : saved_(genCacheLimitBytes()) { setGenCacheLimitBytes(bytes); }
  ~CacheLimitGuard() { setGenCacheLimitBytes(saved_); }

 private:
  size_t saved_;
};

// The fixed regions again, on 1, 4 and 8 threads that take them from one list, each
// time in another list order and other chunk orders, once with a cache limit of one
// byte (every record nobody holds is evicted at once, and is computed again by the
// next chunk that needs it) and once without a limit: the digests stay. Three of the
// regions lie on top of one another, so threads meet on their cave and ore cells.
TEST(GenerateRegion, SameDigestsOnOneFourAndEightThreadsWithTheCacheLimitLowAndUnlimited) {
  const int kRegions = static_cast<int>(std::size(kFixedDigests));
  int run = 0;
  for (const size_t limit : {size_t{1}, GenCacheBudget::kUnlimited}) {
    CacheLimitGuard guard(limit);
    for (const int threads : {1, 4, 8}) {
      const uint64_t evictionsBefore = genCacheBudget().evictions();
      std::vector<uint64_t> digests(static_cast<size_t>(kRegions));
      std::atomic<int> next{0};
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
          for (int k; (k = next.fetch_add(1)) < kRegions;) {
            const int r = (k + run * 3) % kRegions;
            const int order = (k + run) % 4;
            const TestRegion& at = kFixedDigests[r].at;
            std::unique_ptr<world::Region> region;
            if (order == 0) {
              region = std::make_unique<world::Region>();
              generateRegion(*region, at.x, at.y, at.z);
            } else {
              region = generateInOrder(at, order);
            }
            digests[static_cast<size_t>(r)] = blockDigest(*region);
          }
        });
      for (auto& th : pool) th.join();
      for (int r = 0; r < kRegions; ++r)
        EXPECT_EQ(digests[static_cast<size_t>(r)], kFixedDigests[r].digest)
            << kFixedDigests[r].at.name << " on " << threads << " threads, limit " << limit;
      if (limit == 1) {
        EXPECT_GT(genCacheBudget().evictions() - evictionsBefore, 10000u) << threads << " threads";
      }
      ++run;
    }
  }
}

// A region asks the shared ore cache once for each ore cell its chunks gather from:
// the cells at one edge of the region do not push those of the other edge out of the
// thread's front cache.
TEST(GenerateRegion, AsksTheSharedOreCacheOncePerCell) {
  for (const TestRegion& at : {kUnderPlains, kCoast}) {
    const uint64_t before = oreCache().lookups();
    std::thread([&] {
      world::Region region;
      generateRegion(region, at.x, at.y, at.z);
    }).join();
    // 18 cells across in x and z; in y the region's 16 and one beyond each face, within
    // the ore layers -32..7.
    const int y0 = std::max(at.y * 16 - 1, -32), y1 = std::min(at.y * 16 + 16, 7);
    EXPECT_EQ(oreCache().lookups() - before, static_cast<uint64_t>(18 * 18 * (y1 - y0 + 1))) << at.name;
  }
}

}  // namespace
}  // namespace worldgen
