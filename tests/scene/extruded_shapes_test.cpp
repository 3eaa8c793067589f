// Extruded item shapes: counts and boxes, rim and side texture points, winding, and walls
// whose normals point out of the shape for every one of the sixteen slots.

#include "scene/extruded_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "scene/shape_tables.h"

namespace {

using scene::ModelVertex;

struct Geo {
  std::vector<ModelVertex> v;
  std::vector<uint32_t> i;
};

float nrm(const ModelVertex& v, int a) { return scene::unpackUnit(v.normal[a]); }
float uv(const ModelVertex& v, int a) { return scene::unpackTexCoord(v.uv[a]); }

Geo outline(const std::vector<float>& pts, const float* sideUv, float inset, float thickness = 0.12f) {
  Geo g;
  scene::extrudeOutline(g.v, g.i, pts.data(), static_cast<int>(pts.size() / 2), sideUv, inset, thickness);
  return g;
}

const std::vector<float> kDefault(std::begin(scene::shape_tables::kDefault), std::end(scene::shape_tables::kDefault));

// Front-cap triangles (all three corners with normal +z) in model x, y.
bool insideFrontCaps(const Geo& g, float x, float y) {
  for (size_t k = 0; k + 2 < g.i.size(); k += 3) {
    const ModelVertex *a = &g.v[g.i[k]], *b = &g.v[g.i[k + 1]], *c = &g.v[g.i[k + 2]];
    if (a->normal[2] != 255 || b->normal[2] != 255 || c->normal[2] != 255) continue;
    auto side = [&](const ModelVertex* p, const ModelVertex* q) {
      return (q->position[0] - p->position[0]) * (y - p->position[1]) -
             (q->position[1] - p->position[1]) * (x - p->position[0]);
    };
    const float s0 = side(a, b), s1 = side(b, c), s2 = side(c, a);
    if ((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0)) return true;
  }
  return false;
}

// Wall quads: four vertices with a normal in the plane of the caps, appended after the caps.
std::vector<size_t> wallStarts(const Geo& g) {
  std::vector<size_t> out;
  for (size_t k = 0; k + 3 < g.v.size();) {
    if (g.v[k].normal[2] == 128) {
      out.push_back(k);
      k += 4;
    } else {
      ++k;
    }
  }
  return out;
}

TEST(ExtrudedShapes, DefaultOutlineCountsBoxAndCentre) {
  const Geo g = outline(kDefault, nullptr, 0.035f);
  EXPECT_EQ(g.v.size(), 2u * 9 + 8 * 4);
  EXPECT_EQ(g.i.size(), 2u * 8 * 3 + 8 * 6);
  const scene::ShapeMesh m = scene::uploadShapeMesh(g.v, g.i);  // no renderer: box only
  EXPECT_FALSE(m.vertexBuffer.valid());
  EXPECT_NEAR(m.boxMin[0], -0.4f, 1e-6);
  EXPECT_NEAR(m.boxMax[0], 0.4f, 1e-6);
  EXPECT_NEAR(m.boxMin[1], -(0.8263f - 0.5f), 1e-6);
  EXPECT_NEAR(m.boxMax[1], 0.5f - 0.1737f, 1e-6);
  EXPECT_NEAR(m.boxMin[2], -0.06f, 1e-6);
  EXPECT_NEAR(m.boxMax[2], 0.06f, 1e-6);
  // Each cap's centre samples the centroid; front and back wind oppositely.
  float cx = 0, cy = 0;
  for (size_t k = 0; k < kDefault.size(); k += 2) cx += kDefault[k] / 8, cy += kDefault[k + 1] / 8;
  for (size_t centre : {size_t(0), size_t(9)}) {
    EXPECT_NEAR(uv(g.v[centre], 0), cx, 1e-4);
    EXPECT_NEAR(uv(g.v[centre], 1), cy, 1e-4);
  }
  EXPECT_EQ(g.i[0], 0u);
  EXPECT_EQ(g.i[1], g.i[24 + 2] - 9);
  EXPECT_EQ(g.i[2], g.i[24 + 1] - 9);
}

// The wall normal as first written, (-dy, -dx) / L, pointed at the centroid for outline
// tables, so walls were lit as from inside.
TEST(ExtrudedShapes, OutlineWallNormalsPointAwayFromTheCentroid) {
  const Geo g = outline(kDefault, nullptr, 0.035f);
  const auto walls = wallStarts(g);
  ASSERT_EQ(walls.size(), 8u);
  const float cx = g.v[0].position[0], cy = g.v[0].position[1];
  for (size_t w : walls) {
    const float mx = (g.v[w].position[0] + g.v[w + 1].position[0]) / 2;
    const float my = (g.v[w].position[1] + g.v[w + 1].position[1]) / 2;
    EXPECT_GT(nrm(g.v[w], 0) * (mx - cx) + nrm(g.v[w], 1) * (my - cy), 0.0f) << "wall at " << w;
  }
}

TEST(ExtrudedShapes, EveryWallOfEverySlotFacesOut) {
  for (int slot = 0; slot < scene::kShapeSlots; ++slot) {
    Geo g;
    scene::shapeGeometry(slot, g.v, g.i);
    ASSERT_FALSE(g.v.empty()) << slot;
    const auto walls = wallStarts(g);
    EXPECT_FALSE(walls.empty()) << slot;
    int wrong = 0;
    for (size_t w : walls) {
      const float mx = (g.v[w].position[0] + g.v[w + 1].position[0]) / 2;
      const float my = (g.v[w].position[1] + g.v[w + 1].position[1]) / 2;
      const float nx = nrm(g.v[w], 0), ny = nrm(g.v[w], 1), e = 1e-3f;
      // Just inside the wall lies a cap; just outside, none of this piece's caps. Pieces of
      // one shape may touch, so the outer side is checked against the other walls' caps only
      // through the inner test.
      if (!insideFrontCaps(g, mx - nx * e, my - ny * e)) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "slot " << slot << " of " << walls.size() << " walls";
  }
}

TEST(ExtrudedShapes, SilhouetteWallsHaveNoCapOutside) {
  // Single-piece silhouettes: outside every wall there is no cap at all.
  for (int slot : {7, 8, 9, 10, 11}) {
    Geo g;
    scene::shapeGeometry(slot, g.v, g.i);
    int wrong = 0;
    for (size_t w : wallStarts(g)) {
      const float mx = (g.v[w].position[0] + g.v[w + 1].position[0]) / 2;
      const float my = (g.v[w].position[1] + g.v[w + 1].position[1]) / 2;
      if (insideFrontCaps(g, mx + nrm(g.v[w], 0) * 1e-3f, my + nrm(g.v[w], 1) * 1e-3f)) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "slot " << slot;
  }
}

TEST(ExtrudedShapes, RimInsetAndSideTexturePoints) {
  // A square with a zero-length edge (point 2 repeated) and one point on the centroid.
  const std::vector<float> pts = {0.2f, 0.2f, 0.8f, 0.2f, 0.8f, 0.8f, 0.8f, 0.8f, 0.2f, 0.8f};
  struct Case {
    float inset;
    const float* side;
  };
  const float side[2] = {0.25f, 0.75f};
  for (const Case c : {Case{0.0f, nullptr}, Case{0.035f, nullptr}, Case{5.0f, nullptr}, Case{0.0f, side}}) {
    const Geo g = outline(pts, c.side, c.inset);
    EXPECT_EQ(wallStarts(g).size(), 4u) << "the zero-length edge has no wall";
    float cx = 0, cy = 0;
    for (size_t k = 0; k < pts.size(); k += 2) cx += pts[k] / 5, cy += pts[k + 1] / 5;
    for (int j = 0; j < 5; ++j) {
      const ModelVertex& r = g.v[size_t(1 + j)];
      const float px = pts[size_t(j) * 2], py = pts[size_t(j) * 2 + 1];
      const float d = std::hypot(cx - px, cy - py), moved = std::hypot(uv(r, 0) - px, uv(r, 1) - py);
      EXPECT_LE(moved, std::min(c.inset, 0.5f * d) + 1e-4f) << "inset " << c.inset;
      if (c.inset == 0) {
        EXPECT_LT(moved, 1e-4f);
      }
    }
    if (!c.side) continue;
    for (size_t w : wallStarts(g)) {
      for (size_t q = 0; q < 4; ++q) {
        EXPECT_NEAR(uv(g.v[w + q], 0), 0.25f, 1e-4);
        EXPECT_NEAR(uv(g.v[w + q], 1), 0.75f, 1e-4);
      }
    }
  }
  // A rim point on the centroid keeps its own coordinates.
  const std::vector<float> tri = {0.5f, 0.5f, 0.2f, 0.2f, 0.8f, 0.2f, 0.5f, 0.5f, 0.5f, 1.1f};
  const Geo g = outline(tri, nullptr, 0.1f);
  EXPECT_NEAR(uv(g.v[1], 0), 0.5f, 1e-4);
  EXPECT_NEAR(uv(g.v[1], 1), 0.5f, 1e-4);
}

TEST(ExtrudedShapes, SlotsKeepTheirSpecialRules) {
  // Seeds are scaled 1.15 after extrusion; shears repeat flint and steel's second outline.
  Geo seeds;
  scene::shapeGeometry(6, seeds.v, seeds.i);
  float maxZ = 0;
  for (const ModelVertex& v : seeds.v) maxZ = std::max(maxZ, v.position[2]);
  EXPECT_GT(maxZ, 0.0f);
  Geo unscaled;
  const float* p = scene::shape_tables::kSeedGrains;
  for (int n : scene::shape_tables::kSeedGrainCounts) {
    float c[2] = {0, 0};
    for (int k = 0; k < n; ++k) c[0] += p[k * 2] / float(n), c[1] += p[k * 2 + 1] / float(n);
    scene::extrudeOutline(unscaled.v, unscaled.i, p, n, c, 0, 0.1f);
    p += n * 2;
  }
  ASSERT_EQ(seeds.v.size(), unscaled.v.size());
  EXPECT_NEAR(seeds.v[1].position[0], unscaled.v[1].position[0] * 1.15f, 1e-6);
  Geo flintSteel, shears;
  scene::shapeGeometry(4, flintSteel.v, flintSteel.i);
  scene::shapeGeometry(14, shears.v, shears.i);
  Geo second = outline(std::vector<float>(std::begin(scene::shape_tables::kFlintSteelB),
                                          std::end(scene::shape_tables::kFlintSteelB)),
                       nullptr, 0.035f);
  for (const Geo* g : {&flintSteel, &shears}) {
    ASSERT_GE(g->v.size(), second.v.size());
    const size_t off = g->v.size() - second.v.size();
    for (size_t k = 0; k < second.v.size(); ++k)
      EXPECT_EQ(std::memcmp(&g->v[off + k], &second.v[k], sizeof(ModelVertex)), 0);
  }
  // Slots 8..11 give every triangle its own points.
  EXPECT_EQ(std::size(scene::shape_tables::kHelmetPoints) / 2, std::size(scene::shape_tables::kHelmetTriangles));
}

}  // namespace
