#include "world/chunk.h"

#include <gtest/gtest.h>

#include <thread>

namespace world {
namespace {

TEST(Chunk, NewChunkIsUniformAirAndDirty) {
  Chunk c;
  EXPECT_TRUE(c.isUniform());
  EXPECT_TRUE(c.isLightUniform());
  EXPECT_EQ(c.getBlock(3, 4, 5), 0);
  EXPECT_EQ(c.getLight(3, 4, 5), 0);
  EXPECT_EQ(c.renderDirty, 1);
  EXPECT_EQ(c.lightReady, 0);
}

TEST(Chunk, UniformWriteOfSameIdAllocatesNothing) {
  Chunk c;
  c.setUniformBlock(1);
  c.setBlock(0, 0, 0, 1);
  EXPECT_TRUE(c.isUniform());
  c.setLight(1, 1, 1, 0);
  EXPECT_TRUE(c.isLightUniform());
}

TEST(Chunk, FirstDifferentWriteMakesArrayFromUniform) {
  Chunk c;
  c.setUniformBlock(1);
  c.setBlock(2, 3, 4, 9);
  ASSERT_FALSE(c.isUniform());
  int ones = 0;
  for (uint16_t id : *c.blocks) ones += id == 1;
  EXPECT_EQ(ones, 4095);
  EXPECT_EQ((*c.blocks)[cellIndex(2, 3, 4)], 9);
  EXPECT_EQ(c.getBlock(2, 3, 4), 9);
}

TEST(Chunk, LightArrayIsFilledWithUniformValue) {
  Chunk c;
  c.setUniformLight(0xF0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c.getLight(i, 15 - i, i), 0xF0);
  c.setLight(0, 0, 0, 0x0E);
  ASSERT_FALSE(c.isLightUniform());
  EXPECT_EQ(c.getLight(0, 0, 0), 0x0E);
  EXPECT_EQ(c.getLight(15, 15, 15), 0xF0);
}

TEST(Chunk, SnapshotKeepsOldBlocksAndLightAfterWrite) {
  Chunk c;
  c.setBlock(1, 1, 1, 5);
  c.setLight(1, 1, 1, 0x31);
  Chunk snapshot = c;  // shares both arrays
  EXPECT_EQ(c.blocks.use_count(), 2);
  const ChunkBlocks* sharedBlocks = snapshot.blocks.get();

  c.setBlock(1, 1, 1, 6);
  c.setLight(1, 1, 1, 0x42);
  EXPECT_NE(c.blocks.get(), sharedBlocks);
  EXPECT_EQ(snapshot.getBlock(1, 1, 1), 5);
  EXPECT_EQ(snapshot.getLight(1, 1, 1), 0x31);
  EXPECT_EQ(c.getBlock(1, 1, 1), 6);
  EXPECT_EQ(c.getLight(1, 1, 1), 0x42);
  EXPECT_EQ(snapshot.blocks.use_count(), 1);

  // A second write goes into the chunk's own array without another copy.
  const ChunkBlocks* own = c.blocks.get();
  c.setBlock(2, 2, 2, 7);
  EXPECT_EQ(c.blocks.get(), own);
}

TEST(Chunk, SnapshotReadOnAnotherThreadSeesNoChange) {
  Chunk c;
  c.setUniformBlock(3);
  c.setBlock(0, 0, 0, 4);
  std::shared_ptr<const ChunkBlocks> held = c.blocks;
  std::atomic<bool> go{false};
  long sum = -1;
  std::thread reader([&] {
    while (!go.load()) std::this_thread::yield();
    long s = 0;
    for (int round = 0; round < 50; ++round)
      for (uint16_t id : *held) s += id;
    sum = s;
  });
  go = true;
  for (int i = 0; i < kChunkCells; ++i) c.setBlock(i >> 8, (i >> 4) & 15, i & 15, 8);
  reader.join();
  EXPECT_EQ(sum, 50L * (4095 * 3 + 4));
  EXPECT_EQ(c.getBlock(0, 0, 0), 8);
}

TEST(Chunk, CompactDropsOnlyAFullRun) {
  Chunk c;
  c.setUniformBlock(2);
  c.setBlock(15, 15, 15, 3);
  c.compact();
  EXPECT_FALSE(c.isUniform());
  c.setBlock(15, 15, 15, 2);
  c.compact();
  EXPECT_TRUE(c.isUniform());
  EXPECT_EQ(c.uniformBlock, 2);
}

TEST(Chunk, CompactLeavesSnapshotArrayAlive) {
  Chunk c;
  c.setBlock(0, 0, 0, 1);
  c.setBlock(0, 0, 0, 0);
  Chunk snap = c;
  c.compact();
  EXPECT_TRUE(c.isUniform());
  ASSERT_TRUE(snap.blocks);
  EXPECT_EQ(snap.blocks.use_count(), 1);
}

TEST(Chunk, FaceOffsets) {
  const core::IVec3 expected[6] = {{0, -1, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  for (int d = 0; d < 6; ++d) {
    EXPECT_EQ(faceOffset(d), expected[d]) << d;
    const core::IVec3 a = faceOffset(d), b = faceOffset(oppositeFace(d));
    EXPECT_EQ(a.x + b.x, 0);
    EXPECT_EQ(a.y + b.y, 0);
    EXPECT_EQ(a.z + b.z, 0);
  }
  EXPECT_EQ(faceOffset(6), (core::IVec3{0, 0, 0}));
  EXPECT_EQ(faceOffset(-1), (core::IVec3{0, 0, 0}));
}

}  // namespace
}  // namespace world
