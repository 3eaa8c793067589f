#pragma once
// The machinery: lava tanks, smelteries with their molten pools, and smelting tables,
// as the block-update worker's messages drive them. Worker thread only; the state lives
// in machinery_statics.h, the tick in machinery_tick.h, the save file in
// machinery_file.h.

#include <cstdint>
#include <vector>

#include "core/vec.h"

namespace machinery {

inline constexpr uint16_t kSmeltingStone = 148;
inline constexpr uint16_t kLavaTank = 158;
inline constexpr uint16_t kLavaBucket = 280;

// 148..156, 158, 167..170.
constexpr bool isMachineryId(uint16_t id) { return (id >= 148 && id <= 156) || id == 158 || (id >= 167 && id <= 170); }
constexpr bool isControllerId(uint16_t id) { return id >= 149 && id <= 156; }
constexpr bool isTableId(uint16_t id) { return id >= 167 && id <= 170; }

struct PosId {
  core::IVec3 pos;
  uint16_t id = 0;
};
struct PosAmount {
  core::IVec3 pos;
  uint16_t amount = 0;
};

constexpr core::IVec3 regionOfBlock(core::IVec3 p) {
  return {core::floorDiv(p.x, 256), core::floorDiv(p.y, 256), core::floorDiv(p.z, 256)};
}

// The cached machinery id at pos (0 for none); cached = whether pos's region is loaded.
uint16_t machineryBlockAt(core::IVec3 pos, bool& cached);
bool regionCached(core::IVec3 region);

void machineryRegionLoaded(core::IVec3 region, const std::vector<PosId>& machineryBlocks,
                           const std::vector<PosAmount>& tankAmounts);
void machineryRegionUnloaded(core::IVec3 region);
void machineryEdit(core::IVec3 pos, uint16_t newId);
void tankBucket(core::IVec3 pos, uint8_t pour, uint64_t entity, uint64_t entityRegion, uint16_t slot);
void tankTake(core::IVec3 pos, uint8_t giveItem, uint64_t entity);
void tankPut(core::IVec3 pos, uint16_t amount);
void meltIntoSmeltery(core::IVec3 pos, uint8_t metal, uint32_t units, uint32_t lavaCost);
void selectMoltenLayer(core::IVec3 pos, int index);
// The number of casts is clamped so that itemsPerCast x casts fits the answer's 16 bits.
void castFromSmeltery(core::IVec3 pos, uint8_t metal, uint32_t unitsPerCast, uint16_t maxCasts, uint16_t item,
                      uint16_t itemsPerCast, uint8_t flag, uint64_t entity, uint64_t entityRegion);

}  // namespace machinery
