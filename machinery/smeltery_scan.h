#pragma once
// Smeltery structure detection: whether a controller stands in a valid smeltery, where
// its interior lies, which lava tanks and smelting tables belong to it, and why not when
// it is not valid; and the registrations that find a smeltery from its tanks and tables.
// Reads blocks only through the machinery's block cache. Worker thread only.

#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "machinery/smeltery_record.h"

namespace machinery {

struct ScanResult {
  uint8_t formed = 0;
  SmelteryShape shape;
  uint8_t status = 0;
};

// wallTanks and tables are emptied first and filled only when the structure is formed.
ScanResult scanSmeltery(core::IVec3 controllerPos, uint16_t controllerId, std::vector<core::IVec3>& wallTanks,
                        std::vector<core::IVec3>& tables);

// The periodic rescan phase of a controller: (x*73856093 ^ y*19349663 ^ z*83492791) mod 2^32.
constexpr uint32_t smelteryPhase(core::IVec3 p) {
  return (static_cast<uint32_t>(p.x) * 73'856'093u) ^ (static_cast<uint32_t>(p.y) * 19'349'663u) ^
         (static_cast<uint32_t>(p.z) * 83'492'791u);
}

void registerGroupTanks(core::IVec3 controllerPos, const std::vector<core::IVec3>& newList);
void registerTables(core::IVec3 controllerPos, const std::vector<core::IVec3>& newList);
void dropSmelteryRecord(core::IVec3 controllerPos);
// Sets recheck on the records within 10 blocks in x and z and 16 in y of pos.
void markSmelteriesNear(core::IVec3 pos);
// Sets recheck on the records within the region's bounds widened by 10 in x and z, 16 in y.
void markSmelteriesAroundRegion(core::IVec3 region);

}  // namespace machinery
