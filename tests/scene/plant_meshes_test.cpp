// The fixed plant meshes: their counts, the blades' places and values, the shared index
// pattern, the crop cards' fixed data and the cotton bolls' icosahedron.

#include "scene/plant_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

// Vertex fields by float offset.
constexpr int kX = 0, kZ = 1, kT = 2, kSide = 3;

TEST(PlantMeshes, BladeValuesFollowTheMixAndStayInTheUnitRange) {
  // x = (h ^ k) * 739982445; x ^= x >> 12; x *= 695872825; (x ^ x >> 15) & 0xffff, scaled.
  uint32_t x = (0x1234u ^ 0x65u) * 739982445u;
  x ^= x >> 12;
  x *= 695872825u;
  x ^= x >> 15;
  EXPECT_EQ(scene::bladeMix(0x1234, 0x65), x);
  EXPECT_FLOAT_EQ(scene::bladeValue(0x1234, 0x65), float(double(x & 0xffff) * 65537.0 / 4294967296.0));
  float lo = 1, hi = 0;
  for (uint32_t h = 0; h < 5000; ++h) {
    const float v = scene::bladeValue(h * 2654435761u, 0x1ff);
    lo = std::min(lo, v), hi = std::max(hi, v);
  }
  EXPECT_GE(lo, 0.0f);
  EXPECT_LE(hi, 1.0f);
  EXPECT_LT(lo, 0.01f);
  EXPECT_GT(hi, 0.99f);
}

TEST(PlantMeshes, IndexPatternRepeatsPerBlade) {
  const std::vector<uint16_t> i = scene::bladeIndices(3);
  ASSERT_EQ(i.size(), 45u);
  const uint16_t pattern[15] = {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4, 4, 5, 6};
  for (size_t k = 0; k < i.size(); ++k) EXPECT_EQ(i[k], pattern[k % 15] + 7 * (k / 15)) << k;
}

TEST(PlantMeshes, TuftBladesSitInTheirGridCellsInsideTheUnitSquare) {
  std::set<std::vector<float>> meshes;
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    const scene::PlantMeshData d = scene::grassTuftMesh(m);
    ASSERT_EQ(d.vertexFloats * 4, 52u);
    ASSERT_EQ(d.vertexCount(), 770u);
    ASSERT_EQ(d.indices.size(), 1650u);
    for (int c = 0; c < scene::kTuftBlades; ++c) {
      const float* first = d.vertex(uint32_t(c * 7));
      // Jitter of at most 0.35 of a cell about the cell's centre.
      EXPECT_LE(std::fabs(first[kX] * 11 - (float(c % 11) + 0.5f)), 0.35f + 1e-4f);
      EXPECT_LE(std::fabs(first[kZ] * 10 - (float(c / 11) + 0.5f)), 0.35f + 1e-4f);
      EXPECT_GT(first[kX], 0.0f);
      EXPECT_LT(first[kX], 1.0f);
      EXPECT_GT(first[kZ], 0.0f);
      EXPECT_LT(first[kZ], 1.0f);
      const float t[7] = {0, 0, 1.0f / 3, 1.0f / 3, 2.0f / 3, 2.0f / 3, 1}, side[7] = {-1, 1, -1, 1, -1, 1, 0};
      for (int v = 0; v < 7; ++v) {
        const float* p = d.vertex(uint32_t(c * 7 + v));
        EXPECT_FLOAT_EQ(p[kT], t[v]);
        EXPECT_EQ(p[kSide], side[v]);
        // Every vertex of a blade carries the same base and blade values.
        for (uint32_t f : {0u, 1u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) EXPECT_EQ(p[f], first[f]);
      }
      // Facing is a unit vector; height, width and lean come from one shape row.
      EXPECT_NEAR(first[5] * first[5] + first[6] * first[6], 1.0f, 1e-5f);
      bool row = false;
      for (const auto& s : scene::kTuftShapes) row |= first[9] == s[0] && first[10] == s[1] && first[7] == s[2];
      EXPECT_TRUE(row);
    }
    meshes.insert(d.vertices);
  }
  EXPECT_EQ(meshes.size(), 4u) << "the four tufts differ through their seeds";
  // Mesh 0's seed is the blade term alone: blade 0 has seed 0.
  const scene::PlantMeshData m0 = scene::grassTuftMesh(0);
  EXPECT_FLOAT_EQ(m0.vertex(0)[kX], (0.5f + 0.7f * (scene::bladeValue(0, 0x65) - 0.5f)) / 11);
}

// The grass draws a prefix of its blades where tufts thin out, so the thinning order must
// hold every blade once, in ascending order of the threshold each blade really carries.
TEST(PlantMeshes, ThinningOrderHoldsEveryBladeOnceByThreshold) {
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    const scene::PlantMeshData d = scene::grassTuftMesh(m);
    const std::vector<uint16_t> order = scene::bladesByThreshold(d);
    const std::vector<float> t = scene::sortedThresholds(d);
    ASSERT_EQ(order.size(), d.indices.size());
    ASSERT_EQ(t.size(), size_t(scene::kTuftBlades));
    const uint16_t pattern[15] = {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4, 4, 5, 6};
    std::set<int> seen;
    for (size_t b = 0; b < t.size(); ++b) {
      const int blade = order[b * 15] / 7;
      seen.insert(blade);
      for (size_t k = 0; k < 15; ++k) EXPECT_EQ(order[b * 15 + k], pattern[k] + 7 * blade) << b << " " << k;
      EXPECT_EQ(t[b], d.vertex(uint32_t(blade * 7))[11]) << "the threshold blade " << blade << " carries";
      if (b > 0) {
        EXPECT_LE(t[b - 1], t[b]);
      }
    }
    EXPECT_EQ(seen.size(), size_t(scene::kTuftBlades));
  }
}

TEST(PlantMeshes, CropCardIsFourUprightCardsAndATop) {
  const scene::PlantMeshData d = scene::cropCardMesh();
  ASSERT_EQ(d.vertexFloats * 4, 24u);
  ASSERT_EQ(d.vertexCount(), 20u);
  ASSERT_EQ(d.indices.size(), 30u);
  for (uint32_t v = 0; v < 20; ++v) EXPECT_EQ(d.vertex(v)[5], v >= 16 ? 1.0f : 0.0f) << v;
  for (uint32_t v = 16; v < 20; ++v) EXPECT_FLOAT_EQ(d.vertex(v)[2], 0.85f);
  // The second card of each pair mirrors u.
  for (uint32_t v = 0; v < 4; ++v) {
    EXPECT_EQ(d.vertex(v + 4)[3], 1 - d.vertex(v)[3]);
    EXPECT_EQ(d.vertex(v + 12)[3], 1 - d.vertex(v + 8)[3]);
  }
  const int quad[6] = {0, 1, 2, 0, 2, 3};
  for (size_t k = 0; k < 30; ++k) EXPECT_EQ(d.indices[k], (k / 6) * 4 + size_t(quad[k % 6]));
}

TEST(PlantMeshes, WheatStalksCarryTheirVariantRowAndKind) {
  const scene::PlantMeshData d = scene::wheatMesh();
  ASSERT_EQ(d.vertexFloats * 4, 68u);
  ASSERT_EQ(d.vertexCount(), 392u);
  ASSERT_EQ(d.indices.size(), 840u);
  std::set<int> kinds;
  for (int a = 0; a < scene::kCropStalks; ++a) {
    const float* p = d.vertex(uint32_t(a * 7));
    const int code = int(p[12]);
    const int kind = code / 6, variant = code % 6;
    kinds.insert(kind);
    const float* row = scene::kStalkVariants[variant];
    EXPECT_EQ(p[9], row[0]);
    EXPECT_EQ(p[10], row[1]);
    EXPECT_EQ(p[7], row[2]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p[13 + k], row[3 + k]);
    // Lean within +-0.03, base inside its 8 x 7 grid cell.
    EXPECT_LE(std::fabs(p[4]), 0.03f);
    EXPECT_LE(std::fabs(p[kX] * 8 - (float(a & 7) + 0.5f)), 0.35f + 1e-4f);
    EXPECT_LE(std::fabs(p[kZ] * 7 - (float(a >> 3) + 0.5f)), 0.35f + 1e-4f);
    // Ear stalks where the column matches the row's pattern.
    EXPECT_EQ(kind >= 3, (a & 7) == ((a >> 2) & 6)) << a;
  }
  EXPECT_EQ(kinds, (std::set<int>{0, 1, 2, 3, 4, 5}));
}

TEST(PlantMeshes, CottonBollsAreOutwardIcosahedraAfterTheStalks) {
  const auto& dirs = scene::bollDirections();
  const auto& tris = scene::bollIndices();
  for (const auto& n : dirs) EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
  // Twenty faces, each wound counter-clockwise seen from outside, every edge shared twice.
  std::set<std::pair<int, int>> edges;
  for (int f = 0; f < 20; ++f) {
    const auto &a = dirs[tris[f * 3]], &b = dirs[tris[f * 3 + 1]], &c = dirs[tris[f * 3 + 2]];
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    EXPECT_GT(n[0] * (a[0] + b[0] + c[0]) + n[1] * (a[1] + b[1] + c[1]) + n[2] * (a[2] + b[2] + c[2]), 0.0f) << f;
    for (int e = 0; e < 3; ++e) EXPECT_TRUE(edges.insert({tris[f * 3 + e], tris[f * 3 + (e + 1) % 3]}).second);
  }
  EXPECT_EQ(edges.size(), 60u);
  for (const auto& [p, q] : edges) EXPECT_TRUE(edges.count({q, p})) << p << "-" << q;

  const scene::PlantMeshData d = scene::cottonMesh();
  ASSERT_GT(d.vertexCount(), 392u);
  const uint32_t bolls = (d.vertexCount() - 392) / 12;
  ASSERT_EQ(d.vertexCount(), 392 + 12 * bolls);
  ASSERT_EQ(d.indices.size(), 840 + 60 * bolls);
  EXPECT_GT(bolls, 20u);  // about three in four stalks
  EXPECT_LT(bolls, 56u);
  for (uint32_t v = 0; v < 392; ++v) {
    EXPECT_EQ(d.vertex(v)[12], 0.0f);  // code 0
    EXPECT_LT(d.vertex(v)[kSide], 1.5f);
  }
  for (uint32_t b = 0; b < bolls; ++b)
    for (uint32_t k = 0; k < 12; ++k) {
      const float* p = d.vertex(392 + b * 12 + k);
      EXPECT_EQ(p[kSide], 2.0f);
      EXPECT_EQ(p[kT], 1.0f);
      EXPECT_EQ(p[13], dirs[k][0]);
      EXPECT_GE(p[16], 0.85f);
      EXPECT_LE(p[16], 1.15f);
    }
  for (size_t k = 840; k < d.indices.size(); ++k) {
    const uint32_t b = uint32_t(k - 840) / 60;
    EXPECT_EQ(d.indices[k], 392 + b * 12 + tris[(k - 840) % 60]);
  }
}

}  // namespace
