/*
 * Produces ore veins per 16-block cell and copies them into chunks. Gathering asks a per-thread
 * cache for the surrounding cells, which falls back on the shared cache, which has missing cells
 * traced, sorted and stripped of repeats. Placement then writes the gathered list into stone. A
 * cell's content depends on its coordinates and the ore table alone, so neighbouring chunks agree
 * on a vein that crosses their border.
 */
#include "worldgen/ores.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "worldgen/gen_blocks.h"
#include "worldgen/gen_cache.h"
#include "worldgen/shared_caches.h"

namespace worldgen {
namespace {

constexpr float kPi = 3.14159265358979f;

bool samePosition(const OreBlock& a, const OreBlock& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool positionBefore(const OreBlock& a, const OreBlock& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

// Ore cells of this thread's recent chunks. A region asks for them with x outermost and
// y innermost: 4 slots in x hold the three cell slabs a chunk slab needs and the next
// one's new slab; 32 in y and z hold a region's 18 cells and their margin, so the
// cells at one edge do not evict those at the other.
using OreFront = ThreadRecordCache<OreCell, 2, 5, 5>;

// The cache is created by the first lookup, not here, so a thread that never gathers ores
// allocates none and releasing on it does nothing.
std::unique_ptr<OreFront>& oreFront() {
  thread_local std::unique_ptr<OreFront> cache;
  return cache;
}

const OreCell& threadOreCell(int32_t cx, int32_t cy, int32_t cz) {
  std::unique_ptr<OreFront>& cache = oreFront();
  if (!cache) cache = std::make_unique<OreFront>();
  return cache->get(cx, cy, cz, [&] { return oreCellFor(cx, cy, cz); });
}

}  // namespace

// The row index feeds the seed as well as the priority, so inserting or moving a row changes the
// veins of the rows it shifts.
const OreDef kOreDefs[kOreKinds] = {
    {10, 16, 16.0f, 0, 128},     // coal
    {16, 10, 13.0f, 0, 52},      // iron
    {11, 8, 2.0f, 0, 32},        // gold
    {12, 9, 0.9f, 0, 16},        // diamond
    {56, 9, 1.3f, -128, 16},     // copper
    {57, 6, 4.0f, 0, 96},        // tin
    {58, 8, 2.0f, -160, -8},     // cobalt
    {59, 6, 1.0f, -400, -176},   // uranium
    {60, 5, 0.2f, -504, -432},   // plutonium
    {16, 20, 1.26f, -504, 5},    // deep iron
    {11, 16, 0.63f, -504, 5},    // deep gold
    {67, 21, 0.45f, -20, 5},     // sulfur
    {48, 40, 0.65f, -400, -24},  // lava pockets
};

void traceOreVein(GenRandom& s, std::vector<OreBlock>& out, const OreDef& def, float x, float y, float z) {
  const int32_t n = def.veinSize;
  const float a = kPi * s.nextUnit();
  const float reach = static_cast<float>(n) / 8.0f;
  const float x0 = x + std::sin(a) * reach, z0 = z + std::cos(a) * reach;
  const float x1 = x - std::sin(a) * reach, z1 = z - std::cos(a) * reach;
  // The offset is -2, -1 or 0, so both ends lie at or below the start. The cast comes before the
  // subtraction because unsigned 0 - 2 would wrap.
  const float y0 = y + static_cast<float>(static_cast<int32_t>(s.next() % 3u) - 2);
  const float y1 = y + static_cast<float>(static_cast<int32_t>(s.next() % 3u) - 2);
  if (n < 0) return;
  const float fn = static_cast<float>(n);
  for (int32_t i = 0; i <= n; ++i) {
    const float t = n > 0 ? static_cast<float>(i) / fn : 0.0f;
    const float px = x0 + (x1 - x0) * t, py = y0 + (y1 - y0) * t, pz = z0 + (z1 - z0) * t;
    const float arc = n > 0 ? std::sin(kPi * static_cast<float>(i) / fn) : 0.0f;
    // Thickest halfway along: with n 16 and a draw of 0.5, R is 0.75 at the ends and 1.0 in the
    // middle. It does not fall below 0.5, so the divisions by R cannot meet zero.
    const float R = (s.nextUnit() * fn / 16.0f * (arc + 1.0f) + 1.0f) / 2.0f;
    const int32_t bx0 = static_cast<int32_t>(std::floor(px - R)), bx1 = static_cast<int32_t>(std::floor(px + R));
    const int32_t by0 = static_cast<int32_t>(std::floor(py - R)), by1 = static_cast<int32_t>(std::floor(py + R));
    const int32_t bz0 = static_cast<int32_t>(std::floor(pz - R)), bz1 = static_cast<int32_t>(std::floor(pz + R));
    for (int32_t bx = bx0; bx <= bx1; ++bx) {
      const float dx = (static_cast<float>(bx) + 0.5f - px) / R;
      for (int32_t by = by0; by <= by1; ++by) {
        if (by < -511) continue;  // the bedrock layer and below
        const float dy = (static_cast<float>(by) + 0.5f - py) / R;
        for (int32_t bz = bz0; bz <= bz1; ++bz) {
          const float dz = (static_cast<float>(bz) + 0.5f - pz) / R;
          if (dx * dx + dy * dy + dz * dz < 1.0f) out.push_back({bx, by, bz, def.block});
        }
      }
    }
  }
}

void appendOreVeins(std::vector<OreBlock>& out, int32_t cx, int32_t cy, int32_t cz) {
  const int32_t cellY = 16 * cy;
  for (int row = 0; row < kOreKinds; ++row) {
    const OreDef& def = kOreDefs[row];
    if (def.minY >= cellY + 16 || cellY >= def.maxY - 5) continue;
    GenRandom s(cellHash3(cx, cy, cz, static_cast<uint32_t>(row) * 0x27d4eb2fu + 0xe9567776u));
    // Expected veins for this cell. Coal gives 16 * 16 / 123, about 2.08: two veins, and a third
    // with a chance of about 8%.
    const float m = def.veinsPerColumn * 16.0f / static_cast<float>(def.maxY - 5 - def.minY);
    const float whole = std::floor(m);
    int32_t veins = static_cast<int32_t>(whole);
    if (m - whole > s.nextUnit()) ++veins;
    for (int32_t v = 0; v < veins; ++v) {
      const int32_t x = 16 * cx + static_cast<int32_t>(s.next() & 15u);
      const int32_t y = cellY + static_cast<int32_t>(s.next() & 15u);
      const int32_t z = 16 * cz + static_cast<int32_t>(s.next() & 15u);
      // A cell that only partly overlaps the range loses the starts outside it, which thins its
      // veins in proportion. For coal at cy 7, 11 of 16 levels count.
      if (def.minY <= y && y < def.maxY - 5)
        traceOreVein(s, out, def, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    }
  }
}

void computeOreCell(std::vector<OreBlock>& out, int32_t cx, int32_t cy, int32_t cz) {
  appendOreVeins(out, cx, cy, cz);
  // Stable, so of the blocks at one position the one generated first (the earlier row)
  // is the one kept.
  std::stable_sort(out.begin(), out.end(), positionBefore);
  // Sorting has put equal positions side by side, and samePosition ignores the block id, so
  // different ores at one position also collapse into one.
  out.erase(std::unique(out.begin(), out.end(), samePosition), out.end());
}

std::shared_ptr<const OreCell> oreCellFor(int32_t cx, int32_t cy, int32_t cz) {
  return oreCache().getOrCompute({cx, cy, cz}, [&](OreCell& cell) {
    computeOreCell(cell.blocks, cx, cy, cz);
    cell.blocks.shrink_to_fit();  // the repeats of overlapping balls are gone: keep only what stays
  });
}

void releaseThreadOreCells() {
  if (std::unique_ptr<OreFront>& cache = oreFront()) cache->release();
}

void gatherOres(std::vector<OreBlock>& out, int32_t x, int32_t y, int32_t z) {
  out.clear();
  if (y < -535 || y > 138) return;
  const int32_t kx = x >> 4, ky = y >> 4, kz = z >> 4;
  // One ring of neighbours is enough because veins are short: at size 40, the largest in the
  // table, the ends lie 5 blocks out with a radius of at most 1.75. A much larger veinSize would
  // need a wider ring. The loop order also matters: where veins of different cells meet, the block
  // gathered first is the one placed.
  for (int32_t cy = ky - 1; cy <= ky + 1; ++cy) {
    if (cy < -32 || cy > 7) continue;
    for (int32_t cz = kz - 1; cz <= kz + 1; ++cz)
      for (int32_t cx = kx - 1; cx <= kx + 1; ++cx) {
        const std::vector<OreBlock>& b = threadOreCell(cx, cy, cz).blocks;
        // The list is sorted by x first, so a binary search finds the chunk's first x and the loop
        // can stop at x + 16; y and z still need testing.
        auto it = std::partition_point(b.begin(), b.end(), [x](const OreBlock& o) { return o.x < x; });
        for (; it != b.end() && it->x < x + 16; ++it)
          if (it->y >= y && it->y < y + 16 && it->z >= z && it->z < z + 16) out.push_back(*it);
      }
  }
}

void placeOreBlocks(world::ChunkBlocks& blocks, const std::vector<OreBlock>& ores,
                    const world::GenFeatures& features, int32_t x, int32_t y, int32_t z, int32_t gravelDepth) {
  for (const OreBlock& o : ores) {
    const int lx = o.x - x, ly = o.y - y, lz = o.z - z;
    if (static_cast<unsigned>(lx) > 15 || static_cast<unsigned>(ly) > 15 || static_cast<unsigned>(lz) > 15) continue;
    uint16_t& cell = blocks[world::cellIndex(lx, ly, lz)];
    // An ore written earlier in the list is no longer stone, so later entries for the same cell
    // are passed over, as are caves and other materials.
    if (cell != kStone) continue;
    const int column = lx * 16 + lz;
    // With a height of 70.4 and gravelDepth 3, ore above y 67 is skipped, which keeps it out of
    // the gravel layer.
    if (gravelDepth > 0 && features.surfaceBlock[column] == kGravel &&
        o.y > static_cast<int32_t>(std::floor(features.height[column])) - gravelDepth)
      continue;
    cell = o.block;
  }
}

}  // namespace worldgen
