// The sun-shadow cascades: the light basis, the world-fixed texel snapping, the bias for
// the renderer's conventions, the night flag and the views they set up.
#include "app/shadow_cascades.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "app/frame_begin.h"
#include "app/sun_shadows.h"
#include "gfx/recording.h"
#include "gfx/shader_table.h"

namespace {

using app::ShadowCascades;

// Column-vector transform of a point by a column-major matrix.
std::array<float, 4> apply(const std::array<float, 16>& m, float x, float y, float z) {
  std::array<float, 4> r{};
  for (int row = 0; row < 4; ++row) r[row] = m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row];
  return r;
}

float maxDifference(const std::array<float, 16>& a, const std::array<float, 16>& b) {
  float d = 0;
  for (int i = 0; i < 16; ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

ShadowCascades cascadesAt(core::IVec3 origin, core::Vec3 offset, scene::Vec3f sun = scene::sunDirection(150),
                          bool homogeneous = true, bool bottomLeft = true) {
  ShadowCascades c;
  app::computeShadowCascades(c, origin, offset, sun, homogeneous, bottomLeft);
  return c;
}

TEST(ShadowCascades, TheLightBasisIsOrthonormalAndTheEyeLandsInsideEveryCascade) {
  for (const float angle : {110.0f, 150.0f, 198.0f, 250.0f, 290.0f, 20.0f}) {
    const scene::Vec3f sun = scene::sunDirection(angle);
    const ShadowCascades c = cascadesAt({-64, 48, 1024}, {3.3f, 7.1f, 12.9f}, sun);
    auto dot = [](scene::Vec3f a, scene::Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    EXPECT_NEAR(dot(c.s, c.s), 1, 1e-5) << angle;
    EXPECT_NEAR(dot(c.t, c.t), 1, 1e-5) << angle;
    EXPECT_NEAR(dot(c.s, c.t), 0, 1e-5) << angle;
    EXPECT_NEAR(dot(c.s, c.light), 0, 1e-5) << angle;
    // t is the level axis across the sun's vertical plane; s lies in that plane.
    EXPECT_NEAR(c.t.x, -0.24253562f, 1e-5) << angle;
    EXPECT_NEAR(c.t.y, 0, 1e-5) << angle;
    EXPECT_NEAR(c.t.z, 0.9701425f, 1e-5) << angle;
    for (int i = 0; i < 3; ++i) {
      const float r = app::kShadowCascadeHalfExtents[i];
      // The eye (relative to the render origin) maps within one texel of the centre.
      const auto p = apply(c.view[static_cast<size_t>(i)], 3.3f, 7.1f, 12.9f);
      EXPECT_LE(std::fabs(p[0]), 2 * r / 2048 + 1e-4f) << angle << " cascade " << i;
      EXPECT_LE(std::fabs(p[1]), 2 * r / 2048 + 1e-4f) << angle << " cascade " << i;
      EXPECT_NEAR(p[2], -2 * r, 1e-3) << "the light eye stands 2r toward the sun";
      // Through T x projection x view it lands in the middle of the map, mid-depth.
      const auto q = apply(c.lightViewProj[static_cast<size_t>(i)], 3.3f, 7.1f, 12.9f);
      EXPECT_NEAR(q[0], 0.5f, 1e-3);
      EXPECT_NEAR(q[1], 0.5f, 1e-3);
      EXPECT_NEAR(q[2], 0.5f * (2 * (2 * r) / (4 * r - 0.1f) - (4 * r + 0.1f) / (4 * r - 0.1f)) + 0.5f, 1e-4);
    }
  }
}

TEST(ShadowCascades, SubTexelMovesLeaveTheLightViewAndAWholeTexelMovesIt) {
  const ShadowCascades base = cascadesAt({32, 64, -16}, {0.5f, 1.62f, 0.5f});
  // Put the eye just past a texel boundary of cascade 0 along s, then move it less than
  // a texel (12 / 2048 blocks) along s and along t.
  const float texel0 = 12.0f / 2048;
  const float sEye = base.s.x * (32 + 0.5f) + base.s.y * (64 + 1.62f) + base.s.z * (-16 + 0.5f);
  const float into = texel0 * std::floor(sEye / texel0) + texel0 * 0.1f - sEye;
  const core::Vec3 start{0.5f + base.s.x * into, 1.62f + base.s.y * into, 0.5f + base.s.z * into};
  const ShadowCascades a = cascadesAt({32, 64, -16}, start);
  for (const float along : {0.3f, 0.7f}) {
    const float d = texel0 * along;
    const ShadowCascades b = cascadesAt({32, 64, -16}, {start.x + base.s.x * d, start.y + base.s.y * d, start.z + base.s.z * d});
    EXPECT_LT(maxDifference(a.view[0], b.view[0]), 2e-5f) << along;
    EXPECT_LT(maxDifference(a.lightViewProj[0], b.lightViewProj[0]), 2e-5f) << along;
  }
  // Along L nothing is snapped, but the image plane does not move either.
  const ShadowCascades up = cascadesAt({32, 64, -16}, {start.x + base.light.x * 0.3f, start.y + base.light.y * 0.3f,
                                                       start.z + base.light.z * 0.3f});
  EXPECT_NEAR(up.view[0][12], a.view[0][12], 2e-5f);
  EXPECT_NEAR(up.view[0][13], a.view[0][13], 2e-5f);
  // A whole texel of cascade 0 along s shifts its image by exactly one texel.
  const ShadowCascades moved =
      cascadesAt({32, 64, -16}, {start.x + base.s.x * texel0, start.y + base.s.y * texel0, start.z + base.s.z * texel0});
  EXPECT_NEAR(a.view[0][12] - moved.view[0][12], texel0, 1e-4f);
}

TEST(ShadowCascades, TheBiasFollowsTheRenderersOriginAndDepthRangeAndEntryThreeIsTheIdentity) {
  const struct {
    bool homogeneous, bottomLeft;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& k : cases) {
    const ShadowCascades c = cascadesAt({0, 0, 0}, {1, 2, 3}, scene::sunDirection(160), k.homogeneous, k.bottomLeft);
    for (int i = 0; i < 3; ++i) {
      const auto& view = c.view[static_cast<size_t>(i)];
      const auto& proj = c.projection[static_cast<size_t>(i)];
      // Clip coordinates of a point up and right of the centre, then through the bias.
      const float r = app::kShadowCascadeHalfExtents[i];
      const scene::Vec3f off{c.s.x * r * 0.5f + c.t.x * r * 0.5f, c.s.y * r * 0.5f + c.t.y * r * 0.5f,
                             c.s.z * r * 0.5f + c.t.z * r * 0.5f};
      const auto p = apply(view, 1 + off.x, 2 + off.y, 3 + off.z);
      std::array<float, 16> pm = proj;
      const auto clip = apply(pm, p[0], p[1], p[2]);
      const auto biased = apply(c.lightViewProj[static_cast<size_t>(i)], 1 + off.x, 2 + off.y, 3 + off.z);
      EXPECT_NEAR(biased[0], 0.5f * clip[0] + 0.5f, 1e-4);
      EXPECT_NEAR(biased[1], k.bottomLeft ? 0.5f * clip[1] + 0.5f : -0.5f * clip[1] + 0.5f, 1e-4);
      EXPECT_NEAR(biased[2], k.homogeneous ? 0.5f * clip[2] + 0.5f : clip[2], 1e-4);
      // Near and far of the projection land on the renderer's depth range.
      const auto nearClip = apply(pm, 0, 0, -0.1f), farClip = apply(pm, 0, 0, -4 * r);
      EXPECT_NEAR(nearClip[2], k.homogeneous ? -1 : 0, 1e-5);
      EXPECT_NEAR(farClip[2], 1, 1e-5);
    }
    for (int e = 0; e < 16; ++e) EXPECT_EQ(c.lightViewProj[3][static_cast<size_t>(e)], e % 5 == 0 ? 1.0f : 0.0f);
  }
}

TEST(ShadowCascades, AtNightTheCascadesStillRenderButTheFlagTurnsTheLookupOff) {
  const scene::Vec3f day = scene::sunDirection(150), night = scene::sunDirection(20);
  ASSERT_GT(day.y, 0);
  ASSERT_LE(night.y, 0);
  const ShadowCascades d = cascadesAt({0, 0, 0}, {1, 1, 1}, day), n = cascadesAt({0, 0, 0}, {1, 1, 1}, night);
  EXPECT_EQ(d.params, (std::array<float, 4>{1, 3, 1.0f / 6144, 1.0f / 2048}));
  EXPECT_EQ(n.params, (std::array<float, 4>{0, 3, 1.0f / 6144, 1.0f / 2048}));
  EXPECT_FLOAT_EQ(n.lightDir[1], night.y);
  EXPECT_EQ(n.lightDir[3], 0);

  gfx::Init init;
  init.backend = gfx::Backend::Recording;
  ASSERT_TRUE(gfx::init(init));
  gfx::setFrameTrace(true);
  const gfx::TextureHandle atlas = gfx::createTexture2D(6144, 2048, false, 1, gfx::TextureFormat::D32F, gfx::kTextureRt);
  const gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &atlas);
  app::ShadowCascadeTargets targets{fb, gfx::createUniform("u_lightViewProj", gfx::UniformType::Mat4, 4),
                                    gfx::createUniform("u_shadowParams", gfx::UniformType::Vec4),
                                    gfx::createUniform("u_lightDir", gfx::UniformType::Vec4)};
  app::setupShadowCascades(n, targets);
  gfx::frame();
  const gfx::RecordedFrame& f = gfx::lastFrameTrace();
  std::vector<gfx::ViewId> shadowViews;
  for (const gfx::TracedItem& item : f.items)
    if (item.kind == gfx::TracedItem::View && item.view >= 20 && item.view <= 23) {
      shadowViews.push_back(item.view);
      EXPECT_EQ(item.frameBuffer, fb.idx);
      EXPECT_EQ(item.clearFlags, item.view == 20 ? gfx::kClearDepth : 0) << item.view;
    }
  EXPECT_EQ(shadowViews, (std::vector<gfx::ViewId>{20, 21, 22, 23})) << "touched even with no casters";
  gfx::setFrameTrace(false);
  gfx::shutdown();
}

// A box is said to miss the cascades only when no point of it passes the programs' test
// of any cascade (inside the unit square, at or before the far depth): random boxes
// around the eye, each probed at its corners, edges and inside.
TEST(ShadowCascades, ABoxSaidToMissTheCascadesHasNoPointTheProgramsWouldShadeByThem) {
  for (const float angle : {110.0f, 150.0f, 198.0f, 250.0f}) {
    const ShadowCascades c = cascadesAt({-64, 48, 1024}, {3.3f, 7.1f, 12.9f}, scene::sunDirection(angle));
    auto inside = [&](float x, float y, float z) {
      for (int i = 0; i < app::kShadowCascadeCount; ++i) {
        const std::array<float, 4> q = apply(c.lightViewProj[size_t(i)], x, y, z);
        const float u = q[0] / q[3], v = q[1] / q[3], w = q[2] / q[3];
        if (u >= 0 && u <= 1 && v >= 0 && v <= 1 && w <= 1) return true;
      }
      return false;
    };
    const float atEye[3] = {-16, -20, -16};
    EXPECT_TRUE(app::boxMeetsCascades(c, atEye, 64)) << angle;
    const float farAway[3] = {400, 0, 400};
    EXPECT_FALSE(app::boxMeetsCascades(c, farAway, 64)) << angle;
    const float deepBelow[3] = {-16, -400, -16};  // past the far depth, under the eye
    EXPECT_FALSE(app::boxMeetsCascades(c, deepBelow, 64)) << angle;
    // Toward the sun, nearer than the near plane, the programs still take the cascade.
    const float up[3] = {3.3f + 100 * c.light.x - 8, 7.1f + 100 * c.light.y - 8, 12.9f + 100 * c.light.z - 8};
    EXPECT_TRUE(app::boxMeetsCascades(c, up, 16)) << angle;

    std::mt19937 rng{static_cast<uint32_t>(angle)};
    std::uniform_real_distribution<float> at(-260, 200);
    int missed = 0, met = 0;
    for (int n = 0; n < 3000; ++n) {
      const float size = n % 3 == 0 ? 64.0f : 8.0f;
      const float box[3] = {at(rng), at(rng), at(rng)};
      if (app::boxMeetsCascades(c, box, size)) {
        ++met;
        continue;
      }
      ++missed;
      for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j)
          for (int k = 0; k <= 4; ++k)
            ASSERT_FALSE(inside(box[0] + size * i / 4, box[1] + size * j / 4, box[2] + size * k / 4))
                << angle << ": box at " << box[0] << " " << box[1] << " " << box[2];
    }
    EXPECT_GT(missed, 1000) << angle;
    EXPECT_GT(met, 20) << angle;
  }
}

// The atlas is cleared in a frame only when it may hold casters' depth: a new atlas, or
// one a frame drew casters into. After a frame without casters the clear is left out.
TEST(ShadowCascades, TheAtlasIsClearedOnlyAfterAFrameThatDrewCasters) {
  gfx::Init init;
  init.backend = gfx::Backend::Recording;
  ASSERT_TRUE(gfx::init(init));
  gfx::setFrameTrace(true);
  const gfx::TextureHandle atlas = gfx::createTexture2D(6144, 2048, false, 1, gfx::TextureFormat::D32F, gfx::kTextureRt);
  const gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &atlas);
  const gfx::ProgramHandle caster = gfx::loadProgram("vs_shadow_map", "fs_shadow_map");
  ASSERT_TRUE(caster.valid());
  gfx::VertexLayout layout;
  layout.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).end();
  const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const uint16_t triangle[3] = {0, 1, 2};
  const gfx::VertexBufferHandle vb = gfx::createVertexBuffer(gfx::copy(corners, sizeof(corners)), layout);
  const gfx::IndexBufferHandle ib = gfx::createIndexBuffer(gfx::copy(triangle, sizeof(triangle)));
  app::ShadowCascadeTargets targets{fb, gfx::createUniform("u_lightViewProj", gfx::UniformType::Mat4, 4),
                                    gfx::createUniform("u_shadowParams", gfx::UniformType::Vec4),
                                    gfx::createUniform("u_lightDir", gfx::UniformType::Vec4)};
  const ShadowCascades c = cascadesAt({0, 0, 0}, {1, 1, 1});
  app::shadowAtlasHolds() = true;
  // One frame: whether view 20 ran and cleared.
  auto frame = [&](bool drawCaster) {
    targets.clear = app::shadowAtlasHolds();
    app::setupShadowCascades(c, targets);
    if (drawCaster) {
      const float model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      app::submitShadowCaster(caster, model, vb, ib, 0);
    }
    app::noteShadowCasters();
    gfx::frame();
    bool cleared = false;
    for (const gfx::TracedItem& item : gfx::lastFrameTrace().items)
      if (item.kind == gfx::TracedItem::View && item.view == 20) cleared = item.clearFlags == gfx::kClearDepth;
    return cleared;
  };
  EXPECT_TRUE(frame(false)) << "a new atlas";
  EXPECT_FALSE(frame(false)) << "cleared and drawn into by nothing";
  EXPECT_FALSE(frame(true)) << "still clear when the caster comes";
  EXPECT_TRUE(frame(false)) << "the caster's depth goes";
  EXPECT_FALSE(frame(false));
  gfx::setFrameTrace(false);
  gfx::shutdown();
}

}  // namespace

// The sun map's frame calls as the world passes make them: a queued column is rebuilt
// from the meshes around the frame's camera height, uploaded, and scanned on view 24.
namespace sunhooks {

uint8_t g_top[256], g_open[256];
uint8_t g_flag = 0;
int g_lookups = 0;
bool findMesh(void*, core::IVec3 p, scene::SunChunkSurface& out) {
  ++g_lookups;
  if (p.y != 3) return false;
  out = {g_top, g_open, nullptr, nullptr, &g_flag};
  return true;
}

TEST(SunMapHooks, TheUpdateRebuildsAroundTheCameraUploadsAndDispatchesTheScan) {
  gfx::Init init;
  init.backend = gfx::Backend::Recording;
  ASSERT_TRUE(gfx::init(init));
  gfx::setFrameTrace(true);
  scene::SunMap& map = scene::sunMap();
  scene::initSunMap(map, true);
  map.objects.topTexture = gfx::createTexture2D(784, 784, false, 1, gfx::TextureFormat::RG32F, gfx::kTextureComputeWrite);
  map.objects.scanTexture = gfx::createTexture2D(784, 3919, false, 1, gfx::TextureFormat::RGBA32F, gfx::kTextureComputeWrite);
  map.objects.scanProgram = gfx::loadComputeProgram("cs_sunscan");
  map.objects.scanView = 24;
  std::fill(std::begin(g_top), std::end(g_top), 4);
  std::fill(std::begin(g_open), std::end(g_open), 255);
  app::sunMeshLookup() = {findMesh, nullptr};

  app::FrameValues& F = app::frameValues();
  F.eye = {10, 40, 10};  // camera chunk y 2: chunks 26 down to -22 are asked
  F.sunFactor = 1;
  F.quantisedTime = 150;
  F.shadowSun = scene::sunDirection(150);
  app::sunMapRecentre(nullptr, -24, -24);
  auto dispatches = [] {
    gfx::frame();
    int n = 0;
    for (const gfx::TracedItem& item : gfx::lastFrameTrace().items) n += item.kind == gfx::TracedItem::Compute && item.view == 24;
    return n;
  };
  EXPECT_EQ(app::sunMapUpdate(nullptr), 2401u) << "the first move clears every column";
  EXPECT_EQ(dispatches(), 1) << "the upload made the map valid: the whole scan";
  app::sunMapQueueColumn(nullptr, 0, 0);
  app::sunMapQueueColumn(nullptr, 0, 0);
  EXPECT_EQ(app::sunMapUpdate(nullptr), 0u);
  EXPECT_EQ(g_lookups, 49);
  EXPECT_EQ(g_flag, 1);
  EXPECT_EQ(dispatches(), 1) << "the rebuilt column's lines";
  EXPECT_EQ(app::sunMapUpdate(nullptr), 0u);
  EXPECT_EQ(dispatches(), 0) << "nothing changed";

  app::sunMeshLookup() = {};
  scene::initSunMap(map, false);
  map.objects = {};
  gfx::setFrameTrace(false);
  gfx::shutdown();
}

}  // namespace sunhooks
