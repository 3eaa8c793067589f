/*
 * Draws grass, wheat, cotton and the crop cards, and computes on the CPU the distance terms their
 * programs use. plantUniforms is the one source of the uniform names, counts and values:
 * createPlantPassUniforms walks it once to create the handles, and drawPlantLayers asks it again
 * for the values before each layer's draw. The handles therefore have to be created first. Grass
 * thins out and sinks with distance, while a crop column changes from full plant to card at a
 * distance that varies with its position.
 */
#include "app/plant_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/client_assets.h"
#include "app/render_view.h"
#include "scene/block_textures.h"
#include "mesh/visibility_walk.h"
#include "scene/plant_meshes.h"

namespace app {

namespace {

using V4 = std::array<float, 4>;

PlantUniform one(const char* name, V4 v) { return {name, 1, {v[0], v[1], v[2], v[3]}}; }

// A colour table: (r, g, b) / 255 rows with a fourth value per row.
PlantUniform colours(const char* name, std::initializer_list<std::array<float, 4>> rows) {
  PlantUniform u{name, uint16_t(rows.size()), {}};
  // Only the colour is divided by 255. The fourth value passes through as given, as with the 0.036
  // and 0.055 in u_cottonBall.
  for (const auto& r : rows) u.values.insert(u.values.end(), {r[0] / 255.0f, r[1] / 255.0f, r[2] / 255.0f, r[3]});
  return u;
}
// Multipliers around 1, so nothing is divided by 255; the fourth value only pads the row to a
// Vec4.
PlantUniform factors(const char* name, std::initializer_list<std::array<float, 3>> rows) {
  PlantUniform u{name, uint16_t(rows.size()), {}};
  for (const auto& r : rows) u.values.insert(u.values.end(), {r[0], r[1], r[2], 0});
  return u;
}

// Eight Vec4 elements with the height in the first component, hence the stride of 4. Wheat has
// 1.05 throughout; cotton has 1.13 in element 6 and 1.16 in element 7.
PlantUniform cardHeights(bool cotton) {
  PlantUniform u{"u_wheatCardHeight", 8, std::vector<float>(32, 0.0f)};
  for (int s = 0; s < 8; ++s) u.values[size_t(s) * 4] = !cotton || s < 6 ? 1.05f : (s == 6 ? 1.13f : 1.16f);
  return u;
}

constexpr V4 kWind = {0.8f, 0.6f, 0.035f, 1.0f};
// The uniforms, the thinning data and grassFade share these two, so they stay in step.
// plantDrawReach repeats the 48 as a literal and has to change with them.
constexpr float kGrassReach = 48, kGrassFadeWidth = 16;  // u_grassParams.y, .z
constexpr V4 kJitter = {4, 0, 0, 8};
constexpr V4 kWheatGrowth = {0.18f, 2, 0, 0};

// Both cards run on one program and so use the same uniform names. Cotton differs in the last
// value of u_wheatCard, the third of u_wheatCardLod and two card heights, which is why the values
// must be set again between the two draws.
void cardUniforms(std::vector<PlantUniform>& out, float t, float w, bool cotton) {
  out.push_back(one("u_wheatParams", {t, 32, 0, 0.9f}));
  out.push_back(one("u_grassWind", kWind));
  out.push_back(one("u_wheatGrowth", kWheatGrowth));
  out.push_back(one("u_wheatJitter", kJitter));
  out.push_back(one("u_wheatCard", {32, 0, 0, cotton ? 313.0f : 280.0f}));
  out.push_back(one("u_wheatCardLod", {-1, w, cotton ? 321.0f : 288.0f, 0}));
  out.push_back(cardHeights(cotton));
}

// Lattice value of the jitter noise, as the programs hash it.
float latticeValue(int32_t i, int32_t k) {
  // The casts make negative coordinates and overflow wrap in a defined way. The low 16 bits of the
  // result are scaled to 0..1. Changing a constant here would move the CPU's crop borders away
  // from those drawn.
  uint32_t h = (uint32_t(i) * 2376512323u) ^ (uint32_t(k) * 3625334849u) ^ 2654435769u;
  h = (h ^ (h >> 13)) * 1540483477u;
  return float((h ^ (h >> 15)) & 65535u) / 65535.0f;
}

// Smooth step: flat at both ends, 0.25 gives about 0.156 and 0.5 gives 0.5.
float smooth01(float x) {
  const float c = std::clamp(x, 0.0f, 1.0f);
  return c * c * (3 - 2 * c);
}

// Handles by uniform name, resolved once per renderer.
struct NamedHandle {
  const char* name;
  gfx::UniformHandle handle;
};
struct PlantPassHandles {
  std::vector<NamedHandle> uniforms;
  gfx::UniformHandle lightmap, texColor;
};
PlantPassHandles& handles() {
  static PlantPassHandles h;
  return h;
}

// An unknown name yields a default handle, which createPlantPassUniforms takes as a sign that the
// uniform is not yet created.
gfx::UniformHandle handleOf(const char* name) {
  for (const NamedHandle& n : handles().uniforms)
    if (std::strcmp(n.name, name) == 0) return n.handle;
  return {};
}

void setUniforms(const std::vector<PlantUniform>& list) {
  // count is in Vec4 elements, not floats, so values holds four times as many numbers.
  for (const PlantUniform& u : list) gfx::setUniform(handleOf(u.name), u.values.data(), u.count);
}

// Opaque drawing: depth is tested and written, and no blend flag is set, so plants need no
// sorting.
constexpr uint64_t kPlantState =
    gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLess;

}  // namespace

// Names and counts must not depend on t or w, because the handles are created from a call with
// both at 0. Only values may change from frame to frame; w matters to the cards alone.
std::vector<PlantUniform> plantUniforms(PlantDraw draw, float t, float w) {
  std::vector<PlantUniform> u;
  switch (draw) {
    case PlantDraw::Grass:
      u.push_back(one("u_grassParams", {t, kGrassReach, kGrassFadeWidth, 0.6f}));
      u.push_back(one("u_grassWind", kWind));
      u.push_back(one("u_grassColor", {65 / 255.0f, 107 / 255.0f, 43 / 255.0f, 0}));
      u.push_back(one("u_grassShade", {0.94f, 0.94f, 3, 0.06f}));
      u.push_back(one("u_grassShape", {0.5f, 1, 1, 0.6667f}));
      break;
    case PlantDraw::Wheat:
      u.push_back(one("u_wheatParams", {t, 32, 0, 0.9f}));
      u.push_back(one("u_grassWind", kWind));
      u.push_back(one("u_wheatShape", {0.35f, 1.15f, 1, 0.6667f}));
      u.push_back(one("u_wheatGrowth", kWheatGrowth));
      u.push_back(one("u_wheatLate", {1.4f, 1.02f, 0.98f, 1.12f}));
      u.push_back(one("u_wheatEarly", {0.5f, 0.7f, 1.5f, 0}));
      u.push_back(one("u_wheatFullDarkSplit", {0.5f, 0.5f, 0.8f, 0}));
      u.push_back(one("u_wheatJitter", kJitter));
      u.push_back(colours("u_wheatYoung", {{60, 118, 28, 0}, {66, 126, 29, 0}, {72, 134, 30, 0}, {82, 142, 34, 0},
                                           {88, 148, 38, 0}}));
      u.push_back(colours("u_wheatRipe", {{95, 128, 10, 0}, {122, 150, 6, 0}, {149, 173, 2, 0}, {144, 149, 8, 0},
                                          {140, 125, 15, 0}}));
      u.push_back(colours("u_wheatFull", {{103, 127, 14, 0}, {114, 138, 9, 0}, {120, 143, 10, 0}, {127, 131, 7, 0},
                                          {123, 107, 19, 0}}));
      u.push_back(colours("u_wheatFullDark", {{29, 52, 4, 0}, {34, 64, 3, 0}, {58, 86, 3, 0}, {84, 112, 8, 0},
                                              {68, 101, 5, 0}, {78, 73, 4, 0}}));
      u.push_back(colours("u_wheatFullMid", {{66, 89, 9, 0}, {74, 101, 7, 0}, {89, 115, 7, 0}, {100, 134, 12, 0},
                                             {97, 116, 6, 0}, {101, 90, 12, 0}}));
      u.push_back(colours("u_wheatFullTop", {{112, 84, 14, 0}, {70, 54, 4, 0}, {91, 69, 9, 0}}));
      u.push_back(factors("u_wheatTint", {{1, 1, 1}, {1.03f, 1, 0.97f}, {0.97f, 1, 1.03f}, {1, 1.03f, 0.98f},
                                          {1.02f, 0.98f, 1}, {0.98f, 1.01f, 1.01f}}));
      break;
    case PlantDraw::WheatCard: cardUniforms(u, t, w, false); break;
    // Wind and jitter reuse the names the wheat draw sets, with the same values.
    case PlantDraw::Cotton:
      u.push_back(one("u_cottonParams", {t, 32, 0, 0.9f}));
      u.push_back(one("u_grassWind", kWind));
      u.push_back(one("u_cottonShape", {0.35f, 1.15f, 1, 0.6667f}));
      u.push_back(one("u_cottonGrowth", {0.18f, 1.4f, 0.5f, 0}));
      u.push_back(one("u_cottonEarly", {0.5f, 0.7f, 1.5f, 0.7f}));
      u.push_back(one("u_wheatJitter", kJitter));
      u.push_back(colours("u_cottonStem",
                          {{44, 78, 48, 0}, {56, 94, 58, 0}, {64, 104, 64, 0}, {43, 77, 47, 0}, {55, 92, 57, 0},
                           {63, 102, 63, 0}, {42, 74, 46, 0}, {53, 89, 56, 0}, {61, 99, 61, 0}, {40, 70, 44, 0},
                           {50, 86, 54, 0}, {58, 95, 60, 0}, {62, 66, 44, 0}, {76, 84, 54, 0}, {82, 92, 58, 0},
                           {78, 68, 58, 0}, {98, 87, 74, 0}, {106, 95, 80, 0}, {54, 38, 27, 0}, {72, 51, 35, 0},
                           {80, 58, 40, 0}, {26, 19, 14, 0}, {36, 26, 19, 0}, {42, 31, 22, 0}}));
      u.push_back(colours("u_cottonBall", {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {85, 94, 60, 0},
                                           {110, 97, 83, 0}, {81, 57, 39, 0.036f}, {242, 240, 234, 0.055f}}));
      break;
    case PlantDraw::CottonCard: cardUniforms(u, t, w, true); break;
    case PlantDraw::Count: break;
  }
  return u;
}

// Grass ends at 48, where grassFade reaches 0. The crops' 36 is the largest value cropReach can
// give, so a smaller limit would drop plants before their card takes over. The cards fall to the
// default because they must show far away.
float plantDrawReach(PlantDraw draw) {
  switch (draw) {
    case PlantDraw::Grass: return 48;
    case PlantDraw::Wheat:
    case PlantDraw::Cotton: return 36;
    default: return 0;
  }
}

// Blends the hashed values of the four lattice corners around the column. With the default cell
// size, x = 8 lies on a corner and takes its value exactly in that direction. The lower bound of 1
// on the size prevents a division by zero.
float plantJitterNoise(int32_t x, int32_t z, float cellSize) {
  const float size = std::max(cellSize, 1.0f);
  const float qx = float(x) / size, qz = float(z) / size;
  // floor, not a cast, keeps negative columns continuous: x = -3 with size 8 gives -0.375, so the
  // corner is -1 and the fraction 0.625.
  const float ix = std::floor(qx), iz = std::floor(qz);
  float fx = qx - ix, fz = qz - iz;
  fx = fx * fx * (3 - 2 * fx);
  fz = fz * fz * (3 - 2 * fz);
  const int32_t i = int32_t(ix), k = int32_t(iz);
  const float a = latticeValue(i, k), b = latticeValue(i + 1, k);
  const float c = latticeValue(i, k + 1), d = latticeValue(i + 1, k + 1);
  const float lo = a + (b - a) * fx, hi = c + (d - c) * fx;
  return lo + (hi - lo) * fz;
}

float grassFade(float dist) { return std::clamp((kGrassReach - dist) / kGrassFadeWidth, 0.0f, 1.0f); }

float grassBladeHeight(float threshold, float heightFactor, float dist) {
  const float f = grassFade(dist);
  return (threshold > f ? 0.0f : heightFactor * 0.6f) * smooth01(f);
}

// Noise 0 gives 28 blocks, 0.5 gives 32 and 1 gives 36, so the change does not form a clean circle
// around the eye.
float cropReach(int32_t x, int32_t z) { return 32.0f + 4.0f * (2.0f * plantJitterNoise(x, z) - 1.0f); }

// The exact opposite of being nearer than the reach, so a column at precisely that distance gets
// the card.
bool cropCardShown(float dist, int32_t x, int32_t z) { return !(dist < cropReach(x, z)); }

void createPlantPassUniforms() {
  PlantPassHandles& h = handles();
  // Forgets the handles of an earlier renderer; otherwise the name check below would find them and
  // create nothing new.
  h.uniforms.clear();
  for (int d = 0; d < int(PlantDraw::Count); ++d)
    for (const PlantUniform& u : plantUniforms(PlantDraw(d), 0, 0)) {
      // Several draws share names such as u_grassWind. The first one met fixes the element count,
      // so a shared name needs the same count in every draw.
      if (handleOf(u.name).valid()) continue;
      // Keeping the bare name pointer works because the names are string literals and outlive the
      // temporary list.
      h.uniforms.push_back({u.name, gfx::createUniform(u.name, gfx::UniformType::Vec4, u.count)});
    }
  h.lightmap = gfx::createUniform("s_lightmap", gfx::UniformType::Sampler);
  h.texColor = gfx::createUniform("s_texColor", gfx::UniformType::Sampler);
}

PlantDrawCounts drawPlantLayers(mesh::ChunkGroups& groups, core::IVec3 o, core::Vec3 eye, float t, void (*bindSun)(),
                                const mesh::Frustum* frustum) {
  PlantDrawCounts n;
  const ClientAssets& a = clientAssets();
  const scene::PlantMeshes& m = scene::plantMeshes();
  const PlantPassHandles& h = handles();
  const float w = float(scene::colourArrayInfo().width);
  // Runs again for each layer and card, since uniforms with the same name hold different values
  // between draws. Only the cards sample the colour array, clamped at its edges.
  auto prepare = [&](PlantDraw d, bool card) {
    if (card) gfx::setTexture(0, h.texColor, a.colourArray, gfx::kSamplerUClamp | gfx::kSamplerVClamp);
    gfx::setTexture(2, h.lightmap, a.lightLut);
    if (bindSun) bindSun();
    setUniforms(plantUniforms(d, t, w));
    gfx::setState(kPlantState);
  };
  auto draw = [&](PlantDraw d, int layer, gfx::ProgramHandle program, const scene::PlantMeshBuffers& mesh,
                  const mesh::PlantThinning* thinning = nullptr) {
    if (!mesh.vertices.valid() || !mesh.indices.valid()) return;  // never the quad corners in its place
    prepare(d, d == PlantDraw::WheatCard || d == PlantDraw::CottonCard);
    // Added up rather than assigned, because the four grass layers share one counter.
    n.draws[size_t(d)] += mesh::drawPlantLayer(groups, layer, o, kViewForward, program, mesh.vertices, mesh.indices,
                                               plantDrawReach(d), eye, frustum, thinning);
  };
  if (a.layerPrograms[4].valid())
    for (int k = 4; k <= 7; ++k) {
      // Past 32 blocks the tufts thin out blade by blade: a chunk there draws only the
      // blades that still have height, which a vertex program would shade for nothing.
      const size_t t = size_t(k - 4);
      const std::vector<float>& thresholds = m.tuftThresholds[t];
      const mesh::PlantThinning thinning{thresholds.data(), uint32_t(thresholds.size()), scene::kBladeIndices,
                                         kGrassReach, kGrassFadeWidth};
      // Thinning needs both its own index buffer and the thresholds. If either is absent, the tuft
      // is drawn whole with the common index list.
      if (m.tuftThinningIndices[t].valid() && !thresholds.empty())
        draw(PlantDraw::Grass, k, a.layerPrograms[size_t(k)], {m.tufts[t], m.tuftThinningIndices[t]}, &thinning);
      else
        draw(PlantDraw::Grass, k, a.layerPrograms[size_t(k)], {m.tufts[t], m.tuftIndices});
    }
  const bool cards = a.programs[12].valid();
  if (a.layerPrograms[8].valid()) {
    draw(PlantDraw::Wheat, 8, a.layerPrograms[8], m.wheat);
    // The card covers the same layer again with the shared card mesh and no distance limit. It is
    // drawn only along with the full plants, so without the wheat program there are no wheat cards
    // either.
    if (cards) draw(PlantDraw::WheatCard, 8, a.programs[12], m.card);
  }
  if (a.layerPrograms[9].valid()) {
    draw(PlantDraw::Cotton, 9, a.layerPrograms[9], m.cotton);
    if (cards) draw(PlantDraw::CottonCard, 9, a.programs[12], m.card);
  }
  return n;
}

}  // namespace app
