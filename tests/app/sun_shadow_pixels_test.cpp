// Sun shadows on the software rasteriser: the compute sun scan against the CPU scan
// (whole and over a dirty range), and a pillar on open ground lit by a morning sun, its
// shadow drawn once from the cascade atlas and once from the sun map. The pictures are
// written to the build directory to be looked at; the sun-map one is kept as a
// reference with a tolerance (QUARVEL_UPDATE_REFERENCES=1 writes it anew). Then the
// whole frame: a pillar and a floating plate meshed through the chunk intake and drawn
// by the terrain programs, with the map scanned by compute and by the CPU worker.

#include "tests/support/build_paths.h"
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>

#include "app/client_assets.h"
#include "app/main_loop.h"
#include "app/shadow_cascades.h"
#include "scene/sun_map.h"
#include "tests/app/pixel_scene.h"
#include "tests/support/reference_image.h"

namespace {

constexpr uint64_t kSunTextureFlags = gfx::kSamplerPoint | gfx::kSamplerUClamp | gfx::kSamplerVClamp | gfx::kTextureComputeWrite;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/app/reference/sun_shadow_pillar.png";

struct Column {
  int32_t x, z;  // block column
  float top, open;
};

// Where both hold a value, the two scans agree to float rounding.
::testing::AssertionResult sameScan(const std::vector<float>& gpu, const std::vector<float>& cpu) {
  if (gpu.size() != cpu.size()) return ::testing::AssertionFailure() << "sizes " << gpu.size() << " vs " << cpu.size();
  int bad = 0;
  size_t first = 0;
  for (size_t i = 0; i < cpu.size(); ++i) {
    const float a = gpu[i], b = cpu[i];
    const bool none = a < -1e29f && b < -1e29f;
    if (!none && !(std::fabs(a - b) <= 1e-3f + 1e-5f * std::fabs(b))) {
      if (bad++ == 0) first = i;
    }
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " values differ, first at line " << first / (784 * 4) << " x "
                                       << (first / 4) % 784 << ": " << gpu[first] << " vs " << cpu[first];
}

void save(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h) {
  testsupport::writeRgbaPng(path, w, h, rgba);
}

class SunShadowPixels : public gfxtest::GlTest {
 protected:
  std::unique_ptr<scene::SunMap> owned = std::make_unique<scene::SunMap>();
  scene::SunMap& map = *owned;
  scene::SunWorker worker;

  void SetUp() override {
    gfxtest::GlTest::SetUp();
    if (IsSkipped()) return;
    const gfx::Caps* caps = gfx::getCaps();
    ASSERT_TRUE(caps->supported & gfx::kCapsCompute) << "the software rasteriser has compute in GL 4.5";
    scene::initSunMap(map, true);
    scene::SunMapGpu& o = map.objects;
    o.topTexture = gfx::createTexture2D(784, 784, false, 1, gfx::TextureFormat::RG32F, kSunTextureFlags);
    o.scanTexture = gfx::createTexture2D(784, 3919, false, 1, gfx::TextureFormat::RGBA32F, kSunTextureFlags);
    o.scanProgram = gfx::loadComputeProgram("cs_sunscan");
    ASSERT_TRUE(o.scanProgram.valid());
    o.sunMap = gfx::createUniform("u_sunMap", gfx::UniformType::Vec4);
    o.sunShadow = gfx::createUniform("u_sunShadow", gfx::UniformType::Vec4);
    o.sunDbg = gfx::createUniform("u_sunDbg", gfx::UniformType::Vec4);
    o.sunWorld = gfx::createUniform("u_sunWorld", gfx::UniformType::Vec4);
    o.sunLine = gfx::createUniform("u_sunLine", gfx::UniformType::Vec4);
    o.sunPhase = gfx::createUniform("u_sunPhase", gfx::UniformType::Vec4);
    o.samplerSunMap = gfx::createUniform("s_sunMap", gfx::UniformType::Sampler);
    o.samplerSunTop = gfx::createUniform("s_sunTop", gfx::UniformType::Sampler);
    o.samplerShadowMap = gfx::createUniform("s_shadowMap", gfx::UniformType::Sampler);
  }

  void put(const Column& c) {
    const size_t t = static_cast<size_t>(core::floorMod(c.z, 784)) * 784 + static_cast<size_t>(core::floorMod(c.x, 784));
    map.top[2 * t] = c.top;
    map.top[2 * t + 1] = c.open;
  }
  // Marks every column changed so the next upload sends the whole map.
  void markAll() {
    for (int32_t z = map.originZ; z < map.originZ + 49; ++z)
      for (int32_t x = map.originX; x < map.originX + 49; ++x) {
        uint8_t& f = map.flags[static_cast<size_t>(core::floorMod(z, 49) * 49 + core::floorMod(x, 49))];
        if (!(f & scene::kSunColumnChanged)) ++map.changedCount;
        f |= scene::kSunColumnChanged;
      }
  }
  // A ring origin with a wrap on both axes; rolling ground, pillars and floating runs,
  // all of it uploaded.
  void fillRollingGround() {
    scene::recentreSunMap(map, -7, 30);
    std::mt19937 random(11);
    for (int32_t z = 0; z < 784; z += 1)
      for (int32_t x = 0; x < 784; x += 1) {
        const int32_t bx = -7 * 16 + x, bz = 30 * 16 + z;
        const float ground = 60 + 6 * std::sin(bx * 0.05f) + 4 * std::cos(bz * 0.07f);
        const uint32_t r = random();
        if (r % 97 == 0) put({bx, bz, ground + 20 + static_cast<float>(r % 13), scene::kSunNone});
        else if (r % 89 == 0) put({bx, bz, ground + 30 + static_cast<float>(r % 7), ground + 22});
        else put({bx, bz, std::floor(ground) + 1, scene::kSunNone});
      }
    markAll();
    ASSERT_EQ(scene::uploadSunTop(map), 784u * 784 * 8);
  }
  // A whole scan on the GPU, compared with the CPU's.
  void expectWholeScanMatches(float angle) {
    const scene::Vec3f sun = scene::sunDirection(angle);
    scene::sunFrameBegin(map, worker, sun, 1, {});
    const scene::SunScanStarted started = scene::startSunScan(map, worker, 1, angle, sun, 1);
    ASSERT_EQ(started.what, scene::SunScanStart::Dispatched);
    ASSERT_EQ(started.groups, 62);
    gfx::frame();
    std::vector<float> cpu;
    scene::scanSunLines(job(sun), cpu);
    EXPECT_TRUE(sameScan(readScan(), cpu)) << angle;
  }
  scene::SunJob job(scene::Vec3f sun) const {
    scene::SunJob j;
    j.top = map.top;
    j.originX = map.originX * 16;
    j.originZ = map.originZ * 16;
    j.phaseX = core::floorMod(map.originX, 49) * 16;
    j.phaseZ = core::floorMod(map.originZ, 49) * 16;
    j.sun = sun;
    return j;
  }
  std::vector<float> readScan() {
    const std::vector<uint8_t> bytes = readBack(map.objects.scanTexture);
    std::vector<float> f(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(f.data(), bytes.data(), bytes.size());
    return f;
  }
};

TEST_F(SunShadowPixels, TheComputeScanMatchesTheCpuScanMarchingEitherWay) {
  fillRollingGround();
  expectWholeScanMatches(140);  // from the high-x side
  expectWholeScanMatches(260);  // from the low-x side
}

TEST_F(SunShadowPixels, AComputeRescanOfTheDirtyLinesEqualsAWholeCpuScan) {
  fillRollingGround();
  expectWholeScanMatches(260);
  // One chunk column rises to 110: only the lines its merge marks dirty are dispatched,
  // and the texture then equals a whole new CPU scan.
  const scene::Vec3f sun = scene::sunDirection(260);
  std::array<uint8_t, 256> top, open;
  top.fill(109 - 16 * 6);  // chunk y 6: top 110
  open.fill(255);
  uint8_t flag = 0;
  scene::addChunkToSunMap(map, {10, 6, 50}, {top.data(), open.data(), nullptr, nullptr, &flag});
  ASSERT_EQ(flag, 1);
  scene::uploadSunTop(map);
  scene::sunFrameBegin(map, worker, sun, 1, {});
  const scene::SunScanStarted part = scene::startSunScan(map, worker, 1, 260, sun, 2);
  ASSERT_EQ(part.what, scene::SunScanStart::Dispatched);
  EXPECT_EQ(part.lineCount, 79);
  EXPECT_EQ(part.groups, 2);
  gfx::frame();
  std::vector<float> cpu;
  scene::scanSunLines(job(sun), cpu);
  EXPECT_TRUE(sameScan(readScan(), cpu));
}

// ---- A pillar on open ground ----

// The ground seen from above: world x to the right, world z down the image, 48 x 48
// blocks around the pillar at (0.5, 0.5), one pixel per half block.
constexpr int kImage = 96;
constexpr float kHalf = 24;

const char* kGroundVs = R"glsl(#version 450 core
in vec3 a_position;
uniform mat4 u_modelViewProj;
out vec3 v_world;
void main() {
  v_world = a_position;
  gl_Position = u_modelViewProj * vec4(a_position, 1.0);
}
)glsl";

// The sun-map lookup of the world shaders, for flat-lit ground: the column's own run,
// then the two line samples of the scan (solid and band), hard-edged.
const char* kSunMapFs = R"glsl(#version 450 core
in vec3 v_world;
out vec4 o_color;
layout(binding = 3) uniform sampler2D s_sunMap;
layout(binding = 4) uniform sampler2D s_sunTop;
uniform vec4 u_sunMap, u_sunLine, u_sunPhase, u_sunShadow, u_sunWorld;
void main() {
  vec3 P = v_world + u_sunWorld.xyz;
  vec3 sun = u_sunShadow.xyz;
  float S = 0.0;
  if (u_sunShadow.w > 0.0 && sun.y > 0.0) {
    vec2 cell = floor(P.xz);
    vec2 m = cell - u_sunMap.xy;
    if (all(greaterThanEqual(m, vec2(0.0))) && all(lessThan(m, vec2(u_sunMap.z)))) {
      float k = sun.y / max(abs(sun.x), sun.y / 64.0);
      vec2 T = texelFetch(s_sunTop, ivec2(mod(m + u_sunPhase.xy, u_sunMap.z)), 0).xy;
      if (P.y < T.x - 0.5 && P.y >= T.y) S = 1.0;
      float lambda = 4.0 * (P.z - P.x / 4.0 - 0.5);
      for (int i = 0; i < 2; ++i) {
        float L = floor(lambda) + float(i);
        vec4 Q = texelFetch(s_sunMap, ivec2(m.x, clamp(L - u_sunLine.x, 0.0, 3918.0)), 0);
        float sigma = sign(sun.x) * (L - lambda);
        float o = sign(sun.x) * (P.x - cell.x - 0.5) * k;
        float solid = 1.0 - clamp((P.y - (Q.x + o - max(sigma, 0.0) * k)) / 0.0001 + 1.0, 0.0, 1.0);
        float band = min(1.0 - clamp((P.y - (Q.y + o - max(sigma, 0.0) * k)) / 0.0001 + 1.0, 0.0, 1.0),
                         clamp((P.y - (Q.z + o - min(sigma, 0.0) * k)) / 0.0001 + 1.0, 0.0, 1.0));
        S = max(S, max(solid, band));
      }
    }
  }
  o_color = vec4(mix(vec3(0.85, 0.8, 0.6), vec3(0.25, 0.25, 0.35), S), 1.0);
}
)glsl";

// The cascade lookup of the model shaders: the first cascade that holds the point.
const char* kCascadeFs = R"glsl(#version 450 core
in vec3 v_world;
out vec4 o_color;
layout(binding = 5) uniform sampler2DShadow s_shadowMap;
uniform mat4 u_lightViewProj[4];
uniform vec4 u_shadowParams;
void main() {
  float C = 1.0;
  if (u_shadowParams.x > 0.0) {
    for (int i = 0; i < 3; ++i) {
      vec4 q = u_lightViewProj[i] * vec4(v_world, 1.0);
      vec3 p = q.xyz / q.w;
      if (q.w > 0.0 && all(greaterThanEqual(p.xy, vec2(0.0))) && all(lessThanEqual(p.xy, vec2(1.0))) && p.z <= 1.0) {
        C = texture(s_shadowMap, vec3((p.x + float(i)) / u_shadowParams.y, p.y, p.z - 0.002));
        break;
      }
    }
  }
  o_color = vec4(mix(vec3(0.25, 0.25, 0.35), vec3(0.85, 0.8, 0.6), C), 1.0);
}
)glsl";

gfx::ProgramHandle programOf(const char* vs, const char* fs, const char* name) {
  const gfx::ShaderHandle v = gfx::createShader(gfx::copy(vs, static_cast<uint32_t>(std::strlen(vs))), gfx::ShaderStage::Vertex, name);
  const gfx::ShaderHandle f = gfx::createShader(gfx::copy(fs, static_cast<uint32_t>(std::strlen(fs))), gfx::ShaderStage::Fragment, name);
  return gfx::createProgram(v, f, true);
}

// A top-down orthographic camera over the ground at (0.5, eyeY, 0.5): view x is world x,
// view y is -world z (z runs down the image), the camera looks down -y.
void topDown(float view[16], float proj[16], float eyeY) {
  const float v[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, -0.5f, 0.5f, -eyeY, 1};
  const float n = 0.1f, f = 200;
  const bool h = gfx::getCaps()->homogeneousDepth;
  const float p[16] = {1 / kHalf, 0, 0, 0, 0, 1 / kHalf, 0, 0, 0, 0, h ? -2 / (f - n) : -1 / (f - n), 0,
                       0, 0, h ? -(f + n) / (f - n) : -n / (f - n), 1};
  for (int i = 0; i < 16; ++i) view[i] = v[i], proj[i] = p[i];
}

struct Meshes {
  gfx::VertexLayout layout;
  gfx::VertexBufferHandle groundVb, pillarVb;
  gfx::IndexBufferHandle groundIb, pillarIb;
};

Meshes makeMeshes() {
  Meshes m;
  m.layout.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).end();
  // The ground at y = 1 (the top of the ground blocks), relative to a render origin of 0.
  const float g[] = {-40, 1, -40, 40, 1, -40, 40, 1, 40, -40, 1, 40};
  static const uint16_t gi[] = {0, 2, 1, 0, 3, 2};
  m.groundVb = gfx::createVertexBuffer(gfx::copy(g, sizeof(g)), m.layout);
  m.groundIb = gfx::createIndexBuffer(gfx::copy(gi, sizeof(gi)));
  // The pillar: the block column (0, 0) from y 1 to 12.
  const float p[] = {0, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1, 0, 12, 0, 1, 12, 0, 1, 12, 1, 0, 12, 1};
  static const uint16_t pi[] = {0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6,
                                3, 0, 4, 3, 4, 7, 4, 5, 6, 4, 6, 7, 0, 3, 2, 0, 2, 1};
  m.pillarVb = gfx::createVertexBuffer(gfx::copy(p, sizeof(p)), m.layout);
  m.pillarIb = gfx::createIndexBuffer(gfx::copy(pi, sizeof(pi)));
  return m;
}

// Mean brightness of the image pixels around world column (x, z).
int brightnessAt(const std::vector<uint8_t>& rgba, float x, float z) {
  const int px = static_cast<int>((x + kHalf - 0.5f) / (2 * kHalf) * kImage);
  const int py = static_cast<int>((z + kHalf - 0.5f) / (2 * kHalf) * kImage);
  int sum = 0, n = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int cx = std::clamp(px + dx, 0, kImage - 1), cy = std::clamp(py + dy, 0, kImage - 1);
      const uint8_t* p = &rgba[(static_cast<size_t>(cy) * kImage + cx) * 4];
      sum += p[0] + p[1] + p[2];
      ++n;
    }
  return sum / (3 * n);
}

TEST_F(SunShadowPixels, APillarsShadowFallsAwayFromTheMorningSun) {
  const scene::Vec3f sun = scene::sunDirection(140);  // up and toward +x, a little +z
  ASSERT_GT(sun.x, 0.5f);
  const Meshes mesh = makeMeshes();
  const gfx::TextureHandle colour = colorTarget(kImage, kImage);
  const gfx::TextureHandle depth = gfx::createTexture2D(kImage, kImage, false, 1, gfx::TextureFormat::D24S8, gfx::kTextureRt);
  const gfx::TextureHandle both[2] = {colour, depth};
  const gfx::FrameBufferHandle target = gfx::createFrameBuffer(2, both);
  float view[16], proj[16];
  topDown(view, proj, 100);

  // The sun map: ground of top 1 everywhere near, the pillar's column up to 12.
  scene::recentreSunMap(map, -24, -24);
  for (int32_t z = -64; z < 64; ++z)
    for (int32_t x = -64; x < 64; ++x) put({x, z, x == 0 && z == 0 ? 12.0f : 1.0f, scene::kSunNone});
  markAll();
  scene::uploadSunTop(map);
  scene::sunFrameBegin(map, worker, sun, 1, {0, 0, 0});
  ASSERT_EQ(scene::startSunScan(map, worker, 1, 140, sun, 1).what, scene::SunScanStart::Dispatched);

  const gfx::ProgramHandle sunMapProgram = programOf(kGroundVs, kSunMapFs, "sun map ground");
  const gfx::ProgramHandle cascadeProgram = programOf(kGroundVs, kCascadeFs, "cascade ground");
  const gfx::ProgramHandle casterProgram = gfx::loadProgram("vs_shadow_map", "fs_shadow_map");
  ASSERT_TRUE(sunMapProgram.valid() && cascadeProgram.valid() && casterProgram.valid());

  // The cascades around an eye above the pillar, the pillar cast into each.
  const gfx::TextureHandle atlas = gfx::createTexture2D(6144, 2048, false, 1, gfx::TextureFormat::D32F,
                                                        gfx::kTextureRt | gfx::kSamplerCompareLequal | gfx::kSamplerUClamp | gfx::kSamplerVClamp);
  const gfx::FrameBufferHandle atlasFb = gfx::createFrameBuffer(1, &atlas);
  map.objects.shadowAtlas = atlas;
  app::ShadowCascades cascades;
  app::computeShadowCascades(cascades, {0, 0, 0}, {0.5f, 3, 0.5f}, sun, gfx::getCaps()->homogeneousDepth,
                             gfx::getCaps()->originBottomLeft);
  app::setupShadowCascades(cascades, {atlasFb, gfx::createUniform("u_lightViewProj", gfx::UniformType::Mat4, 4),
                                      gfx::createUniform("u_shadowParams", gfx::UniformType::Vec4),
                                      gfx::createUniform("u_lightDir", gfx::UniformType::Vec4)});
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (gfx::ViewId v = 21; v <= 23; ++v) {
    gfx::setTransform(identity);
    gfx::setVertexBuffer(0, mesh.pillarVb);
    gfx::setIndexBuffer(mesh.pillarIb);
    gfx::setState(gfx::kStateWriteZ | gfx::kStateDepthTestLess);
    gfx::submit(v, casterProgram);
  }

  auto drawGround = [&](gfx::ProgramHandle program) {
    // A view after the cascades (20..23) and the scan (24).
    constexpr gfx::ViewId kGround = 30;
    gfx::setViewFrameBuffer(kGround, target);
    gfx::setViewRect(kGround, 0, 0, kImage, kImage);
    gfx::setViewClear(kGround, gfx::kClearColor | gfx::kClearDepth, 0x000000ff, 1.0f);
    gfx::setViewTransform(kGround, view, proj);
    gfx::setTransform(identity);
    gfx::setVertexBuffer(0, mesh.groundVb);
    gfx::setIndexBuffer(mesh.groundIb);
    scene::bindSunMap(map);
    gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLess);
    gfx::submit(kGround, program);
    gfx::frame();
    std::vector<uint8_t> p = readBack(colour);
    std::vector<uint8_t> image(p.size());
    if (p.size() != size_t(kImage) * kImage * 4) return std::vector<uint8_t>{};
    for (int y = 0; y < kImage; ++y) std::memcpy(&image[size_t(y) * kImage * 4], px(p, 0, y, kImage, kImage), kImage * 4);
    return image;
  };
  const std::vector<uint8_t> fromCascades = drawGround(cascadeProgram);
  const std::vector<uint8_t> fromSunMap = drawGround(sunMapProgram);
  ASSERT_FALSE(fromCascades.empty());
  ASSERT_FALSE(fromSunMap.empty());
  save("sun_shadow_cascades.png", fromCascades, kImage, kImage);
  save("sun_shadow_pillar.png", fromSunMap, kImage, kImage);

  // A pillar 11 blocks tall under a sun of slope k throws its shadow 11 / k blocks the
  // other way from the sun: toward -x (and a little -z); the sun's side stays lit.
  const float run = std::hypot(sun.x, sun.z), k = sun.y / run;
  const float reach = 11 / k;
  for (const auto& [name, image] : {std::pair{"cascades", &fromCascades}, std::pair{"sun map", &fromSunMap}}) {
    const float ux = -sun.x / run, uz = -sun.z / run;
    const int lit = brightnessAt(*image, 0.5f + 6 * sun.x / run, 0.5f + 6 * sun.z / run);
    const int shadowNear = brightnessAt(*image, 0.5f + ux * 3, 0.5f + uz * 3);
    const int shadowFar = brightnessAt(*image, 0.5f + ux * reach * 0.8f, 0.5f + uz * reach * 0.8f);
    const int beyond = brightnessAt(*image, 0.5f + ux * (reach + 4), 0.5f + uz * (reach + 4));
    const int beside = brightnessAt(*image, 0.5f + uz * 5, 0.5f - ux * 5);
    EXPECT_GT(lit, 150) << name;
    EXPECT_LT(shadowNear, 110) << name;
    EXPECT_LT(shadowFar, 110) << name;
    EXPECT_GT(beyond, 150) << name;
    EXPECT_GT(beside, 150) << name;
  }

  if (testsupport::updatingReference(kReference, kImage, kImage, fromSunMap)) GTEST_SKIP() << "reference written to " << kReference;
  EXPECT_TRUE(testsupport::matchesReference(fromSunMap, kImage, kImage, kReference)) << "the picture is sun_shadow_pillar.png";
}

}  // namespace

// ---- The whole frame: terrain drawn by the world programs with the sun map ----


namespace {

constexpr int kFrameW = 240, kFrameH = 240;
// Chunk columns 0..2 on both axes, chunk rows 3..5: stone up to y 63 (the ground's top
// face at 64), a pillar on column (24, 24) up to y 75, and a floating plate at y 70
// over x 30..37, z 8..15, away from the pillar's shadow.
constexpr int kChunks = 3, kCy0 = 3, kCy1 = 5;
constexpr uint16_t kStone = 1;
constexpr int kPillarX = 24, kPillarZ = 24, kGroundTop = 64, kPillarTop = 76;

bool inPlate(int x, int z) { return x >= 30 && x <= 37 && z >= 8 && z <= 15; }

class SunShadowFrame : public apptest::PixelScene {
 protected:
  world::RegionMap regions;

  SunShadowFrame() : PixelScene(kFrameW, kFrameH) {}
  void SetUp() override {
    PixelScene::SetUp();
    if (IsSkipped()) return;
    world::Region* r = regions.create(0, 0, 0);
    for (int z = 0; z < kChunks * 16; ++z)
      for (int x = 0; x < kChunks * 16; ++x) {
        for (int y = kCy0 * 16 - 16; y < kGroundTop; ++y) r->setBlock(x, y, z, kStone);
        if (x == kPillarX && z == kPillarZ)
          for (int y = kGroundTop; y < kPillarTop; ++y) r->setBlock(x, y, z, kStone);
        if (inPlate(x, z)) r->setBlock(x, 70, z, kStone);
      }
    // The air chunks too, so the light reaches the ground through them.
    for (int cx = 0; cx < kChunks; ++cx)
      for (int cz = 0; cz < kChunks; ++cz)
        for (int cy = kCy0; cy <= kCy1 + 1; ++cy) r->getOrCreateChunk(cx, cy, cz);
    apptest::lightAndUpload(regions, {0, kChunks - 1, 0, kChunks - 1, kCy0, kCy1});
  }

  // The scene colour of one more frame, rows top first.
  std::vector<uint8_t> frame(client::Camera& camera, client::RenderBridge& bridge) {
    app::renderFrame(camera, bridge);
    gfx::frame();
    return sceneColour();
  }

  // Mean brightness (0..255) of the pixels around the ground point (x, y, z), projected
  // with the frame's own matrices; -1 off the picture.
  static int groundBrightness(const std::vector<uint8_t>& image, float x, float y, float z) {
    int sx = 0, sy = 0;
    if (!apptest::projectToPixel({x, y, z}, kFrameW, kFrameH, sx, sy)) return -1;
    if (sx < 1 || sx >= kFrameW - 1 || sy < 1 || sy >= kFrameH - 1) return -1;
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const uint8_t* p = &image[(size_t(sy + dy) * kFrameW + size_t(sx + dx)) * 4];
        sum += p[0] + p[1] + p[2];
      }
    return sum / 27;
  }
  void expectShadowsAwayFromTheSun(float timeOfDay, const char* name);
};

// Frames at a time of day until the map's scan is shown; the picture with it and the
// same frame without its shading (the map not yet valid: strength 0), and the pillar's
// and the plate's shadows measured on both.
void SunShadowFrame::expectShadowsAwayFromTheSun(float timeOfDay, const char* name) {
  app::mainLoopState().hudHidden = true;
  client::RenderBridge bridge;
  bridge.timeOfDay.set(timeOfDay);
  bridge.sessionState.set(3);
  client::Camera camera;
  apptest::aimCamera(camera, kFrameW, kFrameH, {24.5f, 98.0f, 24.5f}, 270, -89.5f);
  scene::SunMap& map = scene::sunMap();
  for (int f = 0; f < 200 && (f < 4 || !map.valid || scene::sunWorker().busy); ++f) {
    frame(camera, bridge);
    if (!map.gpu) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(map.valid);
  const std::vector<uint8_t> lit = frame(camera, bridge);
  ASSERT_FALSE(lit.empty());
  save(std::string(name) + ".png", lit, kFrameW, kFrameH);
  ASSERT_GT(map.uniforms.shadow[3], 1.0f) << "the sun map's strength";

  map.valid = false;
  const std::vector<uint8_t> plain = frame(camera, bridge);
  ASSERT_EQ(map.uniforms.shadow[3], 0.0f);
  save(std::string(name) + "_plain.png", plain, kFrameW, kFrameH);
  map.valid = true;

  const scene::Vec3f sun = scene::sunDirection(app::quantiseTimeOfDay(timeOfDay));
  const float run = std::hypot(sun.x, sun.z), k = sun.y / run;
  const float ux = -sun.x / run, uz = -sun.z / run;  // away from the sun
  const float px = kPillarX + 0.5f, pz = kPillarZ + 0.5f, g = kGroundTop;
  const float reach = float(kPillarTop - kGroundTop) / k;
  struct Spot {
    const char* name;
    float x, z;
    bool shadowed;
  };
  const Spot spots[] = {
      {"toward the sun", px + 6 * sun.x / run, pz + 6 * sun.z / run, false},
      {"near the pillar's foot", px + 3 * ux, pz + 3 * uz, true},
      {"far along the shadow", px + 0.8f * reach * ux, pz + 0.8f * reach * uz, true},
      {"beyond the shadow", px + (reach + 4) * ux, pz + (reach + 4) * uz, false},
      {"beside the shadow", px + 5 * uz, pz - 5 * ux, false},
      {"far ground", 6.5f, 40.5f, false},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(s.name);
    const int with = groundBrightness(lit, s.x, g, s.z), without = groundBrightness(plain, s.x, g, s.z);
    ASSERT_GE(with, 0);
    std::printf("%-24s with map %3d, without %3d\n", s.name, with, without);
    if (s.shadowed) {
      EXPECT_LT(with, without * 0.9) << "no sun shadow";
    } else {
      EXPECT_NEAR(with, without, 2) << "open ground lost light";
    }
  }
  // The floating plate (its column's run 70..71 above open air) throws its shadow on the
  // ground away from the sun, through the scan's elevated band; the plate's top is lit.
  const float plateX = 34, plateZ = 12, drop = (70.5f - g) / k;
  const Spot plateSpots[] = {{"the plate's shadow", plateX + drop * ux, plateZ + drop * uz, true},
                             {"the plate's top", plateX, plateZ, false}};
  for (const Spot& s : plateSpots) {
    SCOPED_TRACE(s.name);
    const float y = s.shadowed ? g : 71;
    const int with = groundBrightness(lit, s.x, y, s.z), without = groundBrightness(plain, s.x, y, s.z);
    ASSERT_GE(with, 0);
    std::printf("%-24s with map %3d, without %3d\n", s.name, with, without);
    if (s.shadowed) {
      EXPECT_LT(with, without * 0.9) << "no sun shadow";
    } else {
      EXPECT_NEAR(with, without, 2) << "open ground lost light";
    }
  }
}

TEST_F(SunShadowFrame, MorningShadowsFromTheComputeScan) {
  ASSERT_TRUE(scene::sunMap().gpu) << "the software rasteriser has compute in GL 4.5";
  expectShadowsAwayFromTheSun(140, "sun_shadow_frame_morning");  // the sun toward +x, a little +z
}

// The game scans on the CPU worker when the renderer is the software one: its compute
// would run on the threads that raster the frame. Tests keep the compute scan there.
TEST_F(SunShadowFrame, TheGameTakesTheCpuWorkerOnTheSoftwareRenderer) {
  ASSERT_TRUE(gfx::getCaps()->software) << "the tests draw on llvmpipe";
  EXPECT_TRUE(app::clientAssets().gpuSunScan);
  app::setSunWorkerOnSoftware(true);
  app::loadClientAssets();
  app::setSunWorkerOnSoftware(false);
  EXPECT_FALSE(app::clientAssets().gpuSunScan);
  EXPECT_FALSE(app::clientAssets().programs[27].valid()) << "no compute program is made";
  EXPECT_FALSE(scene::sunMap().gpu);
}

// The map scanned on the CPU worker, its results picked up at frame begin with the
// origin they were computed for; an afternoon sun marches the lines the other way.
TEST_F(SunShadowFrame, AfternoonShadowsFromTheCpuWorker) {
  scene::SunMap& map = scene::sunMap();
  map.gpu = false;
  scene::SunWorker& worker = scene::sunWorker();
  worker.busy = false;
  worker.lastPostNs = 0;
  worker.ready.store(false);
  std::atomic<bool> run{true};
  std::thread thread(scene::sunJobWorker, std::ref(worker), std::cref(run));
  expectShadowsAwayFromTheSun(250, "sun_shadow_frame_afternoon");  // toward -x, a little -z
  run.store(false);
  worker.wake.notify_one();
  thread.join();
  worker.busy = false;
  worker.ready.store(false);
}

}  // namespace
