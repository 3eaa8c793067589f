/*
 * Checks the byte form of a 16x16x16 chunk in both directions. A chunk of one id takes three
 * bytes: mode 1 and a u16 id. Otherwise mode 0 is followed by a u16 count n, n u16 ids, a u8 bit
 * width b and 4096 packed indices, 4 + 2n + 512b bytes in all. Encoder output is compared with
 * literal bytes or with the support header's expectedEncoding, and the decoder is fed encoder
 * output or hand-built bytes. Decoding goes through mode, palette, width and indices in that
 * order, so the point where it stops decides the message and whether the target chunk has changed.
 */
#include "world/chunk_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/chunk_bytes.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/chunk.h"

namespace world {
namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::expectedEncoding;
using testsupport::paletteEncoding;
using testsupport::randomChunk;
using testsupport::streamIndex;

// Writes all 4096 cells through mutableBlocks, so the chunk holds an array even if idAt returns
// the same id everywhere; OneIdEncodesUniform depends on that. cellIndex gives the order in
// memory, which is separate from streamIndex, the order of the encoded indices.
Chunk chunkOf(const std::function<uint16_t(int, int, int)>& idAt) {
  Chunk c;
  ChunkBlocks& b = c.mutableBlocks();
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) b[cellIndex(x, y, z)] = idAt(x, y, z);
  return c;
}

Bytes encode(const Chunk& c) {
  ByteWriter w;
  encodeChunk(w, c);
  return w.take();
}

// Compares through getBlock, so a uniform chunk equals an array chunk filled with the same id.
// Tests that care about the storage look at isUniform or blocks as well.
bool sameIds(const Chunk& a, const Chunk& b) {
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z)
        if (a.getBlock(x, y, z) != b.getBlock(x, y, z)) return false;
  return true;
}

TEST(ChunkCodec, WorkedExampleEncodesTo1034Bytes) {
  Chunk c;
  c.setBlock(0, 0, 1, 1);  // stone
  c.setBlock(1, 0, 0, 3);  // dirt
  Bytes expected = {0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x02};
  expected.resize(1034, 0);
  // The indices start at byte 10, after 1 + 2 + 6 + 1 header bytes, with z moving fastest, then x,
  // and the lowest bits filled first. (0,0,1) is cell 1, so its palette index 1 sits in bits 2 and
  // 3 of the first byte: 0x04. (1,0,0) is cell 16, 32 bits in, so its index 2 starts byte 4. In
  // total 10 + 4096 * 2 / 8 = 1034.
  expected[10 + 0] = 0x04;
  expected[10 + 4] = 0x02;
  const Bytes bytes = encode(c);
  EXPECT_EQ(bytes, expected);

  ByteReader r(bytes);
  Chunk back;
  ASSERT_TRUE(decodeChunk(r, back));
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_TRUE(sameIds(back, c));
}

TEST(ChunkCodec, OneIdEncodesUniform) {
  Chunk noArray;
  noArray.setUniformBlock(7);
  // Having an array does not mean having several ids, so the encoder must look at the contents to
  // reach the three-byte form here.
  Chunk fullArray = chunkOf([](int, int, int) { return uint16_t{7}; });
  Chunk stone;
  stone.setUniformBlock(1);
  EXPECT_EQ(encode(noArray), (Bytes{0x01, 0x07, 0x00}));
  EXPECT_EQ(encode(fullArray), (Bytes{0x01, 0x07, 0x00}));
  EXPECT_EQ(encode(stone), (Bytes{0x01, 0x01, 0x00}));
  Chunk big;
  big.setUniformBlock(0x1234);  // the writer does not judge ids
  EXPECT_EQ(encode(big), (Bytes{0x01, 0x34, 0x12}));
}

TEST(ChunkCodec, TwoIdsInAnyLayoutUseOneBit) {
  // The last layout differs in the final cell alone, so an encoder that stopped scanning early
  // would take it for uniform.
  const std::function<uint16_t(int, int, int)> layouts[] = {
      [](int x, int y, int z) { return uint16_t((x + y + z) % 2 ? 5 : 0); },
      [](int, int y, int) { return uint16_t(y < 8 ? 5 : 0); },
      [](int x, int y, int z) { return uint16_t(x == 15 && y == 15 && z == 15 ? 0 : 5); },
  };
  for (const auto& layout : layouts) {
    const Chunk c = chunkOf(layout);
    const Bytes bytes = encode(c);
    // 1 mode byte, 2 for n, 4 for the ids, 1 for b and 512 for the indices, which puts b at byte
    // 7. The ASSERT keeps the byte lookups below in range.
    ASSERT_EQ(bytes.size(), 520u);
    EXPECT_EQ(bytes, expectedEncoding(c));
    EXPECT_EQ(bytes[1], 2);  // n
    EXPECT_EQ(bytes[7], 1);  // b
  }
}

// Every width the writer picks, and the exact layout against a bit-by-bit packing. One
// thread encodes them all in turn, so a palette table left dirty by one chunk shows up
// in the next.
TEST(ChunkCodec, WriterPicksTheSmallestWidthAndPacksExactly) {
  // bits is the smallest b with 2^b >= distinct, so the cases sit on both sides of each step: 16
  // ids take 4 bits, 17 take 5. The closing {3, 2} follows the 250-id chunk, when a reused table
  // would have the most to leave behind.
  struct Case {
    int distinct;
    int bits;
  } cases[] = {{2, 1},  {3, 2},  {4, 2},  {5, 3},  {8, 3},   {9, 4},   {16, 4},  {17, 5},
               {32, 5}, {33, 6}, {64, 6}, {65, 7}, {128, 7}, {129, 8}, {250, 8}, {3, 2}};
  std::mt19937 rng(1);
  for (const auto& c : cases) {
    const Chunk chunk = randomChunk(rng, c.distinct);
    const Bytes bytes = encode(chunk);
    ASSERT_EQ(bytes.size(), 4u + 2u * c.distinct + 512u * c.bits) << c.distinct;
    EXPECT_EQ(bytes[3 + 2 * c.distinct], c.bits) << c.distinct;
    EXPECT_EQ(bytes, expectedEncoding(chunk)) << c.distinct;
  }
  // Ids beyond one byte and more than 256 of them still pack (wider than decoders accept).
  const Chunk wide = randomChunk(rng, 600, 65535);
  // 600 ids need 10 bits, since 2^9 = 512 is too few.
  EXPECT_EQ(encode(wide), expectedEncoding(wide));
}

TEST(ChunkCodec, RandomChunksRoundTrip) {
  std::mt19937 rng(2);
  for (int round = 0; round < 60; ++round) {
    const int distinct = 1 + static_cast<int>(rng() % 250);
    const Chunk c = randomChunk(rng, distinct);
    const Bytes bytes = encode(c);
    ByteReader r(bytes);
    Chunk back;
    // Both outputs start with old content. 255 is not an id the decoder accepts without a table,
    // so the count below matches only if the set is cleared before it is filled.
    back.setUniformBlock(9);
    BlockIdSet present;
    present.set(255);
    ASSERT_TRUE(decodeChunk(r, back, std::nullopt, &present)) << distinct;
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_TRUE(sameIds(back, c)) << distinct;
    // Dereferences blocks directly, so randomChunk has to supply an array even when distinct is 1.
    std::set<uint16_t> ids(c.blocks->begin(), c.blocks->end());
    EXPECT_EQ(present.count(), ids.size());
    for (uint16_t id : ids) EXPECT_TRUE(present.test(id));
  }
}

TEST(ChunkCodec, ChunksFollowOneAnotherInOneStream) {
  std::mt19937 rng(3);
  const Chunk a = randomChunk(rng, 6);
  Chunk b;
  b.setUniformBlock(4);
  const Chunk c = randomChunk(rng, 40);
  ByteWriter w;
  encodeChunk(w, a);
  encodeChunk(w, b);
  encodeChunk(w, c);
  // The stream holds no total length per chunk, so each decode must consume exactly its own bytes;
  // one too many or too few would garble the next chunk or this marker.
  w.writeU8(0xEE);
  ByteReader r(w.bytes());
  Chunk out[3];
  for (Chunk& o : out) ASSERT_TRUE(decodeChunk(r, o));
  EXPECT_TRUE(sameIds(out[0], a));
  EXPECT_TRUE(out[1].isUniform());
  EXPECT_EQ(out[1].uniformBlock, 4);
  EXPECT_TRUE(sameIds(out[2], c));
  EXPECT_EQ(r.readU8(), 0xEE);
}

TEST(ChunkCodec, DecoderAcceptsAnyPaletteOrderAndWiderIndices) {
  std::mt19937 rng(4);
  // The decoder must use the width from the stream rather than derive it from n: {3, 0} would fit
  // in one bit but comes with 16. Odd widths make indices cross byte borders. At 13 bits, cell 1
  // covers bits 13 to 25 and so touches three bytes.
  struct Case {
    std::vector<uint16_t> palette;
    int bits;
  } cases[] = {
      {{3, 0}, 16},
      {{9, 2, 7, 1}, 2},
      {{200, 5, 100}, 8},
      {{4, 3, 2, 1, 0}, 9},
      {{12, 11}, 13},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> indices(kChunkCells);
    for (uint32_t& i : indices) i = static_cast<uint32_t>(rng() % c.palette.size());
    const Bytes bytes = paletteEncoding(c.palette, c.bits, indices);
    ByteReader r(bytes);
    Chunk back;
    ASSERT_TRUE(decodeChunk(r, back)) << c.bits;
    EXPECT_EQ(r.remaining(), 0u);
    bool allMatch = true;
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y)
        for (int z = 0; z < 16; ++z)
          allMatch &= back.getBlock(x, y, z) == c.palette[indices[streamIndex(x, y, z)]];
    EXPECT_TRUE(allMatch) << c.bits;
  }
}

// Malformed encodings: the reader's text or the codec's one line, false, a failed reader
// and, since all of these stop before the index step, an untouched chunk.
TEST(ChunkCodec, MalformedEncodingsFailWithTheirTextAndLeaveTheChunkUntouched) {
  // The header is fully valid and 511 of the 512 index bytes are there, so the failure comes at
  // the last possible read.
  Bytes shortIndices = paletteEncoding({0, 1}, 1, std::vector<uint32_t>(kChunkCells, 1));
  shortIndices.pop_back();
  // Two texts appear where a failed read returns 0 and the codec then rejects that 0, as with n or
  // the bit width. A uniform id cut short gives the reader's text alone: its 0 would pass as air,
  // so the decoder has to notice the failed read itself.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"empty", {}, "Attempted to read u8 past bounds.\n\n"},
      {"mode 2", {2, 0, 0}, "unknown chunk encoding\n"},
      {"mode 255", {255}, "unknown chunk encoding\n"},
      {"uniform id 250", {1, 0xFA, 0}, "bad uniform chunk id\n"},
      {"uniform id 65535", {1, 0xFF, 0xFF}, "bad uniform chunk id\n"},
      {"uniform id cut short", {1, 5}, "Attempted to read u16 past bounds.\n\n"},
      {"palette of 0", {0, 0, 0}, "bad chunk palette\n"},
      {"palette of 1", {0, 1, 0, 1, 0, 1}, "bad chunk palette\n"},
      {"palette of 257", {0, 0x01, 0x01}, "bad chunk palette\n"},
      {"palette size cut short", {0, 2}, "Attempted to read u16 past bounds.\n\nbad chunk palette\n"},
      {"palette id 250", {0, 2, 0, 1, 0, 0xFA, 0, 1}, "bad chunk palette id\n"},
      {"bit width 0", {0, 2, 0, 1, 0, 2, 0, 0}, "bad chunk bit width\n"},
      {"bit width 17", {0, 2, 0, 1, 0, 2, 0, 17}, "bad chunk bit width\n"},
      {"bit width missing", {0, 2, 0, 1, 0, 2, 0}, "Attempted to read u8 past bounds.\n\nbad chunk bit width\n"},
      {"indices one byte short", shortIndices, "Attempted to read bytes past bounds.\n\n"},
  };
  for (const auto& c : cases) {
    for (bool startUniform : {true, false}) {
      Chunk chunk;
      if (startUniform) {
        chunk.setUniformBlock(42);
      } else {
        chunk = chunkOf([](int x, int y, int z) { return uint16_t(x ^ y ^ z); });
      }
      const Chunk before = chunk;  // shares the array: a write would have to copy it
      ByteReader r(c.bytes);
      BlockIdSet present;
      present.set(3);
      testing::internal::CaptureStderr();
      EXPECT_FALSE(decodeChunk(r, chunk, std::nullopt, &present)) << c.name;
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text) << c.name;
      EXPECT_TRUE(r.failed()) << c.name;
      EXPECT_EQ(r.remaining(), 0u) << c.name;
      EXPECT_EQ(chunk.blocks, before.blocks) << c.name;
      EXPECT_EQ(chunk.uniformBlock, before.uniformBlock) << c.name;
      EXPECT_TRUE(sameIds(chunk, before)) << c.name;
      // A decoder that cleared the caller's set before validating its input would leave 0 here.
      EXPECT_EQ(present.count(), 1u) << c.name;
    }
  }
}

TEST(ChunkCodec, IndexPastThePaletteFailsAndLeavesAirThere) {
  std::vector<uint32_t> indices(kChunkCells, 1);
  // The bad values need two bits, so width 2 is the narrowest that can carry them for a palette of
  // two.
  indices[streamIndex(2, 3, 4)] = 2;   // equal to n
  indices[streamIndex(9, 9, 9)] = 3;   // beyond n
  for (int bits : {2, 10}) {           // clamped lookup above eight bits
    const Bytes bytes = paletteEncoding({7, 8}, bits, indices);
    ByteReader r(bytes);
    Chunk chunk;
    chunk.setUniformBlock(5);
    testing::internal::CaptureStderr();
    // Unlike the malformed headers, this failure shows up after cells have been written: the bad
    // cells are air, the others hold the new id 8, and the old 5 is gone. A caller that gets false
    // therefore cannot count on its chunk being unchanged. Two bad indices still produce one
    // message.
    EXPECT_FALSE(decodeChunk(r, chunk)) << bits;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "chunk index past its palette\n");
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(chunk.getBlock(2, 3, 4), 0);
    EXPECT_EQ(chunk.getBlock(9, 9, 9), 0);
    EXPECT_EQ(chunk.getBlock(0, 0, 0), 8);
    EXPECT_EQ(chunk.getBlock(15, 15, 15), 8);
  }
  // The largest index a width can hold, against the largest palette.
  std::vector<uint32_t> wide(kChunkCells, 0);
  wide[100] = 65535;
  // Taking i % 250 keeps each id valid, so the last six entries repeat 0 to 5. The index message
  // below shows that repeated ids get past the palette check.
  const std::vector<uint16_t> palette256 = [] {
    std::vector<uint16_t> p(256);
    for (int i = 0; i < 256; ++i) p[i] = static_cast<uint16_t>(i % 250);
    return p;
  }();
  const Bytes bytes = paletteEncoding(palette256, 16, wide);
  ByteReader r(bytes);
  Chunk chunk;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(decodeChunk(r, chunk));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "chunk index past its palette\n");
}

TEST(ChunkCodec, RemapTableTranslatesStoredIds) {
  std::vector<uint16_t> table(251);
  // The formula sends 250 to 3, 1 to 10 and 17 to 122, so a decoder that skipped the table would
  // give visibly different ids.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>((i * 7 + 3) % 250);

  // Uniform: id 250 is only valid through a table long enough to hold it.
  {
    const Bytes bytes = Bytes{1, 0xFA, 0};
    ByteReader r(bytes);
    Chunk c;
    BlockIdSet present;
    present.set(0);
    ASSERT_TRUE(decodeChunk(r, c, table, &present));
    EXPECT_TRUE(c.isUniform());
    EXPECT_EQ(c.uniformBlock, table[250]);
    // The preset 0 must be gone and the mapped id 3 present; the stored id 250 does not belong in
    // the set.
    EXPECT_EQ(present.count(), 1u);
    EXPECT_TRUE(present.test(table[250]));
  }
  {
    // 250 entries end at id 249, so the same three bytes are now refused.
    const std::vector<uint16_t> shortTable(table.begin(), table.begin() + 250);
    const Bytes bytes = Bytes{1, 0xFA, 0};
    ByteReader r(bytes);
    Chunk c;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(decodeChunk(r, c, shortTable));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad uniform chunk id\n");
  }
  {
    // An empty table is a table: nothing maps.
    const Bytes bytes = Bytes{1, 0, 0};
    ByteReader r(bytes);
    Chunk c;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(decodeChunk(r, c, std::span<const uint16_t>{}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad uniform chunk id\n");
  }

  // Palette: every id maps, the set holds the mapped palette.
  std::vector<uint32_t> indices(kChunkCells);
  for (int s = 0; s < kChunkCells; ++s) indices[s] = static_cast<uint32_t>(s % 3);
  {
    const Bytes bytes = paletteEncoding({250, 1, 17}, 2, indices);
    ByteReader r(bytes);
    Chunk c;
    BlockIdSet present;
    present.set(1);
    ASSERT_TRUE(decodeChunk(r, c, table, &present));
    const uint16_t mapped[3] = {table[250], table[1], table[17]};
    bool allMatch = true;
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y)
        for (int z = 0; z < 16; ++z) allMatch &= c.getBlock(x, y, z) == mapped[streamIndex(x, y, z) % 3];
    EXPECT_TRUE(allMatch);
    EXPECT_EQ(present.count(), 3u);
    for (uint16_t id : mapped) EXPECT_TRUE(present.test(id));
  }
  {
    // 251 is the first id past a table of 251 entries. The palette is checked before the cells are
    // written, so c stays uniform.
    const Bytes bytes = paletteEncoding({3, 251, 4}, 2, indices);
    ByteReader r(bytes);
    Chunk c;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(decodeChunk(r, c, table));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad chunk palette id\n");
    EXPECT_TRUE(c.isUniform());
  }
}

TEST(ChunkCodec, PresentSetSkipsMappedIdsItCannotHold) {
  // Stored id 1 maps to 300, and stream cell 5 is (0,0,5). The chunk keeps 300 while the set
  // silently leaves it out, so with a table the set may list fewer ids than the chunk holds.
  const std::vector<uint16_t> table = {0, 300, 2};
  std::vector<uint32_t> indices(kChunkCells, 0);
  indices[5] = 1;
  const Bytes bytes = paletteEncoding({0, 1}, 1, indices);
  ByteReader r(bytes);
  Chunk c;
  BlockIdSet present;
  ASSERT_TRUE(decodeChunk(r, c, table, &present));
  EXPECT_EQ(c.getBlock(0, 0, 5), 300);
  EXPECT_EQ(present.count(), 1u);
  EXPECT_TRUE(present.test(0));
}

TEST(ChunkCodec, DecodingIntoASharedArrayLeavesTheOtherOwnerAlone) {
  Chunk target = chunkOf([](int, int y, int) { return uint16_t(y); });
  // The copy shares target's array, so decoding must give target an array of its own. Writing in
  // place would change snapshot too, and its cell at y = 7 would no longer be sure to hold 7.
  const Chunk snapshot = target;
  std::mt19937 rng(5);
  const Chunk source = randomChunk(rng, 5);
  const Bytes bytes = encode(source);
  ByteReader r(bytes);
  ASSERT_TRUE(decodeChunk(r, target));
  EXPECT_TRUE(sameIds(target, source));
  EXPECT_NE(target.blocks, snapshot.blocks);
  EXPECT_EQ(snapshot.getBlock(3, 7, 3), 7);
}

TEST(ChunkCodec, ThreadsEncodeAndDecodeIndependently) {
  std::mt19937 rng(6);
  std::vector<Chunk> chunks;
  std::vector<Bytes> expected;
  for (int i = 0; i < 16; ++i) {
    chunks.push_back(randomChunk(rng, 2 + i * 15));
    expected.push_back(expectedEncoding(chunks.back()));
  }
  // One counter per thread: each thread writes its own int and otherwise reads shared data that
  // was complete before it started, so no lock is needed. The counts are read after the joins.
  std::vector<int> ok(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < chunks.size(); ++i) {
          // Threads start five chunks apart, so they tend to work on palettes of different sizes
          // at the same moment. Scratch data shared between threads would then corrupt the bytes
          // or the decoded ids and lower the count.
          const size_t k = (i + static_cast<size_t>(t) * 5) % chunks.size();
          const Bytes bytes = encode(chunks[k]);
          ByteReader r(bytes);
          Chunk back;
          if (bytes == expected[k] && decodeChunk(r, back) && sameIds(back, chunks[k])) ++ok[t];
        }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(ok[t], 20 * 16) << t;
}

}  // namespace
}  // namespace world
