#pragma once
// Which chunk groups are drawn this frame: a frustum test of boxes, a breadth-first walk
// over 64-block cells (one per group) from the camera's cell that passes from cell to
// cell only through faces the open terrain connects, and an occlusion test casting rays
// from a distant cell's chunks towards the eye through the chunks between.
//
// Frame order (main thread only): uploadQuadPages, walkVisibleCells, markVisibleGroups,
// then the layer draws. Faces are the mesher's: 0 -x, 1 +x, 2 -y, 3 +y, 4 -z, 5 +z.

#include <array>
#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "mesh/chunk_groups.h"

namespace mesh {

// Six planes (nx, ny, nz, d), unit normals, p inside when n.p + d >= 0; per plane a
// rounding allowance (ex, ey, ez, ew). Relative to the render origin.
struct Frustum {
  float planes[6][4] = {};
  float allowance[6][4] = {};
};
// From a column-major view-projection matrix (clip = m * p, depth -1..1); the allowance
// grows with the magnitude of each plane's matrix rows.
Frustum frustumFromViewProj(const float* m);
bool boxInFrustum(const Frustum& frustum, core::Vec3 min, core::Vec3 max);
// Whether the box lies inside every plane, by more than the planes' rounding allowance:
// whatever it holds is in view.
bool boxWithinFrustum(const Frustum& frustum, core::Vec3 min, core::Vec3 max);

inline constexpr int kRingSize = 49;
inline constexpr int kWalkReach = 6;       // cells on each axis around the camera's cell
inline constexpr float kDrawReach = 384;   // blocks from the eye to a group's nearest point

struct CellRecord {
  int32_t x = INT32_MIN, y = INT32_MIN, z = INT32_MIN;  // all INT32_MIN: none
  uint32_t stamp = 0;
  uint16_t connectivity = 0;
  uint8_t enteredFaces = 0;
  uint8_t processed = 0;
};

struct WalkEntry {
  int32_t x, y, z;
  uint8_t fromFace;   // 255 for the start cell
  uint8_t travelled;  // faces opposite to every direction moved in so far
};
static_assert(sizeof(WalkEntry) == 16);

struct VisibilityState {
  // Chunk connectivity by (x mod 49, y mod 49, z mod 49); bit 15 marks a known chunk.
  std::vector<int16_t> ring = std::vector<int16_t>(kRingSize * kRingSize * kRingSize, 0);
  std::array<CellRecord, 4096> cells{};
  std::vector<WalkEntry> queue;
  uint32_t walkNumber = 0;
  uint32_t walkCells = 0;   // cells the last walk entered
  uint32_t rayHidden = 0;   // groups its ray test hid
  float sunMapHighestTop = 0;  // highest top surface the sun map knows, in blocks
};

// Applying a result stores its connectivity; evicting a chunk stores 0 (unknown). Either
// way the cell's cached connectivity is recomputed at its next visit.
void storeChunkConnectivity(VisibilityState& vis, core::IVec3 chunk, int16_t connectivity);
void forgetChunkConnectivity(VisibilityState& vis, core::IVec3 chunk);
// The 15 pair bits of a chunk; 0x7fff (open) for an unknown chunk.
uint16_t chunkConnectivityOf(const VisibilityState& vis, core::IVec3 chunk);

// Sets walkStamp of the groups this frame's walk reaches. eye is relative to origin.
void walkVisibleCells(VisibilityState& vis, ChunkGroups& groups, core::IVec3 cameraChunk, const Frustum& frustum,
                      core::IVec3 origin, core::Vec3 eye);
uint16_t cellFaceConnectivity(const VisibilityState& vis, core::IVec3 cell);
bool cellHiddenByTerrain(const VisibilityState& vis, core::IVec3 cell, const ChunkGroup& group, core::Vec3 eyeWorld,
                         core::IVec3 cameraChunk);
bool rayBlockedByCells(const VisibilityState& vis, core::Vec3 target, core::Vec3 eyeWorld, core::IVec3 cameraChunk);
// The visibility pass: visible = in the frustum, within 384 blocks and reached.
void markVisibleGroups(const VisibilityState& vis, ChunkGroups& groups, const Frustum& frustum, core::IVec3 origin,
                       core::Vec3 eye);

}  // namespace mesh
