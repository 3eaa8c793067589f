// The visibility walk over cells, the cell connectivity, the occlusion rays and the
// frustum test, on chunk connectivities set by hand.

#include <gtest/gtest.h>

#include <cmath>

#include "mesh/visibility_walk.h"
#include "tests/mesh/visibility_cells.h"

namespace {

using core::IVec3;
using core::Vec3;
using mesh::facePairBit;

// Every box inside.
mesh::Frustum openFrustum() {
  mesh::Frustum f;
  for (int p = 0; p < 6; ++p) f.planes[p][3] = 1e7f;
  return f;
}

// Column-major perspective and look-at, depth -1..1.
void lookDown(float* out, Vec3 eye, Vec3 at) {
  const float fx = at.x - eye.x, fy = at.y - eye.y, fz = at.z - eye.z;
  const float fl = std::sqrt(fx * fx + fy * fy + fz * fz);
  const float f[3] = {fx / fl, fy / fl, fz / fl};
  float up[3] = {0, 1, 0};
  if (std::fabs(f[1]) > 0.9f) up[1] = 0, up[2] = 1;
  float s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
  const float sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (float& v : s) v /= sl;
  const float u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  const float e[3] = {eye.x, eye.y, eye.z};
  float view[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, 0, 0, 0, 1};
  view[12] = -(s[0] * e[0] + s[1] * e[1] + s[2] * e[2]);
  view[13] = -(u[0] * e[0] + u[1] * e[1] + u[2] * e[2]);
  view[14] = f[0] * e[0] + f[1] * e[1] + f[2] * e[2];
  const float n = 0.1f, fa = 1000, t = 1.0f / std::tan(0.6f);
  const float proj[16] = {t, 0, 0, 0, 0, t, 0, 0, 0, 0, -(fa + n) / (fa - n), -1, 0, 0, -2 * fa * n / (fa - n), 0};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float v = 0;
      for (int k = 0; k < 4; ++k) v += proj[k * 4 + r] * view[c * 4 + k];
      out[c * 4 + r] = v;
    }
}

using meshtest::fillCell;

void addGroup(mesh::ChunkGroups& groups, IVec3 g, uint64_t occupied = ~uint64_t(0)) {
  groups.groups[g].occupied = occupied;
}

TEST(Frustum, BoxesStraddlingArKeptAndBoxesBehindDropped) {
  mesh::Frustum f = openFrustum();
  f.planes[0][0] = 1;  // x >= 0
  f.planes[0][3] = 0;
  EXPECT_TRUE(mesh::boxInFrustum(f, {-1, 0, 0}, {1, 1, 1}));
  EXPECT_TRUE(mesh::boxInFrustum(f, {-1.005f, 0, 0}, {-0.005f, 1, 1}));  // within 0.01
  EXPECT_FALSE(mesh::boxInFrustum(f, {-1.02f, 0, 0}, {-0.02f, 1, 1}));
  // The allowance grows with the box's coordinates.
  f.allowance[0][1] = 1e-4f;
  EXPECT_TRUE(mesh::boxInFrustum(f, {-1.5f, 1000, 0}, {-0.05f, 1001, 1}));
  EXPECT_FALSE(mesh::boxInFrustum(f, {-1.5f, 0, 0}, {-0.05f, 1, 1}));

  // A real camera looking along -z keeps what is ahead and drops what is behind.
  float vp[16];
  lookDown(vp, {0, 0, 0}, {0, 0, -1});
  const mesh::Frustum cam = mesh::frustumFromViewProj(vp);
  EXPECT_TRUE(mesh::boxInFrustum(cam, {-1, -1, -20}, {1, 1, -10}));
  EXPECT_FALSE(mesh::boxInFrustum(cam, {-1, -1, 10}, {1, 1, 20}));
  EXPECT_FALSE(mesh::boxInFrustum(cam, {500, -1, -20}, {510, 1, -10}));
}

TEST(CellConnectivity, UnknownChunksAreOpenAndAWallSplitsTheCell) {
  mesh::VisibilityState vis;
  EXPECT_EQ(mesh::cellFaceConnectivity(vis, {3, -2, 7}), 0x7fff);
  // A solid wall of chunks at lx = 1 between open chunks.
  for (int y = 0; y < 4; ++y)
    for (int z = 0; z < 4; ++z) mesh::storeChunkConnectivity(vis, {1, y, z}, 0);
  const uint16_t k = mesh::cellFaceConnectivity(vis, {0, 0, 0});
  EXPECT_FALSE(k >> facePairBit(0, 1) & 1);  // -x to +x blocked
  EXPECT_TRUE(k >> facePairBit(0, 2) & 1);   // -x to -y through the lx = 0 chunks
  EXPECT_TRUE(k >> facePairBit(1, 3) & 1);
  EXPECT_TRUE(k >> facePairBit(2, 3) & 1);
  // A fully solid cell connects nothing; a chunk of it that is forgotten is open again.
  fillCell(vis, {0, 0, 0}, 0);
  EXPECT_EQ(mesh::cellFaceConnectivity(vis, {0, 0, 0}), 0);
  mesh::forgetChunkConnectivity(vis, {0, 1, 1});
  EXPECT_EQ(mesh::cellFaceConnectivity(vis, {0, 0, 0}), 0);  // one open chunk inside touches no cell face
  mesh::forgetChunkConnectivity(vis, {0, 1, 0});
  mesh::forgetChunkConnectivity(vis, {0, 1, 2});
  mesh::forgetChunkConnectivity(vis, {0, 1, 3});
  EXPECT_EQ(mesh::cellFaceConnectivity(vis, {0, 0, 0}), uint16_t(1u << facePairBit(0, 4) | 1u << facePairBit(0, 5) |
                                                                   1u << facePairBit(4, 5)));
}

TEST(VisibilityWalk, SealedCaveBelowTheGroundIsNeverReached) {
  mesh::VisibilityState vis;
  mesh::ChunkGroups groups;
  // Air above (unknown cells) and a sealed cave below the ground.
  meshtest::fillSealedCave(vis);
  addGroup(groups, {0, -2, 0});
  addGroup(groups, {0, -1, 0});
  addGroup(groups, {0, 0, 0});
  float vp[16];
  const Vec3 eye{32, 20, 32};
  lookDown(vp, eye, {32, -200, 33});
  const mesh::Frustum f = mesh::frustumFromViewProj(vp);
  ASSERT_TRUE(mesh::boxInFrustum(f, {0, -128, 0}, {64, -64, 64}));
  for (int frame = 0; frame < 3; ++frame) {
    mesh::walkVisibleCells(vis, groups, {0, 1, 0}, f, {0, 0, 0}, eye);
    mesh::markVisibleGroups(vis, groups, f, {0, 0, 0}, eye);
    EXPECT_EQ(groups.groups.at({0, -2, 0}).visible, 0);
    EXPECT_NE(groups.groups.at({0, -2, 0}).walkStamp, vis.walkNumber);
    EXPECT_EQ(groups.groups.at({0, -1, 0}).visible, 1);  // the ground cell is entered from above
    EXPECT_EQ(groups.groups.at({0, 0, 0}).visible, 1);
  }
  // Opening a shaft down through the ground reaches the cave on the next walk.
  for (int y = -4; y < 0; ++y) mesh::storeChunkConnectivity(vis, {1, y, 1}, 0x7fff);
  mesh::walkVisibleCells(vis, groups, {0, 1, 0}, f, {0, 0, 0}, eye);
  EXPECT_EQ(groups.groups.at({0, -2, 0}).walkStamp, vis.walkNumber);
}

TEST(VisibilityWalk, ReachStopsSixCellsOutAndOneCellAboveTheTop) {
  mesh::VisibilityState vis;
  mesh::ChunkGroups groups;
  for (IVec3 g : {IVec3{6, 0, 0}, IVec3{7, 0, 0}, IVec3{-6, 0, 0}, IVec3{0, 1, 0}, IVec3{0, 2, 0}, IVec3{0, 0, 6}})
    addGroup(groups, g, 0);
  const mesh::Frustum f = openFrustum();
  const Vec3 eye{32, 8, 32};
  mesh::walkVisibleCells(vis, groups, {2, 0, 2}, f, {0, 0, 0}, eye);
  mesh::markVisibleGroups(vis, groups, f, {0, 0, 0}, eye);
  const uint32_t w = vis.walkNumber;
  EXPECT_EQ(groups.groups.at({6, 0, 0}).walkStamp, w);
  EXPECT_EQ(groups.groups.at({-6, 0, 0}).walkStamp, w);
  EXPECT_EQ(groups.groups.at({0, 0, 6}).walkStamp, w);
  EXPECT_NE(groups.groups.at({7, 0, 0}).walkStamp, w);
  EXPECT_EQ(groups.groups.at({7, 0, 0}).visible, 0);
  // Top: camera chunk y 0, no surface known: cells up to y 1.
  EXPECT_EQ(groups.groups.at({0, 1, 0}).walkStamp, w);
  EXPECT_NE(groups.groups.at({0, 2, 0}).walkStamp, w);
  // A known surface at 140 blocks (chunk 8, cell 2) lets the walk one cell higher.
  vis.sunMapHighestTop = 140;
  mesh::walkVisibleCells(vis, groups, {2, 0, 2}, f, {0, 0, 0}, eye);
  EXPECT_EQ(groups.groups.at({0, 2, 0}).walkStamp, vis.walkNumber);
  // Each cell is queued at most once per entry face.
  EXPECT_LE(vis.queue.size(), size_t(13 * 13 * 13 * 6));
}

TEST(VisibilityWalk, FrustumLimitsTheWalkAndTheStartCellSkipsTheRays) {
  mesh::VisibilityState vis;
  mesh::ChunkGroups groups;
  addGroup(groups, {0, 0, 0});
  addGroup(groups, {0, 0, 2});
  addGroup(groups, {0, 0, -2});
  // Solid everywhere but the start cell: rays from any chunk would be blocked.
  for (int x = -2; x <= 2; ++x)
    for (int y = -1; y <= 1; ++y)
      for (int z = -3; z <= 3; ++z)
        if (x || y || z) fillCell(vis, {x, y, z}, 0);
  mesh::Frustum f = openFrustum();
  f.planes[0][2] = -1;  // z <= 64 + 0: cells with z >= 1 are outside
  f.planes[0][3] = 64;
  const Vec3 eye{32, 32, 32};
  mesh::walkVisibleCells(vis, groups, {2, 2, 2}, f, {0, 0, 0}, eye);
  mesh::markVisibleGroups(vis, groups, f, {0, 0, 0}, eye);
  EXPECT_EQ(groups.groups.at({0, 0, 0}).visible, 1);
  EXPECT_EQ(groups.groups.at({0, 0, 2}).visible, 0);
  EXPECT_EQ(groups.groups.at({0, 0, -2}).visible, 0);  // not reached: cell (0,0,-1) is solid
}

TEST(OcclusionRays, RayRules) {
  mesh::VisibilityState vis;
  const IVec3 cam{0, 0, 0};
  const Vec3 eye{8, 8, 8};
  // All unknown: open.
  EXPECT_FALSE(mesh::rayBlockedByCells(vis, {5 * 16 + 8, 8, 8}, eye, cam));
  // A solid chunk in between blocks; the target's own chunk is never tested.
  mesh::storeChunkConnectivity(vis, {2, 0, 0}, 0);
  EXPECT_TRUE(mesh::rayBlockedByCells(vis, {5 * 16 + 8, 8, 8}, eye, cam));
  EXPECT_FALSE(mesh::rayBlockedByCells(vis, {2 * 16 + 8, 8, 8}, eye, cam));
  // A chunk open only between -x and +x lets a straight ray through, not a turning one.
  mesh::storeChunkConnectivity(vis, {2, 0, 0}, int16_t(1u << facePairBit(0, 1)));
  EXPECT_FALSE(mesh::rayBlockedByCells(vis, {5 * 16 + 8, 8, 8}, eye, cam));
  // The camera chunk itself is never tested: reaching it means not blocked.
  mesh::storeChunkConnectivity(vis, {2, 0, 0}, 0x7fff);
  mesh::storeChunkConnectivity(vis, {0, 0, 0}, 0);
  mesh::storeChunkConnectivity(vis, {1, 0, 0}, 0x7fff);
  EXPECT_FALSE(mesh::rayBlockedByCells(vis, {5 * 16 + 8, 8, 8}, {2, 8, 8}, cam));
  // Leaving the window of 24 chunks around the camera chunk counts as not blocked.
  mesh::storeChunkConnectivity(vis, {1, 0, 0}, 0);
  EXPECT_TRUE(mesh::rayBlockedByCells(vis, {5 * 16 + 8, 8, 8}, {2, 8, 8}, {0, 0, 1}));
  EXPECT_FALSE(mesh::rayBlockedByCells(vis, {5 * 16 + 8, 8, 8}, {2, 8, 8}, {29, 0, 0}));
  // Target on the eye.
  EXPECT_FALSE(mesh::rayBlockedByCells(vis, eye, eye, cam));
}

TEST(OcclusionRays, NearCellsAreNeverHiddenAndOneOpenChunkShowsTheCell) {
  mesh::VisibilityState vis;
  mesh::ChunkGroup g;
  g.occupied = ~uint64_t(0);
  // Solid everywhere around.
  for (int x = -1; x <= 3; ++x) fillCell(vis, {x, 0, 0}, 0);
  // Eye at x 8 (chunk 0), cell 2 (x 128..192): centre 152 blocks away, all rays blocked.
  const Vec3 eye{8, 32, 32};
  EXPECT_TRUE(mesh::cellHiddenByTerrain(vis, {2, 0, 0}, g, eye, {0, 2, 2}));
  // A cell centre 63 blocks away is not tested.
  EXPECT_FALSE(mesh::cellHiddenByTerrain(vis, {1, 0, 0}, g, {96 - 63, 32, 32}, {2, 2, 2}));
  // An empty mask is not hidden.
  mesh::ChunkGroup empty;
  EXPECT_FALSE(mesh::cellHiddenByTerrain(vis, {2, 0, 0}, empty, eye, {0, 2, 2}));
  // Open a straight corridor along chunk row (y 2, z 2) from cell 2 to the eye's chunk.
  for (int x = 0; x < 12; ++x) mesh::storeChunkConnectivity(vis, {x, 2, 2}, 0x7fff);
  EXPECT_FALSE(mesh::cellHiddenByTerrain(vis, {2, 0, 0}, g, {8, 40, 40}, {0, 2, 2}));
  mesh::ChunkGroup other;
  other.occupied = uint64_t(1) << 0;  // only chunk (0, 0, 0) of the cell: its ray is blocked
  EXPECT_TRUE(mesh::cellHiddenByTerrain(vis, {2, 0, 0}, other, {8, 40, 40}, {0, 2, 2}));
}

}  // namespace
