/*
 * Decides which chunk groups are drawn, in three steps that share VisibilityState. As chunks come
 * and go, their face connectivity is kept in a ring, and the merged connectivity of a 4x4x4 block
 * of chunks (a cell) is cached in its CellRecord until one of those chunks changes.
 * walkVisibleCells then spreads from the camera's cell through connected faces and stamps the
 * groups it reaches with the current walk number, unless rays to the eye find them covered.
 * markVisibleGroups reads those stamps, so it has to run after the walk, and combines them with
 * the frustum and distance tests.
 */
#include "mesh/visibility_walk.h"

#include <algorithm>
#include <cmath>

#include "world/probes.h"

namespace mesh {

namespace {

// Indexed by face number. Opposite faces differ in the lowest bit only, which is why f ^ 1 gives
// the face seen from the other side.
constexpr int kOffset[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// Pair bits are looked up with the lower face first, so the arguments are ordered here. Callers
// rule out a == b beforehand.
bool pairSet(uint32_t k, int a, int b) {
  const int i = std::min(a, b), j = std::max(a, b);
  return (k >> facePairBit(i, j)) & 1u;
}

// Chunks 49 apart on an axis share a slot and the slot doesn't say whose value it holds.
// rayBlockedByCells keeps within 24 chunks of the camera, a span of 2 * 24 + 1 = 49, so two chunks
// it looks up around one camera never collide.
size_t ringIndex(core::IVec3 c) {
  return (size_t(core::floorMod(c.x, kRingSize)) * kRingSize + size_t(core::floorMod(c.y, kRingSize))) * kRingSize +
         size_t(core::floorMod(c.z, kRingSize));
}

// The low four bits of each coordinate, which also work for negatives: -1 gives 15. A walk spans 2
// * kWalkReach + 1 = 13 cells an axis, fewer than 16, so no two cells of one walk share a record.
size_t cellIndex(int32_t x, int32_t y, int32_t z) {
  return (size_t(x & 15) << 8) | (size_t(y & 15) << 4) | size_t(z & 15);
}

// The record may belong to another cell with the same index. Dropping that one costs only a
// recomputation.
void forgetCell(VisibilityState& vis, core::IVec3 chunk) {
  CellRecord& r = vis.cells[cellIndex(core::floorDiv(chunk.x, 4), core::floorDiv(chunk.y, 4), core::floorDiv(chunk.z, 4))];
  r.x = r.y = r.z = INT32_MIN;
}

// Disjoint sets over the 64 chunks of a cell times 6 faces, 384 nodes in all; node chunk * 6 +
// face.
struct UnionFind {
  uint16_t parent[384];
  UnionFind() {
    for (int i = 0; i < 384; ++i) parent[i] = static_cast<uint16_t>(i);
  }
  int find(int a) {
    while (parent[a] != a) {
      // Path halving: each visited node skips to its grandparent, which keeps later finds short.
      parent[a] = parent[parent[a]];
      a = parent[a];
    }
    return a;
  }
  void join(int a, int b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[a] = static_cast<uint16_t>(b);
  }
};

}  // namespace

// Each plane is the matrix's fourth row plus or minus one of the first three: p = 0 is w + x >= 0,
// p = 1 is w - x >= 0, and so on for y and z.
Frustum frustumFromViewProj(const float* m) {
  Frustum f;
  auto row = [&](int i, float* r) {
    for (int c = 0; c < 4; ++c) r[c] = m[c * 4 + i];
  };
  float r[4][4];
  for (int i = 0; i < 4; ++i) row(i, r[i]);
  for (int p = 0; p < 6; ++p) {
    const int axis = p / 2;
    const float s = (p % 2 == 0) ? 1.0f : -1.0f;
    float pl[4], mag[4];
    for (int c = 0; c < 4; ++c) {
      pl[c] = r[3][c] + s * r[axis][c];
      mag[c] = std::fabs(r[3][c]) + std::fabs(r[axis][c]);
    }
    const float len = std::sqrt(pl[0] * pl[0] + pl[1] * pl[1] + pl[2] * pl[2]);
    // A plane without a normal becomes all zeros, which boxInFrustum lets every finite box pass.
    const float inv = len > 0 ? 1.0f / len : 0.0f;
    for (int c = 0; c < 4; ++c) {
      f.planes[p][c] = pl[c] * inv;
      // A few float roundings of the products that made the plane.
      f.allowance[p][c] = 4e-7f * mag[c] * inv;
    }
  }
  return f;
}

namespace {
// The box's signed reach past each plane's inner side, as the tests below weigh it: the
// centre's distance, the half extent along the normal and the rounding allowance.
template <typename Keep>
bool allPlanes(const Frustum& f, core::Vec3 mn, core::Vec3 mx, Keep keep) {
  const float c[3] = {(mn.x + mx.x) * 0.5f, (mn.y + mx.y) * 0.5f, (mn.z + mx.z) * 0.5f};
  const float h[3] = {(mx.x - mn.x) * 0.5f, (mx.y - mn.y) * 0.5f, (mx.z - mn.z) * 0.5f};
  // The largest coordinate on each axis scales the rounding allowance, as float error grows with
  // distance from the render origin.
  const float a[3] = {std::max(std::fabs(mn.x), std::fabs(mx.x)), std::max(std::fabs(mn.y), std::fabs(mx.y)),
                      std::max(std::fabs(mn.z), std::fabs(mx.z))};
  for (int p = 0; p < 6; ++p) {
    const float* n = f.planes[p];
    const float* e = f.allowance[p];
    const float s = n[0] * c[0] + n[1] * c[1] + n[2] * c[2] + n[3];
    const float r = std::fabs(n[0]) * h[0] + std::fabs(n[1]) * h[1] + std::fabs(n[2]) * h[2];
    const float allow = a[0] * e[0] + a[1] * e[1] + a[2] * e[2] + e[3] + 0.01f;
    if (!keep(s, r, allow)) return false;
  }
  return true;
}
}  // namespace

// Errs towards keeping: a box is dropped only when its nearest corner lies outside a plane by more
// than the allowance.
bool boxInFrustum(const Frustum& f, core::Vec3 mn, core::Vec3 mx) {
  return allPlanes(f, mn, mx, [](float s, float r, float allow) { return !(s + r < -allow); });
}

bool boxWithinFrustum(const Frustum& f, core::Vec3 mn, core::Vec3 mx) {
  return allPlanes(f, mn, mx, [](float s, float r, float allow) { return s - r > allow; });
}

// Bit 15 marks the slot as known, so a fully closed chunk (connectivity 0) stays distinct from an
// unknown one, which reads as open.
void storeChunkConnectivity(VisibilityState& vis, core::IVec3 chunk, int16_t connectivity) {
  vis.ring[ringIndex(chunk)] = static_cast<int16_t>(uint16_t(connectivity) | 0x8000u);
  forgetCell(vis, chunk);
}

void forgetChunkConnectivity(VisibilityState& vis, core::IVec3 chunk) {
  vis.ring[ringIndex(chunk)] = 0;
  forgetCell(vis, chunk);
}

uint16_t chunkConnectivityOf(const VisibilityState& vis, core::IVec3 chunk) {
  const uint16_t v = static_cast<uint16_t>(vis.ring[ringIndex(chunk)]);
  return (v & 0x8000u) ? (v & 0x7fffu) : 0x7fffu;
}

uint16_t cellFaceConnectivity(const VisibilityState& vis, core::IVec3 cell) {
  UnionFind uf;
  for (int lx = 0; lx < 4; ++lx)
    for (int ly = 0; ly < 4; ++ly)
      for (int lz = 0; lz < 4; ++lz) {
        const int ci = lx * 16 + ly * 4 + lz;
        const uint16_t k = chunkConnectivityOf(vis, {4 * cell.x + lx, 4 * cell.y + ly, 4 * cell.z + lz});
        for (int i = 0; i < 6; ++i)
          for (int j = i + 1; j < 6; ++j)
            if ((k >> facePairBit(i, j)) & 1u) uf.join(ci * 6 + i, ci * 6 + j);
        // A chunk's + face and its neighbour's - face are the same opening, so they join.
        // Neighbours on the + side suffice, since the loop visits both chunks of each pair.
        if (lx < 3) uf.join(ci * 6 + 1, (ci + 16) * 6 + 0);
        if (ly < 3) uf.join(ci * 6 + 3, (ci + 4) * 6 + 2);
        if (lz < 3) uf.join(ci * 6 + 5, (ci + 1) * 6 + 4);
      }
  // Cell faces each set touches, by its root.
  uint8_t touches[384] = {};
  for (int lx = 0; lx < 4; ++lx)
    for (int ly = 0; ly < 4; ++ly)
      for (int lz = 0; lz < 4; ++lz) {
        const int ci = lx * 16 + ly * 4 + lz;
        const int l[3] = {lx, ly, lz};
        for (int axis = 0; axis < 3; ++axis) {
          // Only chunk faces on the cell's outside count, so a set records which of the six cell
          // faces it can be left by.
          if (l[axis] == 0) touches[uf.find(ci * 6 + 2 * axis)] |= uint8_t(1u << (2 * axis));
          if (l[axis] == 3) touches[uf.find(ci * 6 + 2 * axis + 1)] |= uint8_t(1u << (2 * axis + 1));
        }
      }
  uint16_t out = 0;
  for (int n = 0; n < 384; ++n) {
    const uint8_t t = touches[n];
    // A set touching no face or a single one connects nothing. With t = 0b000011 the set joins
    // faces 0 and 1, and that pair's bit is set.
    if (t == 0 || (t & (t - 1)) == 0) continue;
    for (int i = 0; i < 6; ++i)
      for (int j = i + 1; j < 6; ++j)
        if ((t >> i & 1u) && (t >> j & 1u)) out |= uint16_t(1u << facePairBit(i, j));
  }
  return out;
}

// Steps from chunk to chunk along the ray from p to e, always over the nearest boundary. It is
// blocked at the first chunk whose entry and exit faces aren't connected. The chunk holding p has
// no entry face and the camera's chunk ends the walk, so neither can block.
bool rayBlockedByCells(const VisibilityState& vis, core::Vec3 p, core::Vec3 e, core::IVec3 cam) {
  const float v[3] = {e.x - p.x, e.y - p.y, e.z - p.z};
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len < 0.0001f) return false;
  const float u[3] = {v[0] / len, v[1] / len, v[2] / len};
  const float pos[3] = {p.x, p.y, p.z};
  int32_t k[3];
  float tMax[3], tDelta[3];
  int step[3];
  for (int a = 0; a < 3; ++a) {
    k[a] = static_cast<int32_t>(std::floor(pos[a] / 16.0f));
    if (std::fabs(u[a]) < 1e-8f) {
      tMax[a] = tDelta[a] = 1e30f;
    } else {
      tDelta[a] = 16.0f / std::fabs(u[a]);
      // Distance along the ray to the first boundary on this axis: from x = 8 heading straight
      // along +x it is 8, and later ones follow every 16.
      tMax[a] = u[a] > 0 ? (16.0f * float(k[a] + 1) - pos[a]) / u[a] : (16.0f * float(k[a]) - pos[a]) / u[a];
    }
    step[a] = u[a] > 0 ? 1 : -1;
  }
  const int32_t c[3] = {cam.x, cam.y, cam.z};
  int entry = -1;
  // From within 24 chunks on each axis the camera's chunk is at most 72 crossings away.
  for (int i = 0; i < 72; ++i) {
    const int axis = (tMax[0] < tMax[1] && tMax[0] < tMax[2]) ? 0 : (tMax[1] < tMax[2] ? 1 : 2);
    if (tMax[axis] > len) return false;
    const int exitFace = 2 * axis + (u[axis] > 0 ? 1 : 0);
    if (entry >= 0 && entry != exitFace &&
        !pairSet(chunkConnectivityOf(vis, {k[0], k[1], k[2]}), entry, exitFace))
      return true;
    k[axis] += step[axis];
    tMax[axis] += tDelta[axis];
    if (k[0] == c[0] && k[1] == c[1] && k[2] == c[2]) return false;
    for (int a = 0; a < 3; ++a)
      if (std::abs(int64_t(k[a]) - c[a]) > 24) return false;
    entry = exitFace ^ 1;
  }
  return false;
}

// Hidden only if the ray from the centre of every occupied chunk is blocked; one clear ray keeps
// the group. Cells whose centre is under 64 blocks from the eye, and groups with no occupied
// chunk, are never hidden.
bool cellHiddenByTerrain(const VisibilityState& vis, core::IVec3 cell, const ChunkGroup& group, core::Vec3 eye,
                         core::IVec3 cameraChunk) {
  const float cx = 64.0f * float(cell.x) + 32 - eye.x, cy = 64.0f * float(cell.y) + 32 - eye.y,
              cz = 64.0f * float(cell.z) + 32 - eye.z;
  if (cx * cx + cy * cy + cz * cz < 4096.0f) return false;
  uint64_t m = group.occupied;
  if (m == 0) return false;
  while (m != 0) {
    const int s = __builtin_ctzll(m);
    m &= m - 1;
    // Bit s is lx * 16 + ly * 4 + lz, so bit 27 is chunk (1, 2, 3).
    const int lx = s >> 4, ly = (s >> 2) & 3, lz = s & 3;
    const core::Vec3 target{64.0f * float(cell.x) + 16.0f * float(lx) + 8, 64.0f * float(cell.y) + 16.0f * float(ly) + 8,
                            64.0f * float(cell.z) + 16.0f * float(lz) + 8};
    if (!rayBlockedByCells(vis, target, eye, cameraChunk)) return false;
  }
  return true;
}

void walkVisibleCells(VisibilityState& vis, ChunkGroups& groups, core::IVec3 cam, const Frustum& frustum,
                      core::IVec3 origin, core::Vec3 eye) {
  // A new number makes the stamps of earlier walks stale without clearing them.
  vis.walkNumber += 1;
  vis.walkCells = 1;
  vis.rayHidden = 0;
  vis.queue.clear();
  const int32_t a = core::floorDiv(cam.x, 4), b = core::floorDiv(cam.y, 4), c = core::floorDiv(cam.z, 4);
  // One layer of cells above the highest terrain or the camera is enough to pass over it. A top of
  // 100 blocks is chunk 6; with the camera lower, that is cell 1 and the limit is 2.
  const int32_t top = core::floorDiv(std::max(static_cast<int32_t>(std::floor(vis.sunMapHighestTop * 0.0625f)), cam.y), 4) + 1;
  const core::Vec3 eyeWorld{float(origin.x) + eye.x, float(origin.y) + eye.y, float(origin.z) + eye.z};

  // The start has no entry face and no travelled directions, so it may be left by any face. Its
  // group is stamped without a ray test.
  vis.queue.push_back({a, b, c, 255, 0});
  CellRecord& start = vis.cells[cellIndex(a, b, c)];
  start.stamp = vis.walkNumber;
  start.enteredFaces = 0xff;
  start.processed = 1;
  if (auto it = groups.groups.find({a, b, c}); it != groups.groups.end()) it->second.walkStamp = vis.walkNumber;

  for (size_t qi = 0; qi < vis.queue.size(); ++qi) {
    // Copied, because push_back below may move the queue's storage.
    const WalkEntry w = vis.queue[qi];
    CellRecord& r = vis.cells[cellIndex(w.x, w.y, w.z)];
    // A cell can be queued once for each entry face, but its group is tested once a walk.
    if (!(r.processed & 1u)) {
      r.processed |= 1u;
      if (auto it = groups.groups.find({w.x, w.y, w.z}); it != groups.groups.end()) {
        if (!cellHiddenByTerrain(vis, {w.x, w.y, w.z}, it->second, eyeWorld, cam)) {
          it->second.walkStamp = vis.walkNumber;
        } else {
          // Only the group is left out; the walk still goes on through this cell.
          ++vis.rayHidden;
        }
      }
    }
    uint16_t k;
    if (r.x == w.x && r.y == w.y && r.z == w.z) {
      k = r.connectivity;
    } else {
      r.x = w.x;
      r.y = w.y;
      r.z = w.z;
      k = cellFaceConnectivity(vis, {w.x, w.y, w.z});
      r.connectivity = k;
    }
    for (int f = 0; f < 6; ++f) {
      // A path never turns back: after a step to +x, bit 0 is set and no later step on it goes to
      // -x. This also excludes the entry face itself.
      if (w.travelled >> f & 1u) continue;
      if (w.fromFace != 255 && !pairSet(k, w.fromFace, f)) continue;
      const int32_t nx = w.x + kOffset[f][0], ny = w.y + kOffset[f][1], nz = w.z + kOffset[f][2];
      if (ny > top || std::abs(nx - a) > kWalkReach || std::abs(ny - b) > kWalkReach || std::abs(nz - c) > kWalkReach)
        continue;
      const core::Vec3 mn{float(64 * nx - origin.x), float(64 * ny - origin.y), float(64 * nz - origin.z)};
      if (!boxInFrustum(frustum, mn, {mn.x + 64, mn.y + 64, mn.z + 64})) continue;
      CellRecord& rn = vis.cells[cellIndex(nx, ny, nz)];
      // First entry in this walk, so what the record holds from earlier walks is reset. Its cached
      // connectivity stays.
      if (rn.stamp != vis.walkNumber) {
        ++vis.walkCells;
        rn.stamp = vis.walkNumber;
        rn.enteredFaces = 0;
        rn.processed = 0;
      }
      const int entered = f ^ 1;
      if (!(rn.enteredFaces >> entered & 1u)) {
        rn.enteredFaces |= uint8_t(1u << entered);
        vis.queue.push_back({nx, ny, nz, uint8_t(entered), uint8_t(w.travelled | (1u << entered))});
      }
    }
  }
}

void markVisibleGroups(const VisibilityState& vis, ChunkGroups& groups, const Frustum& frustum, core::IVec3 origin,
                       core::Vec3 eye) {
  world::ProbeScope scope(world::kProbeGfxPageVis, groups.groups.size());
  for (auto& [gc, g] : groups.groups) {
    const core::Vec3 mn{float(64 * gc.x - origin.x), float(64 * gc.y - origin.y), float(64 * gc.z - origin.z)};
    const core::Vec3 mx{mn.x + 64, mn.y + 64, mn.z + 64};
    const bool inFrustum = boxInFrustum(frustum, mn, mx);
    // Distance to the box's nearest point, zero on an axis where the eye lies within the box.
    const float dx = std::clamp(eye.x, mn.x, mx.x) - eye.x, dy = std::clamp(eye.y, mn.y, mx.y) - eye.y,
                dz = std::clamp(eye.z, mn.z, mx.z) - eye.z;
    const bool near = dx * dx + dy * dy + dz * dz <= kDrawReach * kDrawReach;
    const bool reached = g.walkStamp == vis.walkNumber;
    g.visible = (inFrustum && near && reached) ? 1 : 0;
  }
}

}  // namespace mesh
