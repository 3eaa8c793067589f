// Relighting of changed blocks: the per-tick budget, and re-mesh requests over exactly the
// chunks whose light changed, with neighbours only where they read a changed cell.

#include <map>
#include <set>
#include <tuple>

#include "client/chunk_upload.h"
#include "client/player_actions.h"
#include "tests/support/client_session.h"
#include "world/world_access.h"

namespace {

using Chunk = world::Chunk;

constexpr uint32_t bit(int dx, int dy, int dz) { return 1u << ((dx + 1) * 9 + (dy + 1) * 3 + (dz + 1)); }

Chunk arrayChunk(uint8_t value) {
  Chunk c;
  c.light = std::make_shared<world::ChunkLight>();
  c.light->fill(value);
  return c;
}

client::LightSnapshot snapshotOf(const Chunk& c) { return {c.light, c.uniformLight}; }

// A copy of the chunk whose light array is its own, with one cell changed.
Chunk changed(const Chunk& c, int x, int y, int z, uint8_t value) {
  Chunk out = c;
  out.light = std::make_shared<world::ChunkLight>(*c.light);
  (*out.light)[static_cast<size_t>(world::cellIndex(x, y, z))] = value;
  return out;
}

TEST(CompareLightFaces, MasksFollowTheChangedFaces) {
  const Chunk base = arrayChunk(0x50);
  uint32_t mask = 12345;
  // The same array object: unchanged, nothing read.
  EXPECT_FALSE(client::compareLightFaces(base, snapshotOf(base), mask));
  // Another array with the same values: unchanged.
  EXPECT_FALSE(client::compareLightFaces(changed(base, 3, 3, 3, 0x50), snapshotOf(base), mask));

  struct Case {
    const char* name;
    std::vector<std::tuple<int, int, int>> cells;
    uint32_t mask;
  };
  const Case cases[] = {
      {"deep inside: the chunk alone", {{7, 7, 7}}, 0},
      {"the x = 15 face: the +x neighbour", {{15, 7, 7}}, bit(1, 0, 0)},
      // The edge neighbour reads only the edge line, which kept its light.
      {"x = 0 and y = 15 away from their edge: the two faces", {{0, 5, 5}, {5, 15, 5}}, bit(-1, 0, 0) | bit(0, 1, 0)},
      {"on the x = 0, y = 15 edge: two faces and their edge", {{0, 15, 5}}, bit(-1, 0, 0) | bit(0, 1, 0) | bit(-1, 1, 0)},
      {"a corner cell changes three planes", {{0, 0, 0}},
       bit(-1, 0, 0) | bit(0, -1, 0) | bit(0, 0, -1) | bit(-1, -1, 0) | bit(-1, 0, -1) | bit(0, -1, -1) |
           bit(-1, -1, -1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chunk now = base;
    for (auto [x, y, z] : c.cells) now = changed(now, x, y, z, 0x5E);
    mask = 12345;
    EXPECT_TRUE(client::compareLightFaces(now, snapshotOf(base), mask));
    EXPECT_EQ(mask, c.mask);
  }
}

TEST(CompareLightFaces, UniformSides) {
  uint32_t mask = 0;
  Chunk a, b;
  a.uniformLight = 0xF0;
  b.uniformLight = 0xF0;
  EXPECT_FALSE(client::compareLightFaces(a, snapshotOf(b), mask));
  b.uniformLight = 0xE0;
  ASSERT_TRUE(client::compareLightFaces(a, snapshotOf(b), mask));
  EXPECT_EQ(mask, 0x7ffffffu & ~bit(0, 0, 0)) << "every neighbour, never the chunk's own bit";
  // An array against a uniform byte: only the interior differs.
  Chunk withArray = changed(arrayChunk(0xF0), 8, 8, 8, 0x12);
  ASSERT_TRUE(client::compareLightFaces(withArray, snapshotOf(a), mask));
  EXPECT_EQ(mask, 0u);
  EXPECT_FALSE(client::compareLightFaces(arrayChunk(0xF0), snapshotOf(a), mask));
  EXPECT_FALSE(client::compareLightFaces(a, snapshotOf(arrayChunk(0xF0)), mask));
}

class Relight : public testsupport::ClientSession {};

// Light values of every chunk of the player's region, by chunk position.
std::map<std::tuple<int, int, int>, Chunk> chunksOf(const world::Region& r) {
  std::map<std::tuple<int, int, int>, Chunk> out;
  for (int i = 0; i < 4096; ++i)
    if (r.chunks[static_cast<size_t>(i)]) out.emplace(std::tuple{i >> 8, (i >> 4) & 15, i & 15}, *r.chunks[static_cast<size_t>(i)]);
  return out;
}

bool sameLight(const Chunk& a, const Chunk& b) {
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z)
        if (a.getLight(x, y, z) != b.getLight(x, y, z)) return false;
  return true;
}

TEST_F(Relight, AHundredChangesTakeFourTicksAndRemeshExactlyWhatChanged) {
  lightWorld();
  // A 10 x 10 roof at y 68 over the lit ground, as a server's block changes.
  for (int x = 20; x < 30; ++x)
    for (int z = 20; z < 30; ++z) client::applyBlockSet({x, 68, z}, 1);
  ASSERT_EQ(client::clientWorld().relightSet.size(), 100u);
  client::clientWorld().pendingUploads.clear();

  std::vector<size_t> left;
  size_t changedTotal = 0;
  for (int tick = 0; tick < 5; ++tick) {
    SCOPED_TRACE(tick);
    const auto before = chunksOf(home());
    iterate(1);
    left.push_back(client::clientWorld().relightSet.size());
    std::set<std::tuple<int, int, int>> lightChanged;
    for (const auto& [pos, chunk] : chunksOf(home()))
      if (!sameLight(chunk, before.at(pos))) lightChanged.insert(pos);
    client::ChunkTable uploads;
    client::ChunkMaskTable masks;
    client::drainChunkUploads(*bridge, uploads, nullptr, &masks);
    std::set<std::tuple<int, int, int>> remeshed;
    for (const auto& [c, chunk] : uploads) remeshed.insert({c.x, c.y, c.z});
    EXPECT_EQ(remeshed, lightChanged);
    changedTotal += lightChanged.size();
  }
  EXPECT_EQ(left, (std::vector<size_t>{68, 36, 4, 0, 0}));
  EXPECT_GT(changedTotal, 0u);
  // The shadow fell on the ground under the roof.
  world::LocalCell cell;
  const world::Chunk* under = world::chunkAtWorld(client::clientRegions(), 25, 65, 25, &cell);
  ASSERT_NE(under, nullptr);
  EXPECT_LT(world::skyOf(under->getLight(cell.x, cell.y, cell.z)), 15);
}

TEST_F(Relight, ATorchDeepInsideAChunkRemeshesThatChunkAlone) {
  lightWorld();
  // A closed stone room around (40, 72, 40), well inside chunk (2, 4, 2).
  testsupport::fillBox(client::clientRegions(), {36, 68, 36}, {44, 76, 44}, 1);
  testsupport::fillBox(client::clientRegions(), {38, 70, 38}, {42, 74, 42}, 0);
  lightWorld();
  client::clientWorld().pendingUploads.clear();
  client::ChunkTable drained;
  client::drainChunkUploads(*bridge, drained, nullptr, nullptr);
  client::applyBlockSet({40, 72, 40}, 17);
  client::clientWorld().pendingUploads.clear();
  iterate(1);
  client::ChunkTable uploads;
  client::ChunkMaskTable masks;
  client::drainChunkUploads(*bridge, uploads, nullptr, &masks);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads.begin()->first, (core::IVec3{2, 4, 2}));
  EXPECT_EQ(masks.at({2, 4, 2}), 0u);
}

TEST_F(Relight, ARelightThatChangesNoLightRemeshesNothing) {
  lightWorld();
  client::ChunkTable drained;
  client::drainChunkUploads(*bridge, drained, nullptr, nullptr);
  // Deep in the stone: the light code visits the cell's chunk but writes no new value.
  client::markRelight({80, 30, 80});
  client::markRelight({100, 40, 100});
  iterate(1);
  EXPECT_TRUE(client::clientWorld().relightSet.empty());
  client::ChunkTable uploads;
  client::drainChunkUploads(*bridge, uploads, nullptr, nullptr);
  EXPECT_TRUE(uploads.empty());
}

TEST_F(Relight, NothingToRelightStagesNothing) {
  client::clientWorld().pendingUploads.push_back(client::ChunkUpload{});
  iterate(1);
  EXPECT_EQ(client::clientWorld().pendingUploads.size(), 1u) << "an empty relight set returns at once";
  client::clientWorld().pendingUploads.clear();
}

}  // namespace
