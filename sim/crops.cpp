/*
 * Advances plants from the growth records a region keeps, keyed by packed local position. On the
 * region's own tick in each period, growCrops checks every record against the block now in its
 * cell, adds points, and compares them with a threshold derived from the record's pace. Crops get
 * their next block id written here, while ripe saplings are only reported to the caller. Records
 * that no longer match a growing plant are dropped after the loop.
 */
#include "sim/crops.h"

#include <algorithm>

#include "core/hash.h"
#include "sim/fluid_flow.h"
#include "sim/region_cells.h"

namespace sim {
namespace {

constexpr uint16_t kTilledDirt = 95, kSapling = 199;
constexpr uint8_t kLitLight = 144;  // sky light 9 or more

bool isCrop(uint16_t id) { return (id >= 86 && id <= 93) || (id >= 241 && id <= 248); }
bool isLastStage(uint16_t id) { return id == 93 || id == 248; }
bool watersSoil(uint16_t id) { return isWaterId(id) || isSkywaterId(id); }

}  // namespace

uint32_t cropPhase(const world::Region& region) {
  const uint64_t h = core::splitMix64(0x632be59bd9b4e019ull ^ 0x9e3779b97f4a7c15ull * region.key());
  // The hash is cut to its low 32 bits before the modulo, so changing that order would shift the
  // phase.
  return static_cast<uint32_t>(h) % kCropPeriod;
}

// Single precision in exactly this order, then toward zero.
uint16_t cropStageThreshold(uint8_t pace) {
  // Pace 0 gives 754 points and pace 255 gives 891, so at 8 points a pass the quickest crop needs
  // 95 passes per stage.
  return static_cast<uint16_t>((pace / 255.0f * 10.0f + 55.0f) * 60.0f * 30.0f / 150.0f * 8.0f / 7.0f + 0.5f);
}

uint16_t saplingThreshold(uint8_t pace) {
  return static_cast<uint16_t>((pace / 255.0f * 27.0f + 3.0f) * 60.0f * 30.0f / 150.0f * 8.0f + 0.5f);
}

bool soilWatered(const world::Region& region, core::IVec3 p) {
  const RegionCells cells(region);
  if (cells.probe(p) != kTilledDirt) return false;
  static constexpr core::IVec3 kAround[5] = {{-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}, {0, -1, 0}};
  for (const core::IVec3& o : kAround)
    if (watersSoil(cells.read(offsetBy(p, o)))) return true;
  return false;
}

void growCrops(world::Region& region, std::vector<core::IVec3>& grown, std::vector<core::IVec3>& saplingsReady) {
  if (region.crops.empty()) return;
  if ((region.tick + cropPhase(region)) % kCropPeriod != 0) return;

  // Keys are collected here because erasing from the map inside the range loop would invalidate
  // its iterator.
  thread_local std::vector<uint32_t> erased;
  erased.clear();
  const bool inWorld = region.y >= world::kMinLayer && region.y <= world::kMaxLayer;
  for (auto& [key, record] : region.crops) {
    // The key packs x in bits 16-23, y in bits 8-15 and z in bits 0-7.
    const int lx = key >> 16 & 255, ly = key >> 8 & 255, lz = key & 255;
    world::Chunk* chunk = region.chunkAt(lx >> 4, ly >> 4, lz >> 4);
    if (!inWorld || !chunk) {
      erased.push_back(key);
      continue;
    }
    const core::IVec3 p{region.baseX() + lx, region.baseY() + ly, region.baseZ() + lz};
    const uint16_t id = chunk->getBlock(lx & 15, ly & 15, lz & 15);
    if (isCrop(id)) {
      if (isLastStage(id)) {
        erased.push_back(key);
        continue;
      }
      // Until light is ready the record waits unchanged.
      if (chunk->lightReady != 1) continue;
      const bool lit = chunk->getLight(lx & 15, ly & 15, lz & 15) >= kLitLight;
      const bool watered = soilWatered(region, {p.x, p.y - 1, p.z});
      if (!lit && !watered) continue;
      record.growth = static_cast<uint16_t>(record.growth + (lit && watered ? 8 : 5));
      const uint16_t threshold = cropStageThreshold(record.pace);
      if (record.growth < threshold) continue;
      if (p.y > world::kMaxWriteY) continue;  // the stage cannot be written up there
      const uint16_t rest = static_cast<uint16_t>(record.growth - threshold);
      // Surplus carries over: 760 points against 754 leaves 6. A surplus of a whole threshold or
      // more is discarded.
      record.growth = rest < threshold ? rest : 0;
      const uint16_t next = static_cast<uint16_t>(id + 1);
      region.setBlock(p.x, p.y, p.z, next);
      grown.push_back(p);
      if (isLastStage(next)) erased.push_back(key);
    } else if (id == kSapling) {
      const uint16_t threshold = saplingThreshold(record.pace);
      // Saplings need neither light nor water, and capping at the threshold keeps a waiting one
      // from overflowing.
      if (record.growth < threshold) record.growth = std::min<uint16_t>(record.growth + 8, threshold);
      if (record.growth >= threshold) saplingsReady.push_back(p);
    } else {
      erased.push_back(key);  // the plant was removed or replaced
    }
  }
  for (uint32_t key : erased) region.crops.erase(key);
}

}  // namespace sim
