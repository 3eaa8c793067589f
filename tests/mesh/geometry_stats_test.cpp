// The renderer's per-frame geometry counters over hand-made groups after a real walk:
// drawn pages by distance bucket, and which culling step each hidden page is credited to.

#include <gtest/gtest.h>

#include "mesh/geometry_stats.h"
#include "tests/mesh/visibility_cells.h"

namespace {

using core::IVec3;
using core::Vec3;

mesh::Frustum openFrustum() {
  mesh::Frustum f;
  for (int p = 0; p < 6; ++p) f.planes[p][3] = 1e7f;
  return f;
}

using meshtest::fillCell;

void addPages(mesh::ChunkGroups& groups, IVec3 g, std::initializer_list<std::pair<int, uint32_t>> layers) {
  mesh::ChunkGroup& group = groups.groups[g];
  group.occupied = ~uint64_t(0);
  for (const auto& [layer, records] : layers) group.pages[size_t(layer)].drawCount = records;
}

TEST(GeometryStats, DrawnPagesByDistanceAndHiddenPagesByTheCullThatHidThem) {
  mesh::VisibilityState vis;
  mesh::ChunkGroups groups;
  meshtest::fillSealedCave(vis);
  addPages(groups, {0, 0, 0}, {{0, 100}, {1, 10}});  // the camera's cell, two pages
  addPages(groups, {2, 0, 0}, {{0, 50}});            // 96 blocks off: bucket 4-8
  addPages(groups, {0, -2, 0}, {{0, 30}});           // the sealed cave: buried, 72 blocks off
  addPages(groups, {7, 0, 0}, {{2, 40}});            // 416 blocks off: beyond the 384 reach
  addPages(groups, {0, 0, 20}, {{0, 5}});            // behind the view
  groups.groups[{1, 1, 1}];                           // no pages at all
  mesh::Frustum f = openFrustum();
  f.planes[0][2] = -1;  // z <= 1000
  f.planes[0][3] = 1000;
  const Vec3 eye{32, 8, 32};
  mesh::walkVisibleCells(vis, groups, {2, 0, 2}, f, {0, 0, 0}, eye);
  mesh::markVisibleGroups(vis, groups, f, {0, 0, 0}, eye);
  mesh::GeometryStats s;
  s.gpuMs = 1.5;
  mesh::gatherGeometryStats(vis, groups, f, {0, 0, 0}, eye, s);

  EXPECT_EQ(s.buckets[0].triangles, 220u);
  EXPECT_EQ(s.buckets[0].draws, 2u);
  EXPECT_EQ(s.buckets[0].pages, 2u);
  EXPECT_EQ(s.buckets[1].triangles, 100u);
  EXPECT_EQ(s.buckets[1].buried, 60u);
  for (size_t b = 2; b < s.buckets.size(); ++b) EXPECT_EQ(s.buckets[b].triangles + s.buckets[b].buried, 0u) << b;
  EXPECT_EQ(s.triangles, 320u);
  EXPECT_EQ(s.draws, 3u);
  EXPECT_EQ(s.pages, 3u);
  EXPECT_EQ(s.loadedTriangles, 220u + 100 + 60 + 80 + 10);
  EXPECT_EQ(s.buriedTriangles, 60u);
  EXPECT_EQ(s.buriedPages, 1u);
  EXPECT_EQ(s.cullTriangles, 80u);  // the group behind the view is nobody's saving
  EXPECT_EQ(s.cullPages, 1u);
  EXPECT_FLOAT_EQ(s.cullRadius, 384);
  EXPECT_EQ(s.walkReach, 13u * 13 * 13);
  EXPECT_GT(s.walkCells, 0u);
  EXPECT_EQ(s.gpuMs, 1.5);  // kept: the frame's GPU time comes from the renderer
}

TEST(GeometryStats, TheWalkCountsEveryCellItEnters) {
  // Open air (every chunk unknown): the walk fills its reach, 13 x 13 cells wide and from
  // six cells below the camera's to one above.
  mesh::VisibilityState vis;
  mesh::ChunkGroups groups;
  const mesh::Frustum f = openFrustum();
  mesh::walkVisibleCells(vis, groups, {2, 0, 2}, f, {0, 0, 0}, {32, 8, 32});
  EXPECT_EQ(vis.walkCells, 13u * 13 * 8);
  EXPECT_EQ(vis.rayHidden, 0u);
}

}  // namespace
