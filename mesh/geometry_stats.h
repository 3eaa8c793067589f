#pragma once
// The chunk renderer's counters of one frame, for the geometry statistics overlay: what
// the quad pages put on screen by distance from the camera, and what each culling step
// kept off it. A page record is one quad (or one plant's place) and counts as two
// triangles; a drawn page is one instanced draw.
//
// Frame order (main thread only): after markVisibleGroups, gatherGeometryStats reads the
// groups' visible flags and the walk's stamps of the same frame.

#include <array>
#include <cstdint>

#include "core/vec.h"
#include "mesh/chunk_groups.h"
#include "mesh/visibility_walk.h"

namespace mesh {

// Buckets of 4 chunks (64 blocks) from the eye to a group's nearest point: 0-4 .. 36-40,
// and 40 and beyond.
inline constexpr int kGeometryBuckets = 11;

struct GeometryBucket {
  uint64_t triangles = 0, draws = 0, pages = 0;  // drawn
  uint64_t buried = 0;                           // triangles the walk kept hidden
};

struct GeometryStats {
  std::array<GeometryBucket, kGeometryBuckets> buckets{};
  uint64_t triangles = 0, draws = 0, pages = 0;  // drawn, all buckets
  uint64_t loadedTriangles = 0;                  // every page of every group
  // In view and reach but hidden by the walk: never reached, or reached and hidden by
  // its ray test.
  uint64_t buriedTriangles = 0, buriedPages = 0;
  // The distance cull: radius in blocks (0: none) and what lay beyond it in view.
  float cullRadius = kDrawReach;
  uint64_t cullTriangles = 0, cullPages = 0;
  // The cave walk (what it saved is the buried total): cells entered of the cells
  // within its reach, and the groups its ray test hid.
  bool caveCulling = true;
  bool rayTest = true;
  uint64_t walkCells = 0, walkReach = 0, rayGroups = 0;
  double gpuMs = 0;      // the renderer's last measured GPU time of a frame
  uint8_t viewMode = 0;  // 1 only buried pages drawn, 2 buried pages hidden (0: normal)
};

// Counts this frame's groups; eye is relative to origin.
void gatherGeometryStats(const VisibilityState& vis, const ChunkGroups& groups, const Frustum& frustum,
                         core::IVec3 origin, core::Vec3 eye, GeometryStats& out);

}  // namespace mesh
