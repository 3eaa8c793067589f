#pragma once
// Signal circuits on the block mirror: wire carries power that fades by one per block
// (a source gives 16), the signo is a source that is on unless its input is powered, the
// direca passes power on in the direction it faces one tick later, and doors open while
// powered. Every cell a pass changes is appended to the caller's list. Worker thread only.

#include <cstdint>
#include <vector>

#include "core/vec.h"

namespace machinery {

inline constexpr int32_t kCircuitBudget = 65'536;  // visited cells per region and tick

// Whether a neighbour powers pos: the rule for doors.
bool isPoweredAt(core::IVec3 pos);
// The id the signo or direca at pos should have now; 0 when pos holds no source.
uint16_t signalStateAt(core::IVec3 pos);
// Re-evaluates the sources against the mirror as it was at the start, then applies: the
// sources in or beside a cell written since the last refresh (no other source can change).
void refreshSignalSources(std::vector<core::IVec3>& changed);
// Recomputes the wires around start; false when the budget ran out (nothing applied).
bool evaluateCircuitFrom(core::IVec3 start, std::vector<core::IVec3>& changed, int32_t& budget);
// Opens and closes the doors whose power changed.
void updateDoors(std::vector<core::IVec3>& changed);

}  // namespace machinery
