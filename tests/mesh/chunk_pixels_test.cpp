// A small world meshed by the real mesher, kept in quad pages and drawn with the terrain
// and water programs on the software rasteriser: textured ground with corner occlusion
// at an inner corner, cutout leaves, water whose colour deepens with depth, and lava's
// colour ramp. The picture is also kept as a reference image within a tolerance
// (QUARVEL_UPDATE_REFERENCES=1 writes it anew; look at it before committing it).


#include "tests/support/sanitizers.h"
#include "tests/support/build_paths.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gfx/gfx.h"
#include "gfx/shader_table.h"
#include "mesh/chunk_groups.h"
#include "mesh/chunk_models.h"
#include "mesh/face_textures.h"
#include "mesh/mesh_chunk.h"
#include "mesh/visibility_walk.h"
#include "tests/gfx/gl_fixture.h"
#include "tests/support/reference_image.h"
#include "world/chunk.h"

namespace {

// Number of layers in the block texture array. Valid layer indices run from 0 to 341, and the
// colour table, the texel buffer and the texture are all sized from this one value.
constexpr uint16_t kLayers = 342;
constexpr uint16_t kStone = 1, kGrass = 2, kDirt = 3, kWater = 5, kLeaves = 7, kLava = 48;

const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/mesh/reference/terrain_scene.png";

// Column-major 4 x 4 matrix: column c, row r is m[c * 4 + r], so a translation sits in m[12] to
// m[14]. Every function here and the projection in at3 rely on that layout.
struct Mat {
  float m[16];
};

// Returns a * b for column vectors, so b acts first: mul(proj, view) takes a world point through
// the view and then the projection.
Mat mul(const Mat& a, const Mat& b) {
  Mat o{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float v = 0;
      for (int k = 0; k < 4; ++k) v += a.m[k * 4 + r] * b.m[c * 4 + k];
      o.m[c * 4 + r] = v;
    }
  return o;
}

// Builds a right-handed view from side s = f x up and u = s x f. The eye lands on the origin and a
// point d ahead of it on (0, 0, -d). The eye must differ from the target and must not look
// straight up or down, or a length of zero is divided by.
void lookAt(Mat& view, const float* eye, const float* at) {
  float f[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
  const float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (float& v : f) v /= fl;
  const float up[3] = {0, 1, 0};
  float s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
  const float sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (float& v : s) v /= sl;
  const float u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  const float m[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0,
                       -(s[0] * eye[0] + s[1] * eye[1] + s[2] * eye[2]),
                       -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]),
                       f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2], 1};
  std::memcpy(view.m, m, sizeof(m));
}

// fovY is in radians. Clip w becomes the distance in front of the eye, and depth after the divide
// runs from -1 at n to 1 at f, the GL convention.
void perspective(Mat& p, float fovY, float aspect, float n, float f) {
  const float t = 1.0f / std::tan(fovY * 0.5f);
  const float m[16] = {t / aspect, 0, 0, 0, 0, t, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
  std::memcpy(p.m, m, sizeof(m));
}

// Deterministic bit mixer, relying on unsigned wraparound. The textures must be the same on each
// run, since the picture is compared with a stored one; a random generator with a varying seed
// would break that.
uint32_t hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

// The layer colours: each block's faces (and the variant sets holding them) get its
// colour with a grain, every other layer magenta.
std::vector<uint8_t> blockTextures() {
  std::vector<uint32_t> colour(kLayers, 0xff00ffu);
  // Colours one layer and, if it falls inside a variant set, the whole set, so the colour holds
  // whichever variant a face uses. Each of the 16 table rows gives a first layer and a count: with
  // 10 and 4, painting layer 12 colours layers 10 to 13. Layers out of range are ignored.
  auto paint = [&](int layer, uint32_t rgb) {
    if (layer < 0 || layer >= kLayers) return;
    colour[layer] = rgb;
    const auto& t = mesh::variantSetTable();
    for (int r = 0; r < 16; ++r) {
      const int x = int(t[r * 4]), y = int(t[r * 4 + 1]);
      if (layer >= x && layer < x + y)
        for (int l = x; l < x + y; ++l) colour[l] = rgb;
    }
  };
  struct Paint {
    uint16_t id;
    uint32_t top, side, bottom;
  } paints[] = {{kStone, 0x8a8a8a, 0x8a8a8a, 0x8a8a8a}, {kDirt, 0x8a5a32, 0x8a5a32, 0x8a5a32},
                {kGrass, 0x5aa03c, 0x7a7a3a, 0x8a5a32}, {kWater, 0x3a6ad0, 0x3a6ad0, 0x3a6ad0},
                {kLeaves, 0x2e8a2e, 0x2e8a2e, 0x2e8a2e}, {kLava, 0xd06020, 0xd06020, 0xd06020}};
  for (const Paint& p : paints) {
    // The top is painted last, so where a block shares one layer or variant set between faces, the
    // top colour wins. Between blocks, the later entry in paints wins.
    const mesh::FaceTextures f = mesh::faceTexturesOf(p.id);
    paint(f.side, p.side);
    paint(f.bottom, p.bottom);
    paint(f.top, p.top);
  }
  // Only this exact layer gets holes, not the other members of a variant set. A 4 x 4 block is cut
  // out when both its column and its row number are even, which makes 4 of the 16 blocks.
  const int leaves = mesh::faceTexturesOf(kLeaves).top;
  std::vector<uint8_t> px(size_t(kLayers) * 16 * 16 * 4);
  for (int l = 0; l < kLayers; ++l)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Layers lie one after another, each as 16 rows of 16 RGBA texels, the order in which the
        // array texture is filled.
        uint8_t* o = &px[((size_t(l) * 16 + y) * 16 + x) * 4];
        // Grain scales a colour by 0.8 to 1.0, so a channel of 138 ends between 110 and 138. It
        // depends on layer and texel position alone.
        const float grain = 0.8f + 0.2f * float(hash32(uint32_t(l * 256 + y * 16 + x)) & 255) / 255.0f;
        o[0] = uint8_t(float(colour[l] >> 16 & 255) * grain);
        o[1] = uint8_t(float(colour[l] >> 8 & 255) * grain);
        o[2] = uint8_t(float(colour[l] & 255) * grain);
        // Leaves have holes: a quarter of their texels in 4 x 4 blocks.
        o[3] = (l == leaves && ((x / 4 + y / 4) % 2 == 0) && ((x / 4) % 2 == 0)) ? 0 : 255;
      }
  return px;
}

// Builds the scene by overwriting: the ground goes in first, then the stone, pool, leaves and lava
// replace cells of it, so later writes win. The ground's top surface is at y = 6, the height the
// pixel checks use.
world::Chunk sceneChunk() {
  world::Chunk c;
  c.setUniformBlock(0);
  c.mutableBlocks();
  // Each cell holds the same light, so brightness differences between two spots do not come from
  // the stored light.
  c.setUniformLight(world::kFullSky);
  c.mutableLight();
  auto set = [&](int x, int y, int z, uint16_t id) { c.mutableBlocks()[world::cellIndex(x, y, z)] = id; };
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) {
      for (int y = 0; y <= 3; ++y) set(x, y, z, kStone);
      set(x, 4, z, kDirt);
      set(x, 5, z, kGrass);
    }
  // A raised block of stone: inner corners where it meets the grass.
  for (int x = 2; x <= 4; ++x)
    for (int z = 9; z <= 11; ++z)
      for (int y = 6; y <= 7; ++y) set(x, y, z, kStone);
  // A water pool, three deep at its left, one deep at its right.
  for (int x = 7; x <= 12; ++x)
    for (int z = 2; z <= 6; ++z)
      for (int y = (x <= 9 ? 3 : 5); y <= 5; ++y) set(x, y, z, kWater);
  // Both parts have a stone floor, so only the depth tells their colours apart.
  for (int x = 10; x <= 12; ++x)
    for (int z = 2; z <= 6; ++z) set(x, 4, z, kStone);
  // A leaves column and a lava pool.
  set(3, 6, 4, kLeaves);
  set(3, 7, 4, kLeaves);
  // The lava replaces grass at y = 5, so its cells end level with the ground around it.
  for (int x = 11; x <= 13; ++x)
    for (int z = 9; z <= 12; ++z) set(x, 5, z, kLava);
  return c;
}

class ChunkPixels : public gfxtest::GlTest {
 protected:
  void SetUp() override {
#if defined(QUARVEL_UNDER_TSAN)
    // Skipping returns before the base SetUp, so no GL setup is done there, and the test body does
    // not run.
    GTEST_SKIP() << "the software GL driver's threads are not instrumented; the pixels run in the ordinary suite";
#endif
    gfxtest::GlTest::SetUp();
  }
};

// Takes the scene through meshing, quad pages and four draws, then reads the colour target back.
// Checks on chosen world points come first, since they say which effect is wrong; the comparison
// with the whole reference picture comes last.
TEST_F(ChunkPixels, GeneratedSceneIsTexturedOccludedCutAndWatered) {
  // Mesh the scene with the real mesher and keep it in the quad pages.
  const world::Chunk chunk = sceneChunk();
  // The 3 x 3 x 3 neighbourhood of the chunk, whose centre is 9 + 3 + 1 = 13. The other 26 entries
  // stay null: this chunk has no neighbours.
  const world::Chunk* n[27] = {};
  n[13] = &chunk;
  mesh::MeshResult result;
  mesh::meshChunk(chunk, n, result, 0, 0, 0);
  // Layer 0 is drawn as opaque, 1 as cutout and 2 as water. Stopping on an empty one gives a
  // clearer failure than a wrong pixel later.
  ASSERT_FALSE(result.layers[0].quads.empty());
  ASSERT_FALSE(result.layers[1].quads.empty());
  ASSERT_FALSE(result.layers[2].quads.empty());

  mesh::ChunkGroups groups;
  ASSERT_TRUE(mesh::createUnitQuad(groups));
  mesh::ChunkRenderRecord record;
  // The quads must be in the groups before the pages are uploaded, and the draws below read from
  // those same groups.
  mesh::applyMeshResult(groups, result, record);
  mesh::uploadQuadPages(groups);

  // Targets: colour, opaque range, depth; and the copy of the range the water reads.
  const uint64_t rt = gfx::kTextureRt | gfx::kSamplerUClamp | gfx::kSamplerVClamp | gfx::kSamplerPoint;
  gfx::TextureHandle colour = gfx::createTexture2D(kW, kH, false, 1, gfx::TextureFormat::RGBA8, rt);
  gfx::TextureHandle range = gfx::createTexture2D(kW, kH, false, 1, gfx::TextureFormat::R32F, rt);
  gfx::TextureHandle depth = gfx::createTexture2D(kW, kH, false, 1, gfx::TextureFormat::D24S8, gfx::kTextureRt);
  // The water needs its own copy because range stays attached to the framebuffer it draws into,
  // and sampling an attached texture is undefined in GL.
  gfx::TextureHandle rangeCopy =
      gfx::createTexture2D(kW, kH, false, 1, gfx::TextureFormat::R32F, gfx::kTextureBlitDst | rt);
  const gfx::TextureHandle att[3] = {colour, range, depth};
  gfx::FrameBufferHandle fb = gfx::createFrameBuffer(3, att);
  ASSERT_TRUE(fb.valid());

  std::vector<uint8_t> texels = blockTextures();
  gfx::TextureHandle blocks = gfx::createTexture2D(16, 16, false, kLayers, gfx::TextureFormat::RGBA8, gfx::kSamplerPoint,
                                                   gfx::copy(texels.data(), uint32_t(texels.size())));
  std::vector<uint8_t> lm(16 * 16 * 4);
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) {
      // Grey level from the larger coordinate: 40 at 0, 140 at 7, 255 at 15. Multiplying before
      // dividing keeps the integer steps even.
      const uint8_t g = uint8_t(40 + 215 * std::max(u, v) / 15);
      uint8_t* o = &lm[(v * 16 + u) * 4];
      o[0] = o[1] = o[2] = g;
      o[3] = 255;
    }
  gfx::TextureHandle lightmap = gfx::createTexture2D(16, 16, false, 1, gfx::TextureFormat::RGBA8,
                                                     gfx::kSamplerPoint | gfx::kSamplerUvwClamp, gfx::copy(lm.data(), uint32_t(lm.size())));
  std::vector<uint8_t> noise(32 * 32 * 4);
  for (int i = 0; i < 32 * 32; ++i) {
    // Grey noise that stands in for the lava pattern and both water patterns.
    const uint8_t v = uint8_t(hash32(uint32_t(i) * 7 + 3) & 255);
    noise[i * 4] = noise[i * 4 + 1] = noise[i * 4 + 2] = v;
    noise[i * 4 + 3] = 255;
  }
  gfx::TextureHandle pattern = gfx::createTexture2D(32, 32, false, 1, gfx::TextureFormat::RGBA8, 0,
                                                    gfx::copy(noise.data(), uint32_t(noise.size())));

  gfx::ProgramHandle opaque = gfx::loadProgram("vs_quads", "fs_forward");
  gfx::ProgramHandle cutout = gfx::loadProgram("vs_quads", "fs_forward_cutout");
  gfx::ProgramHandle waterDepth = gfx::loadProgram("vs_quads", "fs_water_depth");
  gfx::ProgramHandle water = gfx::loadProgram("vs_quads", "fs_water");
  ASSERT_TRUE(opaque.valid() && cutout.valid() && waterDepth.valid() && water.valid());

  mesh::TerrainUniforms tu = mesh::createTerrainUniforms();
  auto vec4 = [](const char* name) { return gfx::createUniform(name, gfx::UniformType::Vec4); };
  gfx::UniformHandle eyePos = vec4("u_eyePos"), glass = vec4("u_glassLayer");
  gfx::UniformHandle waterPattern = gfx::createUniform("s_waterPattern", gfx::UniformType::Sampler);
  gfx::UniformHandle waterVoronoi = gfx::createUniform("s_waterVoronoi", gfx::UniformType::Sampler);
  gfx::UniformHandle opaqueRange = gfx::createUniform("s_opaqueRange", gfx::UniformType::Sampler);
  struct Named {
    const char* name;
    float v[4];
  } waterValues[] = {
      {"u_waterAnim", {0, 0.25f, 0.5f, 0.2f}},      {"u_waterOrigin", {0, 0, 0, 0}},
      {"u_waterParams", {0.3f, 0.4f, 1.0f, 2.5f}},  {"u_waterDeep", {0.02f, 0.08f, 0.25f, 0.92f}},
      {"u_skywaterDeep", {0.3f, 0.3f, 0.6f, -100}}, {"u_waterCol2", {0.2f, 0.5f, 0.6f, 0.2f}},
      {"u_skywaterCol2", {0.5f, 0.5f, 0.8f, 0}},    {"u_waterFoamShape", {1, 0.9f, 1, 0.3f}},
      {"u_waterFoam", {1, 1, 1, 0}},                {"u_waterFoam2Shape", {0.2f, 0.5f, 1, 1}},
      {"u_waterFoam2Soft", {0.05f, 0.1f, 0, 0}},    {"u_waterFoam2", {1, 1, 1, 0}},
      {"u_waterFoamMix", {0.5f, 1, 2, 0}},          {"u_cloudOre", {-100, 1, -100, 1}},
  };
  std::vector<gfx::UniformHandle> waterHandles;
  // Handles are kept in the order of waterValues, as the upload loop pairs them by index.
  for (const Named& w : waterValues) waterHandles.push_back(vec4(w.name));

  // Camera above the chunk's south edge, looking down at its middle.
  const float eye[3] = {8, 15, 17.5f}, at[3] = {8, 4, 6.5f};
  Mat view, proj;
  lookAt(view, eye, at);
  perspective(proj, 1.0f, float(kW) / kH, 0.1f, 200);
  for (gfx::ViewId v : {gfx::ViewId(1), gfx::ViewId(26), gfx::ViewId(3)}) {
    gfx::setViewFrameBuffer(v, fb);
    gfx::setViewRect(v, 0, 0, kW, kH);
    gfx::setViewTransform(v, view.m, proj.m);
  }
  // Only the first view clears. A clear in either water view would wipe the terrain's colour or
  // the depth that hides water behind it.
  gfx::setViewClear(1, gfx::kClearColor | gfx::kClearDepth, 0x87b0e0ff, 1.0f);
  const gfx::ViewId order[] = {1, 26, 3};
  // View 26 lays down the water depth that view 3 tests against, so it has to run first although
  // its number is higher.
  gfx::setViewOrder(0, 3, order);

  const float eye4[4] = {eye[0], eye[1], eye[2], 0};
  const float lavaLayer = float(mesh::faceTexturesOf(kLava).top);
  const float lavaAnim[4] = {0, 0.25f, -100, lavaLayer};
  const float noGlass[4] = {-100, 0, 0, 0};
  // Run before both the opaque and the cutout draw, so neither depends on bindings surviving an
  // earlier draw.
  auto bindBlocks = [&] {
    gfx::setTexture(0, tu.texColor, blocks);
    gfx::setTexture(2, tu.lightmap, lightmap);
    gfx::setTexture(6, tu.lavaPattern, pattern);
    gfx::setUniform(tu.lavaAnim, lavaAnim);
    gfx::setUniform(eyePos, eye4);
    gfx::setUniform(glass, noGlass);
    mesh::setFixedBlockUniforms(tu);
  };
  const uint64_t stateA = gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLess | gfx::kStateCullCw;
  const core::Vec3 eyeRel{eye[0], eye[1], eye[2]};
  bindBlocks();
  gfx::setState(stateA);
  EXPECT_EQ(mesh::drawQuadLayer(groups, 0, {0, 0, 0}, 1, opaque, {}, {}, 0, eyeRel), 1u);
  bindBlocks();
  gfx::setState(stateA);
  EXPECT_EQ(mesh::drawQuadLayer(groups, 1, {0, 0, 0}, 1, cutout, {}, {}, 0, eyeRel), 1u);
  // Writes depth but no colour, so the range target still holds the terrain behind the water.
  // Culling is off here and in the colour pass, so both cover the same faces.
  gfx::setState(gfx::kStateWriteZ | gfx::kStateDepthTestLess);
  EXPECT_EQ(mesh::drawQuadLayer(groups, 2, {0, 0, 0}, 26, waterDepth, {}, {}, 0, eyeRel), 1u);
  // Issued in view 3, after view 1 has written the terrain's range and in time for the water draw
  // that samples it.
  gfx::blit(3, rangeCopy, 0, 0, 0, 0, range);
  gfx::setTexture(0, tu.texColor, blocks);
  gfx::setTexture(2, tu.lightmap, lightmap);
  gfx::setTexture(3, waterPattern, pattern);
  gfx::setTexture(4, waterVoronoi, pattern);
  gfx::setTexture(5, opaqueRange, rangeCopy);
  gfx::setUniform(eyePos, eye4);
  for (size_t i = 0; i < waterHandles.size(); ++i) gfx::setUniform(waterHandles[i], waterValues[i].v);
  // The equal test passes only on the nearest water surface stored by the depth pass, so hidden
  // water faces are not blended in. It needs exactly matching depths: keep the vertex program,
  // transform and origin the same in both draws.
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateDepthTestEqual | gfx::kStateBlendAlpha);
  EXPECT_EQ(mesh::drawQuadLayer(groups, 2, {0, 0, 0}, 3, water, {}, {}, 0, eyeRel), 1u);
  gfx::frame();

  std::vector<uint8_t> p = readBack(colour);
  ASSERT_EQ(p.size(), size_t(kW) * kH * 4);
  std::vector<uint8_t> image(p.size());
  // Copied row by row so that image starts with the top row, as at3 and the PNG expect.
  for (int y = 0; y < kH; ++y) std::memcpy(&image[size_t(y) * kW * 4], px(p, 0, y, kW, kH), size_t(kW) * 4);
  const std::string shot = std::string(QUARVEL_BINARY_DIR) + "/terrain_scene.png";
  // Written before the pixel checks, so a failing run still leaves a picture to look at.
  testsupport::writeRgbaPng(shot, kW, kH, image);

  // Pixel of a world point.
  const Mat vp = mul(proj, view);
  // Projects a world point as the draws do and returns its pixel; the camera target lands at kW /
  // 2, kH / 2. Nothing tests whether the point is hidden, so callers must choose visible ones. A
  // point off the picture fails the expectation, and the clamp then keeps the index valid.
  auto at3 = [&](float x, float y, float z) -> const uint8_t* {
    const float* m = vp.m;
    const float cx = m[0] * x + m[4] * y + m[8] * z + m[12], cy = m[1] * x + m[5] * y + m[9] * z + m[13],
                cw = m[3] * x + m[7] * y + m[11] * z + m[15];
    const int sx = int((cx / cw * 0.5f + 0.5f) * kW), sy = int((1 - (cy / cw * 0.5f + 0.5f)) * kH);
    EXPECT_TRUE(sx >= 0 && sx < kW && sy >= 0 && sy < kH) << x << "," << y << "," << z;
    return &image[(size_t(std::clamp(sy, 0, kH - 1)) * kW + size_t(std::clamp(sx, 0, kW - 1))) * 4];
  };
  // Unweighted sum of the channels, 0 to 765, enough for comparing ratios.
  auto lum = [](const uint8_t* c) { return int(c[0]) + int(c[1]) + int(c[2]); };

  // Grass: green dominates. Right in the inner corner beside the raised stone it is darker
  // than open grass a block further out.
  const uint8_t* open = at3(6.5f, 6, 10.5f);
  // The raised stone ends at x = 5, so this is 0.1 from its wall, while the open sample is 1.5
  // away.
  const uint8_t* corner = at3(5.1f, 6, 10.5f);
  EXPECT_GT(open[1], open[0]);
  EXPECT_GT(open[1], open[2]);
  EXPECT_LT(lum(corner), lum(open) * 85 / 100) << "no occlusion at the inner corner";

  // Lava: the ramp's warm orange, not the flat texture colour.
  const uint8_t* lava = at3(12.5f, 6, 10.5f);
  EXPECT_GT(lava[0], 180);
  EXPECT_GT(lava[0], lava[1]);
  EXPECT_GT(lava[1], lava[2]);

  // Water: deeper water is darker and bluer than shallow water over the same floor.
  const uint8_t* deepW = at3(8.0f, 5.9f, 4.5f);
  const uint8_t* shallowW = at3(11.5f, 5.9f, 4.5f);
  EXPECT_GT(deepW[2], deepW[0]);
  // Both samples lie over stone at the same z, one in the three-deep part and one in the one-deep
  // part. With a shallow sum of 400, the deep one must stay below 300.
  EXPECT_LT(lum(deepW), lum(shallowW) * 3 / 4) << "water colour does not deepen";
  EXPECT_LT(deepW[0], 60) << "deep water shows its floor";

  // Leaves: the column shows both leaf texels and, through the holes, what lies behind.
  int leaf = 0, hole = 0;
  // Samples the two leaf cells about every tenth of a block, roughly 18 by 9 points, keeping off
  // the outer edges.
  for (float y = 6.1f; y < 7.9f; y += 0.1f)
    for (float x = 3.05f; x < 3.95f; x += 0.1f) {
      const uint8_t* c = at3(x, y, 5.0f);  // the south face
      // Leaf texels are at most 46 in red and 110 to 138 in green before lighting. Whatever fails
      // this test counts as seen through a hole.
      if (c[1] > c[0] + 30 && c[0] < 70) ++leaf;
      else ++hole;
    }
  EXPECT_GT(leaf, 20);
  EXPECT_GT(hole, 5);

  // When this returns true the comparison is skipped.
  if (!testsupport::updatingReference(kReference, kW, kH, image)) {
    EXPECT_TRUE(testsupport::matchesReference(image, kW, kH, kReference, {24, 0.005, 4})) << "the picture is at " << shot;
  }

  for (gfx::UniformHandle h : waterHandles) gfx::destroy(h);
  for (gfx::UniformHandle h : {eyePos, glass, waterPattern, waterVoronoi, opaqueRange}) gfx::destroy(h);
  mesh::destroyTerrainUniforms(tu);
  for (gfx::ProgramHandle h : {opaque, cutout, waterDepth, water}) gfx::destroy(h);
  for (gfx::TextureHandle h : {blocks, lightmap, pattern, rangeCopy}) gfx::destroy(h);
  // The framebuffer goes before the textures attached to it.
  gfx::destroy(fb);
  for (gfx::TextureHandle h : {colour, range, depth}) gfx::destroy(h);
  mesh::destroyChunkGroups(groups);
}

}  // namespace
