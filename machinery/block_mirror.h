#pragma once
// The block-update worker's private copy of the circuit blocks (wires, signos, direcas,
// doors) of every loaded region, and per region the queue of positions whose circuit is
// to be evaluated again. Filled from a region's load list, follows every reported edit,
// and changed by the circuits themselves. Worker thread only.

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/vec.h"

namespace machinery {

// Ascending x, then y, then z.
struct PosLess {
  bool operator()(const core::IVec3& a, const core::IVec3& b) const {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
  }
};

constexpr bool isWireId(uint16_t id) { return id == 22 || id == 23; }
constexpr bool isSignoId(uint16_t id) { return id == 24 || id == 25; }
constexpr bool isDirecaId(uint16_t id) { return id >= 28 && id <= 39; }
constexpr bool isSignalSourceId(uint16_t id) { return isSignoId(id) || isDirecaId(id); }
constexpr bool isCircuitId(uint16_t id) { return (id >= 22 && id <= 25) || isDirecaId(id); }
constexpr bool isDoorId(uint16_t id) { return id >= 209 && id <= 240; }
constexpr bool isDoorBottomId(uint16_t id) { return id >= 209 && id <= 224; }
constexpr bool isMirrorTrackedId(uint16_t id) { return isCircuitId(id) || isDoorId(id); }

struct MirrorBlock {
  core::IVec3 pos;
  uint16_t id = 0;
};

struct MirrorRegion {
  std::unordered_map<core::IVec3, uint16_t, core::IVec3Hash> cells;
  std::set<core::IVec3, PosLess> sources;
  std::map<core::IVec3, uint8_t, PosLess> doors;  // bottom door half -> powered
};

struct RegionSchedule {
  uint32_t epoch = 0;
  std::deque<core::IVec3> pending;
  std::unordered_set<core::IVec3, core::IVec3Hash> pendingSet;
};

using MirrorMap = std::unordered_map<core::IVec3, MirrorRegion, core::IVec3Hash>;
using ScheduleMap = std::unordered_map<core::IVec3, RegionSchedule, core::IVec3Hash>;

MirrorMap& mirrorRegions();
ScheduleMap& regionSchedules();
RegionSchedule* findSchedule(core::IVec3 region);

void rebuildMirrorRegion(core::IVec3 region, const std::vector<MirrorBlock>& blocks);
void dropMirrorRegion(core::IVec3 region);
// True when the edit touches a circuit (the old or the new id is a wire, signo or direca).
bool editMirror(core::IVec3 pos, uint16_t newId);
uint16_t mirrorBlockAt(core::IVec3 pos);
// Overwrites an existing cell within its class; nothing when the cell is absent.
void setMirrorBlock(core::IVec3 pos, uint16_t id);

void scheduleCircuitCheck(core::IVec3 pos);
void scheduleRegionBorders(core::IVec3 region);
// Hands the schedule list to the regions' pending queues, each position once.
void scheduleMirrorPositions();
std::vector<core::IVec3>& scheduleList();
// The cells written (set, changed, erased, loaded or dropped) since the last call, in no
// order and possibly repeated; the list starts again empty.
void takeTouchedCells(std::vector<core::IVec3>& out);

// Forgets every region and schedule; only while no worker runs.
void clearBlockMirror();

}  // namespace machinery
