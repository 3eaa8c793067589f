#pragma once
// What the machinery hands out each tick: answers addressed to entities, and per region
// the tanks, smelteries and smelting tables whose state changed.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/vec.h"
#include "machinery/molten_pool.h"
#include "machinery/smeltery_record.h"

namespace machinery {

enum MachineryAnswerKind : uint8_t { kAnswerBucket = 0, kAnswerTankItem = 1, kAnswerCast = 2 };

struct MachineryAnswer {
  uint8_t kind = 0;
  uint64_t entity = 0;
  uint64_t entityRegion = 0;  // the RegionKey posted with the request (0 for a tank item)
  core::IVec3 position;       // the tank, or the smelting table of a cast
  uint16_t slot = 0;          // bucket: the inventory slot posted
  uint16_t item = 0;          // what the entity receives; 0 nothing
  uint16_t count = 0;         // cast: the number of items
  uint8_t flag = 0;           // cast: copied from the request
  uint8_t pour = 0;           // bucket: the request's pour flag
  friend bool operator==(const MachineryAnswer&, const MachineryAnswer&) = default;
};

struct TankLevel {
  core::IVec3 position;
  uint16_t amount = 0;  // 0 when the cell is no longer a lava tank
};

struct SmelteryReport {
  core::IVec3 position;
  uint8_t formed = 0;
  SmelteryShape shape;
  uint8_t status = 0;
  uint32_t lava = 0, lavaCapacity = 0;
  uint32_t units = 0;     // the pool's total
  uint32_t capacity = 0;  // 81 x interior cells when formed
  uint8_t layerCount = 0;
  std::array<MoltenLayer, kPoolEntries> layers{};
};

struct TableReport {
  core::IVec3 position;
  uint8_t linked = 0;  // 0: the table lost its smeltery; every other field is zero
  core::IVec3 controller;
  uint8_t formed = 0;
  SmelteryShape shape;
  uint32_t capacity = 0;
  uint8_t layerCount = 0;
  std::array<MoltenLayer, kPoolEntries> layers{};
};

struct RegionReports {
  std::vector<TankLevel> tankLevels;
  std::vector<SmelteryReport> smelteries;
  std::vector<TableReport> tables;
};

using RegionReportMap = std::unordered_map<core::IVec3, RegionReports, core::IVec3Hash>;

}  // namespace machinery
