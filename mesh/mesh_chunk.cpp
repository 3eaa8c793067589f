#include "mesh/mesh_chunk.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "mesh/face_textures.h"

namespace mesh {
namespace {

// Strides in the grid of one step along the face axis, the row and the column.
struct AxisStrides {
  int axis, row, col;
};
constexpr AxisStrides kStrides[3] = {{324, 1, 18}, {18, 324, 1}, {1, 324, 18}};

int gridIndexOnAxis(int axis, int a, int r, int k) {
  switch (axis) {
    case 0: return gridIndex(a, k, r);
    case 1: return gridIndex(r, a, k);
    default: return gridIndex(r, k, a);
  }
}

struct FaceCell {
  uint16_t id;
  int16_t type;
  uint32_t sky;
  uint32_t block;
  uint16_t lower;
  uint8_t ao;
  uint8_t dry;
  bool sameKey(const FaceCell& o) const {
    return id == o.id && type == o.type && sky == o.sky && block == o.block && lower == o.lower && ao == o.ao &&
           dry == o.dry;
  }
};

int emissionMinimum(uint32_t id) {
  if (isLava(id) || id == 4) return 15;
  if (isTorch(id) || id == 65) return 14;
  if (id >= 144 && id <= 147) return 3;
  return 0;
}

bool unshadedFace(uint32_t id) {
  return isLava(id) || id == 4 || isTorch(id) || id == 65 || (id >= 144 && id <= 147) || isWaterFamily(id) ||
         isSkywaterFamily(id);
}

int layerOf(uint32_t id) {
  if (id == 65) return 3;
  if (isWaterFamily(id) || isSkywaterFamily(id) || id == 198 || id == 249) return 2;
  if (id == 7 || id == 208 || id == 157 || id == 158) return 1;
  return 0;
}

int roundedRatio(int numerator, int n) { return (2 * numerator + n) / (2 * n); }

int clampLowering(int r) { return r < 1 ? 0 : (r > 8 ? 8 : r); }

// Corner sums and occlusion of a face whose front cell is at grid index front, with
// the front light byte frontLight and emission minimum e.
struct CornerValues {
  uint32_t sky, block;
  uint8_t ao;
};

CornerValues cornerValues(const MeshGrid& g, int axis, int front, uint8_t frontLight, int e, bool occlusion) {
  const int rs = kStrides[axis].row, cs = kStrides[axis].col;
  const int frontSky = frontLight >> 4;
  const int fallbackBlock = std::max(e, frontLight & 15);
  int sky[3][3], block[3][3];
  bool open[3][3];
  for (int dr = -1; dr <= 1; ++dr)
    for (int dk = -1; dk <= 1; ++dk) {
      const int i = front + dr * rs + dk * cs;
      const uint16_t f = g.flags[i];
      const int s = g.light[i] >> 4, b = g.light[i] & 15;
      const bool passes = (f & kFlagLightPasses) != 0;
      sky[dr + 1][dk + 1] = (passes && ((s == 15) == (frontSky == 15))) ? s : frontSky;
      block[dr + 1][dk + 1] = passes ? b : fallbackBlock;
      open[dr + 1][dk + 1] = (f & kFlagSeeThrough) != 0;
    }
  // Corners 0 (r,k), 1 (r,k+1), 2 (r+1,k+1), 3 (r+1,k): the 2 x 2 cells around each.
  constexpr int kCornerRow[4] = {0, 0, 1, 1}, kCornerCol[4] = {0, 1, 1, 0};
  CornerValues v{0, 0, 255};
  for (int c = 0; c < 4; ++c) {
    const int r0 = kCornerRow[c], k0 = kCornerCol[c];
    const uint32_t s = sky[r0][k0] + sky[r0 + 1][k0] + sky[r0][k0 + 1] + sky[r0 + 1][k0 + 1];
    const uint32_t b = block[r0][k0] + block[r0 + 1][k0] + block[r0][k0 + 1] + block[r0 + 1][k0 + 1];
    v.sky |= s << (8 * c);
    v.block |= b << (8 * c);
  }
  if (occlusion) {
    // Bits 0-1 (r,k), 2-3 (r+1,k), 4-5 (r+1,k+1), 6-7 (r,k+1): row and column steps.
    constexpr int kDr[4] = {-1, 1, 1, -1}, kDk[4] = {-1, -1, 1, 1};
    uint32_t ao = 0;
    for (int c = 0; c < 4; ++c) {
      const bool s1 = open[1 + kDr[c]][1], s2 = open[1][1 + kDk[c]], d = open[1 + kDr[c]][1 + kDk[c]];
      const uint32_t value = (!s1 && !s2) ? 0u : static_cast<uint32_t>(s1 + s2 + d);
      ao |= value << (2 * c);
    }
    v.ao = static_cast<uint8_t>(ao);
  }
  return v;
}

uint32_t repack6(uint32_t bytes) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) out |= ((bytes >> (8 * c)) & 63) << (6 * c);
  return out;
}

// Corner heights of one chunk's fluid faces by lattice point (x 0..16, layer y 0..15,
// z 0..16) and fluid kind: up to four faces share each corner. Cleared on first use.
struct CornerHeights {
  static constexpr int kPoints = 17 * 16 * 17;
  bool ready = false;
  int8_t height[3][kPoints];  // water, skywater, lava; -1 not yet known

  int get(const MeshGrid& g, int kind, int x, int y, int z) {
    if (!ready) {
      std::memset(height, -1, sizeof height);
      ready = true;
    }
    int8_t& h = height[kind][(x * 16 + y) * 17 + z];
    if (h < 0)
      h = static_cast<int8_t>(kind == 2 ? lavaCornerHeight(g, x, y, z) : waterCornerHeight(g, x, y, z, kind == 1));
    return h;
  }
};

uint32_t fluidLowering(const MeshGrid& g, CornerHeights& corners, uint32_t id, int axis, int side, int p, int r,
                       int k) {
  const int kind = isLava(id) ? 2 : (isSkywaterFamily(id) ? 1 : 0);
  auto height = [&](int x, int y, int z) { return corners.get(g, kind, x, y, z); };
  if (axis == 1) {
    if (side == 0) return 0;
    const int y = p - 1;
    return static_cast<uint32_t>(height(r, y, k) | height(r, y, k + 1) << 4 | height(r + 1, y, k + 1) << 8 |
                                 height(r + 1, y, k) << 12);
  }
  if (axis == 0) return static_cast<uint32_t>(height(p, k, r) << 4 | height(p, k, r + 1) << 8);
  return static_cast<uint32_t>(height(r, k, p) << 4 | height(r + 1, k, p) << 8);
}

int16_t faceType(const MeshGrid& g, uint32_t id, int axis, int cell, int front, int grassMode) {
  if (id == 2 && axis != 1) {
    int16_t t = -1;
    if (grassMode == 1) t = 31;
    if (grassMode == 3 || grassMode == 4) t = 55;
    if ((grassMode == 0 || grassMode == 4) && g.ids[front - 18] == 2) t = 31;
    return t;
  }
  if (id == 158) {
    auto notTank = [&](int offset) { return g.ids[cell + offset] != 158; };
    if (axis == 1)
      return static_cast<int16_t>(148 + (notTank(-324) ? 1 : 0) + (notTank(324) ? 2 : 0) + (notTank(-1) ? 4 : 0) +
                                  (notTank(1) ? 8 : 0));
    const int rowStep = axis == 0 ? 1 : 324;
    return static_cast<int16_t>(140 + (notTank(-rowStep) ? 1 : 0) + (notTank(rowStep) ? 2 : 0) +
                                (notTank(-18) ? 4 : 0));
  }
  return -1;
}

bool wetAround(const MeshGrid& g, int cell) {
  constexpr int kOffsets[5] = {-324, 324, -1, 1, -18};
  for (int o : kOffsets) {
    const uint16_t n = g.ids[cell + o];
    if (isWaterFamily(n) || isSkywaterFamily(n)) return true;
  }
  return false;
}

struct FaceMasks {
  uint16_t neg[16][16];  // [row][col], bit c for cell c along the axis
  uint16_t pos[16][16];
  uint16_t negAll, posAll;
};

void computeFaceMasks(const MeshGrid& g, const FaceRuleTable& t, int axis, FaceMasks& m) {
  const AxisStrides st = kStrides[axis];
  const bool shortcut = t.shortcut != 0;
  m.negAll = m.posAll = 0;
  for (int r = 0; r < 16; ++r)
    for (int k = 0; k < 16; ++k) {
      const int base = gridIndexOnAxis(axis, -1, r, k);
      uint32_t plain = 0, air = 0;
      if (shortcut)
        for (int i = 0; i < 18; ++i) {
          const uint16_t f = g.flags[base + i * st.axis];
          plain |= static_cast<uint32_t>((f & kFlagPlain) != 0) << i;
          air |= static_cast<uint32_t>((f & kFlagAir) != 0) << i;
        }
      const uint32_t known = plain | air;
      // Bit i stands for cell i - 1; only cells 0..15 (bits 1..16) own faces.
      constexpr uint32_t kInner = 0x1FFFEu;
      uint32_t neg = plain & (air << 1);
      uint32_t pos = plain & (air >> 1);
      uint32_t lookNeg = (~known | (plain & ~(known << 1))) & kInner;
      uint32_t lookPos = (~known | (plain & ~(known >> 1))) & kInner;
      while (lookNeg) {
        const int i = std::countr_zero(lookNeg);
        lookNeg &= lookNeg - 1;
        const int c = base + i * st.axis;
        if (faceShows(t, g.ids[c], g.ids[c - st.axis], 2 * axis)) neg |= 1u << i;
      }
      while (lookPos) {
        const int i = std::countr_zero(lookPos);
        lookPos &= lookPos - 1;
        const int c = base + i * st.axis;
        if (faceShows(t, g.ids[c], g.ids[c + st.axis], 2 * axis + 1)) pos |= 1u << i;
      }
      m.neg[r][k] = static_cast<uint16_t>((neg & kInner) >> 1);
      m.pos[r][k] = static_cast<uint16_t>((pos & kInner) >> 1);
      m.negAll |= m.neg[r][k];
      m.posAll |= m.pos[r][k];
    }
}

void fillFace(const MeshGrid& g, CornerHeights& corners, int axis, int side, int p, int r, int k, int grassMode,
              FaceCell& out) {
  const int cellA = side == 0 ? p : p - 1;
  const int frontA = side == 0 ? p - 1 : p;
  const int cell = gridIndexOnAxis(axis, cellA, r, k);
  const int front = gridIndexOnAxis(axis, frontA, r, k);
  const uint16_t id = g.ids[cell];
  uint8_t frontLight = g.light[front];
  if (axis != 1 && g.ids[front] == kTilledDirt) frontLight = g.light[front + 18];
  const int e = emissionMinimum(id);
  const bool shaded = !unshadedFace(id);
  const CornerValues v = cornerValues(g, axis, front, frontLight, e, shaded);
  uint16_t lower = 0;
  if (isFluid(id))
    lower = static_cast<uint16_t>(fluidLowering(g, corners, id, axis, side, p, r, k));
  else if (id == kTilledDirt)
    lower = axis != 1 ? 0x110 : (side == 1 ? 0x1111 : 0);
  out.id = id;
  out.type = faceType(g, id, axis, cell, front, grassMode);
  out.sky = v.sky;
  out.block = v.block;
  out.ao = v.ao;
  out.lower = lower;
  out.dry = (side == 1 && axis == 1 && id == kTilledDirt && !wetAround(g, cell)) ? 1 : 0;
}

void emitQuad(MeshResult& result, const FaceCell& f, int axis, int side, int p, int r, int k, int w, int h) {
  int type = f.type;
  if (side == 1 && f.dry) type = 133;
  const int layer = faceTextureLayer(f.id, axis, side, type);
  const uint32_t orientation = faceOrientation(f.id, axis);
  QuadRecord q;
  float ox = 0, oy = 0, oz = 0;
  switch (axis) {
    case 0: ox = static_cast<float>(p), oz = static_cast<float>(r), oy = static_cast<float>(k); break;
    case 1: oy = static_cast<float>(p), ox = static_cast<float>(r), oz = static_cast<float>(k); break;
    default: oz = static_cast<float>(p), ox = static_cast<float>(r), oy = static_cast<float>(k); break;
  }
  q.x = ox, q.y = oy, q.z = oz;
  q.packed = static_cast<float>(static_cast<uint32_t>((w - 1) | (h - 1) << 4 | axis << 8 | side << 10 | layer << 11));
  q.sky = static_cast<float>(repack6(f.sky));
  q.block = static_cast<float>(repack6(f.block));
  q.ao = static_cast<float>(orientOcclusion(f.ao, orientation));
  q.flags = static_cast<float>(orientation | static_cast<uint32_t>(f.lower) << 2);
  result.layers[layerOf(f.id)].quads.push_back(q);
}

void mergeSide(MeshResult& result, FaceCell (&cells)[16][16], int axis, int side, int p) {
  for (int r = 0; r < 16; ++r)
    for (int k = 0; k < 16; ++k) {
      FaceCell& first = cells[r][k];
      if (first.id == 0) continue;
      const FaceCell key = first;
      int w = 1, h = 1;
      if (faceOrientation(key.id, axis) == 0) {
        while (r + w < 16 && cells[r + w][k].sameKey(key)) ++w;
        while (k + h < 16) {
          bool all = true;
          for (int i = 0; i < w && all; ++i) all = cells[r + i][k + h].sameKey(key);
          if (!all) break;
          ++h;
        }
      }
      emitQuad(result, key, axis, side, p, r, k, w, h);
      for (int i = 0; i < w; ++i)
        for (int j = 0; j < h; ++j) cells[r + i][k + j].id = 0;
    }
}

// ---- shaped blocks ----

bool octantFilled(uint8_t o, int x, int y, int z) { return (o >> (x + 2 * y + 4 * z)) & 1; }

uint8_t neighbourOctants(const MeshGrid& g, int i) {
  const uint16_t f = g.flags[i];
  if (f & kFlagShaped) return blockOctants(g.ids[i]);
  return (f & (kFlagSeeThrough | kFlagTilled)) ? 0 : 0xFF;
}

// Octant coordinate (x, y, z) of the quarter (u, v) at depth a along the axis.
void quarterOctant(int axis, int a, int u, int v, int& x, int& y, int& z) {
  switch (axis) {
    case 0: x = a, z = u, y = v; break;
    case 1: y = a, x = u, z = v; break;
    default: z = a, x = u, y = v; break;
  }
}

int bilinear(uint32_t sums, double u, double v) {
  // Face corners in w/h terms: 0 (0,0), 1 (0,1), 2 (1,1), 3 (1,0) as (u, v).
  const double c0 = (sums >> 0) & 255, c1 = (sums >> 8) & 255, c2 = (sums >> 16) & 255, c3 = (sums >> 24) & 255;
  const double value = c0 * (1 - u) * (1 - v) + c1 * (1 - u) * v + c2 * u * v + c3 * u * (1 - v);
  return static_cast<int>(std::floor(value + 0.5));
}

void appendShapedQuad(MeshResult& result, uint32_t id, int axis, int side, double ox, double oy, double oz,
                      uint32_t sky, uint32_t block, uint8_t ao, int u0, int v0, int du, int dv) {
  // (u0, v0) and (du, dv) in halves: origin quarter and size.
  uint32_t skyOut = 0, blockOut = 0;
  constexpr int kCu[4] = {0, 0, 1, 1}, kCv[4] = {0, 1, 1, 0};
  for (int c = 0; c < 4; ++c) {
    const double u = (u0 + kCu[c] * du) * 0.5, v = (v0 + kCv[c] * dv) * 0.5;
    skyOut |= static_cast<uint32_t>(bilinear(sky, u, v)) << (6 * c);
    blockOut |= static_cast<uint32_t>(bilinear(block, u, v)) << (6 * c);
  }
  const int layer = faceTextureLayer(id, axis, side, -1);
  QuadRecord q;
  double x = ox, y = oy, z = oz;
  switch (axis) {
    case 0: z += u0 * 0.5, y += v0 * 0.5; break;
    case 1: x += u0 * 0.5, z += v0 * 0.5; break;
    default: x += u0 * 0.5, y += v0 * 0.5; break;
  }
  q.x = static_cast<float>(x), q.y = static_cast<float>(y), q.z = static_cast<float>(z);
  q.packed = static_cast<float>(static_cast<uint32_t>(axis << 8 | side << 10 | layer << 11));
  q.sky = static_cast<float>(skyOut);
  q.block = static_cast<float>(blockOut);
  q.ao = static_cast<float>(ao);
  uint32_t flags = 0;
  if (du == 1) flags |= kQuadHalfWidth;
  if (dv == 1) flags |= kQuadHalfHeight;
  if (u0) flags |= kQuadHalfU;
  if (v0) flags |= kQuadHalfV;
  q.flags = static_cast<float>(flags);
  result.layers[0].quads.push_back(q);
}

void emitQuarters(MeshResult& result, uint32_t id, int axis, int side, double ox, double oy, double oz,
                  uint32_t sky, uint32_t block, uint8_t ao, const bool exposed[2][2]) {
  bool done[2][2] = {{false, false}, {false, false}};
  auto emit = [&](int u0, int v0, int du, int dv) {
    appendShapedQuad(result, id, axis, side, ox, oy, oz, sky, block, ao, u0, v0, du, dv);
    for (int u = u0; u < u0 + (du == 2 ? 2 : 1); ++u)
      for (int v = v0; v < v0 + (dv == 2 ? 2 : 1); ++v) done[u][v] = true;
  };
  if (exposed[0][0] && exposed[1][0] && exposed[0][1] && exposed[1][1]) {
    emit(0, 0, 2, 2);
    return;
  }
  if (exposed[0][0] && exposed[1][0]) emit(0, 0, 2, 1);
  if (exposed[0][1] && exposed[1][1]) {
    emit(0, 1, 2, 1);
  } else if (exposed[0][1] && exposed[0][0] && !done[0][0]) {
    emit(0, 0, 1, 2);
  }
  if (!exposed[0][0] && exposed[1][0] && exposed[1][1] && !done[1][0] && !done[1][1]) emit(1, 0, 1, 2);
  constexpr int kOrder[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (const auto& q : kOrder)
    if (exposed[q[0]][q[1]] && !done[q[0]][q[1]]) emit(q[0], q[1], 1, 1);
}

void meshShapedBlocks(const MeshGrid& g, MeshResult& result) {
  if (!(g.innerFlags & kFlagShaped)) return;
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        const int ci = gridIndex(x, y, z);
        if (!(g.flags[ci] & kFlagShaped)) continue;
        const uint32_t id = g.ids[ci];
        const uint8_t o = blockOctants(id);
        const int cell[3] = {x, y, z};
        for (int d = 0; d < 6; ++d) {
          const int axis = d >> 1, side = d & 1;
          const int step = side ? 1 : -1;
          const int ni = ci + step * kStrides[axis].axis;
          const uint8_t no = neighbourOctants(g, ni);
          const int nearA = side ? 1 : 0, farA = side ? 0 : 1;
          bool outer[2][2], inner[2][2];
          bool anyOuter = false, anyInner = false;
          for (int u = 0; u < 2; ++u)
            for (int v = 0; v < 2; ++v) {
              int ox, oy, oz, px, py, pz;
              quarterOctant(axis, nearA, u, v, ox, oy, oz);
              quarterOctant(axis, farA, u, v, px, py, pz);
              // Outer plane: own eighth next to the boundary filled, facing eighth empty.
              outer[u][v] = octantFilled(o, ox, oy, oz) && !octantFilled(no, px, py, pz);
              // Inner plane: the eighth on the near half (away from d) filled, the far one empty.
              inner[u][v] = octantFilled(o, px, py, pz) && !octantFilled(o, ox, oy, oz);
              anyOuter |= outer[u][v];
              anyInner |= inner[u][v];
            }
          double base[3] = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)};
          if (anyOuter) {
            const int front = ni;
            uint8_t frontLight = g.light[front];
            const CornerValues v = cornerValues(g, axis, front, frontLight, 0, true);
            // Corner sums in the face's (r, k) numbering match the (u, v) corners.
            double origin[3] = {base[0], base[1], base[2]};
            origin[axis] = cell[axis] + side;
            emitQuarters(result, id, axis, side, origin[0], origin[1], origin[2], v.sky, v.block, v.ao, outer);
          }
          if (anyInner) {
            const int s = g.light[ci] >> 4, b = g.light[ci] & 15;
            const uint32_t sky = static_cast<uint32_t>(4 * s) * 0x01010101u;
            const uint32_t block = static_cast<uint32_t>(4 * b) * 0x01010101u;
            double origin[3] = {base[0], base[1], base[2]};
            origin[axis] = cell[axis] + 0.5;
            emitQuarters(result, id, axis, side, origin[0], origin[1], origin[2], sky, block, 255, inner);
          }
        }
      }
}

// ---- models, doors and plants ----

std::atomic<const std::array<BlockModel, kBlockModelSlots>*> gModels{nullptr};

uint8_t normalByte(float c) {
  c = std::clamp(c, -1.0f, 1.0f);
  return static_cast<uint8_t>((c * 0.5f + 0.5f) * 255.0f + 0.5f);
}
float byteNormal(uint8_t b) { return b / 255.0f * 2.0f - 1.0f; }

void collectBlockModels(const world::Chunk& centre, const MeshGrid& g, MeshResult& result) {
  if (centre.isUniform() || !(g.innerFlags & kFlagModel)) return;
  const auto* models = gModels.load(std::memory_order_acquire);
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        const int i = gridIndex(x, y, z);
        if (!(g.flags[i] & kFlagModel)) continue;
        const uint32_t id = g.ids[i];
        if (isDoor(id)) {
          if (id <= 224)
            result.doors.push_back({static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(z),
                                    g.light[i], static_cast<uint16_t>(id)});
          continue;
        }
        int slot = -1, rotation = 0;
        if (id == 17) slot = 0;
        else if (id >= 18 && id <= 21) slot = 1;
        else if (isSign(id)) slot = 2, rotation = static_cast<int>(id - 68);
        else if (id == 199) slot = 3;
        else if (isBed(id)) slot = id <= 203 ? 5 : 6;
        if (slot < 0 || !models) continue;
        if (isBed(id)) {
          constexpr int kBedTurn[4] = {0, 8, 4, 12};
          rotation = kBedTurn[id % 4];
        }
        // Wall torches: 18 _nx, 19 _px, 20 _nz, 21 _pz.
        if (id == 19) rotation = 8;
        if (id == 20) rotation = 4;
        if (id == 21) rotation = 12;
        const int sky = g.light[i] >> 4;
        const int block = std::max(g.light[i] & 15, isTorch(id) ? 14 : 0);
        appendModelInstance((*models)[slot], rotation, x, y, z, sky, block, result.layers[0]);
      }
}

}  // namespace

void setBlockModels(std::span<const BlockModel> models) {
  auto* table = new std::array<BlockModel, kBlockModelSlots>();
  for (size_t i = 0; i < models.size() && i < kBlockModelSlots; ++i) (*table)[i] = models[i];
  // The previous table may still be read by a worker; it is kept (set once at start-up),
  // owned here so that a second start-up in one process does not lose it.
  static std::mutex retiredMutex;
  static std::vector<std::unique_ptr<const std::array<BlockModel, kBlockModelSlots>>> retired;
  std::lock_guard lock(retiredMutex);
  retired.emplace_back(table);
  gModels.store(table, std::memory_order_release);
}

void appendModelInstance(const BlockModel& model, int rotation, int x, int y, int z, int sky, int block,
                         MeshLayer& layer) {
  if (model.vertices.empty()) return;
  if (layer.vertices.size() + model.vertices.size() > 65535) return;
  const int quarters = (rotation >> 2) & 3;
  const double fine = (rotation & 3) * (3.14159265358979323846 / 8.0);
  const double cs = std::cos(fine), sn = std::sin(fine);
  auto turn = [&](double& px, double& pz, bool centred) {
    const double c = centred ? 0.5 : 0.0;
    double ax = px, az = pz;
    for (int q = 0; q < quarters; ++q) {
      const double nx = 2 * c - az, nz = ax;  // (x, z) -> (1 - z, x) about the centre
      ax = nx, az = nz;
    }
    const double rx = c + (ax - c) * cs - (az - c) * sn;
    const double rz = c + (ax - c) * sn + (az - c) * cs;
    px = rx, pz = rz;
  };
  const uint16_t base = static_cast<uint16_t>(layer.vertices.size());
  for (ChunkVertex v : model.vertices) {
    double px = v.position[0], pz = v.position[2];
    turn(px, pz, true);
    v.position[0] = static_cast<float>(px + x);
    v.position[1] += static_cast<float>(y);
    v.position[2] = static_cast<float>(pz + z);
    double nx = byteNormal(v.normal[0]), nz = byteNormal(v.normal[2]);
    turn(nx, nz, false);
    v.normal[0] = normalByte(static_cast<float>(nx));
    v.normal[2] = normalByte(static_cast<float>(nz));
    double tx = byteNormal(v.tangent[0]), tz = byteNormal(v.tangent[2]);
    turn(tx, tz, false);
    v.tangent[0] = normalByte(static_cast<float>(tx));
    v.tangent[2] = normalByte(static_cast<float>(tz));
    v.sky = static_cast<float>(sky);
    v.blockLight = static_cast<float>(block);
    layer.vertices.push_back(v);
  }
  for (uint16_t i : model.indices) layer.indices.push_back(static_cast<uint16_t>(base + i));
}

TuftChoice grassTuftOf(int32_t wx, int32_t wy, int32_t wz) {
  uint32_t v = (static_cast<uint32_t>(wx) * 0x8DA6B343u) ^ (static_cast<uint32_t>(wy) * 0xD8163841u) ^
               (static_cast<uint32_t>(wz) * 0x9E3779B9u);
  v = v ^ (v >> 15) ^ 0x6A55u;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  v *= 0x297A2D39u;
  v ^= v >> 15;
  return {4 + static_cast<int>(v & 3), static_cast<int>((v >> 8) & 7)};
}

namespace {

void collectPlants(const world::Chunk& centre, const MeshGrid& g, int32_t cx, int32_t cy, int32_t cz,
                   MeshResult& result) {
  if (centre.isUniform() || !(g.innerFlags & kFlagPlant)) return;
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        const int i = gridIndex(x, y, z);
        if (!(g.flags[i] & kFlagPlant)) continue;
        const uint32_t id = g.ids[i];
        int layer = 0, stage = 0, variant = 0;
        if (isWheat(id)) layer = 8, stage = static_cast<int>(id - 86);
        else if (isCotton(id)) layer = 9, stage = static_cast<int>(id - 241);
        else {
          const TuftChoice t = grassTuftOf(cx * 16 + x, cy * 16 + y, cz * 16 + z);
          layer = t.layer, variant = t.variant;
        }
        QuadRecord q;
        q.x = static_cast<float>(x);
        q.y = static_cast<float>(y) - (g.ids[i - 18] == kTilledDirt ? 1.0f / 9.0f : 0.0f);
        q.z = static_cast<float>(z);
        q.packed = static_cast<float>(variant);
        q.sky = static_cast<float>(g.light[i] >> 4);
        q.block = static_cast<float>(g.light[i] & 15);
        q.ao = static_cast<float>(stage);
        q.flags = 0;
        result.layers[layer].quads.push_back(q);
      }
}

bool uniformHidden(uint16_t c, const world::Chunk* const* n) {
  constexpr int kIndex[6] = {4, 22, 10, 16, 12, 14};
  for (int d = 0; d < 6; ++d) {
    const world::Chunk* ch = n ? n[kIndex[d]] : nullptr;
    if (!ch || !ch->isUniform()) return false;
    const uint16_t id = ch->uniformBlock;
    bool hides;
    if (!isFluid(c)) hides = !blockDoesNotHide(id);
    else if (d == 3) hides = sameFluidFamily(c, id);
    else hides = !fluidFaceShows(c, id);
    if (!hides) return false;
  }
  return true;
}

}  // namespace

int waterCornerHeight(const MeshGrid& g, int x, int y, int z, bool sky) {
  const int cells[4] = {gridIndex(x - 1, y, z - 1), gridIndex(x - 1, y, z), gridIndex(x, y, z - 1),
                        gridIndex(x, y, z)};
  auto inFamily = [&](uint32_t id) { return sky ? isSkywaterFamily(id) : isWaterFamily(id); };
  for (int c : cells)
    if (inFamily(g.ids[c + 18])) return 0;
  const uint32_t source = sky ? 188 : 5;
  int n = 0, s9 = 0;
  for (int c : cells) {
    const uint32_t id = g.ids[c];
    if (id == source) {
      n += 11, s9 += 11;
    } else if (inFamily(id)) {
      const int level = static_cast<int>(sky ? id - 188 : id - 39);
      n += 1, s9 += 9 - level;
    } else if (id == 0 || isLava(id) || isTorch(id) || isSign(id) || id == 65 || (id >= 85 && id <= 93) ||
               isCotton(id)) {
      n += 1, s9 += 9;
    }
  }
  return n == 0 ? 0 : clampLowering(roundedRatio(s9, n));
}

int lavaCornerHeight(const MeshGrid& g, int x, int y, int z) {
  const int cells[4] = {gridIndex(x - 1, y, z - 1), gridIndex(x - 1, y, z), gridIndex(x, y, z - 1),
                        gridIndex(x, y, z)};
  for (int c : cells)
    if (isLava(g.ids[c + 18])) return 0;
  int n = 0, s9 = 0;
  for (int c : cells) {
    const uint32_t id = g.ids[c];
    if (id == 48) {
      n += 11, s9 += 11;
    } else if (isLava(id)) {
      n += 1, s9 += 9 - static_cast<int>(id - 48);
    } else if (id == 0 || isWaterFamily(id) || isSkywaterFamily(id) || isTorch(id) || isSign(id) || id == 65 ||
               (id >= 85 && id <= 93) || isCotton(id)) {
      n += 1, s9 += 9;
    }
  }
  return n == 0 ? 0 : clampLowering(roundedRatio(s9, n));
}

void columnTopMaps(const MeshGrid& g, MeshResult& result) {
  result.tilledTopMask.fill(0);
  result.halfTopMask.fill(0);
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) {
      const int column = x * 16 + z;
      int t = 15;
      while (t >= 0 && !(g.flags[gridIndex(x, t, z)] & kFlagSkyBlocking)) --t;
      if (t < 0) {
        result.topBlockingY[column] = 255;
        result.runBottomY[column] = 255;
        continue;
      }
      result.topBlockingY[column] = static_cast<uint8_t>(t);
      const uint16_t f = g.flags[gridIndex(x, t, z)];
      if (f & kFlagTilled) result.tilledTopMask[x] |= static_cast<uint16_t>(1u << z);
      if (f & kFlagLowerHalf) result.halfTopMask[x] |= static_cast<uint16_t>(1u << z);
      int c = t;
      while (c > 0 && (g.flags[gridIndex(x, c - 1, z)] & kFlagSkyBlocking)) --c;
      result.runBottomY[column] = c > 0 ? static_cast<uint8_t>(c) : 255;
    }
}

void uniformChunkSummary(uint16_t id, MeshResult& result) {
  bool blocking = !(id == 157 || id == 158 || blockDoesNotHide(id));
  if (id == 7 || id == 208 || isLava(id) || (id >= 96 && id <= 125)) blocking = true;
  result.topBlockingY.fill(blocking ? 15 : 255);
  result.runBottomY.fill(255);
  result.tilledTopMask.fill(blocking && id == kTilledDirt ? 0xFFFF : 0);
  const bool half = id == 120 || id == 122 || id == 124 || (id >= 96 && id <= 119 && !(id & 4));
  result.halfTopMask.fill(half ? 0xFFFF : 0);
  result.connectivity = (blockDoesNotHide(id) && !isLava(id)) ? 0x7fff : 0;
}

namespace {

// The cells of a row's mask that lie in a run of open cells holding a seed cell.
uint32_t fillRuns(uint32_t seed, uint32_t open) {
  uint32_t up = seed, down = seed, g = open, h = open;
  up |= g & (up << 1), g &= g << 1;
  up |= g & (up << 2), g &= g << 2;
  up |= g & (up << 4), g &= g << 4;
  up |= g & (up << 8);
  down |= h & (down >> 1), h &= h >> 1;
  down |= h & (down >> 2), h &= h >> 2;
  down |= h & (down >> 4), h &= h >> 4;
  down |= h & (down >> 8);
  return (up | down) & open;
}

}  // namespace

int16_t chunkConnectivity(const MeshGrid& g) {
  // The open cells as 256 rows of 16 along z, row x * 16 + y; a component grows by whole
  // runs of a row at a time, so the flood visits runs rather than cells.
  uint16_t left[256];  // open cells not yet reached
  uint32_t anyOpen = 0;
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y) {
      const uint16_t* f = &g.flags[gridIndex(x, y, 0)];
      uint32_t m = 0;
      for (int z = 0; z < 16; ++z) m |= static_cast<uint32_t>((f[z] & kFlagClosed) == 0) << z;
      left[x * 16 + y] = static_cast<uint16_t>(m);
      anyOpen |= m;
    }
  if (anyOpen == 0) return 0;
  struct Run {
    uint16_t row, bits;
  };
  Run stack[4096];  // every cell joins a component once, so at most one run per cell
  uint32_t result = 0;
  for (int start = 0; start < 256; ++start) {
    while (left[start]) {
      const uint32_t seed = fillRuns(left[start] & (0u - left[start]), left[start]);
      left[start] = static_cast<uint16_t>(left[start] & ~seed);
      int top = 0;
      stack[top++] = {static_cast<uint16_t>(start), static_cast<uint16_t>(seed)};
      uint32_t faces = 0, zBits = 0;
      while (top > 0) {
        const Run run = stack[--top];
        const int x = run.row >> 4, y = run.row & 15;
        zBits |= run.bits;
        if (x == 0) faces |= 1;
        if (x == 15) faces |= 2;
        if (y == 0) faces |= 4;
        if (y == 15) faces |= 8;
        auto reach = [&](int row) {
          const uint32_t touch = run.bits & left[row];
          if (!touch) return;
          const uint32_t grown = fillRuns(touch, left[row]);
          left[row] = static_cast<uint16_t>(left[row] & ~grown);
          stack[top++] = {static_cast<uint16_t>(row), static_cast<uint16_t>(grown)};
        };
        if (x > 0) reach(run.row - 16);
        if (x < 15) reach(run.row + 16);
        if (y > 0) reach(run.row - 1);
        if (y < 15) reach(run.row + 1);
      }
      if (zBits & 1) faces |= 16;
      if (zBits & 0x8000) faces |= 32;
      for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j)
          if ((faces >> i & 1) && (faces >> j & 1)) result |= 1u << facePairBit(i, j);
      if (result == 0x7fff) return static_cast<int16_t>(result);
    }
  }
  return static_cast<int16_t>(result);
}

void meshChunk(const world::Chunk& centre, const world::Chunk* const* neighbours, MeshResult& result, int32_t cx,
               int32_t cy, int32_t cz) {
  if (centre.isUniform()) {
    uniformChunkSummary(centre.uniformBlock, result);
    if (centre.uniformBlock == 0) return;
    if (uniformHidden(centre.uniformBlock, neighbours)) return;
  }
  const FaceRuleTable& table = faceRuleTable();
  MeshGrid grid;
  gatherMeshGrid(centre, neighbours, table, grid);
  if (!centre.isUniform()) {
    columnTopMaps(grid, result);
    result.connectivity = chunkConnectivity(grid);
  }
  const int grassMode = grassSides();

  FaceMasks masks;
  CornerHeights corners;
  FaceCell cells[2][16][16];
  std::memset(cells, 0, sizeof cells);
  for (int axis = 0; axis < 3; ++axis) {
    computeFaceMasks(grid, table, axis, masks);
    for (int p = 0; p <= 16; ++p) {
      const bool negHere = p < 16 && ((masks.negAll >> p) & 1);
      const bool posHere = p > 0 && ((masks.posAll >> (p - 1)) & 1);
      if (!negHere && !posHere) continue;
      for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 16; ++k) {
          if (negHere && ((masks.neg[r][k] >> p) & 1)) fillFace(grid, corners, axis, 0, p, r, k, grassMode, cells[0][r][k]);
          if (posHere && ((masks.pos[r][k] >> (p - 1)) & 1))
            fillFace(grid, corners, axis, 1, p, r, k, grassMode, cells[1][r][k]);
        }
      if (negHere) mergeSide(result, cells[0], axis, 0, p);
      if (posHere) mergeSide(result, cells[1], axis, 1, p);
    }
  }
  collectBlockModels(centre, grid, result);
  collectPlants(centre, grid, cx, cy, cz, result);
  meshShapedBlocks(grid, result);
}

}  // namespace mesh
