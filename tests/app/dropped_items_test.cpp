// Dropped items, block entities, tank lava, molten metal, ingot piles and doors as batch
// instances: the placement arithmetic, the mesh each record picks, its batch key and face
// layers. The meshes are stood in for by handle numbers; nothing is drawn.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/client_assets.h"
#include "app/dropped_items.h"
#include "app/item_render.h"
#include "app/machinery_draw.h"
#include "app/model_batches.h"
#include "scene/block_models.h"
#include "scene/extruded_shapes.h"
#include "scene/item_models.h"

namespace {

constexpr uint16_t kCubeVb = 100, kCubeIb = 101, kStairsVb = 110, kToolVb = 120, kIngotVb = 127, kDoorVb = 140;
constexpr uint16_t kOutlineVb = 150, kShapeVb = 160;
constexpr float kPi = 3.14159265f;

// Everything accepted: every plane passes through nothing and points inward.
mesh::Frustum openFrustum() {
  mesh::Frustum f;
  for (auto& p : f.planes) p[3] = 1;
  return f;
}

class InstanceCollect : public ::testing::Test {
 protected:
  void SetUp() override {
    app::instanceBatches().clear();
    app::ClientAssets& a = app::clientAssets();
    a.breakCubeMesh.vertices.idx = kCubeVb;
    a.breakCubeMesh.indices.idx = kCubeIb;
    app::shapedItemMeshes()[0].blockId = 96;
    app::shapedItemMeshes()[0].vertexBuffer.idx = kStairsVb;
    for (int s = 0; s < scene::kItemModelSlots; ++s) {
      scene::ItemModel& m = scene::itemModels()[size_t(s)];
      m.vertexBuffer.idx = uint16_t(kToolVb + s);
      m.indexBuffer.idx = uint16_t(kToolVb + s);
      m.outlineVertexBuffer.idx = uint16_t(kOutlineVb + s);
      m.size = 1;
      m.boundsMin[0] = m.boundsMin[1] = m.boundsMin[2] = -0.5f;
      m.boundsMax[0] = m.boundsMax[1] = m.boundsMax[2] = 0.5f;
    }
    for (int s = 0; s < scene::kShapeSlots; ++s) scene::shapeMeshes()[size_t(s)].vertexBuffer.idx = uint16_t(kShapeVb + s);
    scene::BlockModelGpu& door = scene::blockModelGpu()[7];
    door.vertexBuffer.idx = kDoorVb;
    door.boundsMax[0] = door.boundsMax[1] = door.boundsMax[2] = 1;
  }
  void TearDown() override {
    app::instanceBatches().clear();
    app::clientAssets().breakCubeMesh = {};
    app::shapedItemMeshes()[0] = {};
    for (auto& m : scene::itemModels()) m = scene::ItemModel{};
    for (auto& s : scene::shapeMeshes()) s = scene::ShapeMesh{};
    scene::blockModelGpu()[7] = scene::BlockModelGpu{};
  }
  static const app::InstanceBatch* batchOf(uint16_t vb) {
    for (const app::InstanceBatch& b : app::instanceBatches())
      if (b.vertexBuffer == vb && !b.instances.empty()) return &b;
    return nullptr;
  }
  static client::EntityRenderRecord item(uint16_t id, core::Vec3 p, uint8_t light = 0xf3) {
    client::EntityRenderRecord r;
    r.position = p;
    r.kind = id;
    r.cellLight = light;
    return r;
  }
  static app::DropCounts drop(std::vector<client::EntityRenderRecord> items,
                              std::vector<client::EntityRenderRecord> blocks = {}, float t = 0) {
    return app::collectDroppedItems(items, blocks, {16, 64, -32}, openFrustum(), t);
  }
};

TEST(DropMotion, ItemsSpinOutOfPhaseAtOneRateAndBobAroundTheirHeight) {
  const app::DropMotion a0 = app::dropMotion(false, 3, 5, 0), a1 = app::dropMotion(false, 3, 5, 1);
  const app::DropMotion b0 = app::dropMotion(false, 4, 5, 0), b1 = app::dropMotion(false, 4, 5, 1);
  EXPECT_NEAR(a1.angle - a0.angle, 0.7f, 1e-5);
  EXPECT_NEAR(b1.angle - b0.angle, 0.7f, 1e-5);
  EXPECT_NEAR(b0.angle - a0.angle, 1.7f, 1e-5);
  EXPECT_FLOAT_EQ(a0.angle, 1.7f * 3 + 2.3f * 5);
  float lo = 1, hi = 0;
  for (float t = 0; t < 8; t += 0.01f) {
    const float h = app::dropMotion(false, 3, 5, t).height;
    lo = std::min(lo, h), hi = std::max(hi, h);
  }
  EXPECT_NEAR(lo, 0.2f, 1e-3);
  EXPECT_NEAR(hi, 0.29f, 1e-3);
  const app::DropMotion still = app::dropMotion(true, 3, 5, 2);
  EXPECT_EQ(still.angle, 0.0f);
  EXPECT_EQ(still.height, 0.5f);
}

TEST(DropFaces, CubeFacesFollowGrainFacingAndFronts) {
  struct Case {
    uint16_t id;
    float want[6];  // +x, -x, +y, -y, +z, -z
  } cases[] = {
      {2, {47, 47, 31, 3, 47, 47}},   // grass: top and bottom apart
      {26, {7, 7, 6, 6, 6, 6}},       // log along x
      {27, {6, 6, 6, 6, 7, 7}},       // log along z
      {28, {84, 83, 84, 83, 82, 82}}, // direca along x
      {36, {82, 82, 84, 83, 84, 83}}, // direca along z
  };
  for (const Case& c : cases) {
    float got[6];
    app::cubeFaceLayers(c.id, got);
    for (int f = 0; f < 6; ++f) EXPECT_EQ(got[f], c.want[f]) << c.id << " face " << f;
  }
  // Fronts: ovens 107 and smeltery controllers 137 / 138 on +x, -x, +z, -z in turn.
  const struct {
    uint16_t id;
    int face;
    float layer;
  } fronts[] = {{61, 0, 107}, {62, 1, 107}, {63, 4, 107}, {147, 5, 107}, {149, 0, 137}, {152, 5, 137}, {155, 4, 138}};
  for (const auto& f : fronts) {
    float got[6];
    app::cubeFaceLayers(f.id, got);
    EXPECT_EQ(got[f.face], f.layer) << f.id;
    int others = 0;
    for (int k = 0; k < 6; ++k) others += got[k] == f.layer;
    EXPECT_EQ(others, 1) << f.id;
  }
}

TEST_F(InstanceCollect, BlockEntityIsAFullCubeStandingOnItsPosition) {
  // Sand at world (20.5, 70, -27.5); origin (16, 64, -32).
  drop({}, {item(9, {20.5f, 70, -27.5f})}, 3.0f);
  const app::InstanceBatch* b = batchOf(kCubeVb);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->instances.size(), 1u);
  EXPECT_EQ(b->castsShadow, 0);
  EXPECT_EQ(b->cullMode, 1);
  const app::ModelInstance& m = b->instances[0];
  // No spin; spans x 4..5, y 6..7, z 4..5 relative to the origin.
  EXPECT_FLOAT_EQ(m.row0[0], 1);
  EXPECT_FLOAT_EQ(m.row0[2], 0);
  EXPECT_FLOAT_EQ(m.row0[3], 4);
  EXPECT_FLOAT_EQ(m.row1[3], 6);
  EXPECT_FLOAT_EQ(m.row2[3], 4);
  EXPECT_EQ(m.skyLight, 15);
  EXPECT_EQ(m.blockLight, 3);
  EXPECT_EQ(m.useVertexLayers, 0);
  for (float l : m.faceLayers) EXPECT_EQ(l, 13);
}

TEST_F(InstanceCollect, DroppedStoneIsAQuarterCubeBobbingAboveItsPosition) {
  const float t = 1.25f;
  const core::Vec3 p{20.5f, 70, -27.5f};
  drop({item(1, p)}, {}, t);
  const app::InstanceBatch* b = batchOf(kCubeVb);
  ASSERT_NE(b, nullptr);
  const app::ModelInstance& m = b->instances[0];
  const app::DropMotion mo = app::dropMotion(false, p.x, p.z, t);
  // The cube's centre (0.5, 0.5, 0.5) lands on the position raised by the bob.
  const float cx = m.row0[0] * 0.5f + m.row0[1] * 0.5f + m.row0[2] * 0.5f + m.row0[3];
  const float cy = m.row1[0] * 0.5f + m.row1[1] * 0.5f + m.row1[2] * 0.5f + m.row1[3];
  const float cz = m.row2[0] * 0.5f + m.row2[1] * 0.5f + m.row2[2] * 0.5f + m.row2[3];
  EXPECT_NEAR(cx, 4.5f, 1e-5);
  EXPECT_NEAR(cy, 6 + mo.height, 1e-5);
  EXPECT_NEAR(cz, 4.5f, 1e-5);
  // Edge 0.25, turned by the spin about +y.
  EXPECT_NEAR(m.row0[0], 0.25f * std::cos(mo.angle), 1e-5);
  EXPECT_NEAR(m.row0[2], 0.25f * std::sin(mo.angle), 1e-5);
  EXPECT_NEAR(m.row2[0], -0.25f * std::sin(mo.angle), 1e-5);
  EXPECT_NEAR(m.row1[1], 0.25f, 1e-6);
}

TEST_F(InstanceCollect, MeshClassAlphaOutlineAndShadowByItem) {
  const core::Vec3 p{20, 70, -28};
  const app::DropCounts n = drop({item(96, p), item(97, p), item(198, p), item(392, p), item(327, p), item(339, p),
                                  item(257, p), item(0, p), item(600, p)});
  EXPECT_EQ(n.added, 7u);
  EXPECT_EQ(n.skipped, 2u);  // no texture layer: nothing drawn, though a model may exist
  // Stairs 96 with their shape, the variant 97 as a plain cube.
  ASSERT_NE(batchOf(kStairsVb), nullptr);
  EXPECT_EQ(batchOf(kStairsVb)->instances.size(), 1u);
  int cubes = 0, cloudOre = 0;
  for (const app::InstanceBatch& b : app::instanceBatches()) {
    if (b.vertexBuffer != kCubeVb) continue;
    if (b.alpha == 1.0f) cubes += int(b.instances.size());
    if (b.alpha == 0.65f) cloudOre += int(b.instances.size());
  }
  EXPECT_EQ(cubes, 1);
  EXPECT_EQ(cloudOre, 1);
  // Cloudboots: its built-in mesh, flat white at 0.8, no culling.
  bool boots = false;
  for (const app::InstanceBatch& b : app::instanceBatches())
    if (b.flatWhite == 1 && !b.instances.empty()) {
      boots = true;
      EXPECT_EQ(b.alpha, 0.8f);
      EXPECT_EQ(b.cullMode, 0);
    }
  EXPECT_TRUE(boots);
  // The blue-steel pickaxe (slot 0) and its head (slot 4) have outlines; the iron pickaxe none.
  int outlined = 0, plainPickaxes = 0;
  for (const app::InstanceBatch& b : app::instanceBatches()) {
    if (b.instances.empty() || b.vertexBuffer < kToolVb || b.vertexBuffer >= kToolVb + 11) continue;
    EXPECT_EQ(b.castsShadow, 1);
    if (b.outlineBuffer != 0xffff) {
      EXPECT_EQ(b.outlineBuffer, b.vertexBuffer - kToolVb + kOutlineVb);
      outlined += int(b.instances.size());
    } else {
      EXPECT_EQ(b.vertexBuffer, kToolVb + 0);
      plainPickaxes += int(b.instances.size());
    }
  }
  EXPECT_EQ(outlined, 2);
  EXPECT_EQ(plainPickaxes, 1);
}

TEST_F(InstanceCollect, MissingMeshesFallBackOrSkip) {
  // Without a tool model the pickaxe falls back to its built-in mesh; without either it is skipped.
  scene::itemModels()[0].vertexBuffer = {};
  EXPECT_EQ(drop({item(257, {20, 70, -28})}).added, 1u);
  for (auto& s : scene::shapeMeshes()) s.vertexBuffer = {};
  EXPECT_EQ(drop({item(257, {20, 70, -28})}).skipped, 1u);
  // A door without its block model is a cube.
  scene::blockModelGpu()[7].vertexBuffer = {};
  drop({item(209, {20, 70, -28})});
  EXPECT_NE(batchOf(kCubeVb), nullptr);
  // Outside the frustum: culled.
  mesh::Frustum none;
  for (auto& pl : none.planes) pl[3] = -1000;
  const std::vector<client::EntityRenderRecord> one{item(1, {20, 70, -28})};
  EXPECT_EQ(app::collectDroppedItems(one, {}, {0, 0, 0}, none, 0).culled, 1u);
}

// An item is drawn once the chunk it lies in, or the ground chunk under it, is meshed:
// before that it would hang unlit in the sky.
TEST_F(InstanceCollect, ItemsWaitForTheirGroundToBeMeshed) {
  app::ChunkMeshTable meshed;
  meshed[{1, 4, -2}];  // blocks x 16..31, y 64..79, z -32..-17
  struct Case {
    core::Vec3 at;
    bool drawn;
  } cases[] = {
      {{20, 70, -28}, true},   // inside the meshed chunk
      {{20, 80, -28}, true},   // resting on it, in the air chunk above
      {{20, 97, -28}, false},  // two chunks up
      {{36, 70, -28}, false},  // the next chunk along x, not meshed yet
      {{20, 63.5f, -28}, false},
  };
  for (const Case& c : cases) {
    const std::vector<client::EntityRenderRecord> one{item(1, c.at)};
    const app::DropCounts n = app::collectDroppedItems(one, {}, {16, 64, -32}, openFrustum(), 0, &meshed);
    EXPECT_EQ(n.added, c.drawn ? 1u : 0u) << c.at.x << " " << c.at.y;
    EXPECT_EQ(n.skipped, c.drawn ? 0u : 1u) << c.at.x << " " << c.at.y;
  }
  // Block entities follow the same rule.
  EXPECT_EQ(app::collectDroppedItems({}, {item(1, {36, 70, -28})}, {16, 64, -32}, openFrustum(), 0, &meshed).skipped, 1u);
}

TEST(TankLava, BoxInsetByNeighbours) {
  const float k = 1.0f / 32;
  struct Case {
    float level;
    uint8_t n;
    bool drawn;
    float box[6];
  } cases[] = {
      {1.0f, 0, true, {k, k, k, 1 - k, 0.998f, 1 - k}},  // a lone full tank
      {1.0f, 4, true, {k, k, k, 1 - k, 1.0f, 1 - k}},     // a tank above: up to the top
      {0.5f, 4, true, {k, k, k, 1 - k, 0.5f * (1 - k) + k, 1 - k}},
      {1.0f, 1 | 2, true, {0, k, k, 1, 0.998f, 1 - k}},  // along x: no inner walls
      {2.0f, 8 | 16 | 32, true, {k, 0, 0, 1 - k, 0.998f, 1}},
      {0.0f, 0, false, {}},
      {-1.0f, 0, false, {}},
  };
  for (const Case& c : cases) {
    float b[6];
    ASSERT_EQ(app::tankLavaBox(c.level, c.n, b), c.drawn) << c.level << " " << int(c.n);
    if (!c.drawn) continue;
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(b[i], c.box[i]) << c.level << " " << int(c.n) << " " << i;
  }
}

TEST(Doors, QuarterTurnsByIdFollowTheTable) {
  const int want[32] = {3, 1, 0, 2, 0, 2, 1, 3, 3, 1, 0, 2, 2, 0, 3, 1,
                        3, 1, 0, 2, 0, 2, 1, 3, 3, 1, 0, 2, 2, 0, 3, 1};
  for (int i = 0; i < 32; ++i) EXPECT_EQ(app::doorQuarterTurns(uint16_t(209 + i)), want[i]) << 209 + i;
}

TEST(IngotPile, EightIngotsInFourCrosswiseTiers) {
  for (int facing = 0; facing < 4; ++facing) {
    for (int i = 0; i < 8; ++i) {
      const app::IngotPlace p = app::ingotPlace(i, facing);
      EXPECT_FLOAT_EQ(p.y, 0.25f * float(i / 2));
      EXPECT_NEAR(std::hypot(p.dx, p.dz), 0.215f, 1e-6);
      // The two of a tier lie side by side, mirrored about the centre.
      const app::IngotPlace q = app::ingotPlace(i ^ 1, facing);
      EXPECT_FLOAT_EQ(p.dx, -q.dx);
      EXPECT_FLOAT_EQ(p.dz, -q.dz);
      EXPECT_FLOAT_EQ(p.yaw, q.yaw);
      // Each tier is turned a quarter from the one below.
      if (i >= 2) {
        const float turn = std::fabs(std::remainder(p.yaw - app::ingotPlace(i - 2, facing).yaw, kPi));
        EXPECT_NEAR(turn, kPi / 2, 1e-5) << facing << " " << i;
      }
    }
  }
  // Facing +x: the first ingots lie along x (yaw atan2(1, 0)), offset across on z.
  const app::IngotPlace first = app::ingotPlace(0, 0);
  EXPECT_FLOAT_EQ(first.yaw, kPi / 2);
  EXPECT_FLOAT_EQ(first.dx, 0);
  EXPECT_FLOAT_EQ(first.dz, -0.215f);
}

TEST_F(InstanceCollect, MachineryBecomesCubeIngotAndDoorInstances) {
  auto snap = std::make_unique<client::FrameSnapshot>();
  client::FrameSnapshot& s = *snap;
  s.tanks.count = 2;
  s.tanks.records[0] = {20, 70, -28, 1.0f, 0, 0x52};
  s.tanks.records[1] = {21, 70, -28, 0.0f, 0, 0x52};  // empty: nothing
  s.smelteries.count = 2;
  client::SmelteryRenderRecord& sm = s.smelteries.records[0];
  sm.minX = 16, sm.minY = 64, sm.minZ = -32, sm.maxX = 17, sm.maxY = 65, sm.maxZ = -31;  // 2 x 2 x 2
  sm.layerCount = 3;
  sm.layers[0] = {3, 1};          // a film of 1/32
  sm.layers[1] = {5, 324 * 3};    // 3 blocks of metal: capped at the interior's 2
  sm.layers[2] = {8, 10};         // no room left: skipped
  s.smelteries.records[1].minX = 5, s.smelteries.records[1].maxX = 4;  // inverted: skipped
  s.piles.count = 1;
  s.piles.records[0] = {18, 64, -30, 0x70, 8, 2, {1, 2, 0, 4, 11, 6, 7, 8}};
  auto intake = std::make_unique<app::ChunkIntake>();
  app::ChunkIntake& in = *intake;
  in.doorChunks.insert({1, 4, -2});
  in.meshes[{1, 4, -2}].doors.push_back({0, 0, 0, 0x90, 209});
  in.doorChunks.insert({5, 5, 5});  // no mesh: nothing

  app::resetInstanceBatches();
  const app::MachineryCounts n = app::collectMachinery(s, in.meshes, in.doorChunks, {16, 64, -32}, openFrustum());
  EXPECT_EQ(n.lava, 1u);
  EXPECT_EQ(n.molten, 2u);
  EXPECT_EQ(n.ingots, 6u);  // kinds 0 and 11 leave gaps
  EXPECT_EQ(n.doors, 1u);

  const app::InstanceBatch* cube = batchOf(kCubeVb);
  ASSERT_NE(cube, nullptr);
  ASSERT_EQ(cube->instances.size(), 3u);
  EXPECT_EQ(cube->castsShadow, 0);
  const app::ModelInstance& lava = cube->instances[0];
  EXPECT_FLOAT_EQ(lava.row0[3], 4 + 1.0f / 32);
  EXPECT_FLOAT_EQ(lava.row1[1], 0.998f - 1.0f / 32);
  EXPECT_EQ(lava.skyLight, 5);
  EXPECT_EQ(lava.blockLight, 2);
  for (float l : lava.faceLayers) EXPECT_EQ(l, 89);
  const app::ModelInstance& film = cube->instances[1];
  EXPECT_FLOAT_EQ(film.row1[1], 1.0f / 32);
  EXPECT_FLOAT_EQ(film.row1[3], 0);
  EXPECT_FLOAT_EQ(film.row0[0], 2 - 1.0f / 128);
  EXPECT_FLOAT_EQ(film.row0[3], 1.0f / 256);
  EXPECT_FLOAT_EQ(film.faceLayers[0], 89 + 3.0f / 32);
  const app::ModelInstance& thick = cube->instances[2];
  EXPECT_FLOAT_EQ(thick.row1[3], 1.0f / 32);
  EXPECT_FLOAT_EQ(thick.row1[3] + thick.row1[1], 2.0f);  // never above the interior
  EXPECT_FLOAT_EQ(thick.faceLayers[5], 89 + 5.0f / 32);

  const app::InstanceBatch* ingots = batchOf(kIngotVb);
  ASSERT_NE(ingots, nullptr);
  EXPECT_EQ(ingots->castsShadow, 1);
  ASSERT_EQ(ingots->instances.size(), 6u);
  // Ingot 3 (kind 4) keeps its place in tier 1 although ingot 2 is missing.
  const app::ModelInstance& third = ingots->instances[2];
  EXPECT_EQ(third.faceLayers[0], 184);
  EXPECT_NEAR(third.row1[3], 0.25f - (-0.5f) * 0.25f, 1e-5);  // tier height, standing on boundsMin.y
  EXPECT_EQ(ingots->instances[0].faceLayers[2], 181);

  const app::InstanceBatch* door = batchOf(kDoorVb);
  ASSERT_NE(door, nullptr);
  EXPECT_EQ(door->castsShadow, 1);
  const app::ModelInstance& d = door->instances[0];
  EXPECT_EQ(d.useVertexLayers, 1);
  EXPECT_EQ(d.skyLight, 9);
  // Three quarter turns (-3 pi / 2) about the block's centre at (0.5, -, 0.5) + 16 c - o.
  EXPECT_NEAR(d.row0[0], 0, 1e-6);
  EXPECT_NEAR(d.row0[2], std::sin(-3 * kPi / 2), 1e-6);
  const float cx = d.row0[0] * 0.5f + d.row0[2] * 0.5f + d.row0[3];
  const float cz = d.row2[0] * 0.5f + d.row2[2] * 0.5f + d.row2[3];
  EXPECT_NEAR(cx, 16 - 16 + 0.5f, 1e-5);
  EXPECT_NEAR(cz, -32 + 32 + 0.5f, 1e-5);
  EXPECT_NEAR(d.row1[3], 64 - 64, 1e-6);
}

}  // namespace
