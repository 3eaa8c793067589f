/*
 * Builds the fixed plant meshes as float and index arrays on the CPU, then uploads them into the
 * buffers that plantMeshes() holds. Position, facing, phase and shape come from hashes of a blade
 * or stalk number with fixed keys, so the same meshes come out on every run. Grass goes from
 * grassTuftMesh through a sort by threshold to the upload; wheat and cotton go through stalkOf and
 * emitStalk, and cotton appends its bolls after the stalks. The push order of the floats, the
 * float counts and the vertex layouts describe the same vertex and have to change together.
 */
#include "scene/plant_meshes.h"

#include <algorithm>
#include <cmath>

namespace scene {

// Columns 0 to 2 go into the vertex beside the random values. Wheat sends columns 3 to 6 on as the
// fourth texture coordinate, cotton columns 3 and 6. The row is picked by a hash modulo 6, so the
// row count and that 6 belong together.
const float kStalkVariants[6][10] = {
    {1, 0.058f, 0.1f, 0.1f, 0.2f, 0.64f, 0.78f, 1, 1, 1},
    {0.94f, 0.055f, 0.08f, 0.18f, 0.26f, 0.71f, 0.81f, 1.03f, 1, 0.97f},
    {1.05f, 0.052f, 0.13f, 0.08f, 0.23f, 0.66f, 0.84f, 0.97f, 1, 1.03f},
    {0.97f, 0.06f, 0.09f, 0.14f, 0.26f, 0.7f, 0.9f, 1, 1.03f, 0.98f},
    {1.02f, 0.056f, 0.11f, 0.2f, 0.34f, 0.79f, 0.87f, 1.02f, 0.98f, 1},
    {0.91f, 0.054f, 0.07f, 0.12f, 0.18f, 0.62f, 0.78f, 0.98f, 1.01f, 1.01f},
};
const float kTuftShapes[4][3] = {{0.3f, 0.07f, 0.15f}, {0.4f, 0.065f, 0.28f}, {0.52f, 0.055f, 0.42f}, {0.34f, 0.08f, 0.22f}};

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
// Five triangles: (0,1,2) (1,3,2) and (2,3,4) (3,5,4) fill the two quads between neighbouring
// pairs, and (4,5,6) closes the tip.
constexpr uint16_t kBladePattern[kBladeIndices] = {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4, 4, 5, 6};

// The seven (t, side) pairs of a blade: three pairs up it and the tip.
constexpr float kBladeT[kBladeVertices] = {0, 0, 1.0f / 3, 1.0f / 3, 2.0f / 3, 2.0f / 3, 1};
constexpr float kBladeSide[kBladeVertices] = {-1, 1, -1, 1, -1, 1, 0};

void push(std::vector<float>& v, std::initializer_list<float> values) { v.insert(v.end(), values); }

// Wheat and cotton share the stalk grid; only the salt and the keys differ.
struct StalkKeys {
  uint32_t salt, x, z, facing, variant, lean, phase, r;
};
constexpr StalkKeys kWheatKeys = {0x13c6e, 0x9e3779dc, 0x9e3779df, 0x9e3779de, 0x9e37796a, 0x9e377bda, 0x9e377b04,
                                  0x9e377846};
constexpr StalkKeys kCottonKeys = {0x78dd, 0x3c6ef317, 0x3c6ef314, 0x3c6ef315, 0x3c6ef3a1, 0x3c6ef111, 0x3c6ef1cf,
                                   0x3c6ef28d};

struct Stalk {
  uint32_t h, c;
  float x, z, cosF, sinF, lean, phase, r;
  const float* shape;
  int variant;
  // Reads both h and c, so the two must be set before the first call.
  float value(uint32_t key) const { return bladeValue(h, key ^ c); }
};

// Places stalk a (0 to 55) on the grid: the low three bits are the column, the rest the row, so a
// = 10 is column 2, row 1. The jitter is at most 0.35 of a cell to either side, which keeps a
// stalk inside its own cell: here x lies between 2.15 / 8 = 0.269 and 2.85 / 8 = 0.356.
Stalk stalkOf(int a, const StalkKeys& k) {
  Stalk s{};
  s.h = uint32_t(a) * 0xD8163841u;
  s.c = (s.h >> 15) ^ k.salt;
  s.x = (float(a & 7) + 0.5f + 0.7f * (s.value(k.x) - 0.5f)) * 0.125f;
  s.z = (float(a >> 3) + 0.5f + 0.7f * (s.value(k.z) - 0.5f)) / 7.0f;
  const float facing = s.value(k.facing) * kTwoPi;
  s.cosF = std::cos(facing);
  s.sinF = std::sin(facing);
  s.variant = int(bladeMix(s.h, k.variant ^ s.c) % 6u);
  // Points into the static table, so copies of the stalk stay valid.
  s.shape = kStalkVariants[s.variant];
  s.lean = (s.value(k.lean) * 2 - 1) * 0.03f;
  s.phase = s.value(k.phase) * kTwoPi;
  s.r = s.value(k.r);
  return s;
}

// Gives 0 to 5. The low bits of column and row pick a base of 0 to 2 along diagonals, and one
// stalk per row, in column 2 * (row & 3), gets 3 more. Stalk 10 (row 1, column 2) has m = 3, hence
// base 0, and is its row's marked stalk, so it returns 3.
int wheatKind(int a) {
  const int m = (a ^ (a >> 3)) & 3;
  const int base = m == 0 ? 1 : (m == 2 ? 2 : 0);
  return (a & 7) == ((a >> 2) & 6) ? base + 3 : base;
}

// One stalk's seven vertices; tc3 is the fourth texture coordinate of them all.
void emitStalk(std::vector<float>& v, const Stalk& s, float code, const float tc3[4]) {
  for (int i = 0; i < kBladeVertices; ++i)
    push(v, {s.x, s.z, kBladeT[i], kBladeSide[i], s.lean, s.cosF, s.sinF, s.shape[2], s.phase, s.shape[0], s.shape[1],
             s.r, code, tc3[0], tc3[1], tc3[2], tc3[3]});
}

}  // namespace

// The products wrap modulo 2^32 on purpose. Both multipliers are odd and the shifts can be undone,
// so different values of seed ^ key never give the same word; equal seed and key give 0.
uint32_t bladeMix(uint32_t seed, uint32_t key) {
  uint32_t x = (seed ^ key) * 739982445u;
  x ^= x >> 12;
  x *= 695872825u;
  return x ^ (x >> 15);
}

// Repeats the low 16 bits in both halves of a 32-bit word and divides by 2^32. The product needs
// more bits than a float holds, hence the double. The largest input, 65535, rounds to exactly
// 1.0f, so callers must allow for 1.
float bladeValue(uint32_t seed, uint32_t key) {
  return float(double(bladeMix(seed, key) & 0xFFFFu) * 65537.0 / 4294967296.0);
}

// Indices are 16 bits wide, so at most 9,362 blades fit; 110 blades reach index 7 * 109 + 6 = 769.
std::vector<uint16_t> bladeIndices(int blades) {
  std::vector<uint16_t> out;
  out.reserve(size_t(blades) * kBladeIndices);
  for (int b = 0; b < blades; ++b)
    for (uint16_t i : kBladePattern) out.push_back(uint16_t(kBladeVertices * b + i));
  return out;
}

PlantMeshData grassTuftMesh(int m) {
  PlantMeshData d;
  d.vertexFloats = kTuftVertexFloats;
  d.vertices.reserve(size_t(kTuftBlades) * kBladeVertices * kTuftVertexFloats);
  for (int c = 0; c < kTuftBlades; ++c) {
    uint32_t h = (uint32_t(m) * 0x8DA6B343u) ^ (uint32_t(c) * 0xD8163841u);
    // Brings high bits of the products down into the low ones before the seed is used.
    h ^= h >> 15;
    // Blade c sits in column c % 11 and row c / 11, so blade 25 is column 3, row 2, jittered
    // within its cell like the stalks.
    const float x = (float(c % 11) + 0.5f + 0.7f * (bladeValue(h, 0x65) - 0.5f)) / 11.0f;
    const float z = (float(c / 11) + 0.5f + 0.7f * (bladeValue(h, 0x66) - 0.5f)) / 10.0f;
    const float facing = bladeValue(h, 0x67) * kTwoPi;
    const float bend = bladeValue(h, 0x263) * 2 - 1;
    const float phase = bladeValue(h, 0x2bd) * kTwoPi;
    // Stored as float 11 of the vertex, where bladeThreshold reads it back as the thinning
    // threshold.
    const float r = bladeValue(h, 0x1ff);
    const float* shape = kTuftShapes[bladeMix(h, 0xd3) & 3u];
    const float cf = std::cos(facing), sf = std::sin(facing);
    for (int i = 0; i < kBladeVertices; ++i)
      push(d.vertices, {x, z, kBladeT[i], kBladeSide[i], bend, cf, sf, shape[2], phase, shape[0], shape[1], r, 0});
  }
  d.indices = bladeIndices(kTuftBlades);
  return d;
}

namespace {
// Blade b's thinning threshold: the third value of its TexCoord2 on its first vertex.
float bladeThreshold(const PlantMeshData& tuft, uint32_t b) { return tuft.vertex(b * kBladeVertices)[11]; }
// The sort is stable, so blades with equal thresholds keep their number order. bladesByThreshold
// and sortedThresholds each run it anew and still agree: threshold n belongs to indices 15 n to 15
// n + 14.
std::vector<uint32_t> bladeOrder(const PlantMeshData& tuft) {
  std::vector<uint32_t> order(tuft.vertexCount() / kBladeVertices);
  for (uint32_t b = 0; b < order.size(); ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return bladeThreshold(tuft, a) < bladeThreshold(tuft, b); });
  return order;
}
}  // namespace

std::vector<uint16_t> bladesByThreshold(const PlantMeshData& tuft) {
  std::vector<uint16_t> out;
  for (uint32_t b : bladeOrder(tuft))
    for (uint16_t i : kBladePattern) out.push_back(uint16_t(kBladeVertices * b + i));
  return out;
}

std::vector<float> sortedThresholds(const PlantMeshData& tuft) {
  std::vector<float> out;
  for (uint32_t b : bladeOrder(tuft)) out.push_back(bladeThreshold(tuft, b));
  return out;
}

// Two upright cards stand at a quarter and three quarters of the block along each axis, the second
// of each pair with u mirrored. The fifth lies flat at height 0.85 and is marked by top = 1.
PlantMeshData cropCardMesh() {
  PlantMeshData d;
  d.vertexFloats = kCardVertexFloats;
  // (x, z, height, u, v, top) of the four upright cards and the top card.
  d.vertices = {
      0, 0.25f, 0, 0, 0, 0,    1, 0.25f, 0, 1, 0, 0,    1, 0.25f, 1, 1, 0, 0,    0, 0.25f, 1, 0, 0, 0,
      0, 0.75f, 0, 1, 0, 0,    1, 0.75f, 0, 0, 0, 0,    1, 0.75f, 1, 0, 0, 0,    0, 0.75f, 1, 1, 0, 0,
      0.25f, 0, 0, 0, 0, 0,    0.25f, 1, 0, 1, 0, 0,    0.25f, 1, 1, 1, 0, 0,    0.25f, 0, 1, 0, 0, 0,
      0.75f, 0, 0, 1, 0, 0,    0.75f, 1, 0, 0, 0, 0,    0.75f, 1, 1, 0, 0, 0,    0.75f, 0, 1, 1, 0, 0,
      0, 0, 0.85f, 0, 0, 1,    1, 0, 0.85f, 1, 0, 1,    1, 1, 0.85f, 1, 1, 1,    0, 1, 0.85f, 0, 1, 1,
  };
  for (uint16_t card = 0; card < 5; ++card)
    for (uint16_t i : {0, 1, 2, 0, 2, 3}) d.indices.push_back(uint16_t(card * 4 + i));
  return d;
}

PlantMeshData wheatMesh() {
  PlantMeshData d;
  d.vertexFloats = kCropVertexFloats;
  for (int a = 0; a < kCropStalks; ++a) {
    const Stalk s = stalkOf(a, kWheatKeys);
    // Packs two numbers into one float: the variant is below 6, so kind 3 with variant 4 gives 22
    // and both can be recovered.
    const float code = float(wheatKind(a) * 6 + s.variant);
    emitStalk(d.vertices, s, code, &s.shape[3]);
  }
  d.indices = bladeIndices(kCropStalks);
  return d;
}

// The corners are the permutations of (0, ±1, ±p) with p the golden ratio, all of length 1.902, so
// (0, 1, p) becomes (0, 0.526, 0.851). bollIndices refers to them by position, so their order is
// fixed.
const std::array<std::array<float, 3>, kBollVertices>& bollDirections() {
  static const std::array<std::array<float, 3>, kBollVertices> dirs = [] {
    const float p = (1.0f + std::sqrt(5.0f)) * 0.5f;
    const float raw[kBollVertices][3] = {{-1, p, 0}, {1, p, 0}, {-1, -p, 0}, {1, -p, 0}, {0, -1, p}, {0, 1, p},
                                         {0, -1, -p}, {0, 1, -p}, {p, 0, -1}, {p, 0, 1}, {-p, 0, -1}, {-p, 0, 1}};
    std::array<std::array<float, 3>, kBollVertices> out{};
    for (int i = 0; i < kBollVertices; ++i) {
      const float n = std::sqrt(raw[i][0] * raw[i][0] + raw[i][1] * raw[i][1] + raw[i][2] * raw[i][2]);
      out[size_t(i)] = {raw[i][0] / n, raw[i][1] / n, raw[i][2] / n};
    }
    return out;
  }();
  return dirs;
}

// Counter-clockwise seen from outside: five round vertex 0, five below them, five round
// vertex 3, and five closing the band.
const std::array<uint16_t, kBollIndices>& bollIndices() {
  static const std::array<uint16_t, kBollIndices> idx = {
      0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11,  //
      1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,  //
      3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9,      //
      4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  return idx;
}

PlantMeshData cottonMesh() {
  PlantMeshData d;
  d.vertexFloats = kCropVertexFloats;
  Stalk stalks[kCropStalks];
  for (int a = 0; a < kCropStalks; ++a) {
    stalks[a] = stalkOf(a, kCottonKeys);
    const float tc3[4] = {stalks[a].shape[3], stalks[a].shape[6], 0, 0};
    emitStalk(d.vertices, stalks[a], 0, tc3);
  }
  d.indices = bladeIndices(kCropStalks);
  // Boll vertices follow the 56 * 7 = 392 stalk vertices, so the first boll starts at index 392.
  uint32_t first = uint32_t(kCropStalks * kBladeVertices);
  for (const Stalk& s : stalks) {
    // About three stalks in four carry a boll. A skipped stalk adds no vertices, so first must not
    // advance for it.
    if (!(s.value(0x3c6ef053) < 0.75f)) continue;
    const float scale = 1 + 0.15f * (2 * s.value(0x3c6ef050) - 1);
    // Side is 2 here, a value no blade vertex has, which tells boll vertices from stalk vertices
    // in the shared layout. The last four floats hold the direction and the scale (0.85 to 1.15)
    // in place of the stalk's shape values.
    for (const auto& n : bollDirections())
      push(d.vertices, {s.x, s.z, 1, 2, s.lean, s.cosF, s.sinF, s.shape[2], s.phase, s.shape[0], s.shape[1], s.r, 0,
                        n[0], n[1], n[2], scale});
    for (uint16_t i : bollIndices()) d.indices.push_back(uint16_t(first + i));
    first += kBollVertices;
  }
  return d;
}

// Splits the 13 floats in push order: x, z, t, then side and bend, then facing, shape[2] and
// phase, then shape[0], shape[1], threshold and a zero.
gfx::VertexLayout tuftVertexLayout() {
  gfx::VertexLayout l;
  l.begin()
      .add(gfx::Attrib::Position, 3, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord0, 2, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord1, 4, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord2, 4, gfx::AttribType::Float)
      .end();
  return l;
}

gfx::VertexLayout cardVertexLayout() {
  gfx::VertexLayout l;
  l.begin()
      .add(gfx::Attrib::Position, 3, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord0, 2, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord1, 1, gfx::AttribType::Float)
      .end();
  return l;
}

// 3 + 2 + 4 + 4 + 4 = 17 floats, shared by wheat, cotton stalks and bolls.
gfx::VertexLayout cropVertexLayout() {
  gfx::VertexLayout l;
  l.begin()
      .add(gfx::Attrib::Position, 3, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord0, 2, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord1, 4, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord2, 4, gfx::AttribType::Float)
      .add(gfx::Attrib::TexCoord3, 4, gfx::AttribType::Float)
      .end();
  return l;
}

PlantMeshes& plantMeshes() {
  static PlantMeshes m;
  return m;
}

namespace {

// The size is in bytes: a tuft has 110 * 7 * 13 = 10,010 floats, 40,040 bytes.
gfx::VertexBufferHandle uploadVertices(const PlantMeshData& d, const gfx::VertexLayout& layout) {
  return gfx::createVertexBuffer(gfx::copy(d.vertices.data(), uint32_t(d.vertices.size() * sizeof(float))), layout);
}
gfx::IndexBufferHandle uploadIndices(const std::vector<uint16_t>& i) {
  return gfx::createIndexBuffer(gfx::copy(i.data(), uint32_t(i.size() * sizeof(uint16_t))));
}

}  // namespace

void buildGrassTuftMeshes() {
  PlantMeshes& m = plantMeshes();
  const gfx::VertexLayout layout = tuftVertexLayout();
  for (int k = 0; k < 4; ++k) {
    const PlantMeshData tuft = grassTuftMesh(k);
    m.tufts[size_t(k)] = uploadVertices(tuft, layout);
    m.tuftThinningIndices[size_t(k)] = uploadIndices(bladesByThreshold(tuft));
    m.tuftThresholds[size_t(k)] = sortedThresholds(tuft);
  }
  // One plain index list serves all four tufts, since it depends on the blade count alone.
  m.tuftIndices = uploadIndices(bladeIndices(kTuftBlades));
}

void buildCropCardMesh() {
  const PlantMeshData d = cropCardMesh();
  plantMeshes().card = {uploadVertices(d, cardVertexLayout()), uploadIndices(d.indices)};
}

void buildWheatMesh() {
  const PlantMeshData d = wheatMesh();
  plantMeshes().wheat = {uploadVertices(d, cropVertexLayout()), uploadIndices(d.indices)};
}

void buildCottonMesh() {
  const PlantMeshData d = cottonMesh();
  plantMeshes().cotton = {uploadVertices(d, cropVertexLayout()), uploadIndices(d.indices)};
}

}  // namespace scene
