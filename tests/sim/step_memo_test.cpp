// The entity step keeps answers about the cells around each walker from one step to the
// next while their chunks stay unchanged. Two copies of one scene, edited alike between
// steps under and around the walkers: one is stepped on this thread, whose kept answers
// carry over, the other each step on a new thread, which starts with none. Both must
// move every entity alike, step for step.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "core/hash.h"
#include "sim/entity_step.h"
#include "tests/support/flat_world.h"
#include "world/region.h"

namespace sim {
namespace {

using core::Vec3;
constexpr float kDt = 1.0f / 30.0f;

uint64_t hashOf(uint64_t i, uint64_t salt) { return core::splitMix64(i * 0x9e3779b97f4a7c15ull + salt); }
float unit(uint64_t i, uint64_t salt) { return static_cast<float>(hashOf(i, salt) >> 40) / 16777216.0f; }

int groundHeight(int x, int z) { return 64 + static_cast<int>(std::lround(2 * std::sin(x * 0.3) + std::cos(z * 0.2))); }

struct Scene {
  world::RegionMap map;
  world::Region* r = nullptr;

  Scene() {
    r = map.create(0, 0, 0);
    testsupport::fillLayers(*r, 0, 55, 1);
    testsupport::createAllChunks(*r);
    for (int x = 24; x < 72; ++x)
      for (int z = 24; z < 72; ++z)
        for (int y = 56; y <= groundHeight(x, z); ++y) r->setBlock(x, y, z, y == groundHeight(x, z) ? 2 : 3);
    const uint8_t mobTypes[4] = {3, 4, 8, 9};
    for (uint64_t id = 1; id <= 400; ++id) {
      const float x = 30 + 36 * unit(id, 1), z = 30 + 36 * unit(id, 2);
      const uint8_t type = id % 8 == 0 ? uint8_t{world::kEntityPlayer} : mobTypes[hashOf(id, 3) % 4];
      const Vec3 p{x, static_cast<float>(groundHeight(static_cast<int>(x), static_cast<int>(z)) + 1) + 0.0001f, z};
      r->pool<world::Position>().emplace(id, world::Position{p, p});
      r->pool<world::Velocity>().emplace(id, world::Velocity{});
      r->pool<world::MoveState>().emplace(id, world::MoveState{});
      r->pool<world::EntityType>().emplace(id, world::EntityType{type});
      r->pool<world::Health>().emplace(id, world::Health{30});
      if (type != world::kEntityPlayer)  // a quarter stand still
        r->pool<world::Wander>().emplace(id, world::Wander{0, static_cast<uint8_t>(hashOf(id, 4) % 18), 0,
                                                           static_cast<uint8_t>(hashOf(id, 5) % 4 != 0)});
      if (id % 16 == 3) r->pool<world::Sneaking>().emplace(id, world::Sneaking{1});
    }
    r->nearbyPlayers.push_back(world::NearbyPlayer{});
    r->poolGroup.rebalance(*r);
  }

  // The same edits for every copy: cells under, inside and beside walkers become air,
  // stone, water, lava, a slab or stairs; now and then a whole chunk takes the cells of
  // another or turns to air.
  void edit(int step) {
    static constexpr uint16_t kIds[6] = {0, 1, 5, 48, 120, 96};
    const auto& pos = r->pool<world::Position>();
    for (uint64_t k = 0; k < 24; ++k) {
      const uint64_t h = hashOf(static_cast<uint64_t>(step) * 1000 + k, 7);
      const Vec3& p = pos.values[h % pos.size()].pos;
      const int dx = static_cast<int>((h >> 8) % 3) - 1, dy = static_cast<int>((h >> 12) % 3) - 1;
      const int dz = static_cast<int>((h >> 16) % 3) - 1;
      r->setBlock(static_cast<int>(std::floor(p.x)) + dx, static_cast<int>(std::floor(p.y)) + dy,
                  static_cast<int>(std::floor(p.z)) + dz, kIds[(h >> 20) % 6]);
    }
    if (step % 15 == 7) {
      const uint64_t h = hashOf(static_cast<uint64_t>(step), 8);
      world::Chunk& c = r->getOrCreateChunk(2 + static_cast<int>(h % 2), 4, 2 + static_cast<int>((h >> 4) % 2));
      if (h & 256)
        c.setUniformBlock(0);
      else
        c.setBlocks(r->getOrCreateChunk(3, 4, 3).blocks, r->getOrCreateChunk(3, 4, 3).uniformBlock);
    }
  }

  uint64_t digest() const {
    uint64_t d = 0;
    auto add = [&](const void* p, size_t n) {
      uint64_t v = 0;
      for (size_t i = 0; i < n; i += 8) {
        std::memcpy(&v, static_cast<const char*>(p) + i, std::min<size_t>(8, n - i));
        d = core::splitMix64(d ^ v);
      }
    };
    const auto& vel = r->pool<world::Velocity>();
    for (uint32_t i = 0; i < vel.size(); ++i) {
      const uint64_t e = vel.ids[i];
      const world::MoveState& ms = r->pool<world::MoveState>().get(e);
      add(&e, 8);
      add(&vel.values[i].v, sizeof(Vec3));
      add(&r->pool<world::Position>().get(e).pos, sizeof(Vec3));
      const uint8_t flags[4] = {ms.onGround, ms.hitWall, ms.wasOnGround, ms.jumpHeld};
      add(flags, 4);
      add(&ms.coyoteTimer, 4);
      add(&ms.fallDistance, 4);
    }
    return d;
  }
};

void step(world::Region& r) { stepRegionEntities(r, kServerMode, nullptr, 0, nullptr, kDt, MoveInput{}); }

TEST(StepMemo, KeptAnswersMoveEveryEntityAsFreshOnesDoUnderEdits) {
  auto kept = std::make_unique<Scene>(), fresh = std::make_unique<Scene>();
  ASSERT_EQ(kept->digest(), fresh->digest());
  bool moved = false;
  const uint64_t start = kept->digest();
  for (int s = 0; s < 150; ++s) {
    kept->edit(s);
    fresh->edit(s);
    step(*kept->r);
    std::thread([&] { step(*fresh->r); }).join();  // a thread of its own keeps nothing
    ASSERT_EQ(kept->digest(), fresh->digest()) << "step " << s;
    moved = moved || kept->digest() != start;
  }
  EXPECT_TRUE(moved);
}

// Without edits, kept answers last while a walker moves on through cells it has not
// read yet: a pool of water, a strip of lava and posts of stone across the walkers' ways
// must reach each walker on the step a fresh one feels them.
TEST(StepMemo, WalkersMeetWaterLavaAndWallsAsFreshOnesDo) {
  auto kept = std::make_unique<Scene>(), fresh = std::make_unique<Scene>();
  for (Scene* sc : {kept.get(), fresh.get()}) {
    world::Region& r = *sc->r;
    for (int x = 40; x < 46; ++x)
      for (int z = 30; z < 66; ++z) r.setBlock(x, groundHeight(x, z) + 1, z, 5);
    for (int z = 30; z < 66; ++z) r.setBlock(56, groundHeight(56, z) + 1, z, 48);
    for (int x = 30; x < 66; x += 3)
      for (int y = 0; y < 3; ++y) r.setBlock(x, groundHeight(x, 50) + 1 + y, 50, 1);
  }
  auto overFluid = [](const world::Region& r) {  // walkers standing in the fluids' columns
    int n = 0;
    for (const world::Position& p : r.pool<world::Position>().values) {
      const int x = static_cast<int>(std::floor(p.pos.x));
      n += (x >= 40 && x < 46) || x == 56;
    }
    return n;
  };
  int inFluid = 0;
  for (int s = 0; s < 150; ++s) {
    step(*kept->r);
    std::thread([&] { step(*fresh->r); }).join();  // a thread of its own keeps nothing
    ASSERT_EQ(kept->digest(), fresh->digest()) << "step " << s;
    inFluid += overFluid(*kept->r);
  }
  EXPECT_GT(inFluid, 0) << "no walker reached the water or the lava";
}

// A walker standing still on a block keeps its ground answer; taking the block away
// (and the ones around it) must drop it through.
TEST(StepMemo, AStandingWalkerFallsWhenItsGroundGoes) {
  world::RegionMap map;
  world::Region* r = map.create(0, 0, 0);
  testsupport::fillLayers(*r, 0, 63, 1);
  testsupport::createAllChunks(*r);
  const Vec3 p{40.5f, 64.0f, 40.5f};
  r->pool<world::Position>().emplace(1, world::Position{p, p});
  r->pool<world::Velocity>().emplace(1, world::Velocity{});
  r->pool<world::MoveState>().emplace(1, world::MoveState{});
  r->pool<world::EntityType>().emplace(1, world::EntityType{world::kEntityPlayer});
  for (int s = 0; s < 10; ++s) step(*r);
  ASSERT_EQ(r->pool<world::MoveState>().get(1).onGround, 1);
  const float y = r->pool<world::Position>().get(1).pos.y;
  for (int x = 39; x <= 41; ++x)
    for (int z = 39; z <= 41; ++z)
      for (int yy = 55; yy <= 63; ++yy) r->setBlock(x, yy, z, 0);
  for (int s = 0; s < 10; ++s) step(*r);
  EXPECT_EQ(r->pool<world::MoveState>().get(1).onGround, 0);
  EXPECT_LT(r->pool<world::Position>().get(1).pos.y, y - 0.5f);
}

// A mob straddling a chunk border keeps answers that read cells of both chunks: water
// poured into its box on the far side of the border must reach it at once (a mob in
// water swims up).
TEST(StepMemo, AnswersOverAChunkBorderSeeEditsInEitherChunk) {
  auto make = [](world::RegionMap& map) {
    world::Region* r = map.create(0, 0, 0);
    testsupport::fillLayers(*r, 0, 63, 1);
    testsupport::createAllChunks(*r);
    const Vec3 p{48.0f, 64.0f, 40.5f};  // its box spans x 47.65 to 48.35: chunks 2 and 3
    r->pool<world::Position>().emplace(1, world::Position{p, p});
    r->pool<world::Velocity>().emplace(1, world::Velocity{});
    r->pool<world::MoveState>().emplace(1, world::MoveState{});
    r->pool<world::EntityType>().emplace(1, world::EntityType{world::kEntityDwarf});
    return r;
  };
  world::RegionMap keptMap, freshMap, dryMap;
  world::Region* kept = make(keptMap);
  world::Region* fresh = make(freshMap);
  world::Region* dry = make(dryMap);
  auto state = [](const world::Region* r) {
    const Vec3 s[2] = {r->pool<world::Position>().get(1).pos, r->pool<world::Velocity>().get(1).v};
    std::array<uint32_t, 6> bits;
    std::memcpy(bits.data(), s, sizeof s);
    return bits;
  };
  bool wet = false;
  for (int s = 0; s < 20; ++s) {
    if (s == 10)
      for (world::Region* r : {kept, fresh}) r->setBlock(48, 64, 40, 5);
    step(*kept);
    std::thread([&] { step(*fresh); }).join();  // a thread of its own keeps nothing
    step(*dry);
    ASSERT_EQ(state(kept), state(fresh)) << "step " << s;
    if (s < 10) {
      ASSERT_EQ(state(kept), state(dry)) << "step " << s;
    }
    wet = wet || state(kept) != state(dry);
  }
  EXPECT_TRUE(wet) << "the water was not felt";
}

}  // namespace
}  // namespace sim
