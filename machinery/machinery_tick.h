#pragma once
// The machinery's part of each block-update tick: settles the tank groups that changed,
// rescans the smelteries that are due, recounts their fuel, keeps each pool within its
// smeltery's capacity or counts down the pools of broken ones, reports what changed per
// region, hands over the answers and autosaves every 600 ticks. Worker thread only.

#include <cstdint>
#include <vector>

#include "machinery/machinery_reports.h"

namespace machinery {

inline constexpr uint64_t kAutosaveTicks = 600;
inline constexpr uint32_t kRescanCycle = 60;

void machineryTick(uint64_t tick, RegionReportMap& regionLists, std::vector<MachineryAnswer>& answers);

}  // namespace machinery
