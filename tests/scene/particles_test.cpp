// Particles: the seeded generator makes runs repeatable; fragments collide with slabs and
// fall through missing chunks; the pool follows the render origin; the frame step is
// clamped; the torch weight; the pool limit; an oven's coals and its dying glow.
#include "scene/particles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "world/block_shape.h"

namespace {

using core::IVec3;

constexpr uint16_t kStoneSlab = 120, kTorch = 17, kStone = 1, kLitOven = 144;

// A few chunk copies, air by default.
struct World {
  std::map<std::tuple<int, int, int>, std::shared_ptr<world::Chunk>> chunks;
  world::Chunk& chunk(IVec3 c) {
    auto& p = chunks[{c.x, c.y, c.z}];
    if (!p) {
      p = std::make_shared<world::Chunk>();
      p->setUniformLight(0xF0);
    }
    return *p;
  }
  void set(IVec3 b, uint16_t id) {
    world::Chunk& c = chunk({core::floorDiv(b.x, 16), core::floorDiv(b.y, 16), core::floorDiv(b.z, 16)});
    c.setBlock(core::floorMod(b.x, 16), core::floorMod(b.y, 16), core::floorMod(b.z, 16), id);
  }
  // A new copy of the chunk's block array, as a fresh upload would bring.
  void renew(IVec3 c) {
    auto& p = chunks[{c.x, c.y, c.z}];
    p = std::make_shared<world::Chunk>(*p);
    if (p->blocks) p->blocks = std::make_shared<world::ChunkBlocks>(*p->blocks);
  }
  static const world::Chunk* at(void* user, IVec3 c) {
    auto& m = static_cast<World*>(user)->chunks;
    auto it = m.find({c.x, c.y, c.z});
    return it == m.end() ? nullptr : it->second.get();
  }
  scene::ParticleWorld view() {
    scene::ParticleWorld w;
    w.chunks = {this, at};
    return w;
  }
};

class Particles : public ::testing::Test {
 protected:
  void SetUp() override { scene::resetParticles(); }
  void TearDown() override { scene::resetParticles(); }
};

TEST_F(Particles, GeneratorIsTheSharedXorshiftFromItsSeed) {
  uint32_t x = scene::kParticleRandomSeed;
  for (int i = 0; i < 5; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    EXPECT_EQ(scene::particleRandom(), float(x >> 8) / 16777216.0f);
  }
  EXPECT_EQ(scene::particleRandomState(), x);
}

TEST_F(Particles, TorchSmokeIsTheSameOnEveryRunAndFollowsTheWeight) {
  auto run = [](std::vector<scene::Particle>& out) {
    scene::resetParticles();
    World w;
    w.set({3, 64, 3}, kTorch);
    w.set({0, 60, 0}, kStone);  // a chunk that is not uniform
    const scene::ParticleWorld v = w.view();
    for (int f = 0; f < 200; ++f) scene::stepParticles(v, {3.5f, 64.5f, 3.5f}, {0, 0, 0}, 0.05f);
    out = scene::particlePool();
  };
  std::vector<scene::Particle> a, b;
  run(a);
  run(b);
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(scene::Particle)), 0);
  for (const scene::Particle& p : a) EXPECT_EQ(p.kind, float(scene::kParticleSmoke));

  // The weight: about 4.88 in the camera's own block (12.2 particles a second), none from 16 away.
  const struct {
    IVec3 d;
    float want;
  } cases[] = {{{0, 0, 0}, 4096 * 20000.0f / 16777216.0f}, {{15, 0, 0}, 256 * 20000.0f / 16777216.0f},
               {{16, 0, 0}, 0}, {{0, -16, 0}, 0}, {{3, 4, -5}, 13 * 12 * 11 * 20000.0f / 16777216.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(scene::particleWeight(c.d, {0, 0, 0}), c.want);
  EXPECT_NEAR(scene::particleWeight({0, 0, 0}, {0, 0, 0}) * 2.5f, 12.2f, 0.01f);
}

TEST_F(Particles, FragmentLandsOnABottomSlabAndSlidesWithFriction) {
  ASSERT_EQ(world::collisionMask(kStoneSlab), 51);
  World w;
  w.set({5, 70, 5}, kStoneSlab);
  const scene::ParticleWorld v = w.view();
  const IVec3 o{0, 64, 0};
  scene::stepParticles(v, {40, 0, 40}, o, 0);  // the pool takes the origin first
  scene::Particle* p = scene::allocParticle();
  ASSERT_NE(p, nullptr);
  p->pos[0] = 5.2f, p->pos[1] = 70.9f - 64, p->pos[2] = 5.5f;
  p->vel[0] = 1.0f;
  p->lifetime = 100;
  p->size = 0.06f;
  p->kind = scene::kParticleFragment;
  for (int f = 0; f < 40; ++f) scene::stepParticles(v, {40, 0, 40}, o, 0.05f);
  ASSERT_EQ(scene::particlePool().size(), 1u);
  const scene::Particle& q = scene::particlePool()[0];
  EXPECT_NEAR(q.pos[1] + 64, 70.5f + 0.03f, 1e-4f);
  EXPECT_EQ(q.vel[1], 0.0f);  // each step stops it again
  EXPECT_LT(std::fabs(q.vel[0]), 1e-3f);  // 0.0008 per second on the ground
  EXPECT_GT(q.pos[0], 5.3f);
  EXPECT_LT(q.pos[0], 5.9f);
  EXPECT_EQ(q.a, 15.0f);  // the sky light of its cell
}

TEST_F(Particles, FragmentFallsThroughAMissingChunkAndEverythingFollowsTheOrigin) {
  World w;
  const scene::ParticleWorld v = w.view();
  scene::Particle* p = scene::allocParticle();
  p->pos[1] = 5;
  p->lifetime = 100;
  p->size = 0.05f;
  p->kind = scene::kParticleFragment;
  scene::Particle* s = scene::allocParticle();
  s->pos[0] = 3, s->pos[1] = 2, s->pos[2] = 1;
  s->lifetime = 100;
  s->kind = scene::kParticleSmoke;
  for (int f = 0; f < 20; ++f) scene::stepParticles(v, {100, 0, 100}, {0, 0, 0}, 0.1f);
  float fragY = 0;
  for (const scene::Particle& q : scene::particlePool())
    if (q.kind == scene::kParticleFragment) fragY = q.pos[1];
  EXPECT_LT(fragY, -5.0f);

  // The origin moves by 16 on x and -32 on y: world positions stay (a step of 0 moves nothing).
  std::vector<scene::Particle> before = scene::particlePool();
  scene::stepParticles(v, {100, 0, 100}, {16, -32, 0}, 0.0f);
  ASSERT_EQ(scene::particlePool().size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_FLOAT_EQ(scene::particlePool()[i].pos[0], before[i].pos[0] - 16);
    EXPECT_FLOAT_EQ(scene::particlePool()[i].pos[1], before[i].pos[1] + 32);
    EXPECT_FLOAT_EQ(scene::particlePool()[i].pos[2], before[i].pos[2]);
  }
  EXPECT_EQ(scene::particlePoolOrigin(), (IVec3{16, -32, 0}));

  // A frame of half a second ages by 0.1 only.
  const float age = scene::particlePool()[0].age;
  scene::stepParticles(v, {100, 0, 100}, {16, -32, 0}, 0.5f);
  EXPECT_FLOAT_EQ(scene::particlePool()[0].age, age + 0.1f);
}

TEST_F(Particles, DiggingMakesFragmentsOfTheFaceUntilThePoolIsFull) {
  World w;
  w.set({2, 2, 2}, kLitOven);
  scene::ParticleWorld v = w.view();
  v.dig.progress = 0.5f;
  v.dig.block = {2, 2, 2};
  v.dig.id = kLitOven;
  v.dig.face = 4;  // +x: the lit oven's front
  for (int f = 0; f < 20; ++f) scene::stepParticles(v, {60, 60, 60}, {0, 0, 0}, 0.1f);
  size_t fragments = 0;
  for (const scene::Particle& p : scene::particlePool()) {
    if (p.kind != scene::kParticleFragment) continue;
    ++fragments;
    EXPECT_EQ(p.layer, 107.0f);
    EXPECT_FLOAT_EQ(p.texSize, 1.0f / 16);
  }
  EXPECT_GT(fragments, 0u);

  // A full pool: no fragments until some expire.
  scene::resetParticles();
  while (scene::Particle* p = scene::allocParticle()) {
    p->lifetime = 100;
    p->pos[1] = 1000;
  }
  EXPECT_EQ(scene::particlePool().size(), scene::kMaxParticles);
  for (int f = 0; f < 10; ++f) scene::stepParticles(v, {60, 60, 60}, {0, 0, 0}, 0.1f);
  EXPECT_EQ(scene::particlePool().size(), scene::kMaxParticles);
  for (const scene::Particle& p : scene::particlePool()) EXPECT_NE(p.kind, float(scene::kParticleFragment));
}

TEST_F(Particles, OvenWindowCoalsAndTheGlowDyingOut) {
  EXPECT_TRUE(scene::insidePolygon(0.5f, 0.5f));
  EXPECT_FALSE(scene::insidePolygon(0.05f, 0.5f));
  EXPECT_FALSE(scene::insidePolygon(0.5f, 0.9f));
  const auto& bases = scene::coalBasePoints();
  EXPECT_GE(bases.size(), 8u);
  EXPECT_LE(bases.size(), 12u);
  for (const auto& [u, v] : bases) EXPECT_TRUE(scene::insidePolygon(u, v - 0.02f)) << u << " " << v;

  World w;
  w.set({4, 4, 4}, kLitOven);
  const scene::ParticleWorld view = w.view();
  const core::Vec3 cam{7.5f, 4.5f, 4.5f};  // in front of the +x face
  for (int f = 0; f < 20; ++f) scene::stepParticles(view, cam, {0, 0, 0}, 0.05f);
  ASSERT_EQ(scene::ovenRecords().size(), 1u);
  const size_t coals = scene::ovenRecords()[0].coals.size();
  EXPECT_EQ(coals, bases.size());
  // Flames and coals lie on the front face, just outside the block.
  std::vector<float> inst(size_t(scene::kMaxParticles + coals) * 12);
  const uint32_t n = scene::fillParticleInstances(inst.data(), uint32_t(inst.size() / 12));
  EXPECT_EQ(n, scene::particlePool().size() + coals);
  EXPECT_NEAR(inst[size_t(n - 1) * 12], 5.005f, 1e-4f);

  // The oven goes out: one short-lived glow at each coal.
  size_t before = 0;
  for (const scene::Particle& p : scene::particlePool()) before += p.kind == scene::kParticleOvenFlame && p.a == 0;
  w.set({4, 4, 4}, kStone);
  w.renew({0, 0, 0});
  scene::stepParticles(view, cam, {0, 0, 0}, 0.0f);
  EXPECT_TRUE(scene::ovenRecords().empty());
  size_t glows = 0;
  for (const scene::Particle& p : scene::particlePool())
    glows += p.kind == scene::kParticleOvenFlame && p.a == 0 && p.vel[1] == 0 && p.size == 0.12f;
  EXPECT_EQ(glows - before, coals);
}

TEST_F(Particles, ShapeFactorsByKind) {
  const struct {
    int kind;
    float t, want;
  } cases[] = {{0, 0, 1}, {0, 0.75f, 0.45f}, {0, 1, 0}, {1, 0.01f, 0.32f}, {1, 0.5f, 0.5f},
               {2, 0.9f, 1}, {3, 0.5f, 1}, {3, 0.9f, 0.5f}};
  for (const auto& c : cases) EXPECT_NEAR(scene::particleShape(c.kind, c.t), c.want, 1e-5f) << c.kind << " " << c.t;
}

}  // namespace
