/*
 * Walks the 16 x 16 x 16 inner cells of a gathered grid and tries the six directions of each cell
 * that is not air. A face that passes the visibility rules gets its light sums, corner occlusion,
 * lowered corners and texture, all packed into the floats of one QuadRecord. The record goes to
 * the list of its block's layer. The lists are only appended to, so a caller that reuses a
 * PerFaceMesh must empty them first. Visibility, texture and fluid height rules come from the mesh
 * code, layers and dry tilled soil from the reference mesher.
 */
#pragma once
// A plain mesher over the same gather grid as the greedy one: one record per visible cube
// face, no merging, written for speed beside the reference mesher whose faces it makes. The greedy mesher's figures are given beside it. Header-only, for
// the benchmarks; it covers cube faces only (no column maps, models, plants or shaped
// blocks), which flatters it a little.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/face_textures.h"
#include "mesh/mesh_chunk.h"
#include "tests/mesh/reference_mesher.h"

namespace benchsupport {

struct PerFaceMesh {
  // Indexed by the layer that refLayerOf returns, which must therefore be 0 to 3.
  std::array<std::vector<mesh::QuadRecord>, 4> layers;
  size_t faces() const { return layers[0].size() + layers[1].size() + layers[2].size() + layers[3].size(); }
};

inline void perFaceMesh(const mesh::MeshGrid& g, PerFaceMesh& out) {
  const mesh::FaceRuleTable& t = mesh::faceRuleTable();
  const int grassMode = mesh::grassSides();
  // Grid steps of the face axis, the row and the column of each axis.
  constexpr int kAxis[3] = {324, 18, 1}, kRow[3] = {1, 324, 324}, kCol[3] = {18, 1, 18};
  // A step in x is 324 cells, in y 18 and in z 1, so the grid is 18 cells wide with a border of
  // one. That border lets the neighbour lookups below run at coordinates 0 and 15 without bounds
  // checks.
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        const int cell = mesh::gridIndex(x, y, z);
        const uint32_t id = g.ids[cell];
        if (g.flags[cell] & mesh::kFlagAir) continue;
        const int xyz[3] = {x, y, z};
        for (int d = 0; d < 6; ++d) {
          // The low bit of d is the side and the rest the axis: d = 3 is axis 1, side 1, the top
          // face.
          const int axis = d >> 1, side = d & 1;
          const int front = cell + (side ? kAxis[axis] : -kAxis[axis]);
          // Plain against plain never shows; everything else asks the table.
          if (t.shortcut && (g.flags[cell] & g.flags[front] & mesh::kFlagPlain)) continue;
          if (!mesh::faceShows(t, id, g.ids[front], d)) continue;
          const int rs = kRow[axis], cs = kCol[axis];
          // A face on the positive side lies one further along: the cell at x = 5 has its faces at
          // planes 5 and 6.
          const int plane = xyz[axis] + side;
          uint8_t fl = g.light[front];
          // A side face that looks at tilled dirt takes its light from the cell above that block.
          if (axis != 1 && g.ids[front] == mesh::kTilledDirt) fl = g.light[front + 18];
          int e = 0;
          bool shaded = !mesh::isFluid(id);
          // e is the block's own light. It stands in for block light where a neighbour lets none
          // through, and a block that has it gets no corner occlusion.
          if (mesh::isLava(id) || id == 4) e = 15;
          else if (mesh::isTorch(id) || id == 65) e = 14;
          else if (id >= 144 && id <= 147) e = 3;
          if (e) shaded = false;
          // A light byte holds sky light in its high four bits and block light in its low four:
          // 0xF3 is sky 15, block 3.
          const int fs = fl >> 4, fb = fl & 15;
          // 3 x 3 front cells: their sky and block contributions and open bits.
          int sky[3][3], block[3][3];
          bool open[3][3];
          for (int dr = -1; dr <= 1; ++dr)
            for (int dk = -1; dk <= 1; ++dk) {
              const int i = front + dr * rs + dk * cs;
              const int s = g.light[i] >> 4, b = g.light[i] & 15;
              const bool passes = (g.flags[i] & mesh::kFlagLightPasses) != 0;
              // A neighbour counts only if it passes light and agrees with the front cell on being
              // at full sky light; otherwise the front value is used. With 15 in front a neighbour
              // of 12 counts as 15, but with 12 in front one of 10 stays 10.
              sky[dr + 1][dk + 1] = (passes && (s == 15) == (fs == 15)) ? s : fs;
              block[dr + 1][dk + 1] = passes ? b : (e > fb ? e : fb);
              open[dr + 1][dk + 1] = (g.flags[i] & mesh::kFlagSeeThrough) != 0;
            }
          uint32_t skySums = 0, blockSums = 0;
          constexpr int kCr[4] = {0, 0, 1, 1}, kCk[4] = {0, 1, 1, 0};
          for (int c = 0; c < 4; ++c) {
            const int a = kCr[c], b = kCk[c];
            // Each corner adds the four cells that meet there, at most 4 * 15 = 60, which fits 6
            // bits. Four corners take 24 bits, the most a float holds exactly.
            skySums |= static_cast<uint32_t>(sky[a][b] + sky[a][b + 1] + sky[a + 1][b] + sky[a + 1][b + 1]) << (6 * c);
            blockSums |= static_cast<uint32_t>(block[a][b] + block[a][b + 1] + block[a + 1][b] + block[a + 1][b + 1])
                         << (6 * c);
          }
          // Two bits per corner, so 255 is 3 at all four: nothing occluded.
          uint32_t ao = 255;
          if (shaded) {
            ao = 0;
            constexpr int kSr[4] = {-1, 1, 1, -1}, kSk[4] = {-1, -1, 1, 1};
            for (int c = 0; c < 4; ++c) {
              // With both edge neighbours closed the corner is 0 even if the diagonal is open;
              // otherwise it is the number of open cells, 1 to 3. The corners run in another order
              // than in the light sums: corner 1 is row +1, column -1 here, but row -1, column +1
              // there.
              const bool s1 = open[1 + kSr[c]][1], s2 = open[1][1 + kSk[c]], dg = open[1 + kSr[c]][1 + kSk[c]];
              ao |= static_cast<uint32_t>((!s1 && !s2) ? 0 : s1 + s2 + dg) << (2 * c);
            }
          }
          // Four bits per corner. Side faces fill only the middle two, their upper corners, and a
          // top face fills all four.
          uint32_t lower = 0;
          if (mesh::isFluid(id)) {
            auto h = [&](int hx, int hy, int hz) {
              return static_cast<uint32_t>(mesh::isLava(id) ? mesh::lavaCornerHeight(g, hx, hy, hz)
                                                            : mesh::waterCornerHeight(g, hx, hy, hz,
                                                                                      mesh::isSkywaterFamily(id)));
            };
            if (d == 3) lower = h(x, y, z) | h(x, y, z + 1) << 4 | h(x + 1, y, z + 1) << 8 | h(x + 1, y, z) << 12;
            if (axis == 0) lower = h(plane, y, z) << 4 | h(plane, y, z + 1) << 8;
            if (axis == 2) lower = h(x, y, plane) << 4 | h(x + 1, y, plane) << 8;
          } else if (id == mesh::kTilledDirt) {
            lower = axis != 1 ? 0x110 : (side ? 0x1111 : 0);
          }
          // -1 leaves the texture to faceTextureLayer's own choice.
          int type = -1;
          if (id == 2 && axis != 1) {
            if (grassMode == 1) type = 31;
            if (grassMode == 3 || grassMode == 4) type = 55;
            // Comes after the line for modes 3 and 4 on purpose: in mode 4 a face whose front
            // neighbour has grass below it changes from 55 to 31.
            if ((grassMode == 0 || grassMode == 4) && g.ids[front - 18] == 2) type = 31;
          } else if (id == 158) {
            auto other = [&](int o) { return g.ids[cell + o] != 158 ? 1 : 0; };
            // One bit for each neighbour that is not 158. Alone at -x gives 148 + 1 = 149 and all
            // four give 163, while sides reach at most 140 + 7 = 147, so the ranges don't meet.
            if (axis == 1) type = 148 + other(-324) + 2 * other(324) + 4 * other(-1) + 8 * other(1);
            else type = 140 + other(-rs) + 2 * other(rs) + 4 * other(-18);
          } else if (d == 3 && id == mesh::kTilledDirt && meshtest::refDryTilled(g, cell)) {
            type = 133;
          }
          const uint32_t orientation = mesh::faceOrientation(id, axis);
          const int layer = meshtest::refLayerOf(id);
          const int texture = mesh::faceTextureLayer(id, axis, side, type);
          mesh::QuadRecord q;
          const int origin[3] = {axis == 0 ? plane : x, axis == 1 ? plane : y, axis == 2 ? plane : z};
          q.x = static_cast<float>(origin[0]), q.y = static_cast<float>(origin[1]), q.z = static_cast<float>(origin[2]);
          // Axis in bits 8 and 9, side in bit 10, texture from bit 11. The float stays exact while
          // the texture is below 8192.
          q.packed = static_cast<float>(static_cast<uint32_t>(axis << 8 | side << 10 | texture << 11));
          q.sky = static_cast<float>(skySums);
          q.block = static_cast<float>(blockSums);
          q.ao = static_cast<float>(mesh::orientOcclusion(ao, orientation));
          // Orientation has only the two lowest bits, below the 16 bits of corner values.
          q.flags = static_cast<float>(orientation | lower << 2);
          out.layers[static_cast<size_t>(layer)].push_back(q);
        }
      }
}

}  // namespace benchsupport
