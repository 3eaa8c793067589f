/*
 * Checks how world coordinates find their way to a cell: floor division gives the region, a packed
 * key finds it in the RegionMap, and the remainder picks the chunk and the block. The free
 * functions taking a map are held to their different rules for height limits, missing chunks and
 * starting light. Regions are made first with map.create, and the tests keep plain pointers to
 * them while the map owns them. The last tests cover a Region used alone and the map's erase.
 */
#include "world/region.h"

#include <gtest/gtest.h>

#include "world/world_access.h"

namespace world {
namespace {

// Each coordinate takes 21 bits, with x from bit 42, y from bit 21 and z at the bottom. The signed
// range is therefore -1048576 to 1048575, and unpacking has to restore the sign.
TEST(RegionKey, PacksAndUnpacksNegativeCoordinates) {
  struct Case {
    int32_t x, y, z;
  } cases[] = {{0, 0, 0}, {-1, -2, 7}, {1048575, -1048576, 3}, {-5, 0, -123456}};
  for (const auto& c : cases) {
    const uint64_t k = packTriple(c.x, c.y, c.z);
    EXPECT_EQ(unpackTriple(k), (core::IVec3{c.x, c.y, c.z}));
  }
  EXPECT_EQ(regionKey(1, 2, 3), (1ull << 42) | (2ull << 21) | 3ull);
}

// Truncating division would put block -1 in region 0. Rounding down gives region -1 with local
// 255, and -257 gives region -2, again with local 255.
TEST(RegionKey, BlocksMapToRegionsByFloorDivision) {
  struct Case {
    int32_t x;
    int32_t region;
    int local;
  } cases[] = {{-1, -1, 255}, {-256, -1, 0}, {-257, -2, 255}, {0, 0, 0}, {255, 0, 255}, {256, 1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(unpackTriple(regionKeyOfBlock(c.x, 0, 0)).x, c.region) << c.x;
    EXPECT_EQ(core::floorMod(c.x, 256), c.local) << c.x;
  }
}

// Layer -2 starts at y -512 and layer 7 ends at 7 * 256 + 255 = 2047, the lowest and highest
// heights that can be read.
TEST(WorldAccess, VerticalLimitsOfReads) {
  RegionMap map;
  Region* low = map.create(0, -2, 0);
  Region* high = map.create(0, 7, 0);
  low->getOrCreateChunk(0, 0, 0);
  high->getOrCreateChunk(0, 15, 0);
  EXPECT_EQ(chunkAtWorld(map, 0, -513, 0), nullptr);
  EXPECT_NE(chunkAtWorld(map, 0, -512, 0), nullptr);
  EXPECT_NE(chunkAtWorld(map, 0, 2047, 0), nullptr);
  EXPECT_EQ(chunkAtWorld(map, 0, 2048, 0), nullptr);
}

// Writes stop lower than reads, at y 1535, the top of layer 5.
TEST(WorldAccess, VerticalLimitsOfWrites) {
  RegionMap map;
  Region* r = map.create(0, 5, 0);
  r->getOrCreateChunk(0, 15, 0);  // y 1520..1535
  r->getOrCreateChunk(0, 0, 0);
  setBlockAt(map, 0, 1535, 0, 1);
  EXPECT_EQ(blockAt(map, 0, 1535, 0), 1);
  // The region and chunk above the limit exist, so the refusals below come from the height and not
  // from a missing target.
  Region* above = map.create(0, 6, 0);
  Chunk& top = above->getOrCreateChunk(0, 0, 0);  // y 1536..
  setBlockAt(map, 0, 1536, 0, 1);
  EXPECT_EQ(top.getBlock(0, 0, 0), 0);
  EXPECT_FALSE(setBlockIfDifferent(map, {0, 1536, 0, 1}));
}

TEST(WorldAccess, AirNeverCreatesAChunk) {
  RegionMap map;
  Region* r = map.create(0, 0, 0);
  setBlockAt(map, 10, 10, 10, 0);
  EXPECT_EQ(r->chunkAt(0, 0, 0), nullptr);
  setBlockAt(map, 10, 10, 10, 1);
  Chunk* c = r->chunkAt(0, 0, 0);
  ASSERT_NE(c, nullptr);
  int air = 0;
  // One stone write gives the chunk an id for each of its 4096 cells, and all but the written one
  // are air.
  for (uint16_t id : *c->blocks) air += id == 0;
  EXPECT_EQ(air, 4095);
}

// The starting light is chosen when a write creates the chunk. It is 0xF0 with nothing above, but
// 0 in layer -2 or under an existing chunk of the same column.
TEST(WorldAccess, NewChunkLightRule) {
  RegionMap map;
  Region* r2 = map.create(0, 2, 0);  // base y 512
  setBlockAt(map, 0, 512, 0, 1);
  EXPECT_EQ(r2->chunkAt(0, 0, 0)->uniformLight, 0xF0);

  Region* rm2 = map.create(0, -2, 0);  // chunk at base y -272 is cy 15 of layer -2
  setBlockAt(map, 0, -272, 0, 1);
  EXPECT_EQ(rm2->chunkAt(0, 15, 0)->uniformLight, 0);

  Region* r0 = map.create(0, 0, 0);
  setBlockAt(map, 0, 0, 0, 1);
  EXPECT_EQ(r0->chunkAt(0, 0, 0)->uniformLight, 0xF0);  // nothing above it
  // The upper chunk must be written first, since the lower one looks for it at its own creation.
  setBlockAt(map, 16, 100, 0, 1);                        // chunk (1, 6, 0)
  setBlockAt(map, 16, 0, 0, 1);                          // below it
  EXPECT_EQ(r0->chunkAt(1, 0, 0)->uniformLight, 0);
}

TEST(WorldAccess, NegativeCoordinatesReachTheRightRegion) {
  RegionMap map;
  Region* west = map.create(-1, 0, 0);
  Region* far = map.create(-2, 0, 0);
  setBlockAt(map, -1, 5, 3, 7);
  setBlockAt(map, -257, 5, 3, 8);
  EXPECT_EQ(west->blockAtWorld(-1, 5, 3), 7);
  EXPECT_EQ(west->chunkAt(15, 0, 0)->getBlock(15, 5, 3), 7);
  EXPECT_EQ(far->chunkAt(15, 0, 0)->getBlock(15, 5, 3), 8);
  // Block -256 is local 0 of region -1, the opposite end from -1, so neither write touched it.
  EXPECT_EQ(blockAt(map, -256, 5, 3), 0);
}

// Unlike setBlockAt, this call does not create a chunk even for a solid block. It returns true
// only when the stored id changes, so repeating the same edit gives false.
TEST(WorldAccess, SetBlockIfDifferentNeedsAChunk) {
  RegionMap map;
  Region* r = map.create(0, 0, 0);
  EXPECT_FALSE(setBlockIfDifferent(map, {5, 5, 5, 1}));
  EXPECT_EQ(r->chunkAt(0, 0, 0), nullptr);
  r->getOrCreateChunk(0, 0, 0);
  EXPECT_TRUE(setBlockIfDifferent(map, {5, 5, 5, 1}));
  EXPECT_FALSE(setBlockIfDifferent(map, {5, 5, 5, 1}));
  clearBlockAt(map, {5, 5, 5, 0});
  EXPECT_EQ(blockAt(map, 5, 5, 5), 0);
}

TEST(WorldAccess, TestBlockAtCachesTheRegion) {
  RegionMap map;
  Region* a = map.create(0, 0, 0);
  Region* b = map.create(1, 0, 0);
  setBlockAt(map, 255, 0, 0, 1);
  setBlockAt(map, 256, 0, 0, 5);  // water fails mode 0
  RegionCache cache;
  uint16_t id = 99;
  EXPECT_TRUE(testBlockAt(map, cache, 255, 0, 0, 0, &id));
  EXPECT_EQ(id, 1);
  EXPECT_EQ(cache.region, a);
  // A failed test still reports the id it found and moves the cache to the region it looked in;
  // only the mode made it fail, as mode 2 accepts the same water.
  EXPECT_FALSE(testBlockAt(map, cache, 256, 0, 0, 0, &id));
  EXPECT_EQ(id, 5);
  EXPECT_EQ(cache.region, b);
  EXPECT_TRUE(testBlockAt(map, cache, 256, 0, 0, 2, &id));
  EXPECT_TRUE(testBlockAt(map, cache, 255, 0, 0, 0));
  EXPECT_EQ(cache.region, a);
  // A missing region leaves the cache alone.
  EXPECT_FALSE(testBlockAt(map, cache, 600, 0, 0, 0));
  EXPECT_EQ(cache.region, a);
  // An empty slot leaves the id output unchanged.
  id = 42;
  // Region a covers this cell but has no chunk there, so there is no id to report.
  EXPECT_FALSE(testBlockAt(map, cache, 100, 100, 100, 4, &id));
  EXPECT_EQ(id, 42);
}

TEST(Region, SetBlockStaysInsideAndSkipsUnchangedIds) {
  Region r;
  r.setCoords(1, 0, 0);
  r.setBlock(10, 10, 10, 1);  // belongs to region 0
  EXPECT_EQ(r.chunkAt(0, 0, 0), nullptr);
  r.setBlock(256 + 3, 4, 5, 2);
  Chunk* c = r.chunkAt(0, 0, 0);
  ASSERT_NE(c, nullptr);
  // Copying a chunk shares its block array. A write that changed something would have to detach c
  // from the snapshot, so equal pointers show that the repeated id was skipped.
  Chunk snapshot = *c;
  r.setBlock(256 + 3, 4, 5, 2);  // unchanged: the shared array is not copied
  EXPECT_EQ(c->blocks.get(), snapshot.blocks.get());
}

TEST(RegionMap, EraseDestroysTheRegion) {
  RegionMap map;
  map.create(0, 0, 0);
  map.create(1, 0, 0);
  EXPECT_TRUE(map.erase(regionKey(0, 0, 0)));
  EXPECT_FALSE(map.erase(regionKey(0, 0, 0)));
  // The count, the region list and the key lookup must agree after an erase.
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.regions().size(), 1u);
  EXPECT_NE(map.find(1, 0, 0), nullptr);
}

}  // namespace
}  // namespace world
