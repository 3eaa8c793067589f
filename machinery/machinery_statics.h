#pragma once
// The machinery's process-wide tables: lava tank amounts by position, the tanks of each
// region, the machinery blocks of each loaded region, the smeltery records and molten
// pools by controller, the registrations that find a smeltery from its tanks and tables,
// the lists the machinery tick works through, and the save file's path. Created empty,
// once.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/vec.h"
#include "machinery/machinery_reports.h"
#include "machinery/molten_pool.h"
#include "machinery/smeltery_record.h"

namespace machinery {

template <class V>
using PosMap = std::unordered_map<core::IVec3, V, core::IVec3Hash>;
using PosSet = std::unordered_set<core::IVec3, core::IVec3Hash>;

struct MachineryStatics {
  PosMap<uint16_t> tanks;                 // lava 0..8000
  PosMap<PosSet> tanksByRegion;           // region -> tank positions in it
  PosMap<PosMap<uint16_t>> blockCache;    // region -> machinery blocks of a loaded region
  PosMap<SmelteryRecord> records;         // by controller position
  PosMap<MoltenPool> pools;               // by controller position
  PosMap<std::vector<core::IVec3>> groupOwners;  // tank -> controllers whose groups hold it
  PosMap<core::IVec3> tableOwner;         // smelting table -> the controller claiming it
  PosSet changedTanks;
  std::vector<core::IVec3> resettleList;
  std::vector<core::IVec3> orphanedTables;
  std::vector<MachineryAnswer> pendingAnswers;
  std::string filePath;  // empty until the save file is loaded
  uint8_t dirty = 0;
  uint8_t savingDisabled = 0;
  uint8_t regionsChanged = 0;
};

// Once per process, guarded.
void initMachineryStatics();
// The tables; initMachineryStatics must have run. Touched only by the worker thread.
MachineryStatics& machineryStatics();
// Forgets everything (the path and the flags too); only while no worker runs.
void clearMachineryStatics();

}  // namespace machinery
