/*
 * Turns a gather grid and a mesh result into the same kind of map, from unit face to face value,
 * so that a plain comparison checks the merging. referenceFaces tests the six sides of each cell
 * and works out layer, texture, light, occlusion and flags for the visible ones. coveredFaces
 * unpacks each quad into the unit faces it spans. The two must agree on the row and column axes
 * and on the bit packing. Face visibility, texture layers and fluid heights come from the mesh
 * functions, not from code here.
 */
#pragma once
// A slow reference mesher: one record per visible cube face, values computed cell by
// cell straight from the gather grid. The greedy mesher must cover exactly these faces.

#include <cstdint>
#include <map>
#include <tuple>

#include "mesh/face_textures.h"
#include "mesh/mesh_chunk.h"

namespace meshtest {

// (axis, side, plane, row, column)
using FaceKey = std::tuple<int, int, int, int, int>;
// ao packs two bits per corner, sky and block six. flags holds the orientation in its low two bits
// and four bits per corner above them. The defaulted comparison takes in each field, including one
// added later.
struct FaceValue {
  int layer, texture;
  uint32_t ao, sky, block, flags;
  bool operator==(const FaceValue&) const = default;
};
using FaceMap = std::map<FaceKey, FaceValue>;

inline bool refFluid(uint32_t id) { return mesh::isFluid(id); }

// The geometry layer of an id's cube faces.
inline int refLayerOf(uint32_t id) {
  if (id == 65) return 3;
  if (mesh::isWaterFamily(id) || mesh::isSkywaterFamily(id) || id == 198 || id == 249) return 2;
  if (id == 7 || id == 208 || id == 157 || id == 158) return 1;
  return 0;
}

// Tilled soil with no water beside or under it shows its dry top.
inline bool refDryTilled(const mesh::MeshGrid& g, int cell) {
  // Grid steps are 324 for x, 18 for y and 1 for z, so these are the four side cells and the one
  // below. The grid's border keeps the lookups in range at chunk edges.
  for (int o : {-324, 324, -1, 1, -18})
    if (mesh::isWaterFamily(g.ids[cell + o]) || mesh::isSkywaterFamily(g.ids[cell + o])) return false;
  return true;
}

// Rows and columns are z and y on axis 0, x and z on axis 1, x and y on axis 2. coveredFaces has
// to use the same order or no key matches.
inline int refCell(int axis, int a, int r, int k) {
  if (axis == 0) return mesh::gridIndex(a, k, r);
  if (axis == 1) return mesh::gridIndex(r, a, k);
  return mesh::gridIndex(r, k, a);
}

inline FaceMap referenceFaces(const mesh::MeshGrid& g) {
  const mesh::FaceRuleTable& t = mesh::faceRuleTable();
  FaceMap out;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side)
      for (int a = 0; a < 16; ++a)
        for (int r = 0; r < 16; ++r)
          for (int k = 0; k < 16; ++k) {
            const int fa = side ? a + 1 : a - 1;
            const int cell = refCell(axis, a, r, k), front = refCell(axis, fa, r, k);
            const uint32_t id = g.ids[cell];
            if (!mesh::faceRule(id, g.ids[front], 2 * axis + side)) continue;
            (void)t;
            uint8_t fl = g.light[front];
            // A side face behind tilled soil takes its light from the cell above that soil, one y
            // step up.
            if (axis != 1 && g.ids[front] == mesh::kTilledDirt) fl = g.light[refCell(axis, fa, r, k) + 18];
            int e = 0;
            if (mesh::isLava(id) || id == 4) e = 15;
            else if (mesh::isTorch(id) || id == 65) e = 14;
            else if (id >= 144 && id <= 147) e = 3;
            const bool unshaded = mesh::isFluid(id) || id == 4 || mesh::isTorch(id) || id == 65 ||
                                  (id >= 144 && id <= 147);
            auto at = [&](int dr, int dk) { return refCell(axis, fa, r + dr, k + dk); };
            auto passes = [&](int i) { return (mesh::blockFaceFlags(g.ids[i]) & mesh::kFlagLightPasses) != 0; };
            auto see = [&](int i) { return mesh::blockDoesNotHide(g.ids[i]); };
            const int fs = fl >> 4, fb = fl & 15;
            uint32_t sky = 0, block = 0;
            // corner c at lattice (r + cr, k + ck)
            const int cr[4] = {0, 0, 1, 1}, ck[4] = {0, 1, 1, 0};
            for (int c = 0; c < 4; ++c) {
              int ss = 0, bs = 0;
              for (int dr = cr[c] - 1; dr <= cr[c]; ++dr)
                for (int dk = ck[c] - 1; dk <= ck[c]; ++dk) {
                  const int i = at(dr, dk);
                  const int s = g.light[i] >> 4, b = g.light[i] & 15;
                  // Full sky is never mixed with lower levels: a cell on the other side of that
                  // divide counts as the face's own level. With fs 15, cells of 15, 15, 9 and one
                  // that blocks light sum to 60.
                  ss += (passes(i) && ((s == 15) == (fs == 15))) ? s : fs;
                  bs += passes(i) ? b : std::max(e, fb);
                }
              // Four cells of at most 15 sum to 60, which fits six bits, so corners can't carry
              // into each other.
              sky |= static_cast<uint32_t>(ss) << (6 * c);
              block |= static_cast<uint32_t>(bs) << (6 * c);
            }
            uint32_t ao = 255;
            if (!unshaded) {
              ao = 0;
              // bits: (r,k), (r+1,k), (r+1,k+1), (r,k+1)
              const int sr[4] = {-1, 1, 1, -1}, sk[4] = {-1, -1, 1, 1};
              // Two hiding side cells give 0 even if the diagonal is open; otherwise the open
              // cells are counted, up to 3. Corners 1 and 3 are swapped compared with the light
              // loop, so the two loops can't share an index.
              for (int c = 0; c < 4; ++c) {
                const bool s1 = see(at(sr[c], 0)), s2 = see(at(0, sk[c])), d = see(at(sr[c], sk[c]));
                ao |= static_cast<uint32_t>((!s1 && !s2) ? 0 : s1 + s2 + d) << (2 * c);
              }
            }
            uint32_t lower = 0;
            const int plane = side ? a + 1 : a;
            if (mesh::isFluid(id)) {
              auto h = [&](int x, int y, int z) {
                return mesh::isLava(id) ? mesh::lavaCornerHeight(g, x, y, z)
                                        : mesh::waterCornerHeight(g, x, y, z, mesh::isSkywaterFamily(id));
              };
              if (axis == 1 && side == 1)
                lower = h(r, a, k) | h(r, a, k + 1) << 4 | h(r + 1, a, k + 1) << 8 | h(r + 1, a, k) << 12;
              // Nibbles follow the light loop's corner order. On a side face only corners 1 and 2
              // lie on the upper edge, so the other two stay 0.
              if (axis == 0) lower = h(plane, k, r) << 4 | h(plane, k, r + 1) << 8;
              if (axis == 2) lower = h(r, k, plane) << 4 | h(r + 1, k, plane) << 8;
            } else if (id == mesh::kTilledDirt) {
              lower = axis != 1 ? 0x110 : (side ? 0x1111 : 0);
            }
            int type = -1;
            const int gs = mesh::grassSides();
            // Mode 2 leaves type at -1. Mode 4 first picks 55, then the last test replaces it with
            // 31 when the cell below the front one is also id 2, so the order matters.
            if (id == 2 && axis != 1) {
              if (gs == 1) type = 31;
              if (gs == 3 || gs == 4) type = 55;
              if ((gs == 0 || gs == 4) && g.ids[front - 18] == 2) type = 31;
            }
            if (id == 158) {
              // Yields 1 where the neighbour is a different id, used as a bit. A lone block gets
              // 148 + 15 = 163 on top and 140 + 7 = 147 on its sides, so the two ranges don't
              // overlap.
              auto nt = [&](int dx, int dy, int dz) { return g.ids[cell + dx * 324 + dy * 18 + dz] != 158; };
              if (axis == 1) type = 148 + nt(-1, 0, 0) + 2 * nt(1, 0, 0) + 4 * nt(0, 0, -1) + 8 * nt(0, 0, 1);
              else if (axis == 0) type = 140 + nt(0, 0, -1) + 2 * nt(0, 0, 1) + 4 * nt(0, -1, 0);
              else type = 140 + nt(-1, 0, 0) + 2 * nt(1, 0, 0) + 4 * nt(0, -1, 0);
            }
            if (id == mesh::kTilledDirt && axis == 1 && side == 1 && refDryTilled(g, cell)) type = 133;
            const uint32_t orient = mesh::faceOrientation(id, axis);
            out[{axis, side, plane, r, k}] = {refLayerOf(id), mesh::faceTextureLayer(id, axis, side, type),
                                               mesh::orientOcclusion(ao, orient), sky, block,
                                               orient | lower << 2};
          }
  return out;
}

// The faces a mesh result's cube-face quads cover; false when a face is covered twice.
inline bool coveredFaces(const mesh::MeshResult& r, FaceMap& out) {
  for (int layer = 0; layer < 4; ++layer)
    for (const mesh::QuadRecord& q : r.layers[layer].quads) {
      const uint32_t flags = static_cast<uint32_t>(q.flags);
      // Half-size quads are not cube faces and have no entry in the reference.
      if (flags & (mesh::kQuadHalfWidth | mesh::kQuadHalfHeight | mesh::kQuadHalfU | mesh::kQuadHalfV)) continue;
      const mesh::QuadFields f = mesh::decodePacked(q);
      int plane, r0, k0;
      if (f.axis == 0) plane = int(q.x), r0 = int(q.z), k0 = int(q.y);
      else if (f.axis == 1) plane = int(q.y), r0 = int(q.x), k0 = int(q.z);
      else plane = int(q.z), r0 = int(q.x), k0 = int(q.y);
      const FaceValue v{layer, f.textureLayer, static_cast<uint32_t>(q.ao), static_cast<uint32_t>(q.sky),
                        static_cast<uint32_t>(q.block), flags};
      // The whole quad carries one value, so a merge across differing faces shows up as a
      // mismatch. With w 3 and h 2 it adds six keys; a key already present stops the walk, leaving
      // out partly filled.
      for (int i = 0; i < f.w; ++i)
        for (int j = 0; j < f.h; ++j)
          if (!out.emplace(FaceKey{f.axis, f.side, plane, r0 + i, k0 + j}, v).second) return false;
    }
  return true;
}

}  // namespace meshtest
