#pragma once
// The machines a player works through a window: ovens cook on the region's own thread;
// smeltery controllers melt what their slots hold into the block-update worker's pool;
// the worker's latest smeltery and smelting-table reports are kept here for the windows
// that show them.

#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "machinery/block_update.h"
#include "machinery/machinery_reports.h"
#include "world/item_slot.h"
#include "world/region.h"

namespace server {

struct RegionState;

inline constexpr uint16_t kCookTicks = 300;  // an oven's item, a smeltery slot's melt
inline constexpr uint16_t kSmelterySlots = 1296;
inline constexpr uint32_t kLavaPerNugget = 2;  // the lava a smeltery burns to melt one nugget

constexpr bool isOvenBlock(uint16_t id) { return (id >= 61 && id <= 64) || (id >= 144 && id <= 147); }
constexpr bool isLitOven(uint16_t id) { return id >= 144 && id <= 147; }
constexpr bool isControllerBlock(uint16_t id) { return id >= 149 && id <= 156; }
constexpr bool isTableBlock(uint16_t id) { return id >= 167 && id <= 170; }

// What an oven makes of one item (item 0: it does not cook), and how many ticks one item
// of fuel burns (0: no fuel).
world::ItemSlot ovenProduct(uint16_t item);
uint16_t fuelTicks(uint16_t item);

struct OvenState {
  uint16_t progress = 0;  // of kCookTicks
  uint16_t fuelLeft = 0, fuelMax = 0;
};
OvenState ovenStateAt(const world::Region& r, uint32_t cell);

// Progress of each melting slot of the controller at cell (kCookTicks: melted, waiting
// for room in the pool); empty when nothing melts.
const std::vector<uint32_t>* meltProgressAt(const world::Region& r, uint32_t cell);

// Before a capture of the region: the melt progress of its smeltery controllers into
// the region's machine-work records, which its file keeps; a controller's first tick
// after a load takes it back.
void stageMeltProgress(world::Region& r);

// One tick of the region's ovens and smeltery controllers. Machines whose window would
// show something new (an item cooked or melted, fuel lit, a cook started or stopped) are
// appended to changed; a lit oven's look changes through noteBlockChange.
void stepMachines(world::Region& r, RegionState& st, std::vector<core::IVec3>& changed);

// The worker's reports, kept by position: any thread.
void noteMachineryReports(const machinery::BlockUpdateRegion& news);
bool smelteryReportAt(core::IVec3 controller, machinery::SmelteryReport& out);
bool tableReportAt(core::IVec3 table, machinery::TableReport& out);
void clearMachineryReports();

}  // namespace server
