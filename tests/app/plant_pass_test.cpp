// The plant pass: the CPU mirrors of the programs' fade and jitter noise, the uniform
// values of each draw against the uniforms its programs declare, and the draws of a frame
// on the recording renderer (distance limits per kind, cards without one, state, skips).

#include "app/plant_pass.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "app/client_assets.h"
#include "app/render_view.h"
#include "gfx/embedded_shader.h"
#include "gfx/recording.h"
#include "gfx/shader_table.h"
#include "scene/plant_meshes.h"

namespace {

TEST(PlantPass, GrassIsFullTo32BlocksThinsOutAndIsGoneAt48) {
  const struct {
    float dist, fade;
  } fades[] = {{0, 1}, {20, 1}, {32, 1}, {36, 0.75f}, {40, 0.5f}, {44, 0.25f}, {48, 0}, {60, 0}};
  for (const auto& c : fades) EXPECT_FLOAT_EQ(app::grassFade(c.dist), c.fade) << c.dist;
  // Full height (0.6 of the blade's height factor) to 32 blocks, whatever the threshold.
  for (float r : {0.0f, 0.5f, 0.999f}) EXPECT_FLOAT_EQ(app::grassBladeHeight(r, 0.4f, 32), 0.24f) << r;
  // At 40 blocks F = 0.5: blades above it vanish, the rest stand at smoothstep(0.5) = one half.
  EXPECT_FLOAT_EQ(app::grassBladeHeight(0.7f, 0.4f, 40), 0.0f);
  EXPECT_FLOAT_EQ(app::grassBladeHeight(0.5f, 0.4f, 40), 0.12f);
  EXPECT_FLOAT_EQ(app::grassBladeHeight(0.3f, 0.4f, 40), 0.12f);
  // Nothing at 48 and beyond, even for a zero threshold.
  EXPECT_FLOAT_EQ(app::grassBladeHeight(0.0f, 0.4f, 48), 0.0f);
  EXPECT_FLOAT_EQ(app::grassBladeHeight(0.0f, 0.4f, 100), 0.0f);

  // About half of a tuft's blades show at 40 blocks.
  const scene::PlantMeshData m = scene::grassTuftMesh(0);
  int shown = 0;
  for (int b = 0; b < scene::kTuftBlades; ++b) shown += app::grassBladeHeight(m.vertex(uint32_t(b * 7))[11], 1, 40) > 0;
  EXPECT_GT(shown, 35);
  EXPECT_LT(shown, 75);
}

TEST(PlantPass, JitterNoiseIsSmoothValueNoiseOverTheColumns) {
  // Lattice points every 8 columns take the hash's value.
  auto lattice = [](int32_t i, int32_t k) {
    uint32_t h = (uint32_t(i) * 2376512323u) ^ (uint32_t(k) * 3625334849u) ^ 2654435769u;
    h = (h ^ (h >> 13)) * 1540483477u;
    return float((h ^ (h >> 15)) & 65535u) / 65535.0f;
  };
  for (const auto& [i, k] : {std::pair{0, 0}, {3, -2}, {-1, -1}, {-7, 5}, {1000, 200}})
    EXPECT_FLOAT_EQ(app::plantJitterNoise(i * 8, k * 8), lattice(i, k)) << i << " " << k;
  // Between them it stays in range and moves at most 1.5 / 8 per column (smoothstep's
  // steepest slope), across zero too.
  float lo = 1, hi = 0;
  for (int32_t z = -40; z < 40; ++z)
    for (int32_t x = -40; x < 40; ++x) {
      const float n = app::plantJitterNoise(x, z);
      lo = std::min(lo, n), hi = std::max(hi, n);
      EXPECT_LE(std::fabs(app::plantJitterNoise(x + 1, z) - n), 1.5f / 8 + 1e-4f) << x << " " << z;
      EXPECT_LE(std::fabs(app::plantJitterNoise(x, z + 1) - n), 1.5f / 8 + 1e-4f) << x << " " << z;
    }
  EXPECT_GE(lo, 0.0f);
  EXPECT_LE(hi, 1.0f);
  EXPECT_GT(hi - lo, 0.5f);

  // The crops' reach is 32 +- 4; the card shows from there on and collapses nearer.
  for (int32_t x = -20; x < 20; x += 3) {
    const float reach = app::cropReach(x, 7 - x);
    EXPECT_GE(reach, 28.0f);
    EXPECT_LE(reach, 36.0f);
    EXPECT_TRUE(app::cropCardShown(reach, x, 7 - x));
    EXPECT_FALSE(app::cropCardShown(reach - 0.01f, x, 7 - x));
  }
}

// The non-frame uniforms a program pair declares, with their element counts.
std::map<std::string, int> declaredUniforms(const char* vs, const char* fs) {
  std::map<std::string, int> out;
  const std::set<std::string> frame = {"u_eyePos", "u_fogColor", "u_fogRange", "u_fogMoon", "u_shadowParams",
                                       "u_sunShadow", "u_sunWorld", "u_sunMap", "u_sunPhase", "u_sunLine"};
  for (const char* name : {vs, fs}) {
    const gfx::EmbeddedShader* s = gfx::shaderTable();
    while (s->name && std::string(s->name) != name) ++s;
    if (!s->name) {
      ADD_FAILURE() << name << " missing";
      continue;
    }
    const std::string src(reinterpret_cast<const char*>(s->blobs[0].data), s->blobs[0].size);
    const std::string decl = "uniform vec4 ";
    for (size_t at = src.find(decl); at != std::string::npos; at = src.find(decl, at + 1)) {
      size_t end = at + decl.size();
      while (end < src.size() && (std::isalnum(static_cast<unsigned char>(src[end])) || src[end] == '_')) ++end;
      const std::string u = src.substr(at + decl.size(), end - at - decl.size());
      const int count = src[end] == '[' ? std::atoi(src.c_str() + end + 1) : 1;
      if (!frame.count(u)) out[u] = count;
    }
  }
  return out;
}

TEST(PlantPass, EachDrawSetsExactlyTheUniformsItsProgramsRead) {
  const struct {
    app::PlantDraw draw;
    const char *vs, *fs;
  } draws[] = {{app::PlantDraw::Grass, "vs_grass", "fs_grass"},
               {app::PlantDraw::Wheat, "vs_wheat", "fs_wheat"},
               {app::PlantDraw::WheatCard, "vs_wheat_card", "fs_wheat_card"},
               {app::PlantDraw::Cotton, "vs_cotton", "fs_cotton"},
               {app::PlantDraw::CottonCard, "vs_wheat_card", "fs_wheat_card"}};
  for (const auto& d : draws) {
    SCOPED_TRACE(d.vs);
    std::map<std::string, int> set;
    for (const app::PlantUniform& u : app::plantUniforms(d.draw, 7.5f, 64)) {
      EXPECT_EQ(u.values.size(), size_t(u.count) * 4) << u.name;
      set[u.name] = u.count;
    }
    EXPECT_EQ(set, declaredUniforms(d.vs, d.fs));
  }
}

TEST(PlantPass, UniformValuesCarryTheClockTheReachesAndTheCardLayers) {
  auto find = [](app::PlantDraw d, const char* name) {
    for (const app::PlantUniform& u : app::plantUniforms(d, 7.5f, 64))
      if (std::string(u.name) == name) return u.values;
    ADD_FAILURE() << name;
    return std::vector<float>{};
  };
  EXPECT_EQ(find(app::PlantDraw::Grass, "u_grassParams"), (std::vector<float>{7.5f, 48, 16, 0.6f}));
  EXPECT_EQ(find(app::PlantDraw::Wheat, "u_wheatParams"), (std::vector<float>{7.5f, 32, 0, 0.9f}));
  EXPECT_EQ(find(app::PlantDraw::Cotton, "u_cottonParams"), (std::vector<float>{7.5f, 32, 0, 0.9f}));
  EXPECT_EQ(find(app::PlantDraw::CottonCard, "u_wheatParams"), (std::vector<float>{7.5f, 32, 0, 0.9f}));
  EXPECT_EQ(find(app::PlantDraw::WheatCard, "u_wheatCard"), (std::vector<float>{32, 0, 0, 280}));
  EXPECT_EQ(find(app::PlantDraw::CottonCard, "u_wheatCard"), (std::vector<float>{32, 0, 0, 313}));
  EXPECT_EQ(find(app::PlantDraw::WheatCard, "u_wheatCardLod"), (std::vector<float>{-1, 64, 288, 0}));
  EXPECT_EQ(find(app::PlantDraw::CottonCard, "u_wheatCardLod"), (std::vector<float>{-1, 64, 321, 0}));
  const std::vector<float> wheatH = find(app::PlantDraw::WheatCard, "u_wheatCardHeight");
  const std::vector<float> cottonH = find(app::PlantDraw::CottonCard, "u_wheatCardHeight");
  for (int s = 0; s < 8; ++s) {
    EXPECT_FLOAT_EQ(wheatH[size_t(s) * 4], 1.05f);
    EXPECT_FLOAT_EQ(cottonH[size_t(s) * 4], s < 6 ? 1.05f : (s == 6 ? 1.13f : 1.16f));
  }
  // Bolls have no size before stage 6.
  const std::vector<float> ball = find(app::PlantDraw::Cotton, "u_cottonBall");
  for (int s = 0; s < 6; ++s) EXPECT_EQ(ball[size_t(s) * 4 + 3], 0.0f) << s;
  EXPECT_FLOAT_EQ(ball[6 * 4 + 3], 0.036f);
  EXPECT_FLOAT_EQ(ball[7 * 4 + 3], 0.055f);
  EXPECT_FLOAT_EQ(ball[7 * 4 + 0], 242 / 255.0f);
  EXPECT_EQ(app::plantDrawReach(app::PlantDraw::Grass), 48.0f);
  EXPECT_EQ(app::plantDrawReach(app::PlantDraw::Wheat), 36.0f);
  EXPECT_EQ(app::plantDrawReach(app::PlantDraw::Cotton), 36.0f);
  EXPECT_EQ(app::plantDrawReach(app::PlantDraw::WheatCard), 0.0f);
}

class PlantPassFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    ASSERT_TRUE(gfx::init(init));
    saved = app::clientAssets();
    app::ClientAssets& a = app::clientAssets();
    a.layerPrograms[4] = a.layerPrograms[5] = a.layerPrograms[6] = a.layerPrograms[7] = gfx::loadProgram("vs_grass", "fs_grass");
    a.layerPrograms[8] = gfx::loadProgram("vs_wheat", "fs_wheat");
    a.layerPrograms[9] = gfx::loadProgram("vs_cotton", "fs_cotton");
    a.programs[12] = gfx::loadProgram("vs_wheat_card", "fs_wheat_card");
    ASSERT_TRUE(a.layerPrograms[4].valid() && a.layerPrograms[8].valid() && a.programs[12].valid());
    scene::buildGrassTuftMeshes();
    scene::buildWheatMesh();
    scene::buildCropCardMesh();
    scene::buildCottonMesh();
    app::createPlantPassUniforms();
    // Three groups along x: blocks 0..64, 64..128 and 128..192.
    place({0, 0, 0}, 3);
    place({4, 0, 0}, 3);
    place({8, 0, 0}, 3);
    mesh::uploadQuadPages(groups);
  }
  void TearDown() override {
    mesh::destroyChunkGroups(groups);
    app::clientAssets() = saved;
    gfx::shutdown();
  }
  // n plant records of every plant layer in that chunk.
  void place(core::IVec3 chunk, int n) {
    records.emplace_back();
    for (int layer = 4; layer <= 9; ++layer) {
      std::vector<mesh::QuadRecord> q(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        q[size_t(i)].x = float(chunk.x * 16 % 64 + i);
        q[size_t(i)].y = 10;
        q[size_t(i)].z = 2;
        q[size_t(i)].ao = 3;
      }
      mesh::updateGroupQuads(groups, chunk, records.back(), layer, q);
    }
  }
  // Plant draws of the last frame per program; instances per program in *instances.
  // A crop or card draw is one chunk's three plants; grass tufts are drawn by blade count.
  std::map<uint16_t, int> drawsByProgram(std::map<uint16_t, uint32_t>* instances = nullptr) {
    std::map<uint16_t, int> out;
    for (const gfx::TracedItem& it : gfx::recording().frames.back().items)
      if (it.kind == gfx::TracedItem::Draw) {
        ++out[it.program];
        if (instances != nullptr) (*instances)[it.program] += it.numInstances;
        EXPECT_EQ(it.view, app::kViewForward);
        EXPECT_EQ(it.state & gfx::kStateCullMask, 0u) << "plants are drawn from both sides";
        EXPECT_TRUE(it.state & gfx::kStateWriteZ);
        if (it.program != app::clientAssets().layerPrograms[4].idx) {
          EXPECT_EQ(it.numInstances, 3u);
        }
      }
    return out;
  }

  app::ClientAssets saved;
  mesh::ChunkGroups groups;
  std::deque<mesh::ChunkRenderRecord> records;
};

TEST_F(PlantPassFrame, GrassReachesFartherThanTheCropsAndCardsHaveNoLimit) {
  app::ClientAssets& a = app::clientAssets();
  // Eye at x = 20 relative to the origin: group 1 (x 64..128) is 44 blocks away, group 2 (x 128..) 108.
  const core::Vec3 eye{20, 10, 2};
  app::PlantDrawCounts n = app::drawPlantLayers(groups, {0, 0, 0}, eye, 1.0f, nullptr);
  gfx::frame();
  // Four tuft layers: the tufts of groups 0 and 1, those of group 1 with fewer blades
  // (a draw of their own at least); none of group 2.
  EXPECT_GE(n.draws[size_t(app::PlantDraw::Grass)], 4u * 2);
  EXPECT_EQ(n.draws[size_t(app::PlantDraw::Wheat)], 1u);
  EXPECT_EQ(n.draws[size_t(app::PlantDraw::Cotton)], 1u);
  EXPECT_EQ(n.draws[size_t(app::PlantDraw::WheatCard)], 3u);
  EXPECT_EQ(n.draws[size_t(app::PlantDraw::CottonCard)], 3u);
  std::map<uint16_t, uint32_t> instances;
  std::map<uint16_t, int> by = drawsByProgram(&instances);
  EXPECT_EQ(uint32_t(by[a.layerPrograms[4].idx]), n.draws[size_t(app::PlantDraw::Grass)]);
  EXPECT_EQ(instances[a.layerPrograms[4].idx], 4u * 6);
  EXPECT_EQ(by[a.programs[12].idx], 6);

  // An invalid program skips its draws and only them; without the card program the
  // crops still draw near.
  a.layerPrograms[4] = gfx::ProgramHandle{};
  a.programs[12] = gfx::ProgramHandle{};
  n = app::drawPlantLayers(groups, {0, 0, 0}, eye, 1.0f, nullptr);
  gfx::frame();
  EXPECT_EQ(n.draws[size_t(app::PlantDraw::Grass)], 0u);
  EXPECT_EQ(n.draws[size_t(app::PlantDraw::WheatCard)] + n.draws[size_t(app::PlantDraw::CottonCard)], 0u);
  EXPECT_EQ(n.total(), 2u);
  by = drawsByProgram();
  EXPECT_EQ(by.size(), 2u);
}

}  // namespace
