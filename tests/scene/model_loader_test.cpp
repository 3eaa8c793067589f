// The glTF loader over small generated files: parts, transforms, bounds, V orientation,
// material colours and tangents.

#include "scene/model_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizers' allocator interface, whose header GCC does not ship.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                        void (*)(const volatile void*));
#endif

#include "tests/support/gltf_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::GltfDoc;
using testsupport::GltfNode;
using testsupport::gltfQuad;

struct Loaded {
  bool ok = false;
  std::vector<scene::ModelVertex> v;
  std::vector<uint32_t> i;
  std::vector<uint16_t> mats;
  std::vector<uint32_t> colours;
  std::vector<scene::ModelPart> parts;
};

#if defined(__SANITIZE_ADDRESS__)
// The largest single allocation since it was last cleared, seen by the sanitizer's hooks.
std::atomic<size_t> g_largestAllocation{0};
void noteAllocation(const volatile void*, size_t size) {
  size_t was = g_largestAllocation.load();
  while (size > was && !g_largestAllocation.compare_exchange_weak(was, size)) {
  }
}
void noteRelease(const volatile void*) {}
#endif

Loaded load(const std::string& path, bool withParts) {
  Loaded l;
  l.ok = scene::loadModel(path, l.v, l.i, &l.mats, &l.colours, withParts ? &l.parts : nullptr);
  return l;
}

// Root (translated by (10, 0, 0)) with an arm carrying two meshes at (1, 2, 3) scaled 2,
// and a child of the arm with an empty name.
GltfDoc jointedDoc() {
  GltfDoc d;
  d.materials = {std::array<float, 3>{1.0f, 0.0f, 0.21404114f}, std::nullopt};
  GltfNode root{"root", {10, 0, 0}, {1, 1, 1}, {}, {1}};
  GltfNode arm{"arm.R", {1, 2, 3}, {2, 2, 2}, {gltfQuad(0, 0, 1, 1, 0), gltfQuad(0, -1, 1, 0, 1)}, {2}};
  GltfNode tip{"", {0, 5, 0}, {1, 1, 1}, {gltfQuad(-1, -1, 1, 1, 1)}, {}};
  d.nodes = {root, arm, tip};
  return d;
}

TEST(ModelLoader, PartsCarryNamesRangesPivotsAndBounds) {
  testsupport::TempWorkDir dir;
  ASSERT_TRUE(testsupport::writeGltf(dir.path().string(), "jointed", jointedDoc()));
  const Loaded l = load(dir.path().string() + "/jointed.gltf", true);
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.parts.size(), 2u);
  const scene::ModelPart* arm = scene::findPart(l.parts, "arm.R");
  ASSERT_NE(arm, nullptr);
  // Two meshes of one node: one part over both index ranges.
  EXPECT_EQ(arm->firstIndex, 0u);
  EXPECT_EQ(arm->indexCount, 12u);
  EXPECT_FLOAT_EQ(arm->origin[0], 11.0f);
  EXPECT_FLOAT_EQ(arm->origin[1], 2.0f);
  EXPECT_FLOAT_EQ(arm->origin[2], 3.0f);
  // The quads span x 0..1, y -1..1 in the arm's space, scaled by 2 and moved.
  EXPECT_FLOAT_EQ(arm->boundsMin[0], 11.0f);
  EXPECT_FLOAT_EQ(arm->boundsMax[0], 13.0f);
  EXPECT_FLOAT_EQ(arm->boundsMin[1], 0.0f);
  EXPECT_FLOAT_EQ(arm->boundsMax[1], 4.0f);
  // The nameless child is a part too (the importer names it after its index), under both
  // transforms: pivot (11, 2 + 2 * 5, 3).
  const scene::ModelPart* tip = &l.parts[1];
  EXPECT_NE(tip->name, "arm.R");
  EXPECT_EQ(tip->firstIndex, 12u);
  EXPECT_EQ(tip->indexCount, 6u);
  EXPECT_FLOAT_EQ(tip->origin[1], 12.0f);
  EXPECT_FLOAT_EQ(tip->boundsMin[0], 9.0f);
  EXPECT_FLOAT_EQ(tip->boundsMax[0], 13.0f);
  EXPECT_EQ(scene::findPart(l.parts, "arm.L"), nullptr);
}

TEST(ModelLoader, WithoutPartsGivesTheSamePositionsThroughPreTransform) {
  testsupport::TempWorkDir dir;
  ASSERT_TRUE(testsupport::writeGltf(dir.path().string(), "jointed", jointedDoc()));
  const Loaded a = load(dir.path().string() + "/jointed.gltf", true);
  const Loaded b = load(dir.path().string() + "/jointed.gltf", false);
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_TRUE(b.parts.empty());
  // The pre-transform step may merge or reorder meshes: compare the sets of triangles.
  auto triangles = [](const Loaded& l) {
    std::vector<std::array<float, 9>> t;
    for (size_t k = 0; k + 2 < l.i.size(); k += 3) {
      std::array<float, 9> c{};
      for (int j = 0; j < 3; ++j)
        for (int a = 0; a < 3; ++a) c[size_t(j * 3 + a)] = std::round(l.v[l.i[k + size_t(j)]].position[a] * 1000) / 1000;
      t.push_back(c);
    }
    std::sort(t.begin(), t.end());
    return t;
  };
  EXPECT_EQ(triangles(a), triangles(b));
}

TEST(ModelLoader, MaterialsColoursAndVertexNumbers) {
  testsupport::TempWorkDir dir;
  ASSERT_TRUE(testsupport::writeGltf(dir.path().string(), "jointed", jointedDoc()));
  const Loaded l = load(dir.path().string() + "/jointed.gltf", true);
  ASSERT_TRUE(l.ok);
  ASSERT_GE(l.colours.size(), 2u);  // the importer may add its default material after the file's
  ASSERT_EQ(l.mats.size(), l.v.size());
  // Numbers follow the importer's material order. The first quad has the file's first
  // material: linear (1, 0, 0.214) is sRGB (255, 0, 128); the last quad's material has no
  // colour and is white.
  ASSERT_LT(l.mats[0], l.colours.size());
  ASSERT_LT(l.mats.back(), l.colours.size());
  EXPECT_NE(l.mats[0], l.mats.back());
  EXPECT_EQ(l.colours[l.mats[0]], 0xFF0080u);
  EXPECT_EQ(l.colours[l.mats.back()], 0xFFFFFFu);
}

TEST(ModelLoader, VRunsTopDownLikeTheTextureLayers) {
  testsupport::TempWorkDir dir;
  GltfDoc d;
  d.nodes = {GltfNode{"q", {0, 0, 0}, {1, 1, 1}, {gltfQuad(0, 0, 1, 1)}, {}}};
  ASSERT_TRUE(testsupport::writeGltf(dir.path().string(), "quad", d));
  const Loaded l = load(dir.path().string() + "/quad.gltf", false);
  ASSERT_TRUE(l.ok);
  // The file puts v = 0 at the top edge (y = 1); so does the stored coordinate.
  for (const scene::ModelVertex& v : l.v) {
    EXPECT_EQ(v.uv[1], v.position[1] > 0.5f ? 0 : 32767) << v.position[1];
    EXPECT_EQ(v.normal[2], 255);
    EXPECT_EQ(v.normal[3], 128);
  }
}

TEST(ModelLoader, TangentsFollowTheTextureAndSkipDegenerateTriangles) {
  scene::ModelVertex v[4];
  const float pos[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int k = 0; k < 4; ++k) {
    v[k].position[0] = pos[k][0], v[k].position[1] = pos[k][1];
    scene::setNormal(v[k], 0, 0, 1);
  }
  // Triangle 0 1 2 maps u along +x; vertex 3 only belongs to a triangle whose texture
  // coordinates are collinear and gets nothing.
  v[0].uv[0] = 0, v[1].uv[0] = 32767, v[2].uv[0] = 0;
  v[0].uv[1] = 0, v[1].uv[1] = 0, v[2].uv[1] = 32767;
  v[3].uv[0] = 32767, v[3].uv[1] = 0;  // the same as vertex 1: triangle 1 3 2 has no texture area
  const uint32_t idx[6] = {0, 1, 2, 1, 3, 2};
  scene::computeTangents(v, 4, idx, 6);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(v[k].tangent[0], 255) << k;
    EXPECT_NEAR(v[k].tangent[1], 128, 1) << k;
    EXPECT_EQ(v[k].tangent[3], 255) << k;  // right-handed
  }
  for (int c = 0; c < 3; ++c) EXPECT_EQ(v[3].tangent[c], 128) << c;  // only in the triangle without texture area

}

TEST(ModelLoader, RefusesMissingEmptyAndBrokenFiles) {
  testsupport::TempWorkDir dir;
  const std::string d = dir.path().string();
  GltfDoc empty;
  empty.nodes = {GltfNode{"nothing", {0, 0, 0}, {1, 1, 1}, {}, {}}};
  ASSERT_TRUE(testsupport::writeGltf(d, "empty", empty));
  testsupport::putFileBytes(dir.path() / "broken.gltf", {'{', '"', 'a'});
  for (const std::string& p : {d + "/absent.gltf", d + "/empty.gltf", d + "/broken.gltf"}) {
    std::vector<scene::ModelVertex> v;
    std::vector<uint32_t> i;
    std::vector<scene::ModelPart> parts(3);
    EXPECT_FALSE(scene::loadModel(p, v, i, nullptr, nullptr, &parts)) << p;
  }
}

// A binary glTF whose lengths claim more than the file holds is refused, whichever length
// lies; the whole file loads.
TEST(ModelLoader, RefusesBinaryGltfWhoseLengthsRunPastTheFile) {
  testsupport::TempWorkDir dir;
  GltfDoc d;
  d.nodes = {GltfNode{"root", {0, 0, 0}, {1, 1, 1}, {gltfQuad(0, 0, 1, 1)}, {}}};
  const std::vector<uint8_t> glb = testsupport::glbBytes(d);
  const size_t json = 20 + (uint32_t(glb[12]) | uint32_t(glb[13]) << 8);
  auto setU32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
    return b;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool loads;
  } cases[] = {
      {"whole", glb, true},
      {"total past the end", setU32(glb, 8, uint32_t(glb.size() + 4)), false},
      {"total near 4 GiB", setU32(glb, 8, 0xfffffff0u), false},
      {"json chunk past the end", setU32(glb, 12, 0xfffffff0u), false},
      {"buffer chunk past the end", setU32(glb, json, 0xfffffff0u), false},
      {"header only", setU32(std::vector<uint8_t>(glb.begin(), glb.begin() + 12), 8, 12), false},
      // The fuzzer's find: a total of 0 left the json chunk's 3.7 GB length unchecked.
      {"total 0, json chunk past the end", setU32(setU32(glb, 8, 0), 12, 0xdc030000u), false},
      {"total 0", setU32(glb, 8, 0), false},
      {"total short of the json chunk's head", setU32(setU32(glb, 8, 19), 12, 0xdc030000u), false},
  };
  for (const auto& c : cases) {
    const std::filesystem::path p = dir.path() / "m.glb";
    testsupport::putFileBytes(p, c.bytes);
    const Loaded l = load(p.string(), true);
    EXPECT_EQ(l.ok, c.loads) << c.name;
    if (c.loads) {
      EXPECT_EQ(l.v.size(), 4u);
    }
  }
}

// Assimp allocates and clears what a chunk length claims before it finds the bytes
// missing: the fuzzer's file, a total of 0 with a 3.7 GB json chunk, had it allocate that.
// Here the claim is 256 MiB, and nothing near it may be allocated.
TEST(ModelLoader, AChunkLengthIsCheckedBeforeAssimpAllocatesIt) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
#else
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteRelease) != 0;
  ASSERT_TRUE(hooked);
  testsupport::TempWorkDir dir;
  GltfDoc d;
  d.nodes = {GltfNode{"root", {0, 0, 0}, {1, 1, 1}, {gltfQuad(0, 0, 1, 1)}, {}}};
  std::vector<uint8_t> glb = testsupport::glbBytes(d);
  for (int k = 0; k < 4; ++k) glb[8 + size_t(k)] = 0;
  for (int k = 0; k < 4; ++k) glb[12 + size_t(k)] = uint8_t(0x10000000u >> (8 * k));
  const std::filesystem::path p = dir.path() / "m.glb";
  testsupport::putFileBytes(p, glb);
  g_largestAllocation = 0;
  EXPECT_FALSE(load(p.string(), true).ok);
  EXPECT_LT(g_largestAllocation.load(), size_t{16} << 20);
#endif
}

// A file named as glTF that neither glTF reader takes is refused, not handed to Assimp's
// other formats: the fuzzer's 12 bytes overran a buffer in one of them, and a triangle in
// another format would otherwise load as a model.
TEST(ModelLoader, AFileNoGltfReaderTakesIsRefused) {
  testsupport::TempWorkDir dir;
  const std::string found = "indexarrayv ";
  const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  for (const std::string& text : {found, triangle}) {
    for (const char* name : {"m.gltf", "m.glb"}) {
      const std::filesystem::path p = dir.path() / name;
      testsupport::putFileBytes(p, std::vector<uint8_t>(text.begin(), text.end()));
      EXPECT_FALSE(load(p.string(), true).ok) << name << ": " << text;
      EXPECT_FALSE(load(p.string(), false).ok) << name << ": " << text;
    }
  }
}

TEST(ModelLoader, TexCoordsOutsideTheStoreAreClamped) {
  // The store's conversion is only defined in [-1, 1]; larger values saturate.
  EXPECT_EQ(scene::packTexCoord(1.0f), 32767);
  EXPECT_EQ(scene::packTexCoord(1.7f), 32767);
  EXPECT_EQ(scene::packTexCoord(-3.0f), -32767);
  EXPECT_EQ(scene::packTexCoord(0.5f), 16383);
  EXPECT_EQ(scene::packTexCoord(-0.5f), -16383);
  testsupport::TempWorkDir dir;
  GltfDoc d;
  testsupport::GltfPrimitive p = gltfQuad(0, 0, 1, 1);
  p.uvs = {0, 0, 2.5f, 0, 2.5f, 1, 0, 1};
  d.nodes = {GltfNode{"q", {0, 0, 0}, {1, 1, 1}, {p}, {}}};
  ASSERT_TRUE(testsupport::writeGltf(dir.path().string(), "wide", d));
  const Loaded l = load(dir.path().string() + "/wide.gltf", false);
  ASSERT_TRUE(l.ok);
  for (const scene::ModelVertex& v : l.v) EXPECT_EQ(v.uv[0], v.position[0] > 0.5f ? 32767 : 0);
}

TEST(ModelLoader, NanVertexDataPacksAsZero) {
  const float nan = std::nanf("");
  for (float v : {nan, -nan}) {
    EXPECT_EQ(scene::packUnit(v), 128);
    EXPECT_EQ(scene::packTexCoord(v), 0);
  }
  // A file whose positions, normals and texture coordinates carry NaNs loads, and the
  // tangents computed from them are the zero vector rather than whatever the conversion made.
  testsupport::TempWorkDir dir;
  GltfDoc d;
  testsupport::GltfPrimitive p = gltfQuad(0, 0, 1, 1);
  p.positions[0] = nan;
  p.normals[3] = nan;
  p.uvs[2] = nan;
  d.nodes = {GltfNode{"q", {0, 0, 0}, {1, 1, 1}, {p}, {}}};
  ASSERT_TRUE(testsupport::writeGltf(dir.path().string(), "nan", d));
  const Loaded l = load(dir.path().string() + "/nan.gltf", true);
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.v.size(), 4u);
  EXPECT_EQ(l.v[1].normal[0], 128);
  EXPECT_EQ(l.v[1].uv[0], 0);
  // Vertex 0 (NaN position) shares both triangles: every vertex's tangent sum is NaN.
  for (const scene::ModelVertex& v : l.v)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(v.tangent[c], 128) << c;
}

}  // namespace
