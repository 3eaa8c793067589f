/*
 * Turns model files and generated shapes into CPU meshes, then into GPU buffers with bounds for
 * each slot. loadBlockModels drives the work: buildBlockModelMeshes fills the shared mesh array,
 * blockGpuVertices widens the vertices, and measure derives bounds and anchor. The colour array
 * has to be loaded first if material colours are to be written into it, since its format and size
 * come from colourArrayInfo. Slots 5 and 6 are cut from the finished bed in slot 4, so they are
 * made last.
 */
#include "scene/block_models.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "gfx/chunk_vertex_layout.h"
#include "scene/block_textures.h"
#include "scene/model_loader.h"

namespace scene {

// The index is the slot number. Of the rows without a path, slot 3 is the generated tree and slots
// 5 and 6 are the bed halves. A position becomes position * scale + offset, so a door corner at y
// = 2 ends at 2 * 0.5 - 1 = 0.
const std::array<BlockModelDef, kBlockModelCount>& blockModelDefs() {
  static const std::array<BlockModelDef, kBlockModelCount> defs = {{
      {"models/torch.gltf", 1, {0.5f, 0, 0.5f}, -1, 0},
      {"models/torchside.gltf", 1, {0.07f, 0.2f, 0.5f}, -1, 0},
      {"models/sign.gltf", 1, {0.5f, 0, 0.5f}, -1, 0},
      {nullptr, 1, {0, 0, 0}, -1, 0},
      {"models/bed.gltf", 1, {0, 0, 0}, 278, 0},
      {nullptr, 1, {0, 0, 0}, -1, 0},
      {nullptr, 1, {0, 0, 0}, -1, 0},
      {"models/door.gltf", 0.5f, {0.5f, -1.0f, 0.04885f}, -1, 0xC79A63},
  }};
  return defs;
}

std::array<BlockModelMesh, kBlockModelCount>& blockModelMeshes() {
  static std::array<BlockModelMesh, kBlockModelCount> m;
  return m;
}
std::array<BlockModelGpu, kBlockModelCount>& blockModelGpu() {
  static std::array<BlockModelGpu, kBlockModelCount> g;
  return g;
}

namespace {

// Appends four vertices of its own and two triangles that share the diagonal from corner 0 to
// corner 2. Corners are not shared between quads, because normal, uv and layer differ from face to
// face. Indices are 16-bit, so a mesh must stay within 65536 vertices.
void addQuad(BlockModelMesh& m, const float c[4][3], const float n[3], const float uv[4][2], float layer) {
  const uint16_t base = static_cast<uint16_t>(m.vertices.size());
  for (int k = 0; k < 4; ++k)
    m.vertices.push_back({{c[k][0], c[k][1], c[k][2]}, {n[0], n[1], n[2]}, {uv[k][0], uv[k][1]}, layer});
  for (int k : {0, 1, 2, 0, 2, 3}) m.indices.push_back(static_cast<uint16_t>(base + k));
}

// The four corners of face f (axis f / 2, positive when f is even) of box [lo, hi], counter-
// clockwise seen from outside: bottom left, bottom right, top right, top left.
void boxFace(const float lo[3], const float hi[3], int f, float out[4][3], float n[3]) {
  const int axis = f / 2;
  const bool positive = (f % 2) == 0;
  // The in-plane axes are (z, y) for x faces, (x, z) for y faces and (x, y) for z faces, so v
  // points up on the four sides.
  const int u = axis == 1 ? 0 : (axis == 0 ? 2 : 0), v = axis == 1 ? 2 : 1;
  n[0] = n[1] = n[2] = 0;
  n[axis] = positive ? 1.0f : -1.0f;
  // Corners in (u, v) order chosen so that cross(du, dv) points along n.
  const float s[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k < 4; ++k) {
    float p[3];
    p[axis] = positive ? hi[axis] : lo[axis];
    p[u] = s[k][0] ? hi[u] : lo[u];
    p[v] = s[k][1] ? hi[v] : lo[v];
    for (int a = 0; a < 3; ++a) out[k][a] = p[a];
  }
  // cross(e_u, e_v) along +axis? If not, mirror the corners along u.
  float eu[3] = {0, 0, 0}, ev[3] = {0, 0, 0};
  eu[u] = 1, ev[v] = 1;
  // This is the component of cross(e_u, e_v) along the face axis: -1 for x and y, 1 for z. The
  // faces +x, +y and -z therefore disagree with their normal and are mirrored, which reverses
  // their winding.
  const float c = eu[(axis + 1) % 3] * ev[(axis + 2) % 3] - eu[(axis + 2) % 3] * ev[(axis + 1) % 3];
  if ((c > 0) != positive)
    for (int k = 0; k < 4; ++k) out[k][u] = (out[k][u] == hi[u]) ? lo[u] : hi[u];
}

// Maps -1..1 to a byte with rounding: -1 gives 0, 0 gives 128 and 1 gives 255. Values outside the
// range are clamped.
uint8_t pack(float v) {
  const float c = std::clamp(v * 0.5f + 0.5f, 0.0f, 1.0f);
  return static_cast<uint8_t>(c * 255.0f + 0.5f);
}

// The first vertex seeds the bounds, so v must not be empty for them to mean anything; the caller
// skips empty meshes. The anchor is the centre of the box and size its longest edge.
void measure(const std::vector<BlockGpuVertex>& v, BlockModelGpu& g) {
  for (size_t k = 0; k < v.size(); ++k)
    for (int a = 0; a < 3; ++a) {
      g.boundsMin[a] = k == 0 ? v[k].position[a] : std::min(g.boundsMin[a], v[k].position[a]);
      g.boundsMax[a] = k == 0 ? v[k].position[a] : std::max(g.boundsMax[a], v[k].position[a]);
    }
  g.size = 0;
  for (int a = 0; a < 3; ++a) {
    g.anchor[a] = (g.boundsMin[a] + g.boundsMax[a]) / 2;
    g.size = std::max(g.size, g.boundsMax[a] - g.boundsMin[a]);
  }
}

}  // namespace

// Six separate quads give 24 vertices and 36 indices, all on layer 63. The stick stands on y = 0
// and is centred on x = z = 0; the caller moves it into the block with the slot's scale and
// offset.
BlockModelMesh fallbackStick(bool tilted) {
  BlockModelMesh m;
  const float lo[3] = {-0.06f, 0, -0.06f}, hi[3] = {0.06f, 0.62f, 0.06f};
  const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  for (int f = 0; f < 6; ++f) {
    float c[4][3], n[3];
    boxFace(lo, hi, f, c, n);
    addQuad(m, c, n, uv, 63);
  }
  // Turns the stick about the z axis so that its top leans towards +x, then shifts it by -0.3. The
  // top centre (0, 0.62) lands near (-0.04, 0.56). Normals get the same turn but no shift, as they
  // are directions.
  if (tilted) {
    const float a = 0.425f, cs = std::cos(a), sn = std::sin(a);
    for (BlockModelVertex& v : m.vertices) {
      const float x = v.position[0], y = v.position[1];
      v.position[0] = x * cs + y * sn - 0.3f;
      v.position[1] = y * cs - x * sn;
      const float nx = v.normal[0], ny = v.normal[1];
      v.normal[0] = nx * cs + ny * sn;
      v.normal[1] = ny * cs - nx * sn;
    }
  }
  return m;
}

// Appends a trunk of at most 6 cells, three 5 x 5 leaf layers below the top and a 3 x 3 cap at the
// top, and returns how many cells were added. With height 6 and flags 6 that is 6 + 3 * 22 + 9 =
// 81. Existing entries in out are kept.
int proceduralModelCells(int x, int y0, int z, int height, int flags, std::vector<ModelCell>& out) {
  const size_t before = out.size();
  const int trunk = std::min(height, 6);
  for (int k = 0; k < trunk; ++k) out.push_back({x, y0 + k, z, 6});
  const int top = y0 + std::max(trunk, 0);
  for (int y = top - 3; y <= top - 1; ++y)
    for (int dz = -2; dz <= 2; ++dz)
      for (int dx = -2; dx <= 2; ++dx) {
        // The centre column is left to the trunk, so no leaf cell overlaps a log there.
        if (dz == 0 && dx == 0) continue;
        if (std::abs(dz) == 2 && std::abs(dx) == 2) {
          // Each outer corner column has its own bit: 0 for (-x, -z), 1 for (+x, -z), 2 for (-x,
          // +z), 3 for (+x, +z). Flags 6 sets bits 1 and 2 and so keeps two opposite corners.
          const int bit = (dz < 0 ? 0 : 2) + (dx < 0 ? 0 : 1);
          if (!(flags & (1 << bit))) continue;
        }
        out.push_back({x + dx, y, z + dz, 7});
      }
  for (int dz = -1; dz <= 1; ++dz)
    for (int dx = -1; dx <= 1; ++dx) out.push_back({x + dx, top, z + dz, 7});
  return static_cast<int>(out.size() - before);
}

// Shrinks a whole tree into one block: fills a grid of cells, finds the exposed faces, merges
// equal neighbours into rectangles and emits one quad for each. Merging keeps the mesh small,
// which matters as it is copied per placed block.
BlockModelMesh proceduralTree() {
  // Grid 5 x 7 x 5, x and z from -2 to 2; cell value = kind, 0 empty.
  int grid[5][7][5] = {};
  std::vector<ModelCell> cells;
  proceduralModelCells(0, 0, 0, 6, 6, cells);
  for (const ModelCell& c : cells)
    if (c.x >= -2 && c.x <= 2 && c.z >= -2 && c.z <= 2 && c.y >= 0 && c.y < 7) grid[c.x + 2][c.y][c.z + 2] = c.kind;
  const int dims[3] = {5, 7, 5};
  // Cells outside the grid read as empty, so faces on the grid's border count as exposed.
  auto at = [&](int p[3]) {
    if (p[0] < 0 || p[1] < 0 || p[2] < 0 || p[0] >= 5 || p[1] >= 7 || p[2] >= 5) return 0;
    return grid[p[0]][p[1]][p[2]];
  };
  struct Rect {
    int axis, positive, slice, u0, v0, u1, v1, layer;
    float key;
  };
  std::vector<Rect> rects;
  for (int axis = 0; axis < 3; ++axis)
    for (int positive = 1; positive >= 0; --positive) {
      const int ua = (axis + 1) % 3, va = (axis + 2) % 3;
      for (int s = 0; s < dims[axis]; ++s) {
        // Face layers of this slice, -1 where no face.
        std::vector<int> mask(size_t(dims[ua] * dims[va]), -1);
        for (int a = 0; a < dims[ua]; ++a)
          for (int b = 0; b < dims[va]; ++b) {
            int p[3];
            p[axis] = s, p[ua] = a, p[va] = b;
            const int kind = at(p);
            if (!kind) continue;
            int q[3] = {p[0], p[1], p[2]};
            q[axis] += positive ? 1 : -1;
            // A face against any filled cell is dropped, including one between leaves and log.
            if (at(q)) continue;
            // Log cells use layer 7 on their y faces and 6 on their sides; leaves use 276 all
            // round.
            mask[size_t(a * dims[va] + b)] = kind == 6 ? (axis == 1 ? 7 : 6) : 276;
          }
        // Greedy: along the row (b) first, then across rows (a).
        for (int a = 0; a < dims[ua]; ++a)
          for (int b = 0; b < dims[va]; ++b) {
            const int layer = mask[size_t(a * dims[va] + b)];
            if (layer < 0) continue;
            int b1 = b + 1;
            while (b1 < dims[va] && mask[size_t(a * dims[va] + b1)] == layer) ++b1;
            int a1 = a + 1;
            // A further row joins only if its whole span from b to b1 has the same layer, so the
            // result stays a rectangle. Its cells are then cleared so that no later start cell
            // covers them again.
            for (; a1 < dims[ua]; ++a1) {
              bool row = true;
              for (int k = b; k < b1 && row; ++k) row = mask[size_t(a1 * dims[va] + k)] == layer;
              if (!row) break;
            }
            for (int i = a; i < a1; ++i)
              for (int k = b; k < b1; ++k) mask[size_t(i * dims[va] + k)] = -1;
            // A positive face lies on the far side of its cell: cell 4 has its negative face on
            // plane 4 and its positive one on plane 5.
            const int slice = s + positive;
            // Sorts side faces from the middle outwards, with keys from 0.5 to 2.5, and puts the y
            // faces last with 5. The stable sort keeps the build order among equal keys.
            const float key = axis == 1 ? 5.0f : std::fabs(static_cast<float>(slice) - 2.5f);
            rects.push_back({axis, positive, slice, a, b, a1, b1, layer, key});
          }
      }
    }
  std::stable_sort(rects.begin(), rects.end(), [](const Rect& l, const Rect& r) { return l.key < r.key; });
  BlockModelMesh m;
  // All three axes shrink by the same 7, so cells stay cubes. Height 0..7 becomes 0..1, while x
  // and z 0..5 become about 0.14..0.86, centred in the block.
  auto place = [](int axis, float v) { return axis == 1 ? v / 7.0f : (v - 2.5f) / 7.0f + 0.5f; };
  for (const Rect& r : rects) {
    const int ua = (r.axis + 1) % 3, va = (r.axis + 2) % 3;
    float lo[3], hi[3];
    lo[r.axis] = hi[r.axis] = static_cast<float>(r.slice);
    lo[ua] = static_cast<float>(r.u0), hi[ua] = static_cast<float>(r.u1);
    lo[va] = static_cast<float>(r.v0), hi[va] = static_cast<float>(r.v1);
    float c[4][3], n[3];
    boxFace(lo, hi, r.axis * 2 + (r.positive ? 0 : 1), c, n);
    float uv[4][2];
    const int tu = r.axis == 0 ? 2 : 0, tv = r.axis == 1 ? 2 : 1;
    for (int k = 0; k < 4; ++k) {
      // The uv is taken in grid units before place shrinks the corner, so a quad three cells wide
      // spans three texture units. On the sides v is flipped, because it grows downwards while y
      // grows upwards.
      uv[k][0] = c[k][tu], uv[k][1] = r.axis == 1 ? c[k][tv] : 7.0f - c[k][tv];
      for (int a = 0; a < 3; ++a) c[k][a] = place(a, c[k][a]);
    }
    addQuad(m, c, n, uv, static_cast<float>(r.layer));
  }
  return m;
}

std::vector<BlockGpuVertex> blockGpuVertices(const BlockModelMesh& mesh, int slot) {
  std::vector<BlockGpuVertex> out;
  out.reserve(mesh.vertices.size());
  const float m = mesh.isBed || slot == 4 || slot == 5 || slot == 6 ? -2.0f : -1.0f;
  for (const BlockModelVertex& v : mesh.vertices) {
    BlockGpuVertex g{};
    for (int a = 0; a < 3; ++a) g.position[a] = v.position[a];
    const float* n = v.normal;
    const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    g.normal[0] = pack(n[0]), g.normal[1] = pack(n[1]), g.normal[2] = pack(n[2]), g.normal[3] = 128;
    float t[3] = {1, 0, 0};
    // A zero normal has no direction to cross with; it keeps the tangent (1, 0, 0) and avoids a
    // division by zero.
    if (nl >= 1e-6f) {
      // Any unit vector across the normal.
      const float ax[3] = {std::fabs(n[1] / nl) < 0.9f ? 0.0f : 1.0f, std::fabs(n[1] / nl) < 0.9f ? 1.0f : 0.0f, 0};
      t[0] = ax[1] * n[2] - ax[2] * n[1], t[1] = ax[2] * n[0] - ax[0] * n[2], t[2] = ax[0] * n[1] - ax[1] * n[0];
      const float tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
      for (float& c : t) c /= tl;
    }
    g.tangent[0] = pack(t[0]), g.tangent[1] = pack(t[1]), g.tangent[2] = pack(t[2]), g.tangent[3] = 255;
    g.uv[0] = v.uv[0], g.uv[1] = v.uv[1];
    g.extra[0] = v.layer, g.extra[1] = 0, g.extra[2] = 0, g.extra[3] = m;
    out.push_back(g);
  }
  return out;
}

// Replaces all meshes. The material counter runs across the slots, so layers are handed out in
// slot order, and a change to one model's material count moves the layers of the models after it.
void buildBlockModelMeshes(gfx::TextureHandle colourArray) {
  auto& meshes = blockModelMeshes();
  meshes = {};
  unsigned counter = 0;
  const ColourArrayInfo& info = colourArrayInfo();
  for (int slot = 0; slot < kBlockModelCount; ++slot) {
    if (slot == 5 || slot == 6) continue;
    const BlockModelDef& def = blockModelDefs()[size_t(slot)];
    BlockModelMesh& out = meshes[size_t(slot)];
    if (slot == 3) {
      out = proceduralTree();
      continue;
    }
    std::vector<ModelVertex> v;
    std::vector<uint32_t> idx;
    std::vector<uint16_t> mats;
    std::vector<uint32_t> colours;
    // The vertex limit keeps each index within the 16 bits to which it is narrowed below.
    const bool loaded = loadModel(assetRoot() + def.path, v, idx, &mats, &colours) && v.size() <= 65535;
    if (!loaded) {
      core::logLine("block model %d: %s missing or too large", slot, def.path);
      out = fallbackStick(slot == 1);
      for (BlockModelVertex& bv : out.vertices)
        for (int a = 0; a < 3; ++a) bv.position[a] = bv.position[a] * def.scale + def.offset[a];
    } else {
      // Materials that get no layer of their own keep 64, the first material layer.
      std::vector<float> layers(colours.size(), 64.0f);
      if (def.fixedLayer < 0) {
        for (size_t k = 0; k < colours.size(); ++k) {
          if (counter >= 12) {
            core::logLine("block model %d: out of material layers (%u), material %zu falls back", slot, 12u, k);
            break;
          }
          layers[k] = static_cast<float>(64 + counter);
          // Without a usable colour array the write is skipped, but the counter still advances, so
          // the meshes carry the same layer numbers either way.
          if (colourArray.valid() && info.format != gfx::TextureFormat::Count)
            solidColorTexture(colourArray, static_cast<uint16_t>(64 + counter), def.fixedColour ? def.fixedColour : colours[k],
                              info.width, info.height, info.mipCount, info.format);
          ++counter;
        }
      }
      for (size_t k = 0; k < v.size(); ++k) {
        BlockModelVertex bv{};
        for (int a = 0; a < 3; ++a) {
          bv.position[a] = v[k].position[a] * def.scale + def.offset[a];
          bv.normal[a] = unpackUnit(v[k].normal[a]);
        }
        bv.uv[0] = unpackTexCoord(v[k].uv[0]), bv.uv[1] = unpackTexCoord(v[k].uv[1]);
        if (def.fixedLayer >= 0) {
          bv.layer = static_cast<float>(def.fixedLayer);
        } else if (colours.empty()) {
          bv.layer = 64;
        } else {
          // A vertex with no material entry, or one out of range, takes material 0. That entry
          // exists, because an empty colour list was handled above.
          const size_t mat = k < mats.size() && mats[k] < colours.size() ? mats[k] : 0;
          bv.layer = layers[mat];
        }
        out.vertices.push_back(bv);
      }
      for (uint32_t i : idx) out.indices.push_back(static_cast<uint16_t>(i & 0xFFFF));
    }
    if (slot == 4) out.isBed = 1;
  }
  // The bed's two blocks: triangles by the mean x of their corners.
  const BlockModelMesh& bed = meshes[4];
  for (int half = 0; half < 2; ++half) {
    BlockModelMesh& out = meshes[size_t(5 + half)];
    out.isBed = 1;
    // Maps bed vertices to their place in this half, -1 until copied. It starts afresh for each
    // half, so a vertex used on both sides is copied into both.
    std::vector<int> remap(bed.vertices.size(), -1);
    for (size_t t = 0; t + 2 < bed.indices.size(); t += 3) {
      float mean = 0;
      for (int c = 0; c < 3; ++c) mean += bed.vertices[bed.indices[t + size_t(c)]].position[0] / 3;
      // A triangle goes whole to one half and is not cut. Corners at x = 0.9, 0.9 and 1.5 average
      // 1.1, so it joins the second half, where the shift by -1 leaves two corners at -0.1.
      if ((mean < 1.0f) != (half == 0)) continue;
      for (int c = 0; c < 3; ++c) {
        const uint16_t src = bed.indices[t + size_t(c)];
        if (remap[src] < 0) {
          remap[src] = static_cast<int>(out.vertices.size());
          BlockModelVertex bv = bed.vertices[src];
          if (half == 1) bv.position[0] -= 1;
          out.vertices.push_back(bv);
        }
        out.indices.push_back(static_cast<uint16_t>(remap[src]));
      }
    }
  }
}

void loadBlockModels(gfx::TextureHandle colourArray) {
  buildBlockModelMeshes(colourArray);
  for (int slot = 0; slot < kBlockModelCount; ++slot) {
    const BlockModelMesh& mesh = blockModelMeshes()[size_t(slot)];
    BlockModelGpu& g = blockModelGpu()[size_t(slot)];
    g = {};
    if (mesh.vertices.empty() || mesh.indices.empty()) continue;
    const std::vector<BlockGpuVertex> v = blockGpuVertices(mesh, slot);
    measure(v, g);
    // Bounds are measured before this test, so they are available even when there is no graphics
    // device.
    if (!gfx::isInitialized()) continue;
    g.vertexBuffer = gfx::createVertexBuffer(gfx::copy(v.data(), uint32_t(v.size() * sizeof(BlockGpuVertex))),
                                             gfx::chunkVertexLayout());
    g.indexBuffer = gfx::createIndexBuffer(gfx::copy(mesh.indices.data(), uint32_t(mesh.indices.size() * 2)));
  }
}

}  // namespace scene
