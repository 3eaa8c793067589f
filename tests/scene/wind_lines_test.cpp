// Wind lines: how many the wind allows and how long they live, where they may start,
// their trails, the ribbon they become, and the night strength.
#include "scene/wind_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace {

using core::IVec3;

struct World {
  std::map<std::tuple<int, int, int>, std::shared_ptr<world::Chunk>> chunks;
  void set(IVec3 b, uint16_t id) {
    auto& p = chunks[{core::floorDiv(b.x, 16), core::floorDiv(b.y, 16), core::floorDiv(b.z, 16)}];
    if (!p) p = std::make_shared<world::Chunk>();
    p->setBlock(core::floorMod(b.x, 16), core::floorMod(b.y, 16), core::floorMod(b.z, 16), id);
  }
  void uniform(IVec3 c, uint16_t id) {
    auto& p = chunks[{c.x, c.y, c.z}];
    p = std::make_shared<world::Chunk>();
    p->setUniformBlock(id);
  }
  static const world::Chunk* at(void* user, IVec3 c) {
    auto& m = static_cast<World*>(user)->chunks;
    auto it = m.find({c.x, c.y, c.z});
    return it == m.end() ? nullptr : it->second.get();
  }
  scene::ChunkSource source() { return {this, at}; }
};

// A uniform wind of the given speed (blocks per second) below the grid's turning band.
world::WindField steadyWind(float speed) {
  world::WindField f;
  f.originX = -10, f.originZ = -10;
  f.width = f.height = 20;
  f.cells.assign(size_t(20) * 20 * 2, 0);
  for (size_t i = 0; i < f.cells.size(); i += 2) f.cells[i] = int8_t(std::lround(speed * 2));
  return f;
}

class WindLines : public ::testing::Test {
 protected:
  void SetUp() override {
    scene::resetWindLines();
    scene::particleRandomState() = scene::kParticleRandomSeed;
  }
  void TearDown() override { scene::resetWindLines(); }
};

TEST_F(WindLines, TargetsAndLifetimesFollowTheWindSpeed) {
  const struct {
    float speed;
    int target;
    float lifetime;
  } cases[] = {{0.9f, 0, 12}, {1, 0, 12}, {4, 2, 12}, {6, 2, 11.666667f}, {8, 3, 8.75f}, {14, 3, 5}, {40, 3, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(scene::windLineTarget(c.speed), c.target) << c.speed;
    EXPECT_NEAR(scene::windLineLifetime(c.speed), c.lifetime, 1e-4f) << c.speed;
  }
  // At 1 block per second: lround(0.375) = 0; the first line comes at 1.34 (lround(0.5)).
  EXPECT_EQ(scene::windLineTarget(1.34f), 1);
  // Night strength: full at night, 0 in full daylight, so u_windLine.x bottoms out at 0.18.
  EXPECT_EQ(scene::windLineStrength(0.0f), 1.0f);
  EXPECT_EQ(scene::windLineStrength(0.158f), 0.0f);
  EXPECT_FLOAT_EQ(scene::windLineStrength(0.109f), 0.5f);
}

TEST_F(WindLines, StartsOnlyInOpenAir) {
  World w;
  w.uniform({0, 4, 0}, 0);
  w.set({8, 70, 8}, 7);  // a leaf block
  const scene::ChunkSource src = w.source();
  EXPECT_FALSE(scene::windLineSpaceClear(src, {12, 72, 8}));  // 4 away
  EXPECT_TRUE(scene::windLineSpaceClear(src, {14, 70, 8}));   // 6 away
  w.set({8, 70, 8}, 5);  // water
  w.set({9, 70, 8}, 90);  // wheat
  EXPECT_TRUE(scene::windLineSpaceClear(src, {12, 72, 8}));
  // Chunks not in the store count as clear; a uniform stone chunk does not.
  EXPECT_TRUE(scene::windLineSpaceClear(src, {100, 300, 100}));
  w.uniform({6, 18, 6}, 1);
  EXPECT_FALSE(scene::windLineSpaceClear(src, {100, 300, 100}));
}

TEST_F(WindLines, WindSpawnsUpToItsTargetAndTrailsGrowToFortyEight) {
  World w;
  const world::WindField field = steadyWind(4);
  const world::Wind at = world::sampleWind(field, 0, 70, 0);
  ASSERT_NEAR(std::hypot(at.x, at.z), 4.0f, 1e-4f);
  scene::WindInputs in{w.source(), &field, true};
  size_t most = 0;
  for (int f = 0; f < 400; ++f) {
    scene::stepWindLines(in, {0, 70, 0}, {0, 0, 1}, {0, 0, 0}, 0.1f);
    most = std::max(most, scene::windLines().size());
    for (const scene::WindLine& l : scene::windLines()) {
      ASSERT_FLOAT_EQ(l.lifetime, 12);
      ASSERT_GE(l.trail[0][1], 70 + 15 - 1);  // started 15..30 above the eye
    }
  }
  EXPECT_EQ(most, 2u);

  // Without the flag nothing new comes; the lines finish their lives.
  in.flag = false;
  for (int f = 0; f < 130; ++f) scene::stepWindLines(in, {0, 70, 0}, {0, 0, 1}, {0, 0, 0}, 0.1f);
  EXPECT_TRUE(scene::windLines().empty());

  // One line by hand: after 2.4 s its trail holds 48 points, then the oldest drops every 0.05 s.
  scene::resetWindLines();
  ASSERT_TRUE(scene::spawnWindLine(w.source(), {0, 70, 0}, {1, 0, 0}, {0, 0, 0}, {4, 0}));
  scene::WindInputs still{w.source(), &field, false};
  for (int f = 0; f < 48; ++f) scene::stepWindLines(still, {0, 70, 0}, {1, 0, 0}, {0, 0, 0}, 0.05f);
  scene::WindLine& l = scene::windLines()[0];
  EXPECT_EQ(l.trailCount, 48u);
  const float second[3] = {l.trail[1][0], l.trail[1][1], l.trail[1][2]};
  scene::stepWindLines(still, {0, 70, 0}, {1, 0, 0}, {0, 0, 0}, 0.05f);
  EXPECT_EQ(l.trailCount, 48u);
  EXPECT_FLOAT_EQ(l.trail[0][0], second[0]);
  EXPECT_FLOAT_EQ(l.trail[0][2], second[2]);
  EXPECT_FLOAT_EQ(l.trail[47][0], l.head[0]);

  // A move of the render origin keeps the world positions.
  const float head[3] = {l.head[0], l.head[1], l.head[2]};
  scene::stepWindLines(still, {0, 70 - 16, 0}, {1, 0, 0}, {16, 16, -32}, 0.0f);
  EXPECT_FLOAT_EQ(scene::windLines()[0].head[0], head[0] - 16);
  EXPECT_FLOAT_EQ(scene::windLines()[0].head[1], head[1] - 16);
  EXPECT_FLOAT_EQ(scene::windLines()[0].head[2], head[2] + 32);
}

TEST_F(WindLines, RibbonHasTwoVerticesPerPointAndTwoTrianglesPerSegment) {
  World w;
  const world::WindField field = steadyWind(8);
  scene::WindInputs in{w.source(), &field, false};
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(scene::spawnWindLine(w.source(), {0, 70, 0}, {0, 0, 1}, {0, 0, 0}, {8, 0}));
  // Long enough for full trails, short of the shortest life (8.75 s at 8 blocks per second).
  for (int f = 0; f < 60; ++f) scene::stepWindLines(in, {0, 70, 0}, {0, 0, 1}, {0, 0, 0}, 0.05f);
  for (int f = 0; f < 20; ++f) scene::stepWindLines(in, {0, 70, 0}, {0, 0, 1}, {0, 0, 0}, 0.1f);
  ASSERT_EQ(scene::windLines().size(), 3u);
  scene::WindRibbon r;
  scene::buildWindRibbon({0, 70, 0}, r);
  // The largest draw: three lines of 49 points.
  EXPECT_EQ(r.vertices.size() / 7, 294u);
  EXPECT_EQ(r.indices.size(), 864u);
  for (uint16_t i : r.indices) EXPECT_LT(i, 294);
  // Pairs straddle the point by 0.3 on either side, across = -1 then +1; along runs 0..1.
  for (size_t v = 0; v + 1 < r.vertices.size() / 7; v += 2) {
    const float* a = &r.vertices[v * 7];
    const float* b = &r.vertices[(v + 1) * 7];
    EXPECT_NEAR(std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]), 0.6f, 1e-4f);
    EXPECT_EQ(a[4], -1.0f);
    EXPECT_EQ(b[4], 1.0f);
  }
  EXPECT_EQ(r.vertices[3], 0.0f);
  EXPECT_FLOAT_EQ(r.vertices[48 * 2 * 7 + 3], 1.0f);
  // Side vectors never flip between neighbours (the ribbon does not twist).
  for (size_t v = 2; v + 1 < 98; v += 2) {
    const float* a0 = &r.vertices[(v - 2) * 7];
    const float* b0 = &r.vertices[(v - 1) * 7];
    const float* a1 = &r.vertices[v * 7];
    const float* b1 = &r.vertices[(v + 1) * 7];
    const float d = (b0[0] - a0[0]) * (b1[0] - a1[0]) + (b0[1] - a0[1]) * (b1[1] - a1[1]) + (b0[2] - a0[2]) * (b1[2] - a1[2]);
    EXPECT_GE(d, 0.0f) << v;
  }
}

}  // namespace
