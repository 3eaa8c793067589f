#include "sim/light.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/flat_world.h"
#include "world/block_shape.h"
#include "world/probes.h"
#include "world/world_access.h"

namespace sim {
namespace {

using core::IVec3;
using testsupport::addChunks;
using testsupport::fillBox;
using testsupport::put;

constexpr uint16_t kAir = 0, kStone = 1, kGrass = 2, kLightBlock = 4, kLeaves = 7, kTorch = 17, kLava = 48,
                   kFire = 65, kOvenLit = 144, kGlass = 157;

// The light rules written out plainly, apart from the code under test.
int referenceEmission(uint16_t id) {
  if (id == 4 || (id >= 48 && id <= 55)) return 15;
  if ((id >= 17 && id <= 21) || id == 65) return 14;
  if (id >= 144 && id <= 147) return 3;
  return 0;
}
bool referenceDims(uint16_t id) { return id == 7 || id == 198 || id == 208 || id == 249; }

uint8_t byteAt(const world::RegionMap& map, int32_t x, int32_t y, int32_t z) {
  world::LocalCell l;
  const world::Chunk* c = world::chunkAtWorld(map, x, y, z, &l);
  return c ? c->getLight(l.x, l.y, l.z) : 0;
}
int skyAt(const world::RegionMap& map, int32_t x, int32_t y, int32_t z) { return byteAt(map, x, y, z) >> 4; }
int blockLightAt(const world::RegionMap& map, int32_t x, int32_t y, int32_t z) {
  return byteAt(map, x, y, z) & 15;
}

// An inclusive box of cells holding every present chunk of the test world, with open
// sky above its top row.
struct Box {
  IVec3 min, max;
  int sx() const { return max.x - min.x + 1; }
  int sy() const { return max.y - min.y + 1; }
  int sz() const { return max.z - min.z + 1; }
  size_t size() const { return static_cast<size_t>(sx()) * sy() * sz(); }
  bool contains(int x, int y, int z) const {
    return x >= min.x && x <= max.x && y >= min.y && y <= max.y && z >= min.z && z <= max.z;
  }
  size_t index(int x, int y, int z) const {
    return (static_cast<size_t>(x - min.x) * sy() + (y - min.y)) * sz() + (z - min.z);
  }
};

struct ReferenceLight {
  std::vector<uint8_t> sky, block;
};

// A plain flood to the fixed point of the rules over every cell of the box: sky 15 falls
// straight down into open cells (14 into a dimming one), every other step loses one;
// block light starts at each emitter and loses one per step; light enters only cells
// that pass it; sky exists only in y -256..511 (15 above, 0 below).
ReferenceLight referenceLight(const world::RegionMap& map, const Box& box) {
  const size_t n = box.size();
  std::vector<uint16_t> ids(n);
  std::vector<bool> present(n);
  ReferenceLight ref{std::vector<uint8_t>(n, 0), std::vector<uint8_t>(n, 0)};
  std::deque<IVec3> work;
  for (int x = box.min.x; x <= box.max.x; ++x)
    for (int y = box.min.y; y <= box.max.y; ++y)
      for (int z = box.min.z; z <= box.max.z; ++z) {
        const size_t i = box.index(x, y, z);
        present[i] = world::chunkAtWorld(map, x, y, z) != nullptr;
        if (!present[i]) continue;
        ids[i] = world::blockAt(map, x, y, z);
        ref.block[i] = static_cast<uint8_t>(referenceEmission(ids[i]));
        if (y > 511) ref.sky[i] = 15;
        const bool openAbove = y + 1 > box.max.y || y == 511;
        if (y >= -256 && y <= 511 && openAbove && world::passesLight(ids[i]))
          ref.sky[i] = referenceDims(ids[i]) ? 14 : 15;
        if (ref.sky[i] || ref.block[i]) work.push_back({x, y, z});
      }
  const IVec3 dirs[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  while (!work.empty()) {
    const IVec3 c = work.front();
    work.pop_front();
    const size_t ci = box.index(c.x, c.y, c.z);
    for (const IVec3& d : dirs) {
      const int x = c.x + d.x, y = c.y + d.y, z = c.z + d.z;
      if (!box.contains(x, y, z)) continue;
      const size_t i = box.index(x, y, z);
      if (!present[i] || !world::passesLight(ids[i])) continue;
      bool raised = false;
      if (y >= -256 && y <= 511) {
        int offered = ref.sky[ci] - 1;
        if (d.y == -1 && ref.sky[ci] == 15) offered = referenceDims(ids[i]) ? 14 : 15;
        if (offered > ref.sky[i]) {
          ref.sky[i] = static_cast<uint8_t>(offered);
          raised = true;
        }
      }
      if (ref.block[ci] - 1 > ref.block[i]) {
        ref.block[i] = static_cast<uint8_t>(ref.block[ci] - 1);
        raised = true;
      }
      if (raised) work.push_back({x, y, z});
    }
  }
  return ref;
}

// Fails with the first few cells whose light differs from the reference flood.
void expectMatchesReference(const world::RegionMap& map, const Box& box, const std::string& when) {
  const ReferenceLight ref = referenceLight(map, box);
  int wrong = 0;
  for (int x = box.min.x; x <= box.max.x; ++x)
    for (int y = box.min.y; y <= box.max.y; ++y)
      for (int z = box.min.z; z <= box.max.z; ++z) {
        if (!world::chunkAtWorld(map, x, y, z)) continue;
        const size_t i = box.index(x, y, z);
        const uint8_t b = byteAt(map, x, y, z);
        if ((b >> 4) == ref.sky[i] && (b & 15) == ref.block[i]) continue;
        if (++wrong <= 5)
          ADD_FAILURE() << when << ": cell (" << x << ", " << y << ", " << z << ") id "
                        << world::blockAt(map, x, y, z) << " has sky " << (b >> 4) << " block " << (b & 15)
                        << ", expected sky " << int(ref.sky[i]) << " block " << int(ref.block[i]);
      }
  EXPECT_EQ(wrong, 0) << when;
}

// The light of every present chunk, by chunk position.
using LightCopy = std::map<std::tuple<int, int, int>, std::pair<std::array<uint8_t, 4096>, uint8_t>>;

LightCopy copyLight(const world::RegionMap& map) {
  LightCopy copy;
  for (const auto& r : map.regions())
    for (int slot = 0; slot < 4096; ++slot) {
      const world::Chunk* c = r->chunks[slot].get();
      if (!c) continue;
      auto& e = copy[{r->x * 16 + slot / 256, r->y * 16 + slot / 16 % 16, r->z * 16 + slot % 16}];
      for (int i = 0; i < 4096; ++i) e.first[i] = c->light ? (*c->light)[i] : c->uniformLight;
      e.second = c->lightReady;
    }
  return copy;
}

std::vector<ChunkPos> chunksThatDiffer(const LightCopy& before, const LightCopy& after) {
  std::vector<ChunkPos> out;
  for (const auto& [pos, light] : after)
    if (before.at(pos) != light) out.push_back({std::get<0>(pos), std::get<1>(pos), std::get<2>(pos)});
  return out;
}

void expectAllReported(const LightCopy& before, const world::RegionMap& map, const ChunkPosSet& changed,
                       const std::string& when) {
  for (const ChunkPos& p : chunksThatDiffer(before, copyLight(map)))
    EXPECT_TRUE(changed.contains(p)) << when << ": chunk (" << p.x << ", " << p.y << ", " << p.z
                                     << ") changed but was not reported";
}

// Two regions across x = 0, every chunk of x -32..31, y 0..47, z 0..47 present: stone
// up to y 15, grass at 16, and around it an overhang across the region border, a glass
// roof, leaves, a cap on the top row, a corridor and a sealed cave with torches, lava, a
// lit oven and a light block.
Box makeSmallWorld(world::RegionMap& map) {
  addChunks(map, {-2, 0, 0}, {1, 2, 2});
  fillBox(map, {-32, 0, 0}, {31, 15, 47}, kStone);
  fillBox(map, {-32, 16, 0}, {31, 16, 47}, kGrass);
  fillBox(map, {-12, 24, 8}, {6, 24, 28}, kStone);
  fillBox(map, {10, 30, 30}, {20, 30, 40}, kGlass);
  fillBox(map, {-26, 19, 34}, {-21, 21, 39}, kLeaves);
  fillBox(map, {22, 47, 18}, {28, 47, 26}, kStone);
  fillBox(map, {-30, 10, 3}, {-10, 11, 3}, kAir);
  fillBox(map, {-5, 4, 36}, {5, 9, 44}, kAir);
  put(map, -30, 10, 3, kTorch);
  put(map, -3, 4, 40, kTorch);
  put(map, -20, 17, 10, kTorch);
  put(map, 0, 17, 18, kTorch);
  put(map, 12, 16, 12, kLava);
  put(map, 25, 17, 5, kOvenLit);
  put(map, -28, 20, 44, kLightBlock);
  return {{-32, 0, 0}, {31, 47, 47}};
}

TEST(LightArea, MatchesFloodOnSmallWorldAndReportsFirstLight) {
  world::RegionMap map;
  const Box box = makeSmallWorld(map);
  ChunkPosSet changed;
  lightArea(map, -32, 0, 64, 48, changed);
  expectMatchesReference(map, box, "first light");

  // Every chunk got its first light and is reported, also those whose light stayed 0.
  EXPECT_EQ(changed.size(), 4u * 3u * 3u);
  for (const auto& r : map.regions())
    for (const auto& c : r->chunks) {
      if (c) {
        EXPECT_EQ(c->lightReady, 1);
      }
    }
  EXPECT_TRUE(changed.contains({0, 0, 1}));  // solid stone, uniform light 0 throughout
  const world::Chunk* stone = world::chunkAtWorld(map, 0, 0, 16);
  EXPECT_TRUE(stone->isLightUniform());
  EXPECT_EQ(stone->uniformLight, 0);
}

TEST(LightArea, SecondRunReportsNoChunkOfTheArea) {
  world::RegionMap map;
  makeSmallWorld(map);
  ChunkPosSet first;
  lightArea(map, -32, 0, 64, 48, first);

  ChunkPosSet second;
  lightArea(map, -32, 0, 64, 48, second);
  EXPECT_TRUE(second.empty()) << second.size() << " chunks reported";

  // What the caller's set already held stays in it.
  ChunkPosSet held{{-1, 1, 1}, {100, 0, 100}};
  lightArea(map, -32, 0, 64, 48, held);
  EXPECT_EQ(held, (ChunkPosSet{{-1, 1, 1}, {100, 0, 100}}));
}

TEST(LightArea, SubAreaReconcilesItsBorders) {
  world::RegionMap map;
  const Box box = makeSmallWorld(map);
  ChunkPosSet changed;
  lightArea(map, -32, 0, 64, 48, changed);

  // Edits inside the chunk column x 0..15, z 16..31 without relighting them: the torch
  // on the region border goes (its light had spread into the next region), another
  // comes, a hole opens in the overhang, and a roof covers lit ground at the border.
  put(map, 0, 17, 18, kAir);
  put(map, 9, 17, 22, kTorch);
  put(map, 3, 24, 20, kAir);
  fillBox(map, {12, 20, 16}, {15, 20, 31}, kStone);
  const LightCopy before = copyLight(map);
  changed.clear();
  lightArea(map, 0, 16, 16, 16, changed);
  expectMatchesReference(map, box, "sub-area");
  expectAllReported(before, map, changed, "sub-area");

  // Area chunks whose light came out as it was are not reported: the stone below.
  EXPECT_FALSE(changed.contains({0, 0, 1}));
  // Light written outside the area is: the old torch had lit the other region.
  EXPECT_TRUE(changed.contains({-1, 1, 1}));

  ChunkPosSet again;
  lightArea(map, 0, 16, 16, 16, again);
  for (int cy = 0; cy < 3; ++cy) EXPECT_FALSE(again.contains({0, cy, 1})) << cy;
  expectMatchesReference(map, box, "sub-area again");
}

TEST(LightArea, MeasuresItsPhases) {
  world::RegionMap map;
  makeSmallWorld(map);
  const uint32_t phases[] = {world::kProbeLaClear, world::kProbeLaDescent, world::kProbeLaEmit,
                             world::kProbeLaSeed, world::kProbeLaProp};
  const uint32_t counts[] = {world::kProbeDPh1Visits, world::kProbeDPh2Visits, world::kProbeDSetLight,
                             world::kProbeLaNodes,    world::kProbeLaWrites,   world::kProbeLaTouch};
  std::vector<uint64_t> calls, items;
  for (uint32_t p : phases) calls.push_back(world::probeRecord(p).calls.load());
  for (uint32_t p : counts) items.push_back(world::probeRecord(p).items.load());
  ChunkPosSet changed;
  lightArea(map, -32, 0, 64, 48, changed);
  for (size_t i = 0; i < std::size(phases); ++i)
    EXPECT_EQ(world::probeRecord(phases[i]).calls.load(), calls[i] + 1) << world::probeName(phases[i]);
  for (size_t i = 0; i < std::size(counts); ++i)
    EXPECT_GT(world::probeRecord(counts[i]).items.load(), items[i]) << world::probeName(counts[i]);
}

TEST(LightArea, EmptyAreaChangesNothing) {
  world::RegionMap map;
  makeSmallWorld(map);
  const LightCopy before = copyLight(map);
  ChunkPosSet changed;
  lightArea(map, -32, 0, 0, 48, changed);
  lightArea(map, -32, 0, 64, 0, changed);
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(copyLight(map), before);
}

TEST(RelightAt, MatchesFloodAfterEachEdit) {
  world::RegionMap map;
  const Box box = makeSmallWorld(map);
  ChunkPosSet changed;
  lightArea(map, -32, 0, 64, 48, changed);

  struct Edit {
    const char* what;
    IVec3 pos;
    uint16_t id;
  } edits[] = {
      {"break the middle of the overhang", {-3, 24, 18}, kAir},
      {"break a block of the cap on the top row", {25, 47, 22}, kAir},
      {"place a block in the lit corridor", {-20, 10, 3}, kStone},
      {"remove the corridor torch", {-30, 10, 3}, kAir},
      {"place a torch in the sealed cave", {3, 6, 40}, kTorch},
      {"remove the other cave torch", {-3, 4, 40}, kAir},
      {"open the cave roof: grass", {0, 16, 40}, kAir},
      {"open the cave roof: 15", {0, 15, 40}, kAir},
      {"open the cave roof: 14", {0, 14, 40}, kAir},
      {"open the cave roof: 13", {0, 13, 40}, kAir},
      {"open the cave roof: 12", {0, 12, 40}, kAir},
      {"open the cave roof: 11", {0, 11, 40}, kAir},
      {"open the cave roof: 10", {0, 10, 40}, kAir},
      {"leaves in the open", {15, 20, 20}, kLeaves},
      {"glass in the open", {15, 19, 20}, kGlass},
      {"lava under the overhang", {-6, 17, 12}, kLava},
      {"torch beside the region border", {-1, 17, 25}, kTorch},
      {"remove the torch under the overhang", {0, 17, 18}, kAir},
      {"roof over lit ground", {-16, 30, 40}, kStone},
      {"fire on the ground", {-8, 17, 44}, kFire},
      {"replace the lava by stone", {12, 16, 12}, kStone},
      {"close the cave again", {0, 16, 40}, kGrass},
  };
  for (const Edit& e : edits) {
    const LightCopy before = copyLight(map);
    world::setBlockAt(map, e.pos.x, e.pos.y, e.pos.z, e.id);
    ChunkPosSet touched;
    relightAt(map, e.pos.x, e.pos.y, e.pos.z, e.id, touched);
    expectMatchesReference(map, box, e.what);
    expectAllReported(before, map, touched, e.what);
    EXPECT_TRUE(touched.contains({e.pos.x >> 4, e.pos.y >> 4, e.pos.z >> 4})) << e.what;
  }
}

TEST(RelightAt, ReportsItsChunkEvenWhenNothingChanges) {
  world::RegionMap map;
  makeSmallWorld(map);
  ChunkPosSet changed;
  lightArea(map, -32, 0, 64, 48, changed);
  const LightCopy before = copyLight(map);
  ChunkPosSet touched;
  relightAt(map, 5, 3, 5, kStone, touched);
  EXPECT_EQ(touched, (ChunkPosSet{{0, 0, 0}}));
  EXPECT_EQ(copyLight(map), before);
}

TEST(RelightAt, DoesNothingWithoutAChunk) {
  world::RegionMap map;
  makeSmallWorld(map);
  const LightCopy before = copyLight(map);
  ChunkPosSet touched;
  relightAt(map, 5, 100, 5, kTorch, touched);   // absent chunk in a present region
  relightAt(map, 500, 10, 5, kTorch, touched);  // absent region
  relightAt(map, 5, -600, 5, kTorch, touched);  // outside the world's height
  EXPECT_TRUE(touched.empty());
  EXPECT_EQ(copyLight(map), before);
}

TEST(RelightAt, CopiesALightArrayAnotherOwnerHolds) {
  world::RegionMap map;
  makeSmallWorld(map);
  ChunkPosSet changed;
  lightArea(map, -32, 0, 64, 48, changed);
  world::Chunk* c = world::chunkAtWorld(map, -20, 17, 30);
  ASSERT_FALSE(c->isLightUniform());
  const std::shared_ptr<world::ChunkLight> held = c->light;
  const world::ChunkLight copy = *held;
  put(map, -20, 17, 30, kTorch);
  relightAt(map, -20, 17, 30, kTorch, changed);
  EXPECT_EQ(*held, copy);
  EXPECT_NE(c->light, held);
  EXPECT_EQ(blockLightAt(map, -20, 17, 30), 14);
}

// A dark box of 48 x 48 x 48 air cells below the sky band, with one block in its middle.
struct DarkRoom {
  static constexpr int32_t kY = -488;
  world::RegionMap map;
  DarkRoom() { addChunks(map, {0, -32, 0}, {2, -30, 2}); }
};

TEST(BlockLight, EmittersFallOffByOnePerStep) {
  struct Case {
    uint16_t id;
    int level;
  } cases[] = {{kTorch, 14}, {kFire, 14}, {kLightBlock, 15}, {kLava, 15}, {kOvenLit, 3}};
  for (const Case& k : cases) {
    for (bool incremental : {false, true}) {
      DarkRoom room;
      ChunkPosSet changed;
      if (incremental) lightArea(room.map, 0, 0, 48, 48, changed);
      put(room.map, 24, DarkRoom::kY, 24, k.id);
      if (incremental)
        relightAt(room.map, 24, DarkRoom::kY, 24, k.id, changed);
      else
        lightArea(room.map, 0, 0, 48, 48, changed);
      for (int step = 0; step <= 16; ++step) {
        const int expected = std::max(k.level - step, 0);
        EXPECT_EQ(blockLightAt(room.map, 24 + step, DarkRoom::kY, 24), expected)
            << "id " << k.id << " step " << step << (incremental ? " relit" : " area");
        EXPECT_EQ(blockLightAt(room.map, 24, DarkRoom::kY - step / 2, 24 - (step + 1) / 2), expected)
            << "id " << k.id << " step " << step << " diagonal";
      }
      EXPECT_EQ(skyAt(room.map, 24, DarkRoom::kY, 24), 0);
    }
  }
}

TEST(SkyLight, PassesGlassDimsThroughLeavesAndReturnsWhenTheRoofBreaks) {
  // A one-cell shaft in solid stone from y 10 to the open top at 47: glass at 40,
  // leaves at 30.
  world::RegionMap map;
  addChunks(map, {0, 0, 0}, {0, 2, 0});
  fillBox(map, {0, 0, 0}, {15, 47, 15}, kStone);
  fillBox(map, {8, 10, 8}, {8, 47, 8}, kAir);
  put(map, 8, 40, 8, kGlass);
  put(map, 8, 30, 8, kLeaves);
  ChunkPosSet changed;
  lightArea(map, 0, 0, 16, 16, changed);

  std::vector<int> lit;
  for (int y = 47; y >= 10; --y) lit.push_back(skyAt(map, 8, y, 8));
  for (int y = 47; y >= 31; --y) EXPECT_EQ(skyAt(map, 8, y, 8), 15) << y;
  for (int y = 30; y >= 10; --y) EXPECT_EQ(skyAt(map, 8, y, 8), std::max(14 - (30 - y), 0)) << y;
  EXPECT_EQ(skyAt(map, 8, 47, 7), 0);  // never into stone

  // A roof at 45 darkens everything below it; breaking it brings the same light back.
  put(map, 8, 45, 8, kStone);
  relightAt(map, 8, 45, 8, kStone, changed);
  for (int y = 45; y >= 10; --y) EXPECT_EQ(skyAt(map, 8, y, 8), 0) << y;
  EXPECT_EQ(skyAt(map, 8, 46, 8), 15);
  put(map, 8, 45, 8, kAir);
  relightAt(map, 8, 45, 8, kAir, changed);
  std::vector<int> relit;
  for (int y = 47; y >= 10; --y) relit.push_back(skyAt(map, 8, y, 8));
  EXPECT_EQ(relit, lit);
}

TEST(SkyLight, ExistsOnlyInsideTheBand) {
  // One chunk column of air from y -272 to 527 across five region layers, a stone block
  // just above the band and a torch just below it.
  world::RegionMap map;
  addChunks(map, {0, -17, 0}, {0, 32, 0});
  put(map, 5, 512, 5, kStone);
  put(map, 8, -262, 8, kTorch);
  ChunkPosSet changed;
  lightArea(map, 0, 0, 16, 16, changed);

  const world::Chunk* upper = world::chunkAtWorld(map, 0, 512, 0);
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) ASSERT_GE(upper->getLight(x, y, z), 0xF0) << x << y << z;  // stone too
  EXPECT_EQ(skyAt(map, 5, 511, 5), 15);
  EXPECT_EQ(skyAt(map, 5, -256, 5), 15);
  EXPECT_EQ(skyAt(map, 5, -257, 5), 0);
  EXPECT_EQ(skyAt(map, 5, -272, 5), 0);
  EXPECT_EQ(blockLightAt(map, 8, -262, 8), 14);
  EXPECT_EQ(blockLightAt(map, 8, -256, 8), 8);
  EXPECT_EQ(blockLightAt(map, 8, -249, 8), 1);

  // A block at the top of the band: removal and spreading stay inside it.
  put(map, 5, 511, 5, kStone);
  ChunkPosSet touched;
  relightAt(map, 5, 511, 5, kStone, touched);
  EXPECT_EQ(skyAt(map, 5, 511, 5), 0);
  EXPECT_EQ(skyAt(map, 5, 510, 5), 14);
  EXPECT_EQ(skyAt(map, 5, 512, 5), 15);
  EXPECT_FALSE(touched.contains({0, 32, 0}));
  put(map, 5, 511, 5, kAir);
  relightAt(map, 5, 511, 5, kAir, touched);
  EXPECT_EQ(skyAt(map, 5, 511, 5), 15);
  EXPECT_EQ(skyAt(map, 5, 510, 5), 15);

  // Opening a cell just below the band leaves it without sky.
  put(map, 3, -257, 3, kStone);
  relightAt(map, 3, -257, 3, kStone, touched);
  put(map, 3, -257, 3, kAir);
  relightAt(map, 3, -257, 3, kAir, touched);
  EXPECT_EQ(skyAt(map, 3, -257, 3), 0);
  EXPECT_EQ(skyAt(map, 3, -256, 3), 15);
}

TEST(LightAt, AnswersWithAndWithoutChunks) {
  world::RegionMap map;
  map.create(0, 0, 0);
  EXPECT_EQ(lightAt(map, 0, 100, 0), 15);  // open sky: nothing above in the column
  EXPECT_EQ(lightAt(map, 0, 600, 0), 15);  // above the band
  EXPECT_EQ(lightAt(map, 0, -300, 0), 0);  // below the band
  EXPECT_EQ(lightAt(map, 0, 2048, 0), 0);  // outside the world's height
  EXPECT_EQ(lightAt(map, 0, -513, 0), 0);

  // A chunk higher up in the region column, even in the next region layer, shades it.
  map.create(0, 1, 0)->getOrCreateChunk(0, 2, 0);  // y 288..303
  EXPECT_EQ(lightAt(map, 0, 100, 0), 0);
  EXPECT_EQ(lightAt(map, 16, 100, 0), 15);  // another column
  EXPECT_EQ(lightAt(map, 0, 400, 0), 15);   // above that chunk
  // Chunks above the band do not.
  map.create(0, 2, 0)->getOrCreateChunk(1, 0, 0);
  EXPECT_EQ(lightAt(map, 16, 100, 0), 15);

  // Where a chunk is, its sky nibble.
  world::Chunk& c = map.find(0, 0, 0)->getOrCreateChunk(2, 6, 0);
  c.setLight(1, 4, 0, 0x7A);
  EXPECT_EQ(lightAt(map, 33, 100, 0), 7);
}

}  // namespace
}  // namespace sim
