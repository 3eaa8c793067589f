/*
 * Answers what space a block id takes up, in two ways. For collision, collisionMask turns the id
 * into a mask and blockShape turns the mask into boxes; blockBoxes instead gives boxes straight
 * from the id, also for ids that do not collide. The boxes come from tables built once on first
 * use, so callers get references to lasting entries. The region tests at the end build on the
 * masks: boxHitsSolid takes any cell with a mask as solid, while boxBlockedInRegion compares the
 * actual boxes.
 */
#include "world/block_shape.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "world/chunk.h"
#include "world/region.h"

namespace world {
namespace {

constexpr uint8_t kQuarter[4] = {170, 85, 240, 15};
constexpr int kFacingSide[4] = {3, 1, 0, 2};  // door side of each facing while closed
constexpr int kTurnSide[4] = {0, 2, 1, 3};    // wall torches and beds

constexpr int kShapedIds = 256;  // every id with boxes of its own lies below

// Coordinates are fractions of the cell. The caller must keep within the shape's fixed arrays.
void addBox(BlockShape& s, core::Vec3 lo, core::Vec3 hi) {
  s.min[s.count] = lo;
  s.max[s.count] = hi;
  ++s.count;
}

BlockShape unitShape() {
  BlockShape s;
  addBox(s, {0, 0, 0}, {1, 1, 1});
  return s;
}

// Octants of one mask merged greedily: from each octant not yet covered, the box grows
// along x, then z, then y, in both directions, over every octant the mask holds (covered
// ones included, so the union stays exact). Each box covers a new octant: at most 8.
BlockShape octantShape(uint8_t mask) {
  // Ranges include both ends, and octant (x, y, z) is bit x * 4 + y * 2 + z.
  auto holds = [mask](int x0, int x1, int y0, int y1, int z0, int z1) {
    for (int x = x0; x <= x1; ++x)
      for (int y = y0; y <= y1; ++y)
        for (int z = z0; z <= z1; ++z)
          if (!(mask >> (x * 4 + y * 2 + z) & 1)) return false;
    return true;
  };
  BlockShape s;
  unsigned covered = 0;
  for (int i = 0; i < 8; ++i) {
    if (!(mask >> i & 1) || (covered >> i & 1)) continue;
    int x0 = i >> 2 & 1, y0 = i >> 1 & 1, z0 = i & 1;
    int x1 = x0, y1 = y0, z1 = z0;
    // Each test uses the ranges already widened, so the order decides the boxes. Mask 51 becomes
    // one box, the lower half. Mask 187 gives that box and then, from octant 3, the whole z = 1
    // half, which overlaps it.
    if (holds(0, 1, y0, y1, z0, z1)) x0 = 0, x1 = 1;
    if (holds(x0, x1, y0, y1, 0, 1)) z0 = 0, z1 = 1;
    if (holds(x0, x1, 0, 1, z0, z1)) y0 = 0, y1 = 1;
    for (int x = x0; x <= x1; ++x)
      for (int y = y0; y <= y1; ++y)
        for (int z = z0; z <= z1; ++z) covered |= 1u << (x * 4 + y * 2 + z);
    addBox(s, {x0 * 0.5f, y0 * 0.5f, z0 * 0.5f}, {(x1 + 1) * 0.5f, (y1 + 1) * 0.5f, (z1 + 1) * 0.5f});
  }
  return s;
}

// A panel of thickness t spanning the cell against side 0 -z, 1 +x, 2 +z, 3 -x.
BlockShape panel(int side, float t) {
  BlockShape s;
  switch (side & 3) {
    case 0: addBox(s, {0, 0, 0}, {1, 1, t}); break;
    case 1: addBox(s, {1 - t, 0, 0}, {1, 1, 1}); break;
    case 2: addBox(s, {0, 0, 1 - t}, {1, 1, 1}); break;
    default: addBox(s, {0, 0, 0}, {t, 1, 1}); break;
  }
  return s;
}

// Door state: bits 0..1 facing, bit 2 open, bit 3 right-hinged.
int doorSide(int state) {
  // Opening turns the closed side by one quarter, or by three when right-hinged: facing 0 is side
  // 3 closed, side 0 open, and side 2 open and right-hinged.
  const bool open = state & 4, right = state & 8;
  return ((open ? (right ? 3 : 1) : 0) + kFacingSide[state & 3]) & 3;
}

struct MaskTable {
  BlockShape shapes[256];
  MaskTable() {
    for (int m = 0; m < 256; ++m) shapes[m] = octantShape(static_cast<uint8_t>(m));
  }
};

struct DoorTable {
  BlockShape shapes[16];
  DoorTable() {
    // An open door keeps only a sliver to collide with. The boxes from blockBoxes use 0.15 for
    // both states instead.
    for (int s = 0; s < 16; ++s) shapes[s] = panel(doorSide(s), (s & 4) ? 0.001f : 0.0977f);
  }
};

const MaskTable& maskTable() {
  static const MaskTable table;  // thread-safe one-time construction
  return table;
}

const DoorTable& doorTable() {
  static const DoorTable table;
  return table;
}

// One quarter turn about the cell's vertical axis maps (x, z) to (1 - z, x).
BlockShape quarterTurns(core::Vec3 lo, core::Vec3 hi, int turns) {
  for (int i = 0; i < turns; ++i) {
    // The new minimum x comes from the old maximum z, which keeps lo below hi. One turn takes x
    // 0..0.3, z 0.4..0.6 to x 0.4..0.6, z 0..0.3.
    const core::Vec3 a{1 - hi.z, lo.y, lo.x}, b{1 - lo.z, hi.y, hi.x};
    lo = a;
    hi = b;
  }
  BlockShape s;
  addBox(s, lo, hi);
  return s;
}

// The sign board turned by steps of 22.5 degrees, bounded by an axis-aligned box.
BlockShape signShape(int steps) {
  // All four corners are turned about the cell's centre and then bounded, so the box can be wider
  // than the board: 4 steps give x 0.46..0.54 and z 0.18..0.82, 2 steps about 0.245..0.755 on both
  // axes.
  const double a = steps * 22.5 * std::numbers::pi / 180.0, c = std::cos(a), sn = std::sin(a);
  double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
  for (double x : {0.18, 0.82})
    for (double z : {0.46, 0.54}) {
      const double tx = 0.5 + (x - 0.5) * c - (z - 0.5) * sn, tz = 0.5 + (x - 0.5) * sn + (z - 0.5) * c;
      lo[0] = std::min(lo[0], tx), hi[0] = std::max(hi[0], tx);
      lo[1] = std::min(lo[1], tz), hi[1] = std::max(hi[1], tz);
    }
  BlockShape s;
  addBox(s, {static_cast<float>(lo[0]), 0, static_cast<float>(lo[1])},
         {static_cast<float>(hi[0]), 1, static_cast<float>(hi[1])});
  return s;
}

BlockShape cropShape(int stage) {
  // The top rises from about 0.059 at stage 0 to 0.834 at stage 7. The box starts 1/9 below its
  // cell, which meets the top of id 95's 8/9 high box when that is underneath.
  const double top = (stage * 0.82 / 7 + 0.18) * 0.945 - 1.0 / 9;
  BlockShape s;
  addBox(s, {0, static_cast<float>(-1.0 / 9), 0}, {1, static_cast<float>(top), 1});
  return s;
}

// Ids without a case here, 0 among them, get the full cell, so a box from this function does not
// mean the block collides.
BlockShape selectionShape(uint16_t id) {
  if (id == 17) {
    BlockShape s;
    addBox(s, {0.4f, 0, 0.4f}, {0.6f, 0.6f, 0.6f});
    return s;
  }
  if (id >= 18 && id <= 21) {
    // Quarter turns from the box against x = 0: id 18 stays there, 19 goes to the opposite side,
    // 20 to z = 0 and 21 to z = 1.
    constexpr int kTurns[4] = {0, 2, 1, 3};
    return quarterTurns({0, 0.15f, 0.4f}, {0.3f, 0.75f, 0.6f}, kTurns[id - 18]);
  }
  if (id >= 68 && id <= 83) return signShape(id - 68);
  if (id == 85) {
    BlockShape s;
    addBox(s, {0, 0, 0}, {1, 0.312f, 1});
    return s;
  }
  if (id >= 86 && id <= 93) return cropShape(id - 86);
  if (id >= 241 && id <= 248) return cropShape(id - 241);
  if (id == 95) {
    BlockShape s;
    addBox(s, {0, 0, 0}, {1, 8.0f / 9, 1});
    return s;
  }
  // These ids have octant masks below 256, so the mask can index the table directly.
  if ((id >= 96 && id <= 137) || id == 171 || (id >= 200 && id <= 207))
    return maskTable().shapes[collisionMask(id)];
  if (id == 172) return maskTable().shapes[255];
  if (id >= 209 && id <= 240) return panel(blockSideIndex(id), 0.15f);
  return unitShape();
}

struct BoxTable {
  BlockShape shapes[kShapedIds];
  BlockShape unit = unitShape();
  BoxTable() {
    for (int id = 0; id < kShapedIds; ++id) shapes[id] = selectionShape(static_cast<uint16_t>(id));
  }
};

const BoxTable& boxTable() {
  static const BoxTable table;
  return table;
}

// Strict comparisons: boxes that only share a face do not overlap.
bool overlaps(const core::Vec3& amin, const core::Vec3& amax, const float* lo, const float* hi) {
  return amin.x < hi[0] && amax.x > lo[0] && amin.y < hi[1] && amax.y > lo[1] && amin.z < hi[2] &&
         amax.z > lo[2];
}

// Cell range of a float interval, clamped to a region's local cells (and one beyond
// on each side, which the callers skip) before the conversion to int.
int cellFloor(float v) { return static_cast<int>(std::clamp(std::floor(static_cast<double>(v)), -1.0, 256.0)); }

}  // namespace

// Returns 0 for nothing to hit, 1..255 for a set of filled octants, or 0x100 plus a door state.
// Ids not named here are full cells, so a new block without collision needs its own case.
uint16_t collisionMask(uint16_t id) {
  if (id == 0 || id == 5 || (id >= 40 && id <= 46)) return 0;
  if ((id >= 48 && id <= 55) || (id >= 188 && id <= 195)) return 0;
  if ((id >= 17 && id <= 21) || (id >= 68 && id <= 83)) return 0;
  if (id == 65 || (id >= 85 && id <= 93) || (id >= 241 && id <= 248)) return 0;
  // Bit 2 of the id picks the upper or lower half, and the low two bits add an upright half: 96
  // gives 51 | 170 = 187, 100 gives 204 | 170 = 238.
  if (id >= 96 && id <= 119) return ((id & 4) ? 204 : 51) | kQuarter[id & 3];
  if (id >= 120 && id <= 125) return (id & 1) ? 204 : 51;
  // The flip makes each group of four start at entry 0, since 126 has low bits 2.
  if (id >= 126 && id <= 137) return kQuarter[(id & 3) ^ 2];
  if (id == 171) return 51;
  if (id == 199) return 255;
  if (id >= 200 && id <= 207) return 51;
  // The extra bit keeps door state 0 apart from the 0 that means no collision. The 32 ids are two
  // runs of 16 states: 209 and 225 both give 0x100.
  if (id >= 209 && id <= 240) return 0x100 | ((id - 209) & 15);
  return 255;
}

// Light is decided apart from collision: 199 has a full mask and still lets light through, while
// the partial shapes 96..137 do not.
bool passesLight(uint16_t id) {
  switch (id) {
    case 0: case 4: case 5: case 7: case 208: case 65: case 85: case 157: case 158:
    case 171: case 172: case 198: case 199: case 249:
      return true;
    default:
      break;
  }
  return (id >= 40 && id <= 46) || (id >= 17 && id <= 21) || (id >= 68 && id <= 83) ||
         (id >= 86 && id <= 93) || (id >= 188 && id <= 195) || (id >= 200 && id <= 207) ||
         (id >= 209 && id <= 240) || (id >= 241 && id <= 248);
}

// Mask 0 yields a shape without boxes.
const BlockShape& blockShape(uint16_t mask) {
  if (mask < 256) return maskTable().shapes[mask];
  return doorTable().shapes[mask & 15];
}

const BlockShape& blockBoxes(uint16_t id) {
  const BoxTable& t = boxTable();
  return id < kShapedIds ? t.shapes[id] : t.unit;
}

// Exact comparison works because the bounds are built from 0, 0.5 and 1, without rounding; mask
// 255 passes too.
bool isUnitBox(const BlockShape& s) {
  return s.count == 1 && s.min[0] == core::Vec3{0, 0, 0} && s.max[0] == core::Vec3{1, 1, 1};
}

int blockVariantIndex(uint16_t id) {
  // Eight ids share a variant here, two in the next range and four in the one after: 96..103 give
  // 0, 104..111 give 1.
  if (id >= 96 && id <= 119) return (id >> 3) & 3;
  if (id >= 120 && id <= 125) return (id >> 1) & 3;
  if (id >= 126 && id <= 137) return (id - 126) >> 2;
  // The floored remainder stays in 0..2 below 138 as well: id 1 gives 1, where % would give -2.
  return core::floorMod(static_cast<int32_t>(id) - 138, 3);
}

// Side numbers are those of panel; an id without a side gives 0.
int blockSideIndex(uint16_t id) {
  if (id >= 18 && id <= 21) return kTurnSide[id - 18];
  if (id >= 200 && id <= 207) return kTurnSide[id & 3];
  if (id >= 209 && id <= 240) return doorSide((id - 209) & 15);
  return 0;
}

// The box is 0.6 wide and 1.8 tall with p at the middle of its base. Touching counts, unlike in
// overlaps: at p.y = 64 the cell at y = 63 underfoot is included.
bool cellOverlapsPlayerBox(core::Vec3 p, core::IVec3 c) {
  const float cx = static_cast<float>(c.x), cy = static_cast<float>(c.y), cz = static_cast<float>(c.z);
  return cx <= p.x + 0.3f && cx + 1 >= p.x - 0.3f && cy <= p.y + 1.8f && p.y <= cy + 1 &&
         cz <= p.z + 0.3f && cz + 1 >= p.z - 0.3f;
}

// o is the chunk's lowest world cell, and min and max are world cells, both included.
bool anySolidIn(const Chunk& chunk, core::IVec3 o, core::IVec3 min, core::IVec3 max) {
  const int x0 = std::max(min.x, o.x), x1 = std::min(max.x, o.x + 15);
  const int y0 = std::max(min.y, o.y), y1 = std::min(max.y, o.y + 15);
  const int z0 = std::max(min.z, o.z), z1 = std::min(max.z, o.z + 15);
  // A range that misses the chunk finds nothing in it, uniform or not.
  if (x0 > x1 || y0 > y1 || z0 > z1) return false;
  // One answer holds for every cell of a uniform chunk, and blocks is read only for the others.
  if (chunk.isUniform()) return collisionMask(chunk.uniformBlock) != 0;
  const ChunkBlocks& b = *chunk.blocks;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y)
      for (int z = z0; z <= z1; ++z)
        if (collisionMask(b[cellIndex(x - o.x, y - o.y, z - o.z)]) != 0) return true;
  return false;
}

bool boxHitsSolid(const Region& region, core::IVec3 min, core::IVec3 max, bool missingIsSolid) {
  // The heights are clamped before the test for cells beyond the region, so parts outside the
  // readable heights count as open even when missingIsSolid is set.
  min.y = std::max(min.y, kMinY);
  max.y = std::min(max.y, kMaxReadY);
  if (min.x > max.x || min.y > max.y || min.z > max.z) return false;
  // Only the region's own cube has chunks: what lies beyond is missing, so the walk keeps
  // to the cube and a range of any size costs at most the region's chunks.
  const core::IVec3 lo{region.baseX(), region.baseY(), region.baseZ()};
  const core::IVec3 hi{lo.x + kRegionSize - 1, lo.y + kRegionSize - 1, lo.z + kRegionSize - 1};
  const bool beyond = min.x < lo.x || min.y < lo.y || min.z < lo.z || max.x > hi.x || max.y > hi.y || max.z > hi.z;
  if (beyond && missingIsSolid) return true;
  min = {std::max(min.x, lo.x), std::max(min.y, lo.y), std::max(min.z, lo.z)};
  max = {std::min(max.x, hi.x), std::min(max.y, hi.y), std::min(max.z, hi.z)};
  if (min.x > max.x || min.y > max.y || min.z > max.z) return false;
  // chunkAt takes indices within the region: for region x = -1, world chunk -1 becomes -1 + 16 =
  // 15.
  const int rcx = region.x * 16, rcy = region.y * 16, rcz = region.z * 16;  // region's first chunk
  for (int cx = core::floorDiv(min.x, 16); cx <= core::floorDiv(max.x, 16); ++cx)
    for (int cy = core::floorDiv(min.y, 16); cy <= core::floorDiv(max.y, 16); ++cy)
      for (int cz = core::floorDiv(min.z, 16); cz <= core::floorDiv(max.z, 16); ++cz) {
        const Chunk* c = region.chunkAt(cx - rcx, cy - rcy, cz - rcz);
        if (!c) {
          if (missingIsSolid) return true;
          continue;
        }
        if (anySolidIn(*c, {cx * 16, cy * 16, cz * 16}, min, max)) return true;
      }
  return false;
}

// Server regions are tested like every other: skipping them would let the server accept
// any reported move through walls.
bool boxBlockedInRegion(const Region& region, const EntityShape& shape, core::Vec3 p) {
  // p is relative to the region's base, unlike the world cells of boxHitsSolid. A larger lift lets
  // the box pass over low shapes: with 0.6 and shape.min.y 0, a half-high block at foot level does
  // not block it.
  const float lift = shape.liftMargin > 0 ? shape.liftMargin : 0.15f;
  // The other sides are drawn in by 0.15, so brushing a wall does not count as blocked.
  const float lo[3] = {p.x + shape.min.x + 0.15f, p.y + shape.min.y + lift, p.z + shape.min.z + 0.15f};
  const float hi[3] = {p.x + shape.max.x - 0.15f, p.y + shape.max.y - 0.15f, p.z + shape.max.z - 0.15f};
  for (int a = 0; a < 3; ++a)
    if (!(lo[a] <= hi[a])) return false;  // empty, or not a number

  // A box wholly outside the region leaves an empty range: below it, x1 becomes -1 while x0 is 0.
  const int x0 = std::max(cellFloor(lo[0]), 0), x1 = std::min(cellFloor(hi[0]), kRegionSize - 1);
  const int y0 = std::max(cellFloor(lo[1]), 0), y1 = std::min(cellFloor(hi[1]), kRegionSize - 1);
  const int z0 = std::max(cellFloor(lo[2]), 0), z1 = std::min(cellFloor(hi[2]), kRegionSize - 1);
  const int32_t baseY = region.baseY();
  for (int y = y0; y <= y1; ++y) {
    if (baseY + y < kMinY || baseY + y > kMaxReadY) continue;
    for (int z = z0; z <= z1; ++z)
      for (int x = x0; x <= x1; ++x) {
        const Chunk* c = region.chunks[chunkSlot(x >> 4, y >> 4, z >> 4)].get();
        // A chunk that is not there blocks nothing here; boxHitsSolid leaves that choice to its
        // caller.
        if (!c) continue;
        const uint16_t mask = collisionMask(c->getBlock(x & 15, y & 15, z & 15));
        if (mask == 0) continue;
        // The cell range has already brought this cell up against the box, so only partial shapes
        // need their boxes compared.
        if (mask == 255) return true;
        const BlockShape& s = blockShape(mask);
        const core::Vec3 cell{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        for (uint32_t i = 0; i < s.count; ++i) {
          const core::Vec3 bmin{cell.x + s.min[i].x, cell.y + s.min[i].y, cell.z + s.min[i].z};
          const core::Vec3 bmax{cell.x + s.max[i].x, cell.y + s.max[i].y, cell.z + s.max[i].z};
          if (overlaps(bmin, bmax, lo, hi)) return true;
        }
      }
  }
  return false;
}

}  // namespace world
