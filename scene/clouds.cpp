/*
 * Draws two translucent cloud slabs whose pattern, cover and drift are worked out on the CPU and
 * passed to a shader. drawClouds runs setupClouds once, which bakes a noise field into a rank
 * texture, then asks planClouds which slabs to draw. planClouds advances the drift, turns the
 * clock into a cover amount through cloudCycle and cloudThreshold, and fills one CloudDraw for
 * each slab in reach. Handles and drift sit in one static CloudState; destroyClouds resets all of
 * it but the clock, so a later draw sets up again.
 */
#include "scene/clouds.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "core/log.h"
#include "gfx/gfx.h"
#include "gfx/shader_table.h"
#include "scene/sky.h"

namespace scene {

const CloudLayer kCloudLayers[2] = {
    {300, 4, 0.18f, 0.28f, {1.0f, 1.0f, 1.0f}, 0.6f, 0, 0},
    {1024, 4, 0.18f, 0.4f, {0.9101176f, 0.9854118f, 0.9778823f}, 0.6f, 97, 41},
};

namespace {

constexpr double kDriftSpeed = 0.6;  // both layers, blocks per second along +x

struct CloudState {
  bool setupDone = false, valid = false;
  gfx::ProgramHandle program;
  gfx::UniformHandle layer, cells;
  gfx::TextureHandle texture;
  gfx::VertexBufferHandle cubeVertices;
  gfx::IndexBufferHandle cubeIndices;
  double drift[2][2] = {{0, 0}, {0, 0}};
  double (*clock)() = nullptr;
};
CloudState& state() {
  static CloudState s;
  return s;
}

float smoothWeight(float x) { return x * x * (3 - 2 * x); }

double systemSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Hashes a period number to clear (0) or cloudy (1). The top 53 bits become a fraction in [0, 1),
// and below 0.2 means clear, about one period in five. The result depends on n alone, so both
// sides of a period boundary agree on their neighbour.
float periodState(int64_t n) {
  uint64_t z = uint64_t(n) ^ 0x5ca1ab1eull;
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  const double u = double(z >> 11) / 9007199254740992.0;
  return u < 0.2 ? 0.0f : 1.0f;
}

double wrapPeriod(double v) {
  v = std::fmod(v, double(kCloudPeriod));
  if (v < 0) v += kCloudPeriod;
  // A tiny negative v plus 3072 can round to 3072 itself, which lies outside the half-open range.
  if (v >= kCloudPeriod) v = 0;
  return v;
}

}  // namespace

// Adds to what the field already holds, so layers stack. Corners are hashed from coordinates
// modulo a, so the last cell blends into the first and the texture tiles. With a = 32 a cell is 8
// texels wide: texel j = 13 lies in cell 1 at 5/8, where the smoothed weight is about 0.68.
void cloudNoiseLayer(std::vector<float>& field, int a, uint32_t seed, float amplitude) {
  field.resize(256 * 256, 0.0f);
  const int c = 256 / a;
  const uint32_t k = seed * 2654435769u - 865977613u;
  auto corner = [&](int cx, int cz) {
    const uint32_t ux = uint32_t(core::floorMod(cx, a)), uz = uint32_t(core::floorMod(cz, a));
    uint32_t x = (ux * 668265261u) ^ ((uz * 374761393u) ^ k);
    x ^= x >> 15;
    x *= 0x85ebca6bu;
    x ^= x >> 13;
    x *= 0xc2b2ae35u;
    x ^= x >> 16;
    return float(double(x) / 4294967296.0);
  };
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      const int cx = j / c, cz = i / c;
      const float sx = smoothWeight(float(j % c) / float(c)), sz = smoothWeight(float(i % c) / float(c));
      const float a0 = corner(cx, cz), a1 = corner(cx + 1, cz), b0 = corner(cx, cz + 1), b1 = corner(cx + 1, cz + 1);
      const float top = a0 + (a1 - a0) * sx, bottom = b0 + (b1 - b0) * sx;
      field[size_t(i) * 256 + size_t(j)] += amplitude * (top * (1 - sz) + bottom * sz);
    }
}

std::vector<uint8_t> cloudCellTexture() {
  std::vector<float> field(256 * 256, 0.0f);
  cloudNoiseLayer(field, 32, 0, 1.0f);
  cloudNoiseLayer(field, 64, 1, 0.6f);
  cloudNoiseLayer(field, 128, 2, 0.36f);
  cloudNoiseLayer(field, 4, 7, 0.45f);
  std::vector<uint32_t> order(field.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t l, uint32_t r) { return field[l] < field[r]; });
  std::vector<uint8_t> out(field.size());
  // 65536 ranks shifted right by 8 put each byte on 256 texels, so a byte threshold fixes the
  // covered share whatever the spread of the noise.
  for (size_t k = 0; k < order.size(); ++k) out[order[k]] = uint8_t(k >> 8);
  return out;
}

float cloudCycleAt(double seconds) {
  const double p = seconds / 600.0;
  const double nf = std::floor(p);
  const int64_t n = int64_t(nf);
  const float f = float(p - nf);
  if (f < 0.1f) {
    // The weight is 0.5 at f = 0, and the f > 0.9 branch reaches 0.5 at f = 1, so the cover is
    // continuous across the boundary. 30 s after a change from clear to cloudy, f = 0.05 gives e =
    // 0.84.
    const float e = smoothWeight(std::clamp((f + 0.1f) / 0.2f, 0.0f, 1.0f));
    return e * periodState(n) + (1 - e) * periodState(n - 1);
  }
  if (f > 0.9f) {
    const float h = smoothWeight(std::clamp((f - 0.9f) / 0.2f, 0.0f, 1.0f));
    return (1 - h) * periodState(n) + h * periodState(n + 1);
  }
  return periodState(n);
}

void setCloudClock(double (*clock)()) { state().clock = clock; }

float cloudCycle() {
  const CloudState& s = state();
  return cloudCycleAt(s.clock ? s.clock() : systemSeconds());
}

// The half step puts the threshold between two byte values, so no texel sits exactly on it. For m
// = 1, ceil(46.08) = 47 gives 46.5 / 255: bytes 0 to 46 are cloud, about 18 % of the cells.
float cloudThreshold(float m) { return (std::ceil(m * 0.18f * 256.0f) - 0.5f) / 255.0f; }

const double* cloudDrift(int layer) { return state().drift[layer & 1]; }
void resetCloudDrift() {
  for (auto& d : state().drift) d[0] = d[1] = 0;
}

std::vector<CloudDraw> planClouds(core::Vec3 cam, core::IVec3 o, float timeOfDay, float dt) {
  CloudState& s = state();
  const double step = std::max(0.0, std::isfinite(dt) ? double(dt) : 0.0);
  // Done before the clear-sky return, so the layers keep drifting while nothing is drawn. A
  // negative or non-finite dt counts as zero.
  for (int k = 0; k < 2; ++k) s.drift[k][0] = wrapPeriod(s.drift[k][0] + kDriftSpeed * step);
  std::vector<CloudDraw> out;
  const float m = cloudCycle();
  if (!(m > 0)) return out;
  const double camY = double(cam.y) + double(o.y);
  for (int k = 0; k < 2; ++k) {
    const CloudLayer& L = kCloudLayers[k];
    const double d = std::max({camY - double(L.bottom + L.thickness), double(L.bottom) - camY, 0.0});
    if (d >= 1024) continue;
    CloudDraw c;
    c.layer = k;
    c.d = float(d);
    out.push_back(c);
  }
  std::sort(out.begin(), out.end(), [](const CloudDraw& a, const CloudDraw& b) { return a.d > b.d; });
  const Vec3f light = lightColorAt(0, 15, skyStateAt(timeOfDay));
  const float threshold = cloudThreshold(m);
  for (CloudDraw& c : out) {
    const CloudLayer& L = kCloudLayers[c.layer];
    // Subtracting the drift from the camera position moves the pattern along +x. The sum is
    // wrapped in double before the cast to float, which keeps precision far from the world origin.
    const double X = wrapPeriod(double(L.cellOffsetX) * 12 + double(cam.x) + double(o.x) - s.drift[c.layer][0]);
    const double Z = wrapPeriod(double(L.cellOffsetZ) * 12 + double(cam.z) + double(o.z) - s.drift[c.layer][1]);
    float* u = c.uniforms;
    const float v[20] = {float(X), float(camY), float(Z), 12,
                         L.bottom, L.bottom + L.thickness, threshold, L.alpha,
                         L.colour[0] * light.x, L.colour[1] * light.y, L.colour[2] * light.z, 0,
                         1.0f, 0.7f, 0.8f, 0.9f,
                         200, 1024, 1.0f / 256.0f, 0};
    std::copy(v, v + 20, u);
    // Half width of the box: where a sphere of radius 1024 around the camera cuts a plane at
    // distance d, plus one block. d = 0 gives 1025, d = 600 about 831.
    const float R = float(std::sqrt(std::max(0.0, 1024.0 * 1024.0 - double(c.d) * c.d)) + 1);
    const float m4[16] = {2 * R, 0, 0, 0, 0, L.thickness, 0, 0, 0, 0, 2 * R, 0,
                          cam.x - R, float(double(L.bottom) - double(o.y)), cam.z - R, 1};
    std::copy(m4, m4 + 16, c.model);
  }
  return out;
}

bool setupClouds() {
  CloudState& s = state();
  if (s.setupDone) return s.valid;
  // Set before the work, so a failed program is not loaded again every frame.
  s.setupDone = true;
  s.program = gfx::loadProgram("vs_clouds", "fs_clouds");
  s.layer = gfx::createUniform("u_cloudLayer", gfx::UniformType::Vec4, 5);
  s.cells = gfx::createUniform("s_cloudCells", gfx::UniformType::Sampler);
  const std::vector<uint8_t> cells = cloudCellTexture();
  s.texture = gfx::createTexture2D(256, 256, false, 1, gfx::TextureFormat::R8, gfx::kSamplerPoint,
                                   gfx::copy(cells.data(), uint32_t(cells.size())));
  gfx::VertexLayout layout;
  layout.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).end();
  float corners[24];
  // The bits of i are the corner's x, y and z, so corner 6 is (0, 1, 1); the index list below
  // relies on this numbering.
  for (int i = 0; i < 8; ++i) {
    corners[i * 3] = float(i & 1);
    corners[i * 3 + 1] = float((i >> 1) & 1);
    corners[i * 3 + 2] = float((i >> 2) & 1);
  }
  const uint16_t indices[36] = {4, 6, 2, 4, 2, 0, 1, 3, 7, 1, 7, 5, 1, 5, 4, 1, 4, 0,
                                2, 6, 7, 2, 7, 3, 2, 3, 1, 2, 1, 0, 4, 5, 7, 4, 7, 6};
  s.cubeVertices = gfx::createVertexBuffer(gfx::copy(corners, sizeof(corners)), layout);
  s.cubeIndices = gfx::createIndexBuffer(gfx::copy(indices, sizeof(indices)));
  s.valid = s.program.valid();
  if (!s.valid) core::logLine("clouds: program failed, disabled");
  return s.valid;
}

void drawClouds(core::Vec3 cam, core::IVec3 o, float timeOfDay, float dt) {
  if (!setupClouds()) return;
  const CloudState& s = state();
  for (const CloudDraw& c : planClouds(cam, o, timeOfDay, dt)) {
    gfx::setUniform(s.layer, c.uniforms, 5);
    gfx::setTransform(c.model);
    gfx::setTexture(0, s.cells, s.texture);
    gfx::setVertexBuffer(0, s.cubeVertices);
    gfx::setIndexBuffer(s.cubeIndices);
    // Depth is tested but not written, so the blending relies on the far-to-near order from
    // planClouds.
    gfx::setState(gfx::kStateWriteRgb | gfx::kStateDepthTestLequal | gfx::kStateBlendAlpha | gfx::kStateCullCcw);
    gfx::submit(kCloudView, s.program);
  }
}

void destroyClouds() {
  CloudState& s = state();
  if (s.program.valid()) gfx::destroy(s.program);
  if (s.layer.valid()) gfx::destroy(s.layer);
  if (s.cells.valid()) gfx::destroy(s.cells);
  if (s.texture.valid()) gfx::destroy(s.texture);
  if (s.cubeVertices.valid()) gfx::destroy(s.cubeVertices);
  if (s.cubeIndices.valid()) gfx::destroy(s.cubeIndices);
  double (*clock)() = s.clock;
  s = CloudState{};
  s.clock = clock;
}

}  // namespace scene
