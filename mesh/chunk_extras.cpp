/*
 * Walks the flagged inner cells of a meshing grid in three passes and appends quads, model
 * vertices, door entries and plant records to one MeshResult. The shaped pass compares octant bits
 * of a block and its neighbours to find exposed quarters of each face, merges them into rectangles
 * and interpolates light over them. The model pass copies vertices from a table that
 * setBlockModels publishes through an atomic pointer; until that has happened it yields doors
 * only. Neighbours are read by fixed index steps, so the passes rely on the grid's padding around
 * the inner cells.
 */
#include "mesh/chunk_extras.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "mesh/face_textures.h"

namespace mesh {
namespace {

// Null until the first setBlockModels. The release store there pairs with the acquire load in
// collectBlockModels, so a worker that sees the pointer also sees the filled table.
std::atomic<const std::array<BlockModel, kBlockModelSlots>*> gModels{nullptr};

uint8_t normalByte(float c) {
  // Turning a vector stored in bytes can push a component past 1, which would not fit the byte.
  // The ends -1 and 1 map to 0 and 255, and 0 rounds to 128.
  c = std::clamp(c, -1.0f, 1.0f);
  return static_cast<uint8_t>((c * 0.5f + 0.5f) * 255.0f + 0.5f);
}
float byteNormal(uint8_t b) { return b / 255.0f * 2.0f - 1.0f; }

// Grid index steps of one cell along x, y and z.
constexpr int kAxisStride[3] = {324, 18, 1};

bool octantFilled(uint8_t o, int x, int y, int z) { return (o >> (x + 2 * y + 4 * z)) & 1; }

uint8_t neighbourOctants(const MeshGrid& g, int i) {
  const uint16_t f = g.flags[i];
  // Shaped is tested first, so such a neighbour hides only the quarters it fills, whatever its
  // other flags. See-through and tilled cells hide nothing; the rest hide the whole face.
  if (f & kFlagShaped) return blockOctants(g.ids[i]);
  return (f & (kFlagSeeThrough | kFlagTilled)) ? 0 : 0xFF;
}

// Octant coordinate (x, y, z) of the quarter (u, v) at depth a along the axis.
void quarterOctant(int axis, int a, int u, int v, int& x, int& y, int& z) {
  // The u and v directions here must match the origin shifts in appendShapedQuad, or a quad would
  // be drawn over the wrong quarter.
  switch (axis) {
    case 0: x = a, z = u, y = v; break;
    case 1: y = a, x = u, z = v; break;
    default: z = a, x = u, y = v; break;
  }
}

// Interpolates four corner bytes at (u, v) and rounds to nearest. With corners 0, 0, 60, 60, the
// point (0.5, 0) gives 30.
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
    // Six bits per corner suffice for sums up to 4 * 15 = 60. Four corners fill 24 bits, which a
    // float still holds exactly.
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
  // Pairs along u are tried before pairs along v, and done keeps a quarter from being drawn twice.
  // An L of (0,0), (1,0) and (0,1) becomes one full-width strip plus a single quarter; two
  // diagonal quarters stay separate.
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

}  // namespace

void meshShapedBlocks(const MeshGrid& g, const RareRows& rare, MeshResult& result) {
  if (!(g.innerFlags & kFlagShaped)) return;
  forEachInnerCellWith(g, rare, kFlagShaped, [&](int x, int y, int z, int ci) {
    const uint32_t id = g.ids[ci];
    const uint8_t o = blockOctants(id);
    const int cell[3] = {x, y, z};
    for (int d = 0; d < 6; ++d) {
      const int axis = d >> 1, side = d & 1;
      const int step = side ? 1 : -1;
      const int ni = ci + step * kAxisStride[axis];
      const uint8_t no = neighbourOctants(g, ni);
      // Depth of the octants touching this face; a neighbour's facing octants lie at the opposite
      // depth. A block filled only in its lower half (octants 0x33) has, for d = 3 (+y), empty
      // near octants above filled far ones, so all four inner quarters are drawn at y + 0.5.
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
        // An inner face lies inside the cell, so it takes the cell's own light rather than a
        // neighbour's. The multiplication copies one value to all four corner bytes: sky 15
        // becomes 60, or 0x3C3C3C3C.
        const int s = g.light[ci] >> 4, b = g.light[ci] & 15;
        const uint32_t sky = static_cast<uint32_t>(4 * s) * 0x01010101u;
        const uint32_t block = static_cast<uint32_t>(4 * b) * 0x01010101u;
        double origin[3] = {base[0], base[1], base[2]};
        origin[axis] = cell[axis] + 0.5;
        emitQuarters(result, id, axis, side, origin[0], origin[1], origin[2], sky, block, 255, inner);
      }
    }
  });
}

void collectBlockModels(const world::Chunk& centre, const MeshGrid& g, const RareRows& rare, MeshResult& result) {
  if (centre.isUniform() || !(g.innerFlags & kFlagModel)) return;
  const auto* models = gModels.load(std::memory_order_acquire);
  forEachInnerCellWith(g, rare, kFlagModel, [&](int x, int y, int z, int i) {
    const uint32_t id = g.ids[i];
    // Doors are handled before the table is checked, so they are recorded even without models.
    // Door ids above 224 add no entry.
    if (isDoor(id)) {
      if (id <= 224)
        result.doors.push_back({static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(z),
                                g.light[i], static_cast<uint16_t>(id)});
      return;
    }
    int slot = -1, rotation = 0;
    // Rotation counts sixteenths of a turn, so consecutive sign ids differ by 22.5 degrees, while
    // beds and wall torches use multiples of 4, whole quarter turns.
    if (id == 17) slot = 0;
    else if (id >= 18 && id <= 21) slot = 1;
    else if (isSign(id)) slot = 2, rotation = static_cast<int>(id - 68);
    else if (id == 199) slot = 3;
    else if (isBed(id)) slot = id <= 203 ? 5 : 6;
    if (slot < 0 || !models) return;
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
  });
}

void setBlockModels(std::span<const BlockModel> models) {
  auto* table = new std::array<BlockModel, kBlockModelSlots>();
  for (size_t i = 0; i < models.size() && i < kBlockModelSlots; ++i) (*table)[i] = models[i];
  // The previous table may still be read by a worker; it is kept (set once at start-up),
  // owned here so that a second start-up in one process does not lose it.
  static std::mutex retiredMutex;
  static std::vector<std::unique_ptr<const std::array<BlockModel, kBlockModelSlots>>> retired;
  std::lock_guard lock(retiredMutex);
  // Ownership is recorded before the pointer is published. Slots beyond the given models keep
  // default entries, and models beyond the table size are ignored.
  retired.emplace_back(table);
  gModels.store(table, std::memory_order_release);
}

void appendModelInstance(const BlockModel& model, int rotation, int x, int y, int z, int sky, int block,
                         MeshLayer& layer) {
  if (model.vertices.empty()) return;
  // Indices are 16-bit and relative to the whole layer, so a model that would pass the limit is
  // left out entirely rather than cut short.
  if (layer.vertices.size() + model.vertices.size() > 65535) return;
  const int quarters = (rotation >> 2) & 3;
  const double fine = (rotation & 3) * (3.14159265358979323846 / 8.0);
  const double cs = std::cos(fine), sn = std::sin(fine);
  // Positions turn about the cell centre, directions about zero. Quarter turns only swap and
  // mirror coordinates, so cos and sin serve just the remaining 0 to 3 sixteenths. One quarter
  // takes (0.75, 0.5) to (0.5, 0.75).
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
  // Copied by value, because the table is shared between chunks and must stay unchanged.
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
  // Unsigned arithmetic makes negative coordinates wrap predictably. The result depends on world
  // position alone, so a tuft keeps its look whenever its chunk is meshed again.
  uint32_t v = (static_cast<uint32_t>(wx) * 0x8DA6B343u) ^ (static_cast<uint32_t>(wy) * 0xD8163841u) ^
               (static_cast<uint32_t>(wz) * 0x9E3779B9u);
  v = v ^ (v >> 15) ^ 0x6A55u;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  v *= 0x297A2D39u;
  v ^= v >> 15;
  // Layer and variant use separate bits: a final v of 0x0302 gives layer 6 and variant 3.
  return {4 + static_cast<int>(v & 3), static_cast<int>((v >> 8) & 7)};
}

void collectPlants(const world::Chunk& centre, const MeshGrid& g, const RareRows& rare, int32_t cx, int32_t cy,
                   int32_t cz, MeshResult& result) {
  if (centre.isUniform() || !(g.innerFlags & kFlagPlant)) return;
  // Records gather in lists kept by the thread, so each result list is allocated once.
  constexpr int kFirstLayer = 4;
  thread_local std::array<std::vector<QuadRecord>, kMeshLayerCount - kFirstLayer> lists;
  for (auto& l : lists) l.clear();
  forEachInnerCellWith(g, rare, kFlagPlant, [&](int x, int y, int z, int i) {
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
    // Index i - 18 is the cell below, which for y = 0 lies in the padding. Over tilled dirt the
    // plant is lowered by a ninth of a block.
    q.y = static_cast<float>(y) - (g.ids[i - 18] == kTilledDirt ? 1.0f / 9.0f : 0.0f);
    q.z = static_cast<float>(z);
    // Plant records reuse the quad fields: packed carries the tuft variant and ao the growth
    // stage.
    q.packed = static_cast<float>(variant);
    q.sky = static_cast<float>(g.light[i] >> 4);
    q.block = static_cast<float>(g.light[i] & 15);
    q.ao = static_cast<float>(stage);
    q.flags = 0;
    lists[layer - kFirstLayer].push_back(q);
  });
  for (int l = 0; l < kMeshLayerCount - kFirstLayer; ++l) {
    auto& out = result.layers[kFirstLayer + l].quads;
    if (!lists[l].empty()) out.insert(out.end(), lists[l].begin(), lists[l].end());
  }
}

}  // namespace mesh
