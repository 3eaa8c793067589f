/*
 * Sorts each loaded chunk group of a frame into one outcome: drawn, out of view, beyond the draw
 * distance, or hidden by the visibility walk. Drawn and buried triangles also go into distance
 * buckets, and the drawn totals are summed from those at the end.
 */
#include "mesh/geometry_stats.h"

#include <algorithm>
#include <cmath>

namespace mesh {

void gatherGeometryStats(const VisibilityState& vis, const ChunkGroups& groups, const Frustum& frustum,
                         core::IVec3 origin, core::Vec3 eye, GeometryStats& out) {
  // Only the GPU time survives the reset; the cull and view settings return to their defaults, so
  // a caller must set them after this call.
  const double gpuMs = out.gpuMs;
  out = GeometryStats{};
  out.gpuMs = gpuMs;
  constexpr uint64_t kReachCells = (2 * kWalkReach + 1) * (2 * kWalkReach + 1) * (2 * kWalkReach + 1);
  out.walkCells = vis.walkCells;
  out.walkReach = kReachCells;
  out.rayGroups = vis.rayHidden;
  for (const auto& [gc, g] : groups.groups) {
    const core::Vec3 mn{float(64 * gc.x - origin.x), float(64 * gc.y - origin.y), float(64 * gc.z - origin.z)};
    const core::Vec3 mx{mn.x + 64, mn.y + 64, mn.z + 64};
    // Clamping the eye to the box gives its nearest point, so the distance is 0 inside the group.
    const float dx = std::clamp(eye.x, mn.x, mx.x) - eye.x, dy = std::clamp(eye.y, mn.y, mx.y) - eye.y,
                dz = std::clamp(eye.z, mn.z, mx.z) - eye.z;
    const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    const int bucket = std::min(int(dist / 64.0f), kGeometryBuckets - 1);
    uint64_t triangles = 0, pages = 0;
    for (const QuadPage& p : g.pages) {
      if (p.drawCount == 0) continue;
      triangles += 2 * uint64_t(p.drawCount);
      ++pages;
    }
    if (pages == 0) continue;
    out.loadedTriangles += triangles;
    GeometryBucket& b = out.buckets[size_t(bucket)];
    if (g.visible == 1) {
      b.triangles += triangles;
      b.draws += pages;
      b.pages += pages;
      continue;
    }
    if (!boxInFrustum(frustum, mn, mx)) continue;  // out of view: no cull of ours to credit
    // Distance is tested before blaming the walk, so a far group in view counts as culled, never
    // as buried.
    if (dist > kDrawReach) {
      out.cullTriangles += triangles;
      out.cullPages += pages;
      continue;
    }
    // In view and reach, so the walk hid it.
    b.buried += triangles;
    out.buriedTriangles += triangles;
    out.buriedPages += pages;
  }
  for (const GeometryBucket& b : out.buckets) {
    out.triangles += b.triangles;
    out.draws += b.draws;
    out.pages += b.pages;
  }
}

}  // namespace mesh
