#include "worldgen/ores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "worldgen/gen_blocks.h"

namespace worldgen {
namespace {

using Pos = std::tuple<int32_t, int32_t, int32_t>;

// Sorted by position without repeats, and where veins overlap the block generated
// first (the earlier table row) is the one kept: coal over iron.
TEST(OreCell, SortedWithoutRepeatsAndEarlierRowsWin) {
  int overlaps = 0, coalOverIron = 0;
  for (int32_t cy = -33; cy <= 8; cy += 3)
    for (int32_t cx = -3; cx <= 3; ++cx)
      for (int32_t cz = 5; cz <= 7; ++cz) {
        std::vector<OreBlock> raw, cell;
        appendOreVeins(raw, cx, cy, cz);
        computeOreCell(cell, cx, cy, cz);
        std::map<Pos, std::vector<uint16_t>> byPos;
        for (const OreBlock& o : raw) byPos[{o.x, o.y, o.z}].push_back(o.block);
        ASSERT_EQ(cell.size(), byPos.size());
        auto it = byPos.begin();
        for (const OreBlock& o : cell) {
          ASSERT_EQ(Pos(o.x, o.y, o.z), it->first);  // map order is x, then y, then z
          ASSERT_EQ(o.block, it->second.front());
          ASSERT_GE(o.y, -511);
          if (std::set<uint16_t>(it->second.begin(), it->second.end()).size() > 1) {
            ++overlaps;
            coalOverIron += o.block == 10 && std::count(it->second.begin(), it->second.end(), 16) > 0;
          }
          ++it;
        }
        EXPECT_EQ(oreCellFor(cx, cy, cz)->blocks.size(), cell.size());
      }
  EXPECT_GT(overlaps, 0);
  EXPECT_GT(coalOverIron, 0);
}

// A row whose start range misses the cell's 16 layers adds nothing.
TEST(OreCell, OnlyRowsWhoseStartRangeMeetsTheCell) {
  struct Case {
    int32_t cy;
    std::set<uint16_t> allowed;
  } cases[] = {
      {9, {}},                                // y 144..159: above every row
      {7, {10}},                              // y 112..127: coal alone starts below 123
      {0, {10, 16, 11, 12, 56, 57}},          // y 0..15
      {-20, {59, 16, 11, 48}},                // y -320..-305: uranium, deep iron and gold, lava
      {-31, {60, 16, 11}},                    // y -496..-481: plutonium, deep iron and gold
  };
  for (const Case& c : cases) {
    std::set<uint16_t> seen;
    for (int32_t cx = -8; cx < 8; ++cx)
      for (int32_t cz = -8; cz < 8; ++cz) {
        std::vector<OreBlock> cell;
        computeOreCell(cell, cx, c.cy, cz);
        for (const OreBlock& o : cell) seen.insert(o.block);
      }
    for (uint16_t id : seen) EXPECT_TRUE(c.allowed.count(id)) << "cell y " << c.cy << " has " << id;
    EXPECT_EQ(seen.empty(), c.allowed.empty()) << c.cy;
  }
}

// A chunk gathers exactly the blocks of the 27 cells around it that fall inside it, in
// cell order; no chunk above y 128 or under y -512 gets any, and none lies in the
// bedrock layer.
TEST(GatherOres, TheBlocksOfTheCellsAroundInsideTheChunk) {
  std::vector<OreBlock> out{{1, 2, 3, 4}};
  for (int32_t y : {144, 160, 1024, -528, -544}) {
    gatherOres(out, 64, y, -32);
    EXPECT_TRUE(out.empty()) << y;
  }
  size_t total = 0;
  constexpr int32_t kChunks[][3] = {{64, 0, -32}, {-96, 48, 160}, {16, -512, 16}, {-32, -304, 48}, {0, 128, 0}};
  for (const auto& ch : kChunks) {
    const int32_t X = ch[0], Y = ch[1], Z = ch[2];
    gatherOres(out, X, Y, Z);
    std::vector<OreBlock> want;
    for (int32_t cy = (Y >> 4) - 1; cy <= (Y >> 4) + 1; ++cy) {
      if (cy < -32 || cy > 7) continue;
      for (int32_t cz = (Z >> 4) - 1; cz <= (Z >> 4) + 1; ++cz)
        for (int32_t cx = (X >> 4) - 1; cx <= (X >> 4) + 1; ++cx)
          for (const OreBlock& o : oreCellFor(cx, cy, cz)->blocks)
            if (o.x >= X && o.x < X + 16 && o.y >= Y && o.y < Y + 16 && o.z >= Z && o.z < Z + 16) want.push_back(o);
    }
    ASSERT_EQ(out.size(), want.size()) << X << " " << Y << " " << Z;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(Pos(out[i].x, out[i].y, out[i].z), Pos(want[i].x, want[i].y, want[i].z));
      EXPECT_EQ(out[i].block, want[i].block);
      EXPECT_GT(out[i].y, -512);
    }
    total += out.size();
  }
  EXPECT_GT(total, 100u);
}

TEST(PlaceOreBlocks, ReplacesOnlyStoneAndSparesTheTopOfGravelColumns) {
  world::GenFeatures f{};
  for (int i = 0; i < 256; ++i) {
    f.height[i] = 40.7f;  // top cell 40
    f.surfaceBlock[i] = i < 128 ? kGravel : kDirt;  // columns lx < 8 are gravel
  }
  world::ChunkBlocks blocks;
  blocks.fill(kStone);
  blocks[world::cellIndex(9, 5, 9)] = kAir;     // carved
  blocks[world::cellIndex(9, 6, 9)] = kWater;   // cave water
  blocks[world::cellIndex(9, 7, 9)] = kSand;
  const std::vector<OreBlock> ores = {
      {9, 37, 9, 10}, {9, 38, 9, 10}, {9, 39, 9, 10},  // air, water, sand: unchanged
      {2, 36, 2, 16},                                  // gravel column, y 36 = 40 - 4: written
      {2, 37, 2, 16},                                  // gravel column, above 36: skipped
      {12, 40, 12, 16},                                // dirt column: any stone
      {12, 40, 12, 10},                                // the same cell again: the first stays
      {3, 50, 3, 16}, {-1, 36, 0, 16}, {16, 36, 0, 16},  // outside the chunk
  };
  placeOreBlocks(blocks, ores, f, 0, 32, 0, 4);
  EXPECT_EQ(blocks[world::cellIndex(9, 5, 9)], kAir);
  EXPECT_EQ(blocks[world::cellIndex(9, 6, 9)], kWater);
  EXPECT_EQ(blocks[world::cellIndex(9, 7, 9)], kSand);
  EXPECT_EQ(blocks[world::cellIndex(2, 4, 2)], 16);
  EXPECT_EQ(blocks[world::cellIndex(2, 5, 2)], kStone);
  EXPECT_EQ(blocks[world::cellIndex(12, 8, 12)], 16);
  int changed = 0;
  for (uint16_t b : blocks) changed += b != kStone;
  EXPECT_EQ(changed, 5);
}

}  // namespace
}  // namespace worldgen
