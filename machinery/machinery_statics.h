#pragma once
// The machinery's process-wide tables: lava tank amounts by position, the tanks of each
// region, the machinery blocks of each loaded region, the lists the machinery tick works
// through, and the save file's path. Created empty, once.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/vec.h"
#include "world/region_key.h"

namespace machinery {

struct MachineryStatics {
  std::unordered_map<world::PackedBlockPos, uint16_t, world::IdentityHash> tanks;  // lava 0..8000
  std::unordered_map<core::IVec3, std::unordered_set<world::PackedBlockPos, world::IdentityHash>, core::IVec3Hash>
      tanksByRegion;
  std::unordered_map<core::IVec3, std::unordered_map<world::PackedBlockPos, uint16_t, world::IdentityHash>,
                     core::IVec3Hash>
      blockCache;
  std::unordered_map<world::PackedBlockPos, std::vector<world::PackedBlockPos>, world::IdentityHash> groupOwners;
  std::unordered_map<world::PackedBlockPos, world::PackedBlockPos, world::IdentityHash> tableOwner;
  std::unordered_set<world::PackedBlockPos, world::IdentityHash> changedTanks;
  std::vector<world::PackedBlockPos> resettleList;
  std::vector<world::PackedBlockPos> orphanedTables;
  std::string filePath;  // empty until the save file is loaded
  uint8_t dirty = 0;
  uint8_t savingDisabled = 0;
  uint8_t regionsChanged = 0;
};

// Once per process, guarded.
void initMachineryStatics();
// The tables; initMachineryStatics must have run. Touched only by the worker thread.
MachineryStatics& machineryStatics();

}  // namespace machinery
