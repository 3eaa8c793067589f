// The entity models' extras: part and piece lookups, the armour's facet-even normals, the
// rims of its open pieces, the pig's scale, and all of it on the asset set's models.

#include "tests/support/build_paths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scene/entity_models.h"
#include "scene/model_files.h"
#include "tests/support/log_capture.h"

namespace {

using scene::ModelPart;
using scene::ModelVertex;

struct P3 {
  float x, y, z;
};

// A mesh under construction: each quad gets four vertices of its own (as the loader gives
// flat-shaded boxes), the stored normal is the quad's.
struct Mesh {
  std::vector<ModelVertex> vertices;
  std::vector<uint32_t> indices;
  void vertex(P3 p, P3 n) {
    ModelVertex v;
    v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z;
    scene::setNormal(v, n.x, n.y, n.z);
    vertices.push_back(v);
  }
  void triangle(P3 a, P3 b, P3 c, P3 n) {
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    vertex(a, n), vertex(b, n), vertex(c, n);
    indices.insert(indices.end(), {base, base + 1, base + 2});
  }
  void quad(P3 a, P3 b, P3 c, P3 d, P3 n) {
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    vertex(a, n), vertex(b, n), vertex(c, n), vertex(d, n);
    indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  // An axis box from (0,0,0) to (1,1,1), without the faces whose bit is set in open
  // (bit 0 -y, bit 1 +y).
  void box(unsigned open) {
    quad({0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {-1, 0, 0});
    quad({1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0});
    if (!(open & 1)) quad({0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, -1, 0});
    if (!(open & 2)) quad({0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0});
    quad({0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, -1});
    quad({0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1});
  }
  // An open tube of n sides along y: two rims of n points each.
  void tube(int n) {
    for (int i = 0; i < n; ++i) {
      const float a0 = 6.2831853f * float(i) / float(n), a1 = 6.2831853f * float(i + 1) / float(n);
      const P3 p0{std::cos(a0), 0, std::sin(a0)}, p1{std::cos(a1), 0, std::sin(a1)};
      const float am = (a0 + a1) * 0.5f;
      quad(p0, {p0.x, 1, p0.z}, {p1.x, 1, p1.z}, p1, {std::cos(am), 0, std::sin(am)});
    }
  }
};

// One part over the whole mesh, placed as piece `slot` of the armour list.
struct OnePiece {
  std::vector<ModelPart> parts;
  scene::ArmorPieces pieces;
  OnePiece(const Mesh& m, int slot) {
    ModelPart p;
    p.name = scene::kArmorPieceNames[static_cast<size_t>(slot)];
    p.indexCount = static_cast<uint32_t>(m.indices.size());
    parts.push_back(p);
    pieces.index[static_cast<size_t>(slot)] = 0;
  }
};

P3 normalAt(const ModelVertex& v) {
  return {scene::unpackUnit(v.normal[0]), scene::unpackUnit(v.normal[1]), scene::unpackUnit(v.normal[2])};
}
float angleBetween(P3 a, P3 b) {
  const float d = (a.x * b.x + a.y * b.y + a.z * b.z) /
                  (std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z) * std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z));
  return std::acos(std::fmin(1.0f, std::fmax(-1.0f, d))) * 57.29578f;
}

TEST(EntityModels, LookupsTakeTheFirstPartOfEachNameAndLogTheMissingOnes) {
  std::vector<ModelPart> parts(5);
  const char* names[5] = {"head", "torso", "head", "arm.R", "leg.L"};
  for (int i = 0; i < 5; ++i) parts[static_cast<size_t>(i)].name = names[i];
  testsupport::LogCapture log;
  scene::HumanoidParts h;
  scene::findModelParts(parts, h, "player");
  EXPECT_EQ(h.index, (std::array<int32_t, 6>{1, 0, -1, 3, 4, -1}));
  EXPECT_TRUE(log.contains("player model: no part named 'arm.L'"));
  EXPECT_TRUE(log.contains("player model: no part named 'leg.R'"));
  EXPECT_EQ(log.lines().size(), 2u);

  // An empty list (a failed load) logs every name.
  log.clear();
  scene::ArmorPieces a;
  scene::findArmorPieces({}, a, "armor");
  for (int32_t i : a.index) EXPECT_EQ(i, -1);
  EXPECT_EQ(log.lines().size(), 8u);
  EXPECT_TRUE(log.contains("armor model: no armor piece named 'chestplate.M'"));
}

TEST(EntityModels, RimsFollowTheOpenEdgesOfEachPiece) {
  struct Case {
    const char* what;
    unsigned open;
    size_t entries;
  } cases[] = {{"closed box", 0, 0}, {"open bottom", 1, 5}, {"open top and bottom", 3, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh m;
    m.box(c.open);
    OnePiece piece(m, 2);
    std::array<scene::ArmorRim, 8> rims;
    rims[0].points.push_back({9, 9, 9, 9});  // cleared by the collection
    scene::collectArmorRims(piece.parts, piece.pieces, m.vertices, m.indices, rims);
    EXPECT_TRUE(rims[0].points.empty());
    const auto& r = rims[2].points;
    ASSERT_EQ(r.size(), c.entries);
    // Each closed loop of four corners takes five entries: its start again, then w 0.
    for (size_t loop = 0; loop < r.size(); loop += 5) {
      EXPECT_EQ(r[loop][0], r[loop + 4][0]);
      EXPECT_EQ(r[loop][1], r[loop + 4][1]);
      EXPECT_EQ(r[loop][2], r[loop + 4][2]);
      for (size_t i = loop; i < loop + 4; ++i) EXPECT_EQ(r[i][3], 1.0f);
      EXPECT_EQ(r[loop + 4][3], 0.0f);
      // The loop lies in the open face's plane.
      for (size_t i = loop; i < loop + 5; ++i) EXPECT_EQ(r[i][1], r[loop][1]);
    }
  }
}

TEST(EntityModels, ALoopThatWouldOverflowTheRimIsSkippedAndLogged) {
  Mesh m;
  m.tube(30);
  OnePiece piece(m, 0);
  std::array<scene::ArmorRim, 8> rims;
  testsupport::LogCapture log;
  scene::collectArmorRims(piece.parts, piece.pieces, m.vertices, m.indices, rims);
  ASSERT_EQ(rims[0].points.size(), 31u);  // the first opening, closed
  EXPECT_EQ(rims[0].points.back()[3], 0.0f);
  EXPECT_TRUE(log.contains("armor: piece 'helmet' has more rim than ARMOR_RIM_MAX (48), loop of 30 skipped"));
}

TEST(EntityModels, EachFlatFaceKeepsItsOwnNormalAcrossSharpEdges) {
  Mesh m;
  m.box(1);
  // Wind the first triangle of the -x face the other way: its stored normal still decides.
  std::swap(m.indices[1], m.indices[2]);
  OnePiece piece(m, 1);
  const std::vector<ModelVertex> before = m.vertices;
  scene::rebuildArmorNormals(piece.parts, piece.pieces, m.vertices, m.indices);
  for (size_t i = 0; i < m.vertices.size(); ++i) EXPECT_LT(angleBetween(normalAt(m.vertices[i]), normalAt(before[i])), 1.0f) << i;
}

TEST(EntityModels, TheLargestFacetAtAVertexDominatesItsNormal) {
  // A large flat square (two triangles, normal +y) and a small chamfer triangle tilted 30
  // degrees sharing the square's corner (1, 0, 1); and a second square corner test: two
  // coplanar triangles touching at one corner only count as two facets.
  const float t = std::tan(30.0f * 3.1415926f / 180.0f);
  const P3 tilted{0, std::cos(30.0f * 3.1415926f / 180.0f), std::sin(30.0f * 3.1415926f / 180.0f)};
  Mesh m;
  m.quad({-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {0, 1, 0});  // area 4
  m.triangle({1, 0, 1}, {0.8f, -0.2f * t, 1.2f}, {1.2f, -0.2f * t, 1.2f}, tilted);
  OnePiece piece(m, 0);
  scene::rebuildArmorNormals(piece.parts, piece.pieces, m.vertices, m.indices);
  // The chamfer's own corner at the square takes the square's normal (4^4 against a tiny
  // area); its far corners, used by nothing else, keep the chamfer's face normal.
  EXPECT_LT(angleBetween(normalAt(m.vertices[4]), {0, 1, 0}), 1.0f);
  EXPECT_LT(angleBetween(normalAt(m.vertices[5]), tilted), 1.5f);
  EXPECT_LT(angleBetween(normalAt(m.vertices[2]), {0, 1, 0}), 1.0f);

  // Bow-tie: two unit triangles of normal +y meeting at the origin only, and a tilted
  // triangle of area 1.2 at the origin. As separate facets each weighs 1 (1^4), so the
  // normal leans towards the tilted one as 2 : 1.2^4; merged (area 2, counted once) it
  // would lean as 16 : 1.2^4.
  Mesh b;
  b.triangle({0, 0, 0}, {-1, 0, 1}, {1, 0, 1}, {0, 1, 0});
  b.triangle({0, 0, 0}, {1, 0, -1}, {-1, 0, -1}, {0, 1, 0});
  const float s = std::sqrt(2 * 1.2f);  // legs of a right triangle of area 1.2
  const P3 tn{std::sin(0.5f), std::cos(0.5f), 0};  // tilted about z by 0.5 rad
  const P3 e1{std::cos(0.5f) * s, -std::sin(0.5f) * s, 0};
  b.triangle({0, 0, 0}, {e1.x, e1.y, -s}, {e1.x, e1.y, 0}, tn);
  // The third triangle's legs: e1 and (0, 0, -s) span area s^2 / 2 = 1.2 in its plane.
  OnePiece bp(b, 0);
  scene::rebuildArmorNormals(bp.parts, bp.pieces, b.vertices, b.indices);
  const float w = 1.2f * 1.2f * 1.2f * 1.2f;
  const P3 want{tn.x * w, 2 + tn.y * w, 0};
  EXPECT_LT(angleBetween(normalAt(b.vertices[0]), want), 1.0f);
}

TEST(EntityModels, PigScaleBringsItsBoxToNineTenthsOfABlock) {
  const float lo[3] = {0, 0.1f, 0}, hi[3] = {1, 1.9f, 1}, flat[3] = {1, 0.1f, 1};
  EXPECT_FLOAT_EQ(scene::pigModelScale(lo, hi), 0.5f);
  EXPECT_EQ(scene::pigModelScale(lo, flat), 1.0f);
  EXPECT_EQ(scene::pigModelScale(hi, lo), 1.0f);
}

TEST(EntityModels, TheAssetSetsModelsHaveEveryPartPieceAndRim) {
  std::vector<ModelVertex> v;
  std::vector<uint32_t> i;
  std::vector<ModelPart> parts;
  testsupport::LogCapture log;
  ASSERT_TRUE(scene::loadModel(std::string(QUARVEL_ASSET_DIR) + "/" + scene::kArmorModelPath, v, i, nullptr, nullptr, &parts));
  scene::ArmorPieces pieces;
  scene::findArmorPieces(parts, pieces, "armor");
  std::array<scene::ArmorRim, 8> rims;
  scene::rebuildArmorNormals(parts, pieces, v, i);
  scene::collectArmorRims(parts, pieces, v, i, rims);
  for (size_t k = 0; k < 8; ++k) {
    SCOPED_TRACE(scene::kArmorPieceNames[k]);
    EXPECT_GE(pieces.index[k], 0);
    ASSERT_FALSE(rims[k].points.empty());
    EXPECT_LE(rims[k].points.size(), 48u);
    EXPECT_EQ(rims[k].points.back()[3], 0.0f);
  }
  for (const char* path : {scene::kPlayerModelPath, scene::kDwarfModelPath}) {
    v.clear(), i.clear();
    ASSERT_TRUE(scene::loadModel(std::string(QUARVEL_ASSET_DIR) + "/" + path, v, i, nullptr, nullptr, &parts)) << path;
    scene::HumanoidParts h;
    scene::findModelParts(parts, h, "player");
    for (int32_t k : h.index) EXPECT_GE(k, 0) << path;
  }
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
