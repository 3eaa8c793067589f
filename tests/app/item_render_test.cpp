// Item render descriptors over every id 0..434 with the generated asset set (recording
// renderer): kind, texture layer, validity and the mesh each one draws; and what is left
// when the models are missing.

#include "tests/support/build_paths.h"
#include "app/item_render.h"

#include <gtest/gtest.h>

#include "app/client_assets.h"
#include "app/display.h"
#include "app/frame_phases.h"
#include "app/icon_baker.h"
#include "gfx/gfx.h"
#include "mesh/face_textures.h"
#include "scene/block_models.h"
#include "scene/block_textures.h"
#include "scene/extruded_shapes.h"
#include "scene/item_models.h"
#include "tests/app/recording_assets.h"
#include "tests/support/temp_dir.h"

namespace {

class ItemRender : public apptest::RecordingAssets {
 protected:
};

bool in(int id, int lo, int hi) { return id >= lo && id <= hi; }

// Where an id's mesh must come from, written out by ranges.
enum class Source { None, BlockModel, Cube, Shaped, ItemModel, Boat, Shape };
struct Want {
  int kind;
  Source source;
  int slot;  // block-model, item-model or shape slot
};

Want expected(int id) {
  using namespace app;
  if (id == 0) return {kKindNone, Source::None, -1};
  if (id <= 255) {
    if (id == 17) return {kKindBlockModel, Source::BlockModel, 0};
    if (in(id, 18, 21)) return {kKindBlockModel, Source::BlockModel, 1};
    if (in(id, 68, 83)) return {kKindBlockModel, Source::BlockModel, 2};
    if (id == 199) return {kKindBlockModel, Source::BlockModel, 3};
    if (in(id, 200, 207)) return {kKindBlockModel, Source::BlockModel, 4};
    if (in(id, 209, 240)) return {kKindBlockModel, Source::BlockModel, 7};
    for (int b : {96, 104, 112, 120, 122, 124, 126, 130, 134})
      if (id == b) return {kKindBlock, Source::Shaped, -1};
    return {kKindBlock, Source::Cube, -1};
  }
  // Pickaxes, swords, knives, hoes, axes, shovels, ingots and the smelting brick, heads.
  const int pick[] = {256, 257, 258, 259, 265, 297, 298, 299, 325, 326, 327, 328, 397, 398};
  for (int p : pick)
    if (id == p) return {kKindTool, Source::ItemModel, 0};
  if (id == 260 || in(id, 268, 271) || in(id, 300, 302) || in(id, 329, 332)) return {kKindTool, Source::ItemModel, 1};
  if (in(id, 283, 287)) return {kKindTool, Source::ItemModel, 2};
  if (in(id, 291, 295) || in(id, 303, 305) || in(id, 333, 336)) return {kKindTool, Source::ItemModel, 3};
  if (in(id, 399, 410)) return {kKindTool, Source::ItemModel, 8};
  if (in(id, 423, 434)) return {kKindTool, Source::ItemModel, 10};
  if (id == 262 || id == 266 || in(id, 272, 274) || in(id, 321, 324) || id == 390) return {kKindTool, Source::ItemModel, 7};
  if (in(id, 306, 310) || in(id, 337, 340)) return {kKindTool, Source::ItemModel, 4};
  if (in(id, 311, 315) || in(id, 341, 344)) return {kKindTool, Source::ItemModel, 5};
  if (in(id, 316, 320) || in(id, 345, 348)) return {kKindTool, Source::ItemModel, 6};
  if (in(id, 411, 419)) return {kKindTool, Source::ItemModel, 9};
  if (id == 278) return {kKindBoat, Source::Boat, -1};
  if (in(id, 279, 281) || id == 349) return {kKindBucket, Source::Shape, 2};
  if (id == 290 || id == 421) return {kKindSeeds, Source::Shape, 6};
  if (id == 296) return {kKindWheat, Source::Shape, 7};
  if (id == 422) return {kKindCotton, Source::Shape, 15};
  const std::pair<int, int> shapes[] = {{264, 5}, {267, 1}, {277, 1}, {394, 1}, {288, 3}, {289, 4},
                                        {393, 12}, {395, 13}, {396, 14}, {392, 11}};
  for (auto [i, s] : shapes)
    if (id == i) return {kKindGem, Source::Shape, s};
  if (in(id, 350, 359)) return {kKindGem, Source::Shape, 8};
  if (in(id, 360, 369)) return {kKindGem, Source::Shape, 9};
  if (in(id, 370, 379)) return {kKindGem, Source::Shape, 10};
  if (in(id, 380, 389)) return {kKindGem, Source::Shape, 11};
  return {kKindGem, Source::Shape, 0};
}

TEST_F(ItemRender, EveryIdHasItsKindLayerAndMesh) {
  scene::setAssetRoot(QUARVEL_ASSET_DIR);
  app::loadClientAssets();
  const app::ClientAssets& a = app::clientAssets();
  for (int id = 0; id <= 434; ++id) {
    const app::ItemRenderInfo r = app::itemRenderInfo(uint16_t(id));
    const Want w = expected(id);
    EXPECT_EQ(r.kind, w.kind) << id;
    EXPECT_STREQ(r.kindLabel, app::itemKindLabel(w.kind)) << id;
    EXPECT_EQ(r.valid, w.kind == app::kKindNone ? 0 : 1) << id;
    gfx::VertexBufferHandle vb;
    switch (w.source) {
      case Source::None: break;
      case Source::BlockModel: vb = scene::blockModelGpu()[size_t(w.slot)].vertexBuffer; break;
      case Source::Cube: vb = a.breakCubeMesh.vertices; break;
      case Source::Shaped:
        for (const auto& s : app::shapedItemMeshes())
          if (s.blockId == id) vb = s.vertexBuffer;
        break;
      case Source::ItemModel: vb = scene::itemModels()[size_t(w.slot)].vertexBuffer; break;
      case Source::Boat: vb = a.entityModels[app::kBoatModel].vertices; break;
      case Source::Shape: vb = scene::shapeMeshes()[size_t(w.slot)].vertexBuffer; break;
    }
    EXPECT_TRUE(r.vertexBuffer == vb) << id;
    EXPECT_EQ(vb.valid(), w.source != Source::None) << id;
    // Layers: the block's side, or the item's own; block models draw their vertex layers.
    const float layer = w.kind == app::kKindBlockModel ? -1.0f : app::itemTextureLayer(uint16_t(id));
    EXPECT_EQ(r.textureLayer, id == 0 ? -1.0f : layer) << id;
    if (id >= 1 && id <= 255 && w.kind == app::kKindBlock) {
      EXPECT_EQ(r.textureLayer, mesh::faceTexturesOf(uint32_t(id)).side) << id;
      EXPECT_EQ(r.useFaceLayers, 1);
    }
    EXPECT_TRUE(id < 256 || r.textureLayer >= 0) << id;
    EXPECT_EQ(r.cull, w.source == Source::Shape ? 0 : 1) << id;
  }
}

TEST_F(ItemRender, TheEdgeCasesOfTheMapping) {
  scene::setAssetRoot(QUARVEL_ASSET_DIR);
  app::loadClientAssets();
  // Knives draw the scaled sword with the sword textures.
  EXPECT_EQ(app::itemTextureLayer(283), app::itemTextureLayer(268));
  EXPECT_EQ(app::toolModelIndex(285), 2);
  // Blue-steel tools and their parts get outlines; other metals do not.
  EXPECT_TRUE(app::itemRenderInfo(339).outlineVertexBuffer.valid());
  EXPECT_EQ(app::familyItemTextureId(339), 327);
  EXPECT_TRUE(app::itemRenderInfo(327).outlineVertexBuffer.valid());
  EXPECT_TRUE(app::itemRenderInfo(432).outlineVertexBuffer.valid());
  EXPECT_FALSE(app::itemRenderInfo(328).outlineVertexBuffer.valid());
  EXPECT_FALSE(app::itemRenderInfo(306).outlineVertexBuffer.valid());
  // Every head maps to the full tool of its metal and kind.
  EXPECT_EQ(app::familyItemTextureId(306), 257);
  EXPECT_EQ(app::familyItemTextureId(320), 302);
  EXPECT_EQ(app::familyItemTextureId(348), 332);
  EXPECT_EQ(app::familyItemTextureId(411), 401);
  EXPECT_EQ(app::familyItemTextureId(419), 409);
  // Stair variants other than the base ids are cubes.
  EXPECT_TRUE(app::itemRenderInfo(97).vertexBuffer == app::clientAssets().breakCubeMesh.vertices);
  // Seeds take their size from the default shape.
  const scene::ShapeMesh& d = scene::shapeMeshes()[0];
  EXPECT_FLOAT_EQ(app::itemRenderInfo(290).size, std::max({d.boxMax[0] - d.boxMin[0], d.boxMax[1] - d.boxMin[1], d.boxMax[2] - d.boxMin[2]}));
  // Cloud boots: translucent, with the boots shape.
  const app::ItemRenderInfo boots = app::itemRenderInfo(392);
  EXPECT_FLOAT_EQ(boots.alpha, 0.8f);
  EXPECT_EQ(boots.translucentBoots, 1);
  EXPECT_FLOAT_EQ(app::itemRenderInfo(198).alpha, 0.65f);
  EXPECT_FLOAT_EQ(app::itemRenderInfo(249).alpha, 0.98f);
  // Oriented blocks show their fronts; grain blocks their top on the grain's axis.
  EXPECT_EQ(app::itemRenderInfo(62).faceLayers[5], 107);
  EXPECT_EQ(app::itemRenderInfo(151).faceLayers[0], 137);
  EXPECT_EQ(app::itemRenderInfo(156).faceLayers[1], 138);
  const mesh::FaceTextures log = mesh::faceTexturesOf(26);
  EXPECT_EQ(app::itemRenderInfo(26).faceLayers[4], log.top);
  EXPECT_EQ(app::itemRenderInfo(26).faceLayers[2], log.side);
  // Shaped meshes give their face ranges; a block model its pivot and size.
  const app::ItemRenderInfo stairs = app::itemRenderInfo(96);
  int total = 0;
  for (int f = 0; f < 6; ++f) total += stairs.faceIndexCount[f];
  EXPECT_GT(total, 36);
  const app::ItemRenderInfo door = app::itemRenderInfo(209);
  EXPECT_FLOAT_EQ(door.pivot[1], -scene::blockModelGpu()[7].anchor[1]);
  EXPECT_FLOAT_EQ(door.size, scene::blockModelGpu()[7].size);
  // The boat and the hand.
  const app::ItemRenderInfo boat = app::itemRenderInfo(278);
  EXPECT_FLOAT_EQ(boat.viewYaw, 180);
  EXPECT_FLOAT_EQ(boat.size, app::boatModelSize() / 1.25f);
  const app::ItemRenderInfo hand = app::handRenderInfo();
  EXPECT_EQ(hand.valid, 1);
  EXPECT_EQ(hand.kind, app::kKindArm);
  EXPECT_GT(hand.faceIndexCount[0], 0);
  EXPECT_FLOAT_EQ(hand.textureLayer, 277);
}

TEST_F(ItemRender, WithoutModelFilesItemsFallThroughToShapes) {
  testsupport::TempWorkDir dir;
  scene::setAssetRoot(dir.path().string());
  app::loadClientAssets();
  // Tools fall back to the default cut-out; the boat too; block models to the stick.
  const app::ItemRenderInfo pick = app::itemRenderInfo(257);
  EXPECT_EQ(pick.kind, app::kKindGem);
  EXPECT_TRUE(pick.vertexBuffer == scene::shapeMeshes()[0].vertexBuffer);
  EXPECT_EQ(app::itemRenderInfo(278).kind, app::kKindGem);
  EXPECT_EQ(app::itemRenderInfo(68).kind, app::kKindBlockModel);  // the fallback stick
  EXPECT_EQ(app::handRenderInfo().valid, 0);
  EXPECT_EQ(app::itemRenderInfo(0).valid, 0);
}

TEST(ShapedItemMesh, CellsShowTheirQuarterOfTheFace) {
  std::vector<scene::ModelVertex> v;
  std::vector<uint32_t> i;
  uint32_t first[6], count[6];
  app::shapedItemGeometry(120, v, i, first, count);  // slab: the lower half
  // +y: four quarter faces at y = 0.5; -y: four at y = 0; sides: two each.
  EXPECT_EQ(count[2], 4u * 6);
  EXPECT_EQ(count[3], 4u * 6);
  EXPECT_EQ(count[0], 2u * 6);
  EXPECT_EQ(count[4], 2u * 6);
  for (uint32_t k = first[2]; k < first[2] + count[2]; ++k) EXPECT_FLOAT_EQ(v[i[k]].position[1], 0.5f);
  // Texture coordinates follow the position on the face: x = 0.5 is u = 0.5 on +y.
  for (uint32_t k = first[2]; k < first[2] + count[2]; ++k) {
    const scene::ModelVertex& q = v[i[k]];
    EXPECT_NEAR(scene::unpackTexCoord(q.uv[0]), q.position[0], 1e-4);
  }
  // A vertical slab (the x = 0 half) is moved a quarter of its gap towards the middle.
  v.clear(), i.clear();
  app::shapedItemGeometry(126, v, i, first, count);
  float lo = 1, hi = 0;
  for (const auto& q : v) lo = std::min(lo, q.position[0]), hi = std::max(hi, q.position[0]);
  EXPECT_FLOAT_EQ(lo, 0.125f);
  EXPECT_FLOAT_EQ(hi, 0.625f);
}

}  // namespace
