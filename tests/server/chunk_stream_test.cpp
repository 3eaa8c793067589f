// The pieces of streaming that need no network: the window of columns around a player,
// what is forgotten, the shared encoded columns and the link's budget.

#include "server/chunk_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <utility>

#include "net/batch_messages.h"
#include "net/link_table.h"
#include "net/machinery_messages.h"
#include "world/byte_reader.h"
#include "world/region.h"

namespace {

using server::ColumnPos;

TEST(ChunkStream, KeysRoundTripAcrossTheWorldAndColumnsMapToTheirRegion) {
  for (const ColumnPos c : {ColumnPos{0, 0, 0}, ColumnPos{-1, -1, -2}, ColumnPos{1874999, -1875000, 7},
                            ColumnPos{-16, 15, 3}}) {
    EXPECT_EQ(server::columnOfKey(server::columnKey(c)), c);
  }
  EXPECT_NE(server::columnKey({1, 0, 0}), server::columnKey({0, 1, 0}));
  EXPECT_EQ(server::regionOfColumn({-1, 16, 2}), world::regionKey(-1, 2, 1));
  EXPECT_EQ(server::columnOfBlock(-1, 300, 17), (ColumnPos{-1, 1, 1}));
}

TEST(ChunkStream, TheWindowGoesNearestFirstAndStaysInsideTheWorldsLayers) {
  const ColumnPos centre{10, -4, 0};
  const auto view = server::columnsInView(centre, 8);
  ASSERT_FALSE(view.empty());
  EXPECT_EQ(view.front(), centre);
  std::set<uint64_t> unique;
  int last = 0;
  for (size_t i = 0; i < view.size(); ++i) {
    const int dx = view[i].cx - centre.cx, dz = view[i].cz - centre.cz;
    const int d = dx * dx + dz * dz;
    EXPECT_GE(d, last) << i;
    last = d;
    EXPECT_LE(d, 8 * 8 + 8);
    EXPECT_LE(std::abs(view[i].ly - centre.ly), 1);
    unique.insert(server::columnKey(view[i]));
  }
  EXPECT_EQ(unique.size(), view.size());
  // The 9 x 9 columns nearest the player come before any farther one.
  for (size_t i = 0; i < 81 * 3 && i < view.size(); ++i) {
    EXPECT_LE(std::abs(view[i].cx - centre.cx), 5);
  }
  // At the bottom of the world there is no layer below.
  for (const ColumnPos& c : server::columnsInView({0, 0, world::kMinLayer}, 2)) EXPECT_GE(c.ly, world::kMinLayer);
}

TEST(ChunkStream, ColumnsBeyondTheViewAndTwoChunksMoreAreForgotten) {
  const ColumnPos centre{0, 0, 1};
  EXPECT_TRUE(server::columnKept(centre, {8, 0, 1}, 8));
  EXPECT_TRUE(server::columnKept(centre, {10, 0, 2}, 8));
  EXPECT_FALSE(server::columnKept(centre, {11, 0, 1}, 8));
  EXPECT_FALSE(server::columnKept(centre, {0, 0, 3}, 8));
  // Everything in view is kept.
  for (const ColumnPos& c : server::columnsInView(centre, 8)) EXPECT_TRUE(server::columnKept(centre, c, 8));
}

TEST(ChunkStream, AColumnEncodesItsChunksAndNothingForAnEmptyOne) {
  world::Region r;
  r.setCoords(1, 0, -1);
  r.getOrCreateChunk(3, 0, 5).setUniformBlock(1);
  r.getOrCreateChunk(3, 4, 5).setBlock(1, 2, 3, 7);
  const ColumnPos col{16 + 3, -16 + 5, 0};
  const net::Bytes msg = server::encodeColumn(r, col);
  ASSERT_FALSE(msg.empty());
  world::ByteReader reader(msg.data(), msg.size());
  EXPECT_EQ(reader.readU16(), 7);  // a chunk batch
  net::ChunkBatch batch;
  ASSERT_TRUE(net::readChunkBatch(reader, batch));
  ASSERT_EQ(batch.positions.size(), 2u);
  EXPECT_EQ(batch.positions[0], (core::IVec3{19, 0, -11}));
  EXPECT_EQ(batch.positions[1], (core::IVec3{19, 4, -11}));
  EXPECT_EQ(batch.chunks[1].getBlock(1, 2, 3), 7);
  EXPECT_TRUE(server::encodeColumn(r, {16 + 4, -16 + 5, 0}).empty());  // no chunks there
  EXPECT_TRUE(server::encodeColumn(r, {0, 0, 0}).empty());             // not this region's
}

// The sign texts that follow a column: only its own cells, at their world positions
// (a region west of and below the origin included).
TEST(ChunkStream, AColumnsSignTextsGoWithItAtTheirWorldPositions) {
  world::Region r;
  r.setCoords(-1, 0, 2);
  world::SignText hello, other;
  std::snprintf(hello.lines[0], sizeof hello.lines[0], "hello");
  std::snprintf(other.lines[3], sizeof other.lines[3], "next column");
  r.signs[world::cellKey(255, 70, 3)] = hello;   // world (-1, 70, 515): column (-1, 32)
  r.signs[world::cellKey(255, 200, 9)] = hello;  // the same column, higher up
  r.signs[world::cellKey(239, 70, 3)] = other;   // world (-17, 70, 515): column (-2, 32)
  const std::vector<net::Bytes> msgs = server::encodeColumnSigns(r, {-1, 32, 0});
  ASSERT_EQ(msgs.size(), 2u);
  std::set<std::pair<int32_t, int32_t>> places;  // (y, z)
  for (const net::Bytes& m : msgs) {
    world::ByteReader reader(m.data(), m.size());
    EXPECT_EQ(reader.readU16(), 18);  // SignText
    world::SignEdit e;
    ASSERT_TRUE(net::readSignText(reader, e));
    EXPECT_EQ(e.position.x, -1);
    EXPECT_STREQ(e.text.lines[0], "hello");
    places.insert({e.position.y, e.position.z});
  }
  EXPECT_EQ(places, (std::set<std::pair<int32_t, int32_t>>{{70, 515}, {200, 521}}));
  EXPECT_EQ(server::encodeColumnSigns(r, {-2, 32, 0}).size(), 1u);
  EXPECT_TRUE(server::encodeColumnSigns(r, {-1, 32, 1}).empty());  // another layer
  EXPECT_TRUE(server::encodeColumnSigns(r, {-3, 32, 0}).empty());
}

TEST(ChunkStream, AStaleEncodingIsDroppedAndAChangeForgetsTheSharedBytes) {
  server::ColumnCache cache;
  const uint64_t key = server::columnKey({1, 2, 0});
  auto bytes = std::make_shared<const net::Bytes>(net::Bytes{1, 2, 3});
  cache.entries[key].requested = true;
  server::storeColumn(cache, key, 0, bytes);
  EXPECT_EQ(cache.entries[key].message, bytes);
  EXPECT_EQ(cache.encodes, 1u);
  // A block changes while the next encoding is on its way: that one is not kept.
  server::invalidateColumn(cache, key);
  EXPECT_EQ(cache.entries[key].message, nullptr);
  server::storeColumn(cache, key, 0, bytes);
  EXPECT_EQ(cache.entries[key].message, nullptr);
  server::storeColumn(cache, key, 1, bytes);
  EXPECT_EQ(cache.entries[key].message, bytes);
  server::invalidateColumn(cache, server::columnKey({9, 9, 0}));  // unknown: nothing made
  EXPECT_EQ(cache.entries.size(), 1u);
}

TEST(ChunkStream, ALinkTakesChunksWhileItHasBudgetAndWindowLeft) {
  net::LinkTable& table = net::serverLinkTable();
  const uint16_t slot = net::findFreeLinkSlot(table);
  ASSERT_NE(slot, net::kNoLinkSlot);
  net::openLinkSlot(table, slot, 77);
  net::LinkSlot& s = table.slots[slot];
  EXPECT_TRUE(server::linkHasRoom(slot));
  server::chargeLink(slot, 40000);
  EXPECT_TRUE(server::linkHasRoom(slot));
  EXPECT_EQ(s.lowWater.load(), 65536u - 40000u);
  server::chargeLink(slot, 40000);  // one message may overdraw; then nothing more
  EXPECT_FALSE(server::linkHasRoom(slot));
  EXPECT_EQ(s.budget.load(), 65536 - 80000);
  EXPECT_EQ(s.lowWater.load(), 0u);
  net::refillLinkBudgets(table, 30);  // 29,491 bytes: the debt is forgiven first
  EXPECT_TRUE(server::linkHasRoom(slot));
  // A full window stops it too.
  s.inFlight[0].store(s.window[0].load());
  EXPECT_FALSE(server::linkHasRoom(slot));
  // So does what ENet holds unsent, of any class: bytes handed over beyond its reliable
  // data in transit.
  s.inFlight[0].store(1000);
  s.inFlight[1].store(server::kStreamAheadBytes);
  EXPECT_EQ(server::linkUnsentBytes(slot, 1000), server::kStreamAheadBytes);
  EXPECT_EQ(server::linkUnsentBytes(slot, 1u << 20), 0u);
  EXPECT_FALSE(server::linkHasRoom(slot, 1000));
  EXPECT_TRUE(server::linkHasRoom(slot, 1001));
  EXPECT_TRUE(server::linkHasRoom(slot, 1u << 20));  // ENet's count may run ahead of ours
  EXPECT_FALSE(server::linkHasRoom(net::kNoLinkSlot));
  net::closeLinkSlot(table, slot);
}

TEST(ChunkStream, NewsWaitWhileTheLinkIsPastItsEnetWindow) {
  net::LinkTable& table = net::serverLinkTable();
  const uint16_t slot = net::findFreeLinkSlot(table);
  ASSERT_NE(slot, net::kNoLinkSlot);
  net::openLinkSlot(table, slot, 78);
  net::LinkSlot& s = table.slots[slot];
  const uint64_t past = server::kNewsPastWindowBytes, ahead = server::kNewsAheadBytes;
  struct Case {
    uint64_t held, inTransit, window;
    bool behind;
  } cases[] = {
      {0, 0, 65536, false},
      {65536, 65536, 65536, false},             // a full window, nothing waiting
      {65536 + past - 1, 65536, 65536, false},  // a little waits behind it
      {65536 + past, 65536, 65536, true},       // more would only wait
      {16384 + past, 16384, 16384, true},       // the window shrank under a slow peer
      {ahead - 1, 0, 1u << 30, false},
      {ahead, 0, 1u << 30, true},               // unsent, however wide the window
  };
  for (const Case& c : cases) {
    s.inFlight[1].store(c.held);
    EXPECT_EQ(server::linkBehindForNews(slot, c.inTransit, c.window), c.behind)
        << c.held << " held, " << c.inTransit << " in transit, window " << c.window;
  }
  net::closeLinkSlot(table, slot);
}

}  // namespace
