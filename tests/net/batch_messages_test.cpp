// Batch headers, compression and inflation, and the records behind them.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "net/batch_messages.h"
#include "net/server_messages.h"

namespace {

using net::Bytes;
using world::ByteReader;
using world::ByteWriter;

// compressBound gives a worst-case size for the buffer; compress2 then overwrites size with the
// bytes really written, and the resize cuts the buffer to that one zlib stream. Without it, the
// unused tail would count towards the payload size of the bodies built from it.
Bytes deflated(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes z(size);
  EXPECT_EQ(compress2(z.data(), &size, data.data(), static_cast<uLong>(data.size()), 1), Z_OK);
  z.resize(size);
  return z;
}

// A chunk batch body after the id, its header fields as given.
Bytes chunkBody(uint32_t mask, uint16_t n, uint8_t compressed, uint32_t raw, const Bytes& payload) {
  // The fields stand in wire order, 4 + 2 + 1 + 4 + 4 = 15 header bytes before the payload.
  // Nothing is checked here, so a case can announce a count or raw size that its payload does not
  // keep.
  ByteWriter w;
  w.writeU32(mask);
  w.writeU16(n);
  w.writeU8(compressed);
  w.writeU32(raw);
  // The payload size is the one field taken from the real data; a case that needs it too large
  // cuts bytes off the finished body.
  w.writeU32(static_cast<uint32_t>(payload.size()));
  w.writeBytes(payload.data(), payload.size());
  return w.take();
}

// An entity or block batch body after the id.
Bytes smallBody(uint16_t n, uint8_t compressed, uint16_t raw, const Bytes& payload) {
  // Unlike the chunk header this one has no mask and keeps both sizes in 16 bits, 2 + 1 + 2 + 2 =
  // 7 bytes. The payload must stay below 65,536 bytes, or the cast would wrap its size.
  ByteWriter w;
  w.writeU16(n);
  w.writeU8(compressed);
  w.writeU16(raw);
  w.writeU16(static_cast<uint16_t>(payload.size()));
  w.writeBytes(payload.data(), payload.size());
  return w.take();
}

// A record takes 14 bytes, which gives the raw sizes used below: 28 for two, 42 for three. The
// values differ from record to record so that a swapped field or order shows: record 2 is position
// {2, -2, 4} with block 3.
Bytes blockRecords(int n) {
  ByteWriter w;
  for (int i = 0; i < n; ++i) net::writeBlockBatchRecord(w, {i, -i, 2 * i}, static_cast<uint16_t>(i + 1));
  return w.take();
}

// Runs one reader function over a body and puts what it wrote to stderr into err, replacing
// earlier text. After success as well as refusal the reader must be failed with nothing remaining,
// so no bytes are left over for a further read.
template <class Out>
bool decode(bool (*read)(ByteReader&, Out&), const Bytes& b, Out& out, std::string& err) {
  ByteReader r(b);
  testing::internal::CaptureStderr();
  const bool ok = read(r, out);
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.remaining(), 0u);
  return ok;
}

// The writers put a 16-bit id first, while the readers start behind it. The message must hold at
// least two bytes.
Bytes afterId(const Bytes& message) { return Bytes(message.begin() + 2, message.end()); }

TEST(ChunkBatch, CompressesOnlyWhenSmaller) {
  ByteWriter same;
  world::Chunk stone;
  stone.setUniformBlock(1);
  // The hundred entries differ only in x and take 15 bytes each, 1,500 together, so deflate saves
  // more than the batch header adds.
  for (int i = 0; i < 100; ++i) net::writeChunkBatchEntry(same, {i, 0, 0}, stone);
  Bytes msg;
  ASSERT_TRUE(net::writeChunkBatch(100, same.bytes(), msg));
  // Two id bytes, four mask bytes and two count bytes come before the flag, so it sits at index 8.
  EXPECT_EQ(msg[2 + 4 + 2], 1);  // compressed
  EXPECT_LT(msg.size(), same.size());
  net::ChunkBatch batch;
  std::string err;
  ASSERT_TRUE(decode(net::readChunkBatch, afterId(msg), batch, err));
  ASSERT_EQ(batch.chunks.size(), 100u);
  EXPECT_EQ(batch.positions[99], (core::IVec3{99, 0, 0}));
  EXPECT_EQ(batch.chunks[42].getBlock(3, 4, 5), 1);

  // Random bytes do not shrink: stored raw, payload size = raw size.
  std::mt19937 rng(5);
  // The noise is no chunk data, so it is written with a count of 0 and only the header is read
  // back.
  Bytes noise(3000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  ASSERT_TRUE(net::writeChunkBatch(0, noise, msg));
  ByteReader r(msg);
  r.readU16();
  r.readU32();
  r.readU16();
  EXPECT_EQ(r.readU8(), 0);
  EXPECT_EQ(r.readU32(), 3000u);
  EXPECT_EQ(r.readU32(), 3000u);
}

TEST(ChunkBatch, HeaderAndInflateRefusals) {
  ByteWriter one;
  world::Chunk dirt;
  dirt.setUniformBlock(3);
  net::writeChunkBatchEntry(one, {1, 2, 3}, dirt);
  // The single entry is 15 bytes: 12 for the position, one for the encoding, two for the block.
  // The raw sizes of 15 and 14 in the cases are chosen against this length.
  const Bytes data = one.take();
  Bytes shortData = data;
  shortData.pop_back();
  struct Case {
    const char* name;
    Bytes body;
    const char* text;  // the last line
  };
  // The short stream yields 14 bytes where 15 are announced, the long one 15 where 14 are
  // announced. A count of 2 gets past the size checks and fails at the missing second entry. In
  // the last case byte 12, the first after the position, is changed to an encoding of 7.
  const Case cases[] = {
      {"mask without bit 0", chunkBody(2, 1, 0, 15, data), "Invalid packet!"},
      {"raw size 8,388,609", chunkBody(1, 1, 1, 8388609, deflated(data)), "bad chunk batch header"},
      {"payload longer than the packet", [&] { Bytes b = chunkBody(1, 1, 0, 15, data); b.pop_back(); return b; }(), "bad chunk batch header"},
      {"inflates one byte short", chunkBody(1, 1, 1, 15, deflated(shortData)), "chunk batch inflate failed"},
      {"inflates one byte long", chunkBody(1, 1, 1, 14, deflated(data)), "chunk batch inflate failed"},
      {"not a zlib stream", chunkBody(1, 1, 1, 15, data), "chunk batch inflate failed"},
      {"raw size not the payload size", chunkBody(1, 1, 0, 14, data), "bad raw batch size"},
      {"n beyond the data", chunkBody(1, 2, 0, 15, data), "bad chunk in batch"},
      {"bad chunk", chunkBody(1, 1, 0, 15, [&] { Bytes b = data; b[12] = 7; return b; }()), "bad chunk in batch"},
  };
  for (const Case& c : cases) {
    net::ChunkBatch batch;
    std::string err;
    EXPECT_FALSE(decode(net::readChunkBatch, c.body, batch, err)) << c.name;
    // Only the end of the text is compared, since a reader may print a more exact fault before its
    // closing line.
    EXPECT_TRUE(err.ends_with(std::string(c.text) + "\n")) << c.name << ": " << err;
  }
  // The raw size is refused before anything is inflated: an inflater would have
  // failed on this payload with its own text.
  net::ChunkBatch batch;
  std::string err;
  EXPECT_FALSE(decode(net::readChunkBatch, chunkBody(1, 1, 1, 8388609, Bytes(10, 0)), batch, err));
  EXPECT_EQ(err, "bad chunk batch header\n");
  // A bad chunk names its own fault first.
  EXPECT_FALSE(decode(net::readChunkBatch, cases[8].body, batch, err));
  // cases[8] is the bad chunk, picked by its place in the table: a case inserted before it moves
  // the index.
  EXPECT_NE(err.find("unknown chunk encoding"), std::string::npos) << err;
}

TEST(ChunkBatch, CompressedTwoIsRawData) {
  ByteWriter one;
  world::Chunk dirt;
  dirt.setUniformBlock(3);
  net::writeChunkBatchEntry(one, {1, 2, 3}, dirt);
  net::ChunkBatch batch;
  std::string err;
  // A flag of 2 does not lead to inflation: the 15 bytes are parsed as they stand and nothing is
  // printed.
  ASSERT_TRUE(decode(net::readChunkBatch, chunkBody(1, 1, 2, 15, one.bytes()), batch, err));
  ASSERT_EQ(batch.chunks.size(), 1u);
  EXPECT_EQ(batch.chunks[0].getBlock(0, 0, 0), 3);
  EXPECT_EQ(err, "");
}

TEST(SmallBatches, Fixtures) {
  const Bytes three = blockRecords(3);
  const Bytes two = blockRecords(2);
  Bytes twoShort = two;
  twoShort.pop_back();
  struct Case {
    const char* name;
    Bytes body;
    bool entity;
    const char* text;
  };
  // In the first case raw size and payload agree at 28 bytes, so the header passes and the fault
  // shows only at the third record. The 1,201-byte cases carry that many bytes, which leaves the
  // size itself as the reason for refusal. The cut entity record likewise announces the 19 bytes
  // it has, so the record is refused, not the header.
  const Case cases[] = {
      {"block n 3 with two records", smallBody(3, 0, 28, two), false, "bad record in block batch"},
      {"block raw size 1,201", smallBody(1, 0, 1201, Bytes(1201, 0)), false, "bad block batch header"},
      {"block n 513", smallBody(513, 0, 14, blockRecords(1)), false, "bad block batch header"},
      {"block inflates one byte short", smallBody(2, 1, 28, deflated(twoShort)), false, "block batch inflate failed"},
      {"block raw not payload", smallBody(2, 0, 27, two), false, "bad raw block batch size"},
      {"block header cut", Bytes{1, 0, 0}, false, "bad block batch header"},
      {"entity raw size 1,201", smallBody(1, 0, 1201, Bytes(1201, 0)), true, "bad entity batch header"},
      {"entity inflates one byte short", smallBody(1, 1, 18, deflated(Bytes(17, 0))), true, "entity batch inflate failed"},
      {"entity raw not payload", smallBody(1, 0, 19, Bytes(18, 0)), true, "bad raw entity batch size"},
      {"entity record cut", smallBody(1, 0, 19, [] { Bytes b(18, 0); b[16] = 2; b.push_back(0); return b; }()), true, "bad record in entity batch"},
  };
  for (const Case& c : cases) {
    std::string err;
    bool ok;
    if (c.entity) {
      std::vector<world::EntityRecord> out;
      ok = decode(net::readEntityBatch, c.body, out, err);
    } else {
      std::vector<net::BlockBatchRecord> out;
      ok = decode(net::readBlockBatch, c.body, out, err);
    }
    EXPECT_FALSE(ok) << c.name;
    EXPECT_TRUE(err.ends_with(std::string(c.text) + "\n")) << c.name << ": " << err;
  }
  // The vector starts with one record so that reading an empty batch has to clear it.
  std::vector<world::EntityRecord> entities = {{}};
  std::string err;
  ASSERT_TRUE(decode(net::readEntityBatch, smallBody(0, 0, 0, {}), entities, err));
  EXPECT_TRUE(entities.empty());
  std::vector<net::BlockBatchRecord> blocks;
  ASSERT_TRUE(decode(net::readBlockBatch, smallBody(3, 0, 42, three), blocks, err));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[2], (net::BlockBatchRecord{{2, -2, 4}, 3}));
}

TEST(SmallBatches, WritersKeepToTheLimits) {
  // The leftover byte lets the decode below also show that the writer replaces old content instead
  // of appending to it.
  Bytes msg = {1};
  EXPECT_TRUE(net::writeBlockBatch(85, blockRecords(85), msg));
  std::vector<net::BlockBatchRecord> blocks;
  std::string err;
  ASSERT_TRUE(decode(net::readBlockBatch, afterId(msg), blocks, err));
  EXPECT_EQ(blocks.size(), 85u);
  // 85 records make 85 * 14 = 1,190 bytes and fit; 86 make 1,204 and do not. msg still holds the
  // good batch at this point, so finding it empty shows that a refusal clears it.
  EXPECT_FALSE(net::writeBlockBatch(86, blockRecords(86), msg));
  EXPECT_TRUE(msg.empty());
  // The 18 bytes of data are few enough, so it is the count of 513 that is refused.
  EXPECT_FALSE(net::writeEntityBatch(513, Bytes(18, 0), msg));
  // The inflater's buffer is the announced raw size: a stream that inflates further fails.
  ASSERT_TRUE(decode(net::readBlockBatch, smallBody(1, 1, 14, deflated(blockRecords(2))), blocks, err) == false);
  EXPECT_EQ(err, "block batch inflate failed\n");
}

TEST(SmallBatches, EntityRecordsOfAFullBatch) {
  ByteWriter data;
  uint16_t n = 0;
  // A record takes 18 fixed bytes, 12 for position and velocity and 2 for the held item, 32
  // together. The loop ends when one more would pass kMaxSmallBatchRaw, so n becomes that limit
  // divided by 32, rounded down.
  for (; data.size() + 18 + 2 * 6 + 2 <= net::kMaxSmallBatchRaw; ++n) {
    world::EntityRecord rec;
    rec.regionKey = world::regionKey(0, 0, 0);
    rec.entityId = 1000 + n;
    rec.mask = world::kRecordPosition | world::kRecordVelocity | world::kRecordHeldItem;
    rec.position = {n * 0.25f, 64.0f, 3.0f};
    rec.heldItem = n;
    net::writeFullEntityRecord(data, rec);
  }
  Bytes msg;
  ASSERT_TRUE(net::writeEntityBatch(n, data.bytes(), msg));
  std::vector<world::EntityRecord> out;
  std::string err;
  ASSERT_TRUE(decode(net::readEntityBatch, afterId(msg), out, err));
  ASSERT_EQ(out.size(), n);
  // The last record is the telling one, because a wrong length in an earlier record would shift
  // it. Its index is n - 1.
  EXPECT_EQ(out.back().entityId, 1000u + n - 1);
  EXPECT_EQ(out.back().heldItem, n - 1);
  EXPECT_FLOAT_EQ(out.back().position.x, (n - 1) * 0.25f);
}

}  // namespace
