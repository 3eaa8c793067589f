/*
 * Turns flat outlines and silhouettes given in texture space into thin solid meshes and stores
 * them by slot. extrudeOutline fans an outline around its centre, while extrudeSilhouette takes
 * ready-made triangles and border segments; both append to the caller's lists, so one mesh can
 * hold several pieces. shapeGeometry picks the tables and sizes for a slot, uploadShapeMesh
 * measures the box and creates the buffers, and buildShapeMeshes does this for slots 0 to 15. The
 * other build functions do the same with points from their caller. The results share the one
 * static array behind shapeMeshes.
 */
#include "scene/extruded_shapes.h"

#include <algorithm>
#include <cmath>

#include "gfx/gfx.h"
#include "scene/shape_tables.h"

namespace scene {

// Built on first use, and the reference stays valid for the rest of the run. The build functions
// index it without a range check, so a slot must lie in 0 to kShapeSlots - 1.
std::array<ShapeMesh, kShapeSlots>& shapeMeshes() {
  static std::array<ShapeMesh, kShapeSlots> slots;
  return slots;
}

namespace {

ModelVertex shapeVertex(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
  ModelVertex out;
  out.position[0] = x, out.position[1] = y, out.position[2] = z;
  setNormal(out, nx, ny, nz);
  out.uv[0] = packTexCoord(u), out.uv[1] = packTexCoord(v);
  return out;
}

// This and the two helpers below read the length from the array's type, so they need the table
// itself, not a pointer to it. Here two floats make a point; in quads four make a segment.
template <size_t N>
constexpr int pairs(const float (&)[N]) {
  return static_cast<int>(N / 2);
}
template <size_t N>
constexpr int quads(const float (&)[N]) {
  return static_cast<int>(N / 4);
}
template <size_t N>
constexpr int count(const int32_t (&)[N]) {
  return static_cast<int>(N);
}

void silhouetteGeometry(std::vector<ModelVertex>& v, std::vector<uint32_t>& i, const float* points, int pointCount,
                        const int32_t* tris, int indexCount, const float* segs, int segCount, float thickness,
                        float uvInset, bool centred, float cx, float cy) {
  if (centred) {
    // These start values find the true box for points within 0 to 1, the range of texture
    // coordinates. The middle of the box then replaces the cx and cy passed in.
    float lo[2] = {1, 1}, hi[2] = {0, 0};
    for (int k = 0; k < pointCount; ++k)
      for (int a = 0; a < 2; ++a) lo[a] = std::min(lo[a], points[k * 2 + a]), hi[a] = std::max(hi[a], points[k * 2 + a]);
    cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2;
  }
  extrudeSilhouette(v, i, points, pointCount, tris, indexCount, segs, segCount, thickness, uvInset, cx, cy);
}

}  // namespace

// Each face is a fan around the mean of the points, so every outline point must be reachable from
// there in a straight line inside the shape; a deep notch would be covered over. With sideUv all
// walls sample that one texture point, otherwise they reuse the inset rim coordinates.
void extrudeOutline(std::vector<ModelVertex>& vertices, std::vector<uint32_t>& indices, const float* points, int count,
                    const float* sideUv, float uvInset, float thickness) {
  if (count <= 0) return;
  const float h = thickness / 2;
  float cx = 0, cy = 0;
  for (int k = 0; k < count; ++k) cx += points[k * 2], cy += points[k * 2 + 1];
  cx /= static_cast<float>(count), cy /= static_cast<float>(count);
  std::vector<float> rim(static_cast<size_t>(count) * 2);
  for (int k = 0; k < count; ++k) {
    const float px = points[k * 2], py = points[k * 2 + 1];
    const float dx = cx - px, dy = cy - py, l = std::sqrt(dx * dx + dy * dy);
    // Pulls the texture coordinate towards the centre, but at most half way: a point 0.04 from the
    // centre with an inset of 0.035 moves 0.02. A point on the centre stays put, which avoids
    // dividing by zero.
    const float s = l > 1e-6f ? std::min(0.5f * l, uvInset) / l : 0.0f;
    rim[size_t(k) * 2] = px + dx * s, rim[size_t(k) * 2 + 1] = py + dy * s;
  }
  // Texture space to model space: (0.5, 0.5) goes to the origin and y turns up, so (0.7, 0.2)
  // becomes (0.2, 0.3).
  auto pos = [](float x, float y) { return std::array<float, 2>{x - 0.5f, -(y - 0.5f)}; };
  for (int side = 0; side < 2; ++side) {
    const float z = side == 0 ? h : -h, nz = side == 0 ? 1.0f : -1.0f;
    const uint32_t k = static_cast<uint32_t>(vertices.size());
    const auto c = pos(cx, cy);
    vertices.push_back(shapeVertex(c[0], c[1], z, 0, 0, nz, cx, cy));
    for (int j = 0; j < count; ++j) {
      const auto p = pos(points[j * 2], points[j * 2 + 1]);
      vertices.push_back(shapeVertex(p[0], p[1], z, 0, 0, nz, rim[size_t(j) * 2], rim[size_t(j) * 2 + 1]));
    }
    for (uint32_t j = 1; j <= static_cast<uint32_t>(count); ++j) {
      // The modulo closes the fan: with count = 4, j = 4 pairs vertex k + 4 with k + 1.
      const uint32_t a = k + j, b = k + 1 + (j % static_cast<uint32_t>(count));
      if (side == 0) indices.insert(indices.end(), {k, a, b});
      else indices.insert(indices.end(), {k, b, a});
    }
  }
  for (int j = 0; j < count; ++j) {
    const int m = (j + 1) % count;
    const float dx = points[m * 2] - points[j * 2], dy = points[m * 2 + 1] - points[j * 2 + 1];
    const float l = std::sqrt(dx * dx + dy * dy);
    // Two neighbouring points at the same place, such as a repeated closing point, need no wall
    // and would divide by zero below.
    if (l < 1e-6f) continue;
    // The outline runs with a positive signed area in texture space (y down), so with y
    // turned up for the model the outward side of an edge is (dy, dx).
    const float nx = dy / l, ny = dx / l;
    const uint32_t n = static_cast<uint32_t>(vertices.size());
    // Each wall has four vertices of its own, because a vertex holds one normal and the faces and
    // neighbouring walls need others.
    const int corner[4] = {j, m, m, j};
    const float zs[4] = {h, h, -h, -h};
    for (int q = 0; q < 4; ++q) {
      const auto p = pos(points[corner[q] * 2], points[corner[q] * 2 + 1]);
      const float u = sideUv ? sideUv[0] : rim[size_t(corner[q]) * 2];
      const float v = sideUv ? sideUv[1] : rim[size_t(corner[q]) * 2 + 1];
      vertices.push_back(shapeVertex(p[0], p[1], zs[q], nx, ny, 0, u, v));
    }
    indices.insert(indices.end(), {n, n + 1, n + 2, n, n + 2, n + 3});
  }
}

// Triangle indices count from 0 within points and are shifted for each side. The faces sample the
// texture at the points themselves; uvInset moves the walls alone. Faces and walls come from
// separate lists, so the segments must trace the border of the triangles for the solid to close.
void extrudeSilhouette(std::vector<ModelVertex>& vertices, std::vector<uint32_t>& indices, const float* points,
                       int pointCount, const int32_t* triangleIndices, int indexCount, const float* segments,
                       int segmentCount, float thickness, float uvInset, float cx, float cy) {
  const float h = thickness / 2;
  for (int side = 0; side < 2; ++side) {
    const float z = side == 0 ? h : -h, nz = side == 0 ? 1.0f : -1.0f;
    const uint32_t b = static_cast<uint32_t>(vertices.size());
    for (int k = 0; k < pointCount; ++k) {
      const float x = points[k * 2], y = points[k * 2 + 1];
      vertices.push_back(shapeVertex(x - cx, -(y - cy), z, 0, 0, nz, x, y));
    }
    if (indexCount > 2)
      for (int t = 0; t + 2 < indexCount; t += 3) {
        const uint32_t i0 = b + static_cast<uint32_t>(triangleIndices[t]);
        const uint32_t i1 = b + static_cast<uint32_t>(triangleIndices[t + 1]);
        const uint32_t i2 = b + static_cast<uint32_t>(triangleIndices[t + 2]);
        if (side == 0) indices.insert(indices.end(), {i0, i1, i2});
        else indices.insert(indices.end(), {i0, i2, i1});
      }
  }
  for (int s = 0; s < segmentCount; ++s) {
    const float x0 = segments[s * 4], y0 = segments[s * 4 + 1], x1 = segments[s * 4 + 2], y1 = segments[s * 4 + 3];
    const float dx = x1 - x0, dy = y1 - y0, l = std::sqrt(dx * dx + dy * dy);
    if (l < 1e-6f) continue;
    // Segments run the opposite way round to the points of extrudeOutline, hence the minus signs.
    // From (0.2, 0.8) to (0.6, 0.8) the normal is (0, -1), down in the model, and the texture
    // shift is (0, -uvInset), up in the image and so into the shape.
    const float nx = -dy / l, ny = -dx / l;
    const float ou = uvInset * dy / l, ov = uvInset * -dx / l;
    const uint32_t n = static_cast<uint32_t>(vertices.size());
    const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y1, y1, y0}, zs[4] = {h, h, -h, -h};
    for (int q = 0; q < 4; ++q)
      vertices.push_back(shapeVertex(xs[q] - cx, -(ys[q] - cy), zs[q], nx, ny, 0, xs[q] + ou, ys[q] + ov));
    indices.insert(indices.end(), {n, n + 1, n + 2, n, n + 2, n + 3});
  }
}

// The box is measured before the early return, so sizes are known even when the graphics layer is
// not running; no buffers are created then.
ShapeMesh uploadShapeMesh(const std::vector<ModelVertex>& vertices, const std::vector<uint32_t>& indices) {
  ShapeMesh m;
  for (size_t k = 0; k < vertices.size(); ++k)
    for (int a = 0; a < 3; ++a) {
      const float p = vertices[k].position[a];
      m.boxMin[a] = k == 0 ? p : std::min(m.boxMin[a], p);
      m.boxMax[a] = k == 0 ? p : std::max(m.boxMax[a], p);
    }
  if (vertices.empty() || indices.empty() || !gfx::isInitialized()) return m;
  m.vertexBuffer = gfx::createVertexBuffer(
      gfx::copy(vertices.data(), static_cast<uint32_t>(vertices.size() * sizeof(ModelVertex))), modelVertexLayout());
  // The flag has to match the uint32_t list; without it the indices would be read as 16-bit
  // values.
  m.indexBuffer = gfx::createIndexBuffer(
      gfx::copy(indices.data(), static_cast<uint32_t>(indices.size() * sizeof(uint32_t))), gfx::kBufferIndex32);
  return m;
}

void buildOutlineShape(int slot, const float* points, int count, const float* sideUv, float uvInset) {
  std::vector<ModelVertex> v;
  std::vector<uint32_t> i;
  extrudeOutline(v, i, points, count, sideUv, uvInset, 0.12f);
  shapeMeshes()[size_t(slot)] = uploadShapeMesh(v, i);
}

void buildDoubleOutlineShape(int slot, const float* pointsA, int countA, const float* pointsB, int countB) {
  std::vector<ModelVertex> v;
  std::vector<uint32_t> i;
  extrudeOutline(v, i, pointsA, countA, nullptr, 0.035f, 0.12f);
  extrudeOutline(v, i, pointsB, countB, nullptr, 0.035f, 0.12f);
  shapeMeshes()[size_t(slot)] = uploadShapeMesh(v, i);
}

void buildTripleOutlineShape(int slot, const float* pointsA, int countA, const float* pointsB, int countB,
                             const float* pointsC, int countC, float uvInset, float thickness, const float* sideUv) {
  std::vector<ModelVertex> v;
  std::vector<uint32_t> i;
  extrudeOutline(v, i, pointsA, countA, sideUv, uvInset, thickness);
  extrudeOutline(v, i, pointsB, countB, sideUv, uvInset, thickness);
  extrudeOutline(v, i, pointsC, countC, sideUv, uvInset, thickness);
  shapeMeshes()[size_t(slot)] = uploadShapeMesh(v, i);
}

// Here (cx, cy) in texture space becomes the model origin, while buildCentredIndexedShape takes
// the middle of the points' own box.
void buildIndexedShape(int slot, const float* points, int pointCount, const int32_t* triangleIndices, int indexCount,
                       const float* segments, int segmentCount, float thickness, float uvInset, float cx, float cy) {
  std::vector<ModelVertex> v;
  std::vector<uint32_t> i;
  silhouetteGeometry(v, i, points, pointCount, triangleIndices, indexCount, segments, segmentCount, thickness, uvInset,
                     false, cx, cy);
  shapeMeshes()[size_t(slot)] = uploadShapeMesh(v, i);
}

void buildCentredIndexedShape(int slot, const float* points, int pointCount, const int32_t* triangleIndices,
                              int indexCount, const float* segments, int segmentCount) {
  std::vector<ModelVertex> v;
  std::vector<uint32_t> i;
  silhouetteGeometry(v, i, points, pointCount, triangleIndices, indexCount, segments, segmentCount, 0.06f, 0.004f, true,
                     0, 0);
  shapeMeshes()[size_t(slot)] = uploadShapeMesh(v, i);
}

// Appends to v and i, and adds nothing for an unknown slot. Pass empty lists: slot 6 rescales
// every vertex it finds in v, including any that were there before.
void shapeGeometry(int slot, std::vector<ModelVertex>& v, std::vector<uint32_t>& i) {
  namespace t = shape_tables;
  switch (slot) {
    case 0: extrudeOutline(v, i, t::kDefault, pairs(t::kDefault), nullptr, 0.035f, 0.12f); break;
    case 1: extrudeOutline(v, i, t::kMeat, pairs(t::kMeat), nullptr, 0.035f, 0.12f); break;
    case 2: extrudeOutline(v, i, t::kBucket, pairs(t::kBucket), t::kBucketSide, 0.0f, 0.12f); break;
    case 3: extrudeOutline(v, i, t::kFlint, pairs(t::kFlint), nullptr, 0.035f, 0.12f); break;
    case 4:
      extrudeOutline(v, i, t::kFlintSteelA, pairs(t::kFlintSteelA), nullptr, 0.035f, 0.12f);
      extrudeOutline(v, i, t::kFlintSteelB, pairs(t::kFlintSteelB), nullptr, 0.035f, 0.12f);
      break;
    case 5:
      extrudeOutline(v, i, t::kStickA, pairs(t::kStickA), t::kStickSide, 0.0f, 0.06f);
      extrudeOutline(v, i, t::kStickB, pairs(t::kStickB), t::kStickSide, 0.0f, 0.06f);
      extrudeOutline(v, i, t::kStickC, pairs(t::kStickC), t::kStickSide, 0.0f, 0.06f);
      break;
    case 6: {
      // The grains lie one after another in a single array, so p moves on by n * 2 floats after
      // each.
      const float* p = t::kSeedGrains;
      for (int n : t::kSeedGrainCounts) {
        float lo[2] = {1, 1}, hi[2] = {0, 0}, c[2] = {0, 0};
        for (int k = 0; k < n; ++k)
          for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], p[k * 2 + a]), hi[a] = std::max(hi[a], p[k * 2 + a]);
            c[a] += p[k * 2 + a] / static_cast<float>(n);
          }
        // Thickness follows the grain's longer side: a 0.2 by 0.1 grain gets 0.26 * 0.2 = 0.052,
        // about 0.06 after the scaling below. The walls sample the texture at the grain's mean
        // point c.
        extrudeOutline(v, i, p, n, c, 0.0f, 0.26f * std::max(hi[0] - lo[0], hi[1] - lo[1]));
        p += n * 2;
      }
      // Scales about the model origin once all grains are in, so the gaps between them grow along
      // with the grains.
      for (ModelVertex& mv : v)
        for (float& q : mv.position) q *= 1.15f;
      break;
    }
    case 7:
      // Centred on the middle of the texture, unlike slots 8 to 11, which are centred on their own
      // box.
      extrudeSilhouette(v, i, t::kWheatPoints, pairs(t::kWheatPoints), t::kWheatTriangles, count(t::kWheatTriangles),
                        t::kWheatSegments, quads(t::kWheatSegments), 0.05f, 0.004f, 0.5f, 0.5f);
      break;
    case 8:
      silhouetteGeometry(v, i, t::kHelmetPoints, pairs(t::kHelmetPoints), t::kHelmetTriangles,
                         count(t::kHelmetTriangles), t::kHelmetSegments, quads(t::kHelmetSegments), 0.06f, 0.004f, true,
                         0, 0);
      break;
    case 9:
      silhouetteGeometry(v, i, t::kChestplatePoints, pairs(t::kChestplatePoints), t::kChestplateTriangles,
                         count(t::kChestplateTriangles), t::kChestplateSegments, quads(t::kChestplateSegments), 0.06f,
                         0.004f, true, 0, 0);
      break;
    case 10:
      silhouetteGeometry(v, i, t::kLeggingsPoints, pairs(t::kLeggingsPoints), t::kLeggingsTriangles,
                         count(t::kLeggingsTriangles), t::kLeggingsSegments, quads(t::kLeggingsSegments), 0.06f, 0.004f,
                         true, 0, 0);
      break;
    case 11:
      silhouetteGeometry(v, i, t::kBootsPoints, pairs(t::kBootsPoints), t::kBootsTriangles, count(t::kBootsTriangles),
                         t::kBootsSegments, quads(t::kBootsSegments), 0.06f, 0.004f, true, 0, 0);
      break;
    case 12: extrudeOutline(v, i, t::kPork, pairs(t::kPork), t::kPorkSide, 0.0f, 0.12f); break;
    case 13: extrudeOutline(v, i, t::kBread, pairs(t::kBread), t::kBreadSide, 0.0f, 0.12f); break;
    case 14:
      extrudeOutline(v, i, t::kShears, pairs(t::kShears), nullptr, 0.035f, 0.12f);
      extrudeOutline(v, i, t::kFlintSteelB, pairs(t::kFlintSteelB), nullptr, 0.035f, 0.12f);
      break;
    case 15:
      // Each part takes its wall colour from its own u, v pair, at offsets 0, 2 and 4 of the
      // table.
      extrudeOutline(v, i, t::kCottonA, pairs(t::kCottonA), &t::kCottonSide[0], 0.0f, 0.12f);
      extrudeOutline(v, i, t::kCottonB, pairs(t::kCottonB), &t::kCottonSide[2], 0.0f, 0.12f);
      extrudeOutline(v, i, t::kCottonC, pairs(t::kCottonC), &t::kCottonSide[4], 0.0f, 0.12f);
      break;
    default: break;
  }
}

// Run it after the graphics layer is up, or the slots get boxes without buffers. Each slot starts
// from fresh lists, so the order of the numbers does not change the geometry.
void buildShapeMeshes() {
  for (int slot : {0, 1, 12, 13, 2, 3, 4, 14, 5, 6, 15, 7, 8, 9, 10, 11}) {
    std::vector<ModelVertex> v;
    std::vector<uint32_t> i;
    shapeGeometry(slot, v, i);
    shapeMeshes()[size_t(slot)] = uploadShapeMesh(v, i);
  }
}

}  // namespace scene
