/*
 * Pins down how a chunk stores its cells: blocks and light each start as one uniform value, turn
 * into an array on the first differing write, and share that array between copies until one of
 * them writes. The tests go through the setters and then look at array pointers and use counts,
 * since sharing cannot be seen from cell values. Block stamps are checked for uniqueness within
 * one thread and across several, and the face offsets for their order and symmetry.
 */
#include "world/chunk.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/chunk_codec.h"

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
  // The new array must be filled with the old uniform value: of 4096 cells one holds 9, so 4095
  // still hold 1.
  for (uint16_t id : *c.blocks) ones += id == 1;
  EXPECT_EQ(ones, 4095);
  EXPECT_EQ((*c.blocks)[cellIndex(2, 3, 4)], 9);
  EXPECT_EQ(c.getBlock(2, 3, 4), 9);
}

// Answers worked out from a chunk's cells are kept while its stamp stays: every way of
// changing the cells must give a stamp never seen before, and a copy carries its cells'.
TEST(Chunk, EveryBlockWriteGivesAStampNeverSeenBefore) {
  Chunk source;
  source.setBlock(3, 3, 3, 7);
  ByteWriter encoded;
  encodeChunk(encoded, source);
  // Each entry runs on a fresh chunk. The second one writes twice because the first write makes
  // the array and the second then lands in an existing one.
  const std::vector<std::pair<const char*, std::function<void(Chunk&)>>> writes = {
      {"setBlock on a uniform chunk", [](Chunk& c) { c.setBlock(1, 2, 3, 4); }},
      {"setBlock on an array", [](Chunk& c) { c.setBlock(1, 2, 3, 4), c.setBlock(1, 2, 4, 5); }},
      {"setUniformBlock", [](Chunk& c) { c.setUniformBlock(9); }},
      {"mutableBlocks", [](Chunk& c) { c.mutableBlocks()[5] = 2; }},
      {"setBlocks", [&](Chunk& c) { c.setBlocks(source.blocks, 0); }},
      {"decodeChunk", [&](Chunk& c) {
         ByteReader in(encoded.data(), encoded.size());
         ASSERT_TRUE(decodeChunk(in, c));
       }},
  };
  // Shared by all cases, so a stamp that repeats one from an earlier case fails too, as does a new
  // chunk that reuses one.
  std::set<uint64_t> seen;
  for (const auto& [name, write] : writes) {
    Chunk c;
    ASSERT_TRUE(seen.insert(c.blockStamp).second) << name;
    const Chunk copy = c;
    EXPECT_EQ(copy.blockStamp, c.blockStamp) << name;
    write(c);
    EXPECT_TRUE(seen.insert(c.blockStamp).second) << name;
    EXPECT_NE(c.blockStamp, 0u) << name;
  }
  // Light is no part of the cells a stamp names.
  Chunk lit;
  const uint64_t before = lit.blockStamp;
  lit.setLight(0, 0, 0, 0x20);
  lit.setUniformLight(0xF0);
  EXPECT_EQ(lit.blockStamp, before);
}

TEST(Chunk, StampsOfManyThreadsNeverMeet) {
  constexpr int kThreads = 4, kEach = 70000;  // more than one thread's block of stamps
  std::vector<std::vector<uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      // The outer vector has its full size before the threads start and each thread appends to its
      // own inner one, so no lock is needed.
      for (int i = 0; i < kEach; ++i) got[t].push_back(nextBlockStamp());
    });
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  // The set drops duplicates, so a single collision would leave fewer than 4 * 70000 = 280000
  // entries.
  EXPECT_EQ(all.size(), size_t{kThreads} * kEach);
  EXPECT_EQ(all.count(0), 0u);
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
  // The write found two owners, so it had to go to a fresh copy and leave the shared array to the
  // snapshot.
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
  // A second owner of the array: the first write below must move the chunk to another one, so the
  // reader loops over memory that is not being written.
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
  // Splits i into three 4-bit coordinates and so visits all cells: 679 gives 2, 10, 7.
  for (int i = 0; i < kChunkCells; ++i) c.setBlock(i >> 8, (i >> 4) & 15, i & 15, 8);
  // The join also makes the plain variable sum readable here without a lock.
  reader.join();
  EXPECT_EQ(sum, 50L * (4095 * 3 + 4));
  EXPECT_EQ(c.getBlock(0, 0, 0), 8);
}

TEST(Chunk, CompactDropsOnlyAFullRun) {
  Chunk c;
  c.setUniformBlock(2);
  // One odd cell is enough to keep the array; once it is written back to 2, compact() can replace
  // the array by the single value.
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
  // All cells are 0 again, but the array stays until compact() is called, which is why the copy
  // still has one to share.
  c.setBlock(0, 0, 0, 0);
  Chunk snap = c;
  c.compact();
  EXPECT_TRUE(c.isUniform());
  ASSERT_TRUE(snap.blocks);
  EXPECT_EQ(snap.blocks.use_count(), 1);
}

TEST(Chunk, FaceOffsets) {
  // Opposite faces follow from this order: 0 pairs with 5, 1 with 3 and 2 with 4, so each pair of
  // offsets sums to zero.
  const core::IVec3 expected[6] = {{0, -1, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  for (int d = 0; d < 6; ++d) {
    EXPECT_EQ(faceOffset(d), expected[d]) << d;
    const core::IVec3 a = faceOffset(d), b = faceOffset(oppositeFace(d));
    EXPECT_EQ(a.x + b.x, 0);
    EXPECT_EQ(a.y + b.y, 0);
    EXPECT_EQ(a.z + b.z, 0);
  }
  // An index outside 0 to 5 gives no offset at all.
  EXPECT_EQ(faceOffset(6), (core::IVec3{0, 0, 0}));
  EXPECT_EQ(faceOffset(-1), (core::IVec3{0, 0, 0}));
}

}  // namespace
}  // namespace world
