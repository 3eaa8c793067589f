// A crowded scene stepped for a few seconds, its whole state folded into one digest per
// mode. The digests were taken from the straightforward step (one hash probe per
// component, one chunk lookup per cell); any faster path must reproduce them bit for bit.
// The scene mixes what takes the step off its common path: pools in different orders,
// removed entities, impulses, knock-backs, sneaking walkers at ledges, heavy boots, slabs
// and stairs to step up, water and lava to wade into, walls, and a dense crowd with
// sleeping items under it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/hash.h"
#include "sim/entity_step.h"
#include "sim/item_sleep.h"
#include "tests/support/flat_world.h"
#include "world/region.h"

namespace sim {
namespace {

using core::Vec3;
constexpr float kDt = 1.0f / 30.0f;

uint64_t hashOf(uint64_t i, uint64_t salt) { return core::splitMix64(i * 0x9e3779b97f4a7c15ull + salt); }
float unit(uint64_t i, uint64_t salt) { return static_cast<float>(hashOf(i, salt) >> 40) / 16777216.0f; }

int groundHeight(int x, int z) {
  return 64 + static_cast<int>(std::lround(3 * std::sin(x * 0.21) + 2 * std::cos(z * 0.17)));
}

struct Digest {
  uint64_t h = 0x6a09e667f3bcc908ull;
  void add(uint64_t v) { h = core::splitMix64(h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2))); }
  void add(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    add(static_cast<uint64_t>(b));
  }
  void add(const Vec3& v) { add(v.x), add(v.y), add(v.z); }
};

class CrowdScene {
 public:
  CrowdScene() {
    r = map.create(0, 0, 0);
    testsupport::fillLayers(*r, 0, 55, 1);
    testsupport::createAllChunks(*r);
    for (int x = 20; x < 110; ++x)
      for (int z = 20; z < 110; ++z) {
        const int top = groundHeight(x, z);
        for (int y = 56; y <= top; ++y) r->setBlock(x, y, z, y == top ? 2 : 3);
        const uint64_t k = hashOf(static_cast<uint64_t>(x * 256 + z), 9) % 100;
        if (k < 4) r->setBlock(x, top + 1, z, static_cast<uint16_t>(120 + k % 6));  // slabs
        else if (k < 7) r->setBlock(x, top + 1, z, static_cast<uint16_t>(96 + k * 5 % 24));  // stairs
        else if (k == 7) r->setBlock(x, top + 1, z, 1), r->setBlock(x, top + 2, z, 1);  // pillars
      }
    for (int x = 60; x < 70; ++x)  // a pond and a lava pit sunk into the ground
      for (int z = 60; z < 72; ++z) r->setBlock(x, groundHeight(x, z), z, 5);
    for (int x = 80; x < 84; ++x)
      for (int z = 40; z < 44; ++z) r->setBlock(x, groundHeight(x, z), z, 48);
    for (int z = 30; z < 100; ++z)  // a wall to walk into
      for (int y = 0; y < 4; ++y) r->setBlock(95, groundHeight(95, z) + 1 + y, z, 1);

    const uint8_t mobTypes[4] = {3, 4, 8, 9};
    for (uint64_t id = 1; id <= 2400; ++id) {
      // A third spread out, most of the rest packed into 24 x 24 blocks, some into 2 x 2.
      const float spread = id % 3 == 0 ? 86.0f : (id % 9 == 2 ? 2.0f : 24.0f);
      const float x = (id % 3 == 0 ? 22 : 40) + spread * unit(id, 1);
      const float z = (id % 3 == 0 ? 22 : 40) + spread * unit(id, 2);
      const float ground = static_cast<float>(groundHeight(static_cast<int>(x), static_cast<int>(z)) + 1);
      const uint64_t kind = hashOf(id, 3) % 20;
      if (kind < 4) {  // dropped items, most asleep on the ground
        const bool asleep = kind != 0;
        world::DroppedItem item{static_cast<uint16_t>(1 + id % 40), 1, 0, 0.0f, 600.0f, 0, 0};
        if (asleep) item.stable = 1, item.restSteps = 10;
        const Vec3 p{x, asleep ? ground + 0.0001f : ground + 2.5f, z};
        r->pool<world::DroppedItem>().emplace(id, item);
        r->pool<world::Position>().emplace(id, world::Position{p, p});
        r->pool<world::Velocity>().emplace(id, world::Velocity{});
        r->pool<world::MoveState>().emplace(id, world::MoveState{1, {}, 0.1f, 0, {}, 0, 1, 0});
        r->pool<world::EntityType>().emplace(id, world::EntityType{world::kEntityItem});
        continue;
      }
      const uint8_t type = kind == 4 ? uint8_t{world::kEntityPlayer} : mobTypes[hashOf(id, 4) % 4];
      const Vec3 p{x, ground + (kind == 5 ? 3.0f : 0.0001f), z};
      // Some entities get their components in another order, so the pools disagree.
      if (kind == 6) {
        r->pool<world::Health>().emplace(id, world::Health{5});
        r->pool<world::EntityType>().emplace(id, world::EntityType{type});
      }
      r->pool<world::Position>().emplace(id, world::Position{p, p});
      r->pool<world::Velocity>().emplace(id, world::Velocity{Vec3{0, kind == 5 ? -20.0f : 0.0f, 0}});
      r->pool<world::MoveState>().emplace(id, world::MoveState{});
      if (kind != 6) {
        r->pool<world::EntityType>().emplace(id, world::EntityType{type});
        r->pool<world::Health>().emplace(id, world::Health{30});
      }
      if (type != world::kEntityPlayer)
        r->pool<world::Wander>().emplace(id, world::Wander{0, static_cast<uint8_t>(hashOf(id, 5) % 18), 0,
                                                           static_cast<uint8_t>(hashOf(id, 6) % 4 != 0)});
      if (kind == 7) r->pool<world::Impulse>().emplace(id, world::Impulse{Vec3{6.0f, 1.0f, -3.0f}});
      if (kind == 8) r->pool<world::KnockState>().emplace(id, world::KnockState{static_cast<uint8_t>(id % 3), 0, 0});
      if (kind == 9) r->pool<world::Sneaking>().emplace(id, world::Sneaking{1});
      if (kind == 10) r->pool<world::BootsOverride>().emplace(id, world::BootsOverride{0, world::kSteelBoots, {}, 0, 0});
    }
    // Removals move the pools' last entries into the holes, each pool its own way.
    for (uint64_t id = 7; id <= 2400; id += 97)
      if (r->pool<world::Wander>().has(id)) r->pool<world::Wander>().remove(id);
    for (uint64_t id = 11; id <= 2400; id += 131)
      if (r->pool<world::Health>().has(id) && !r->pool<world::DroppedItem>().has(id))
        r->pool<world::Health>().remove(id);
    r->nearbyPlayers.push_back(world::NearbyPlayer{});
    r->poolGroup.rebalance(*r);
  }

  uint64_t run(uint8_t mode, int steps) {
    Digest d;
    for (int s = 0; s < steps; ++s) {
      if (s % 10 == 0) {
        r->poolGroup.rebalance(*r);
        checkStableItems(*r);
      }
      MoveInput in;
      in.dirX = 0.6f, in.dirZ = 0.8f, in.ascend = static_cast<uint8_t>(s % 40 < 5), in.sprint = 1;
      stepRegionEntities(*r, mode, mode == kClientMode ? &map : nullptr, mode == kClientMode ? 5 : 0, nullptr, kDt,
                         in);
      for (uint64_t e : crowdedEntities()) d.add(e);
      crowded += crowdedEntities().size();
      for (uint64_t e : fellToDeath()) d.add(static_cast<uint64_t>(e + (uint64_t{1} << 40)));
      for (uint64_t e : regionLeavers()) d.add(static_cast<uint64_t>(e + (uint64_t{2} << 40)));
    }
    const auto& vel = r->pool<world::Velocity>();
    for (uint32_t i = 0; i < vel.size(); ++i) {
      const uint64_t e = vel.ids[i];
      d.add(e);
      d.add(vel.values[i].v);
      const world::Position& p = r->pool<world::Position>().get(e);
      d.add(p.pos), d.add(p.prevPos);
      const world::MoveState& m = r->pool<world::MoveState>().get(e);
      d.add(static_cast<uint64_t>(m.onGround | m.wasOnGround << 1 | m.hitWall << 2 | m.jumpHeld << 3));
      d.add(m.coyoteTimer), d.add(m.fallDistance);
      if (const world::Health* h = r->pool<world::Health>().find(e)) d.add(static_cast<uint64_t>(h->points + 1000));
      if (const world::DroppedItem* it = r->pool<world::DroppedItem>().find(e))
        d.add(static_cast<uint64_t>(it->stable | it->restSteps << 8));
      if (const world::Impulse* im = r->pool<world::Impulse>().find(e)) d.add(im->push);
      if (const world::KnockState* k = r->pool<world::KnockState>().find(e))
        d.add(static_cast<uint64_t>(k->mode | k->ticks << 8 | k->ticksInFluid << 16));
    }
    return d.h;
  }

  world::RegionMap map;
  world::Region* r;
  size_t crowded = 0;
};

TEST(CrowdDigest, ServerAndClientStepsKeepTheirDigests) {
  struct Case {
    uint8_t mode;
    uint64_t digest;
  };
  const Case cases[] = {{kServerMode, 0x30e47a06202706b7ull}, {kClientMode, 0x26cfd7b362d8e5b2ull}};
  for (const Case& c : cases) {
    CrowdScene scene;
    const uint64_t got = scene.run(c.mode, 150);
    EXPECT_EQ(got, c.digest) << "mode " << int{c.mode} << ": 0x" << std::hex << got;
    if (c.mode == kServerMode) {
      EXPECT_GT(scene.crowded, 0u);
    }  // the crowd is dense enough to count
  }
}

}  // namespace
}  // namespace sim
