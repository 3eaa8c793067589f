/*
 * Finds a place in a generated chunk for one mob that the region's plan still owes. The plan is
 * drawn from hashes on first use, then the chunk is rejected early if its height or grid cells
 * cannot serve a pending slot. Otherwise candidate spots are walked from a hashed start until one
 * is standable and lies in a pending cell. The plan's mask and the spawn list live in the region
 * and change together, so which chunk fills a cell depends on the order of calls.
 */
#include "worldgen/mob_plans.h"

#include <algorithm>
#include <cmath>

#include "worldgen/gen_blocks.h"
#include "worldgen/noise.h"

namespace worldgen {
namespace {

// The plan value of a region for the number n.
uint32_t planValue(int32_t rx, int32_t ry, int32_t rz, uint32_t n) {
  // Callers keep their numbers apart by offset: salt for the count, salt + 10 on for the shuffle,
  // salt + 100 on for a chunk's starting spot.
  return cellHash3(rx, ry, rz, n * 0x27d4eb2fu + 0xCAFEBABEu);
}

// Floors a dwarf may not stand on: fluids, torches, signs, fire and plants.
bool badFloor(uint16_t id) {
  return id == kAir || id == kWater || (id >= 40 && id <= 46) || (id >= 48 && id <= 55) || (id >= 188 && id <= 195) ||
         (id >= 17 && id <= 21) || (id >= 68 && id <= 83) || id == 65 || id == 85 || (id >= 86 && id <= 93) ||
         (id >= 241 && id <= 248);
}

// The first pending slot that holds grid cell `cell`, or -1.
int pendingSlotFor(const world::MobPlan& p, int cell) {
  for (int i = 0; i < p.count; ++i)
    if (!((p.spawnedMask >> i) & 1) && p.cells[i] == cell) return i;
  return -1;
}

}  // namespace

const MobPlanDef kMobPlanDefs[3] = {
    {1, 4, 8, 3, false},     // cow
    {1000, 3, 7, 4, true},   // dwarf
    {2000, 4, 8, 9, false},  // pig
};

void initMobPlan(world::MobPlan& plan, int32_t rx, int32_t ry, int32_t rz, uint8_t minCount, uint8_t maxCount,
                 uint32_t salt) {
  // A range given the wrong way round is its lower end; no plan holds more than 8.
  const uint32_t lo = std::min<uint32_t>(minCount, 8), hi = std::clamp<uint32_t>(maxCount, lo, 8);
  plan.set = 1;
  const uint32_t count = lo + planValue(rx, ry, rz, salt) % (hi - lo + 1);
  plan.count = static_cast<uint8_t>(count);
  // Four cells suffice for up to 4 mobs and nine for up to 8, so count never exceeds n and the
  // modulus n - i below stays above zero.
  plan.side = count < 5 ? 2 : 3;
  const uint32_t n = static_cast<uint32_t>(plan.side) * plan.side;
  uint8_t cells[9];
  for (uint32_t i = 0; i < 9; ++i) cells[i] = static_cast<uint8_t>(i);
  for (uint32_t i = 0; i < count; ++i) {
    // A partial shuffle: j runs from i to n - 1, so cells already taken are not drawn again. With
    // side 2, entries 4 to 8 are never touched.
    const uint32_t j = i + planValue(rx, ry, rz, salt + 10 + i) % (n - i);
    std::swap(cells[i], cells[j]);
    plan.cells[i] = cells[i];
  }
}

bool pickMobSpawnSpots(world::Region& region, const world::Chunk& chunk, const world::GenFeatures& features,
                       int32_t cx, int32_t cy, int32_t cz, world::MobPlanIndex planIndex) {
  const MobPlanDef& def = kMobPlanDefs[planIndex];
  world::MobPlan& plan = region.mobPlans[planIndex];
  const int32_t Y = 256 * region.y + 16 * cy;
  if (def.underground && chunk.isUniform()) return false;
  if (plan.set != 1) initMobPlan(plan, region.x, region.y, region.z, def.minCount, def.maxCount, def.salt);
  // A plan that breaks its own rules (one read from a damaged file) spawns nothing.
  if ((plan.side != 2 && plan.side != 3) || plan.count > 8) return false;
  const int G = plan.side;
  bool anyPending = false;
  for (int i = 0; i < plan.count; ++i) anyPending |= !((plan.spawnedMask >> i) & 1);
  if (!anyPending) return false;

  // Height range: flat grass with two air cells above it inside the chunk, or a floor
  // with two air cells above it at most at y -100.
  int32_t low = 0, high = 0, topLevel = 0;
  if (def.underground) {
    if (Y > -112) return false;
    // The cap of 13 keeps ly + 2 inside the chunk. Y -112 gives 12, a floor at y -100; Y -128
    // gives 28, capped to 13.
    topLevel = std::min(-Y - 100, 13);
  } else {
    low = std::max(60, Y);
    high = std::min(Y + 13, 100);
    if (low > high) return false;
  }

  const int e = def.underground ? 15 : 14;
  // The range of grid columns the chunk overlaps. With G 3 and cx 5, x runs from 80 to at most 95,
  // so 240 / 256 = 0 up to 1: the chunk straddles two cells.
  const int gx0 = 16 * cx * G / 256, gx1 = (16 * cx + e) * G / 256;
  const int gz0 = 16 * cz * G / 256, gz1 = (16 * cz + e) * G / 256;
  bool served = false;
  for (int i = 0; i < plan.count && !served; ++i) {
    if ((plan.spawnedMask >> i) & 1) continue;
    const int gx = plan.cells[i] % G, gz = plan.cells[i] / G;
    served = gx >= gx0 && gx <= gx1 && gz >= gz0 && gz <= gz1;
  }
  if (!served) return false;

  const uint32_t N = def.underground ? 256u * static_cast<uint32_t>(topLevel + 1) : 225u;
  // The hashed start varies the spot from chunk to chunk, while the wrap-around still visits each
  // of the N candidates once.
  const uint32_t start =
      planValue(region.x, region.y, region.z,
                def.salt + 100u + static_cast<uint32_t>(256 * cx + cz + 16 * cy)) % N;
  for (uint32_t j = 0; j < N; ++j) {
    const uint32_t c = (start + j) % N;
    int lx, lz;
    world::MobSpawn spawn;
    spawn.kind = def.kind;
    if (def.underground) {
      const int ly = static_cast<int>(c / 256);
      lz = static_cast<int>(c / 16 % 16);
      lx = static_cast<int>(c % 16);
      if (chunk.getBlock(lx, ly + 1, lz) != kAir || chunk.getBlock(lx, ly + 2, lz) != kAir ||
          badFloor(chunk.getBlock(lx, ly, lz)))
        continue;
      spawn.x = static_cast<float>(16 * cx + lx) + 0.5f;
      spawn.y = static_cast<float>(Y + ly + 1 - 256 * region.y);
      spawn.z = static_cast<float>(16 * cz + lz) + 0.5f;
    } else {
      lx = static_cast<int>(c % 15);
      lz = static_cast<int>(c / 15);
      const int32_t h = static_cast<int32_t>(std::floor(features.height[lx * 16 + lz]));
      if (h < low || h > high) continue;
      bool flat = true;
      for (int dx = 0; dx < 2 && flat; ++dx)
        for (int dz = 0; dz < 2 && flat; ++dz) {
          const int i = (lx + dx) * 16 + lz + dz;
          flat = features.surfaceBlock[i] == kGrass && static_cast<int32_t>(std::floor(features.height[i])) == h &&
                 chunk.getBlock(lx + dx, h + 1 - Y, lz + dz) == kAir && chunk.getBlock(lx + dx, h + 2 - Y, lz + dz) == kAir;
        }
      if (!flat) continue;
      // The mob stands on the corner shared by the four columns just tested, which is why lx and
      // lz stop at 14.
      spawn.x = static_cast<float>(16 * cx + lx + 1);
      spawn.y = static_cast<float>(h + 1 - 256 * region.y);
      spawn.z = static_cast<float>(16 * cz + lz + 1);
    }
    // Same numbering as plan.cells, gx + gz * G: x 100 and z 200 with G 3 give 1 + 2 * 3 = 7.
    const int cell = (16 * cx + lx) * G / 256 + (16 * cz + lz) * G / 256 * G;
    const int slot = pendingSlotFor(plan, cell);
    // The chunk may straddle cells, so a later spot can still fall in a pending one.
    if (slot < 0) continue;
    plan.spawnedMask = static_cast<uint8_t>(plan.spawnedMask | (1u << slot));
    region.mobSpawns.push_back(spawn);
    return true;
  }
  return false;
}

}  // namespace worldgen
