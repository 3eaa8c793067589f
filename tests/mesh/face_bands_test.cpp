// Face bands of the large terrain pages: which directions a box's faces can show an eye
// (checked against the faces' own corners, lowered tops included), the band layout of
// an upload, and the draws a front-only pass makes of it on the recording back end.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "gfx/gfx.h"
#include "gfx/recording.h"
#include "gfx/shader_table.h"
#include "mesh/chunk_groups.h"

namespace {

using core::Vec3;
using mesh::QuadRecord;

// A cube-face record at (x, y, z) of direction dir, w x h, its four corners lowered by
// the given ninths.
QuadRecord face(int dir, float x, float y, float z, int w, int h, std::array<int, 4> lowered = {}) {
  QuadRecord q;
  q.x = x, q.y = y, q.z = z;
  const uint32_t axis = uint32_t(dir / 2), side = uint32_t(dir % 2);
  q.packed = float(uint32_t(w - 1) | uint32_t(h - 1) << 4 | axis << 8 | side << 10 | 3u << 11);
  uint32_t flags = 0;
  for (uint32_t k = 0; k < 4; ++k) flags |= uint32_t(lowered[k]) << (2 + 4 * k);
  q.flags = float(flags);
  q.ao = 255;
  return q;
}

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Whether either triangle of the face, placed at boxMin, turns its front to the eye:
// the corners as the quad program makes them, each triangle's normal taken on the side
// of the face's direction.
bool faceSeen(const QuadRecord& q, const float boxMin[3], Vec3 eye) {
  const mesh::QuadFields f = mesh::decodePacked(q);
  const uint32_t flags = uint32_t(q.flags);
  Vec3 c[4];
  for (int k = 0; k < 4; ++k) {
    const float a = k >= 2 ? float(f.w) : 0.0f, b = (k == 1 || k == 2) ? float(f.h) : 0.0f;
    Vec3 p{boxMin[0] + q.x, boxMin[1] + q.y, boxMin[2] + q.z};
    if (f.axis == 0) p.y += b, p.z += a;
    else if (f.axis == 1) p.x += a, p.z += b;
    else p.x += a, p.y += b;
    p.y -= float((flags >> (2 + 4 * k)) & 15u) / 9.0f;
    c[k] = p;
  }
  const float s = f.side == 1 ? 1.0f : -1.0f;
  const Vec3 n = f.axis == 0 ? Vec3{s, 0, 0} : f.axis == 1 ? Vec3{0, s, 0} : Vec3{0, 0, s};
  for (const auto& t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
    Vec3 tn = cross(sub(c[t[1]], c[t[0]]), sub(c[t[2]], c[t[0]]));
    if (dot(tn, n) < 0) tn = {-tn.x, -tn.y, -tn.z};
    if (dot(sub(eye, c[t[0]]), tn) > 0) return true;
  }
  return false;
}

TEST(FaceBands, EveryFaceThatCanFaceTheEyeKeepsItsDirection) {
  const float boxMin[3] = {64, -64, 128};
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> dir(0, 5), pos(0, 64), size(1, 16), low(0, 15);
  std::uniform_real_distribution<float> eyeAt(-40, 104);
  std::vector<QuadRecord> faces;
  for (int i = 0; i < 4000; ++i) {
    const int d = dir(rng);
    // Lowered corners: evenly on tops (a tilled field), unevenly on sides, which keeps
    // them in their plane. Tilted tops are drawn from every side (below).
    std::array<int, 4> lowered{};
    const int l = low(rng);
    if (d == 3 && i % 2 == 0) lowered = {l, l, l, l};
    if (d != 2 && d != 3 && i % 3 == 0) lowered = {0, l, low(rng), 0};
    faces.push_back(face(d, float(pos(rng)), float(pos(rng)), float(pos(rng)), size(rng), size(rng), lowered));
  }
  // Eyes on the box's faces, edges and corners, just outside and inside them, and at random.
  std::vector<Vec3> eyes;
  for (float x : {-30.0f, 0.0f, 0.01f, 32.0f, 64.0f, 64.01f, 90.0f})
    for (float y : {-30.0f, -1.5f, 0.0f, 32.0f, 64.0f, 90.0f})
      for (float z : {-30.0f, 0.0f, 32.0f, 64.0f, 90.0f}) eyes.push_back({x, y, z});
  for (int i = 0; i < 200; ++i) eyes.push_back({eyeAt(rng), eyeAt(rng), eyeAt(rng)});
  int culled = 0;
  for (Vec3 e : eyes) {
    const Vec3 eye{boxMin[0] + e.x, boxMin[1] + e.y, boxMin[2] + e.z};
    const uint8_t mask = mesh::facingDirections(eye, boxMin, 64);
    culled += 6 - __builtin_popcount(mask);
    for (const QuadRecord& q : faces) {
      if (!faceSeen(q, boxMin, eye)) continue;
      ASSERT_TRUE(mask >> mesh::faceDirection(q) & 1u)
          << "direction " << mesh::faceDirection(q) << " left out from " << e.x << " " << e.y << " " << e.z;
    }
  }
  EXPECT_GT(culled, int(eyes.size())) << "most eyes outside the box leave some direction out";
  // Exact masks: outside below x, above the box, beside it in z, and inside.
  struct Case {
    Vec3 eye;
    uint8_t mask;
  } cases[] = {{{-10, 32, 32}, 0b111101},  // +x faces all look away
               {{32, 80, 32}, 0b111011},   // -y faces (bottoms) look away
               {{32, 32, 70}, 0b101111},   // -z faces look away
               {{32, -1, 32}, 0b111111},   // a lowered top may still face an eye just below
               {{32, -3, 32}, 0b110111},
               {{32, 32, 32}, 0b111111}};
  for (const Case& c : cases)
    EXPECT_EQ(mesh::facingDirections({boxMin[0] + c.eye.x, boxMin[1] + c.eye.y, boxMin[2] + c.eye.z}, boxMin, 64),
              c.mask)
        << c.eye.x << " " << c.eye.y << " " << c.eye.z;
}

TEST(FaceBands, OrderingKeepsEachDirectionsRecordsInTheirOrderAndTellsTiltedTops) {
  std::vector<QuadRecord> in;
  const int dirs[] = {3, 0, 3, 5, 1, 0, 3, 2};
  for (int i = 0; i < 8; ++i) in.push_back(face(dirs[i], float(i), 0, 0, 1, 1, {2, 2, 2, 2}));
  in[4] = face(1, 4, 0, 0, 1, 1, {0, 3, 5, 0});  // a side lowered unevenly stays flat
  std::vector<QuadRecord> out;
  std::array<uint32_t, 7> starts{};
  EXPECT_EQ(mesh::orderByFace(in, out, starts), 0u);
  EXPECT_EQ(starts, (std::array<uint32_t, 7>{0, 2, 3, 4, 7, 7, 8}));
  std::vector<float> xs;
  for (const QuadRecord& q : out) xs.push_back(q.x);
  EXPECT_EQ(xs, (std::vector<float>{1, 5, 4, 7, 0, 2, 6, 3}));
  // A record with axis 3 (none of the mesher's) goes with the z faces, as it is drawn.
  QuadRecord odd = face(5, 9, 0, 0, 1, 1);
  odd.packed = float(uint32_t(odd.packed) | 3u << 8);
  EXPECT_EQ(mesh::faceDirection(odd), 5);
  // A fluid's top sloping from one corner to the next can show its front from below its
  // box, as can a bottom so lowered.
  in[2] = face(3, 2, 0, 0, 1, 1, {0, 0, 8, 8});
  EXPECT_EQ(mesh::orderByFace(in, out, starts), 1u << 3);
  in[7] = face(2, 7, 0, 0, 1, 1, {0, 1, 0, 0});
  EXPECT_EQ(mesh::orderByFace(in, out, starts), 1u << 3 | 1u << 2);
}

class BandedPages : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    ASSERT_TRUE(gfx::init(init));
    ASSERT_TRUE(mesh::createUnitQuad(groups));
    prog = gfx::loadProgram("vs_flat", "fs_flat");
    ASSERT_TRUE(prog.valid());
  }
  void TearDown() override {
    gfx::destroy(prog);
    mesh::destroyChunkGroups(groups);
    gfx::shutdown();
  }
  std::vector<std::string> updatesSince(size_t mark) const {
    std::vector<std::string> out;
    const auto& c = gfx::recording().calls;
    for (size_t i = mark; i < c.size(); ++i)
      if (c[i].what == "updateBuffer") out.push_back(c[i].detail);
    return out;
  }
  // The instance counts of the last frame's draws.
  static std::vector<uint32_t> drawnInstances() {
    std::vector<uint32_t> inst;
    for (const auto& it : gfx::recording().frames.back().items)
      if (it.kind == gfx::TracedItem::Draw) inst.push_back(it.numInstances);
    return inst;
  }
  mesh::ChunkGroups groups;
  gfx::ProgramHandle prog;
};

// n records per direction: count[d] of direction d.
std::vector<QuadRecord> mixed(const std::array<int, 6>& count) {
  std::vector<QuadRecord> v;
  for (int i = 0, left = 1; left != 0; ++i) {
    left = 0;
    for (int d = 0; d < 6; ++d)
      if (i < count[size_t(d)]) v.push_back(face(d, float(i % 16), 4, 4, 1, 1)), left = 1;
  }
  return v;
}

TEST_F(BandedPages, ALargeOpaquePageDrawsOnlyTheBandsThatCanFaceTheEye) {
  mesh::ChunkRenderRecord a, b, plants;
  const std::array<int, 6> count{300, 200, 150, 250, 100, 50};  // 1050 records
  mesh::updateGroupQuads(groups, {0, 0, 0}, a, 0, mixed(count));
  mesh::updateGroupQuads(groups, {0, 0, 1}, b, 1, mixed({10, 10, 10, 10, 10, 10}));  // small: drawn whole
  size_t mark = gfx::recording().calls.size();
  mesh::uploadQuadPages(groups);
  const mesh::QuadPage& page = groups.groups.at({0, 0, 0}).pages[0];
  ASSERT_TRUE(page.banded);
  EXPECT_FALSE(groups.groups.at({0, 0, 0}).pages[1].banded);
  EXPECT_EQ(page.faceStart, (std::array<uint32_t, 7>{0, 300, 500, 650, 900, 1000, 1050}));
  EXPECT_EQ(updatesSince(mark), (std::vector<std::string>{"0+33600", "0+1920"}));

  struct Case {
    Vec3 eye;
    std::vector<uint32_t> opaque;  // instances of each draw of layer 0
  } cases[] = {
      {{-10, 32, 32}, {300, 550}},     // +x away: -x, then -y .. +z
      {{80, 80, 80}, {200, 250, 50}},  // only +x, +y, +z
      {{32, 32, 32}, {1050}},          // inside: one run of every band
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mesh::drawQuadLayer(groups, 0, {0, 0, 0}, 1, prog, {}, {}, 0, c.eye, nullptr, true), c.opaque.size());
    gfx::frame();
    EXPECT_EQ(drawnInstances(), c.opaque) << c.eye.x << " " << c.eye.y << " " << c.eye.z;
    // Not front-only (a pass that draws both sides) and the small page: whole pages.
    mesh::drawQuadLayer(groups, 0, {0, 0, 0}, 1, prog, {}, {}, 0, c.eye);
    mesh::drawQuadLayer(groups, 1, {0, 0, 0}, 1, prog, {}, {}, 0, c.eye, nullptr, true);
    gfx::frame();
    EXPECT_EQ(drawnInstances(), (std::vector<uint32_t>{1050, 60}));
  }

  // A tilted top on the page: its band is drawn from below the box too.
  std::vector<QuadRecord> tilted = mixed(count);
  tilted[3] = face(3, 3, 4, 4, 1, 1, {0, 9, 9, 0});
  mesh::updateGroupQuads(groups, {0, 0, 0}, a, 0, tilted);
  mesh::uploadQuadPages(groups);
  EXPECT_EQ(page.tiltedFaces, 1u << 3);
  // Below and beside the box: -x, then -y .. +z, where flat tops alone would leave +y out.
  EXPECT_EQ(mesh::drawQuadLayer(groups, 0, {0, 0, 0}, 1, prog, {}, {}, 0, {-10, -30, 32}, nullptr, true), 2u);
  gfx::frame();
  EXPECT_EQ(drawnInstances(), (std::vector<uint32_t>{300, 550}));

  // A record that turns to another direction moves between bands: the page is laid out
  // again. A page that falls below the size goes back to the records' own order.
  std::vector<QuadRecord> turned = mixed(count);
  turned[0] = face(5, 0, 4, 4, 1, 1);
  mesh::updateGroupQuads(groups, {0, 0, 0}, a, 0, turned);
  mark = gfx::recording().calls.size();
  mesh::uploadQuadPages(groups);
  EXPECT_EQ(page.faceStart, (std::array<uint32_t, 7>{0, 299, 499, 649, 899, 999, 1050}));
  EXPECT_EQ(updatesSince(mark), (std::vector<std::string>{"0+33600"}));
  mesh::updateGroupQuads(groups, {0, 0, 0}, a, 0, mixed({50, 50, 50, 50, 50, 50}));
  mark = gfx::recording().calls.size();
  mesh::uploadQuadPages(groups);
  EXPECT_FALSE(page.banded);
  EXPECT_EQ(updatesSince(mark), (std::vector<std::string>{"0+9600"}));
  EXPECT_EQ(mesh::drawQuadLayer(groups, 0, {0, 0, 0}, 1, prog, {}, {}, 0, {-10, 32, 32}, nullptr, true), 1u);
  gfx::frame();
  EXPECT_EQ(drawnInstances(), (std::vector<uint32_t>{300}));
}

}  // namespace
