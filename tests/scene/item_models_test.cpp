// Item models: the built-in records, the knife's scaling, missing files, the face snapping,
// the blade treatment and the outline normals.

#include "tests/support/build_paths.h"
#include "scene/item_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "scene/block_textures.h"
#include "scene/model_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using scene::ModelVertex;

ModelVertex vert(float x, float y, float z, float nx, float ny, float nz) {
  ModelVertex v;
  v.position[0] = x, v.position[1] = y, v.position[2] = z;
  scene::setNormal(v, nx, ny, nz);
  return v;
}

class ItemModels : public ::testing::Test {
 protected:
  void SetUp() override {
    scene::setAssetRoot(QUARVEL_ASSET_DIR);
    scene::initItemModelDefaults();
  }
  void TearDown() override { scene::setAssetRoot(""); }
};

TEST_F(ItemModels, HeadSlotsInheritTheirToolsWholeRecord) {
  const auto& m = scene::itemModels();
  const std::pair<int, int> copies[] = {{4, 0}, {5, 3}, {6, 1}, {9, 8}};
  for (auto [head, tool] : copies) {
    EXPECT_EQ(std::memcmp(&m[size_t(head)], &m[size_t(tool)], sizeof(scene::ItemModel)), 0) << head;
  }
  EXPECT_EQ(m[6].headMaterial, 0);
  EXPECT_EQ(m[6].handleMaterial, 1);
  EXPECT_EQ(m[7].snapNormals, 0);
  EXPECT_EQ(m[7].hasOutline, 0);
  EXPECT_FLOAT_EQ(m[7].viewRotation[1], -25.0f);
  EXPECT_FLOAT_EQ(m[3].viewYaw, 180.0f);
  EXPECT_FLOAT_EQ(m[10].centreY, 5.02f);
}

TEST_F(ItemModels, TheKnifeIsTheSwordScaledWithItsNormalsCorrected) {
  std::vector<ModelVertex> sv, kv;
  std::vector<uint32_t> si, ki;
  ASSERT_TRUE(scene::prepareItemModel(1, scene::kItemModelPaths[1], sv, si));
  ASSERT_TRUE(scene::prepareItemModel(2, scene::kItemModelPaths[2], kv, ki));
  const auto& m = scene::itemModels();
  EXPECT_NEAR(m[2].boundsMax[1], m[1].boundsMax[1] * 0.55f, 1e-4);
  EXPECT_NEAR(m[2].boundsMin[2], m[1].boundsMin[2] * 0.6f, 1e-4);
  EXPECT_NEAR(m[2].boundsMax[0], m[1].boundsMax[0], 1e-4);
  // The preset sizes stay for the full tools.
  EXPECT_FLOAT_EQ(m[2].size, 8.62785f);
  // A normal is still unit length after the scale (the bytes quantise it).
  for (const ModelVertex& v : kv) {
    const float n[3] = {scene::unpackUnit(v.normal[0]), scene::unpackUnit(v.normal[1]), scene::unpackUnit(v.normal[2])};
    const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    ASSERT_NEAR(l, 1.0f, 0.02f);
  }
}

TEST_F(ItemModels, AMissingHeadFileKeepsItsToolsParametersButNoModel) {
  testsupport::TempWorkDir empty;
  scene::setAssetRoot(empty.path().string());
  testsupport::LogCapture log;
  std::vector<ModelVertex> v;
  std::vector<uint32_t> i;
  EXPECT_FALSE(scene::prepareItemModel(4, scene::kItemModelPaths[4], v, i));
  EXPECT_TRUE(log.contains("item model 4: failed to load models/pickaxe_head.gltf"));
  EXPECT_TRUE(v.empty());
  const auto& m = scene::itemModels();
  EXPECT_FALSE(m[4].loaded());
  EXPECT_FLOAT_EQ(m[4].viewScale, m[0].viewScale);
  EXPECT_EQ(m[4].hasOutline, 1);
}

TEST_F(ItemModels, HeadSizesAreMeasured) {
  std::vector<ModelVertex> v;
  std::vector<uint32_t> i;
  ASSERT_TRUE(scene::prepareItemModel(7, scene::kItemModelPaths[7], v, i));
  const auto& m = scene::itemModels()[7];
  EXPECT_NEAR(m.size, m.boundsMax[2] - m.boundsMin[2], 1e-5);  // the ingot is longest in z
  EXPECT_NEAR(m.centreY, (m.boundsMin[1] + m.boundsMax[1]) / 2, 1e-6);
}

TEST(ToolFaces, SnapsInsideTheHeadBoxAndSplitsSharedCorners) {
  // Two triangles sharing an edge, one facing +z (leaning a little), one facing -y; a third
  // triangle outside the head box (x beyond 0.65) keeps its normals. Corner x = 0.65 counts.
  std::vector<ModelVertex> v = {vert(0, 0, 0, 0.3f, 0, 0.95f), vert(0.65f, 0, 0, 0.3f, 0, 0.95f),
                                vert(0, 0.5f, 0.1f, 0.3f, 0, 0.95f), vert(0, 0, -0.3f, 0, -1, 0),
                                vert(2, 0, 0, 0.6f, 0.8f, 0), vert(2, 1, 0, 0.6f, 0.8f, 0),
                                vert(3, 0, 0, 0.6f, 0.8f, 0)};
  std::vector<uint32_t> i = {0, 1, 2, 3, 1, 0, 4, 6, 5};
  std::vector<uint16_t> none;
  scene::classifyToolFaces(v, i, none, -1);
  // Vertices 0 and 1 are shared by classes +z and -y: one copy each more.
  EXPECT_EQ(v.size(), 9u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(v[i[size_t(k)]].normal[2], 255) << k;  // +z
  for (int k = 3; k < 6; ++k) EXPECT_EQ(v[i[size_t(k)]].normal[1], 0) << k;    // -y
  EXPECT_GE(i[4], 7u);  // corners 1 and 0 of the -y triangle are the new copies
  EXPECT_GE(i[5], 7u);
  EXPECT_EQ(v[4].normal[0], scene::packUnit(0.6f));  // outside the box: untouched
}

TEST(ToolFaces, WithMaterialsOnlyTheHandleIsSnapped) {
  std::vector<ModelVertex> v = {vert(5, 0, 0, 0.3f, 0, 0.95f), vert(6, 0, 0, 0.3f, 0, 0.95f),
                                vert(5, 1, 0, 0.3f, 0, 0.95f)};
  std::vector<uint32_t> i = {0, 1, 2};
  std::vector<uint16_t> mats = {1, 1, 1};
  scene::classifyToolFaces(v, i, mats, 1);
  EXPECT_EQ(v[0].normal[0], scene::packUnit(0.3f));
  mats = {0, 0, 0};
  scene::classifyToolFaces(v, i, mats, 1);
  EXPECT_EQ(v[0].normal[0], 128);
  EXPECT_EQ(v[0].normal[2], 255);
}

TEST(Blade, FlatSidesGetBandedNormalsAndTangentsByClass) {
  // A blade slab: front (+z) and back (-z) faces split at x = 0, with an edge face and a grip.
  std::vector<ModelVertex> v;
  std::vector<uint32_t> i;
  std::vector<uint16_t> mats;
  auto quad = [&](float x0, float x1, float y0, float y1, float z, float nz, uint16_t mat) {
    const uint32_t b = uint32_t(v.size());
    v.push_back(vert(x0, y0, z, 0, 0, nz)), v.push_back(vert(x1, y0, z, 0, 0, nz));
    v.push_back(vert(x1, y1, z, 0, 0, nz)), v.push_back(vert(x0, y1, z, 0, 0, nz));
    for (int k = 0; k < 4; ++k) mats.push_back(mat);
    if (nz > 0) i.insert(i.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    else i.insert(i.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
  };
  for (float x0 : {-1.0f, -0.5f, 0.0f, 0.5f}) {
    quad(x0, x0 + 0.5f, 0, 1, 0.1f, 1, 0);
    quad(x0, x0 + 0.5f, 0, 1, -0.1f, -1, 0);
  }
  quad(-0.2f, 0.2f, -2, 0, 0.1f, 1, 1);  // grip
  scene::smoothBladeNormals(v, i, mats, 0, 1);
  for (size_t t = 0; t < i.size(); t += 3) {
    const ModelVertex& c = v[i[t]];
    if (mats[i[t]] == 1) {
      EXPECT_EQ(c.tangent[2], 0) << "grip tangent is the negated normal";
      continue;
    }
    const bool front = c.position[2] > 0;
    EXPECT_EQ(c.tangent[2], front ? 255 : 0) << t;
    EXPECT_EQ(c.normal[3], 128);
    EXPECT_EQ(c.normal[2], front ? 255 : 0);
  }
}

TEST(Outline, SharedAndSplitCornersGiveTheSameNormals) {
  // A unit cube, once with 8 shared corners and once with 24 per-face vertices.
  const float c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const uint32_t faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
  std::vector<ModelVertex> shared, split;
  std::vector<uint32_t> si, pi;
  for (auto& p : c) shared.push_back(vert(p[0], p[1], p[2], p[0] - 0.5f, p[1] - 0.5f, p[2] - 0.5f));
  for (auto& f : faces) {
    si.insert(si.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
    const uint32_t b = uint32_t(split.size());
    for (uint32_t k : f) split.push_back(shared[k]);
    pi.insert(pi.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  }
  const auto a = scene::buildOutlineMesh(shared, si);
  const auto b = scene::buildOutlineMesh(split, pi);
  for (size_t k = 0; k < b.size(); ++k) {
    const float* p = b[k].position;
    for (size_t s = 0; s < a.size(); ++s)
      if (std::memcmp(a[s].position, p, sizeof(float) * 3) == 0) {
        for (int n = 0; n < 3; ++n) EXPECT_NEAR(a[s].normal[n], b[k].normal[n], 1) << k;
        // Corners point diagonally outwards.
        EXPECT_EQ(b[k].normal[0] > 128, p[0] > 0.5f);
      }
  }
}

}  // namespace
