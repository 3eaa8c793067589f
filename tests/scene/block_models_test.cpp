// Block models: the shipped files, the fallback stick, material layers, the bed split, the
// vertex limit and the procedural sapling.

#include "tests/support/build_paths.h"
#include "scene/block_models.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "scene/block_textures.h"
#include "tests/support/gltf_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// The upload hook is a plain function without a context argument, so it reaches the running test's
// map through this pointer. It is null outside a test.
std::map<uint16_t, std::vector<uint8_t>>* g_layers = nullptr;
// Keeps the largest colour level of each layer and ignores normal maps and smaller mips. The bytes
// are copied, and a later upload to the same layer replaces the earlier one.
void record(bool normal, uint16_t layer, uint8_t mip, uint16_t, uint16_t, const uint8_t* data, uint32_t size) {
  if (!normal && mip == 0 && g_layers) (*g_layers)[layer] = std::vector<uint8_t>(data, data + size);
}

class BlockModels : public ::testing::Test {
 protected:
  // The order matters: the backend must be up and the asset root set before the colour array is
  // loaded. Clearing the map afterwards drops the array's own uploads, so tests see just what
  // loading the block models adds.
  void SetUp() override {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    ASSERT_TRUE(gfx::init(init));
    scene::setAssetRoot(QUARVEL_ASSET_DIR);
    g_layers = &layers;
    scene::setLayerUploadHook(record);
    colourArray = scene::loadTextureArray(false);
    layers.clear();
  }
  void TearDown() override {
    scene::setLayerUploadHook(nullptr);
    g_layers = nullptr;
    scene::setAssetRoot("");
    gfx::shutdown();
  }
  // Collects the distinct texture layers used by a slot's vertices. An empty set means that the
  // mesh has no vertices.
  std::set<float> layersOf(int slot) {
    std::set<float> s;
    for (const auto& v : scene::blockModelMeshes()[size_t(slot)].vertices) s.insert(v.layer);
    return s;
  }
  gfx::TextureHandle colourArray;
  std::map<uint16_t, std::vector<uint8_t>> layers;
};

TEST_F(BlockModels, ShippedModelsTakeMaterialLayersInOrder) {
  scene::loadBlockModels(colourArray);
  const auto& gpu = scene::blockModelGpu();
  for (int slot = 0; slot < scene::kBlockModelCount; ++slot) {
    EXPECT_TRUE(gpu[size_t(slot)].vertexBuffer.valid()) << slot;
    EXPECT_GT(gpu[size_t(slot)].size, 0.0f) << slot;
  }
  // The bed uses layer 278 everywhere and takes no material layer.
  EXPECT_EQ(layersOf(4), std::set<float>{278.0f});
  EXPECT_EQ(layersOf(5), std::set<float>{278.0f});
  // Material layers start at 64, so the model's own colours are used and not the fallback stick's
  // layer 63.
  for (float l : layersOf(0)) EXPECT_GE(l, 64.0f);
  // The door's materials all show the planks colour.
  ASSERT_FALSE(layersOf(7).empty());
  for (float l : layersOf(7)) {
    ASSERT_TRUE(layers.count(uint16_t(l))) << l;
    // Compares the first compressed block of the layer with the block for the planks colour
    // 0xC79A63.
    const auto block = scene::solidColorBlock(0xC79A63);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), layers[uint16_t(l)].begin())) << l;
  }
  // Looks at everything uploaded since SetUp: model materials must stay within layers 64 to 75 and
  // not overwrite a block's texture.
  for (const auto& [layer, bytes] : layers) EXPECT_TRUE(layer >= 64 && layer <= 75) << layer;
  // Anchor and size of the door (half scale, two blocks high).
  EXPECT_NEAR(gpu[7].size, 2.0f, 1e-3);
  EXPECT_NEAR(gpu[7].anchor[1], 1.0f, 0.01);
}

TEST_F(BlockModels, MissingFilesFallBackToTheStick) {
  // The colour array was already loaded from the shipped assets in SetUp, so just the model files
  // are missing here.
  testsupport::TempWorkDir empty;
  scene::setAssetRoot(empty.path().string());
  testsupport::LogCapture log;
  scene::loadBlockModels(colourArray);
  EXPECT_TRUE(log.contains("block model 2: models/sign.gltf missing or too large"));
  const auto& sign = scene::blockModelGpu()[2];
  // The upright stick is 0.62 high and centred on the block at 0.5, so these numbers identify the
  // fallback.
  EXPECT_NEAR(sign.boundsMax[1] - sign.boundsMin[1], 0.62f, 1e-5);
  EXPECT_NEAR(sign.anchor[0], 0.5f, 1e-5);
  EXPECT_EQ(layersOf(2), std::set<float>{63.0f});
  // The wall torch's stick leans; the bed halves are empty without a bed model's triangles
  // beyond x = 1.
  const auto& wall = scene::blockModelGpu()[1];
  EXPECT_LT(wall.boundsMax[1] - wall.boundsMin[1], 0.62f);
  // The stick uses an existing layer, so falling back uploads no material colours.
  EXPECT_TRUE(layers.empty());
}

TEST_F(BlockModels, BedTrianglesSplitByTheirMeanX) {
  testsupport::TempWorkDir dir;
  testsupport::GltfDoc d;
  testsupport::GltfPrimitive p;
  // Means 0.5 (first block), exactly 1 (second block), 1.6 (second block).
  p.positions = {0, 0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, 0, 0, 1.5f, 0, 0, 1, 1, 0, 1.2f, 0, 0, 2, 0, 0, 1.6f, 1, 0};
  // No vertex is shared between the triangles, so each one can go to its half whole.
  p.indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  d.nodes = {testsupport::GltfNode{"bed", {0, 0, 0}, {1, 1, 1}, {p}, {}}};
  std::filesystem::create_directories(dir.path() / "models");
  ASSERT_TRUE(testsupport::writeGltf((dir.path() / "models").string(), "bed", d));
  scene::setAssetRoot(dir.path().string());
  // Builds the meshes on the CPU side, for which an empty texture handle is enough.
  scene::buildBlockModelMeshes({});
  const auto& m = scene::blockModelMeshes();
  // Slot 4 is the whole bed, 5 its first block and 6 its second. One triangle gives 3 indices, the
  // other two give 6.
  EXPECT_EQ(m[4].isBed, 1);
  EXPECT_EQ(m[5].indices.size(), 3u);
  EXPECT_EQ(m[6].indices.size(), 6u);
  EXPECT_EQ(m[5].isBed, 1);
  EXPECT_EQ(m[6].isBed, 1);
  // The second half is moved back by one block: its largest x was 2 and must now be at most 1.
  for (const auto& v : m[6].vertices) EXPECT_LE(v.position[0], 1.0f);
  // The last extra component tells the bed, -2, from other models, -1. Slot 0 has no file in this
  // directory, so its mesh is the fallback stick.
  EXPECT_EQ(scene::blockGpuVertices(m[6], 6)[0].extra[3], -2.0f);
  EXPECT_EQ(scene::blockGpuVertices(m[0], 0)[0].extra[3], -1.0f);
}

TEST_F(BlockModels, VertexLimitIsSixtyFiveThousandFiveHundredThirtyFive) {
  // The largest count that is accepted and the first that is not.
  for (const size_t count : {size_t(65535), size_t(65536)}) {
    testsupport::TempWorkDir dir;
    testsupport::GltfPrimitive p;
    for (size_t k = 0; k < count; ++k) {
      p.positions.insert(p.positions.end(), {float(k % 256), float(k / 256), float(k % 3)});
      p.uvs.insert(p.uvs.end(), {0, 0});
    }
    // 65535 is 3 * 21845, so the triangles use every vertex. 65536 leaves one over, and the extra
    // triangle below reuses two vertices to bring in the last one.
    for (size_t k = 0; k + 2 < count; k += 3) p.indices.insert(p.indices.end(), {uint32_t(k), uint32_t(k + 1), uint32_t(k + 2)});
    if (count % 3) p.indices.insert(p.indices.end(), {uint32_t(count - 3), uint32_t(count - 2), uint32_t(count - 1)});
    testsupport::GltfDoc d;
    d.nodes = {testsupport::GltfNode{"big", {0, 0, 0}, {1, 1, 1}, {p}, {}}};
    std::filesystem::create_directories(dir.path() / "models");
    // Saved under the sign's name so that the mesh ends up in slot 2, whatever the node is called.
    ASSERT_TRUE(testsupport::writeGltf((dir.path() / "models").string(), "sign", d));
    scene::setAssetRoot(dir.path().string());
    testsupport::LogCapture log;
    scene::buildBlockModelMeshes({});
    EXPECT_EQ(log.contains("block model 2: models/sign.gltf missing or too large"), count > 65535) << count;
    // Under the limit every vertex is kept without merging. Over it the slot holds the fallback
    // stick, which has 24 vertices.
    EXPECT_EQ(scene::blockModelMeshes()[2].vertices.size(), count > 65535 ? 24u : count) << count;
  }
}

TEST(ProceduralTree, CellsAndExposedFaces) {
  std::vector<scene::ModelCell> cells;
  // 6 logs, three leaf layers of 22 and 9 more leaves make 81 cells. A layer is 5 x 5 without its
  // four corners and the trunk's cell, which is 20, plus the two corners that the flags add.
  EXPECT_EQ(scene::proceduralModelCells(0, 0, 0, 6, 6, cells), 6 + 3 * 22 + 9);
  int logs = 0;
  for (const auto& c : cells) logs += c.kind == 6;
  EXPECT_EQ(logs, 6);
  // Flags 6: corners (x + 2, z - 2) and (x - 2, z + 2) only.
  auto has = [&](int x, int y, int z) {
    for (const auto& c : cells)
      if (c.x == x && c.y == y && c.z == z) return true;
    return false;
  };
  EXPECT_TRUE(has(2, 3, -2));
  EXPECT_TRUE(has(-2, 3, 2));
  EXPECT_FALSE(has(-2, 3, -2));
  int centre = 0;  // leaf layers leave the trunk's cell out
  // Exactly one cell may sit here, the log. A leaf in the same place would raise the count to 2.
  for (const auto& c : cells) centre += c.x == 0 && c.y == 4 && c.z == 0;
  EXPECT_EQ(centre, 1);
  cells.clear();
  // Without logs and without corners, 3 * 20 + 9 = 69: the leaf layers leave the trunk's cell out
  // even when there is no trunk.
  EXPECT_EQ(scene::proceduralModelCells(0, 0, 0, 0, 0, cells), 3 * 20 + 9);

  const scene::BlockModelMesh tree = scene::proceduralTree();
  ASSERT_FALSE(tree.vertices.empty());
  std::set<float> layers;
  // Starts the range inside out, so the first vertex sets both ends.
  float lo = 1, hi = 0;
  for (const auto& v : tree.vertices) {
    layers.insert(v.layer);
    lo = std::min(lo, v.position[0]), hi = std::max(hi, v.position[0]);
  }
  EXPECT_EQ(layers, (std::set<float>{6, 7, 276}));  // only the log's lowest face shows layer 7
  // Five cells of 1/7 block each, centred on 0.5, reach from about 0.143 to 0.857.
  EXPECT_NEAR(lo, 0.5f - 2.5f / 7, 1e-5);
  EXPECT_NEAR(hi, 0.5f + 2.5f / 7, 1e-5);
  // Every quad faces out: its normal agrees with its winding.
  for (size_t t = 0; t < tree.indices.size(); t += 3) {
    const auto &a = tree.vertices[tree.indices[t]], &b = tree.vertices[tree.indices[t + 1]], &c = tree.vertices[tree.indices[t + 2]];
    // The cross product of two edges gives the direction that the winding faces. Its dot product
    // with the stored normal must be above zero, which also fails for a triangle without area.
    const float e1[3] = {b.position[0] - a.position[0], b.position[1] - a.position[1], b.position[2] - a.position[2]};
    const float e2[3] = {c.position[0] - a.position[0], c.position[1] - a.position[1], c.position[2] - a.position[2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    EXPECT_GT(n[0] * a.normal[0] + n[1] * a.normal[1] + n[2] * a.normal[2], 0.0f) << t;
  }
}

TEST(FallbackStick, FacesPointOutAndTheWallStickLeans) {
  const scene::BlockModelMesh s = scene::fallbackStick(false);
  // Six faces with four vertices each, not shared between faces because each face has its own
  // normal. Two triangles per face make 36 indices.
  ASSERT_EQ(s.vertices.size(), 24u);
  ASSERT_EQ(s.indices.size(), 36u);
  for (size_t t = 0; t < s.indices.size(); t += 3) {
    const auto &a = s.vertices[s.indices[t]], &b = s.vertices[s.indices[t + 1]], &c = s.vertices[s.indices[t + 2]];
    const float e1[3] = {b.position[0] - a.position[0], b.position[1] - a.position[1], b.position[2] - a.position[2]};
    const float e2[3] = {c.position[0] - a.position[0], c.position[1] - a.position[1], c.position[2] - a.position[2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    EXPECT_GT(n[0] * a.normal[0] + n[1] * a.normal[1] + n[2] * a.normal[2], 0.0f) << t;
  }
  const scene::BlockModelMesh w = scene::fallbackStick(true);
  float top = 0;
  for (const auto& v : w.vertices) top = std::max(top, v.position[1]);
  // Leaning the stick lowers its highest point below the 0.62 that the upright one reaches.
  EXPECT_LT(top, 0.62f);
}

}  // namespace
