/*
 * Keeps the tracked blocks by region of 256 cells a side, with indexes of the signal sources and
 * bottom door halves, and the queues of positions to evaluate. Loads, drops and edits also note
 * the cells they write in a touched list, which takeTouchedCells hands over and empties.
 * Scheduling takes two steps: positions gather in one shared list, then scheduleMirrorPositions
 * deals them out to the regions that have a schedule. It all lives in one static state without a
 * lock.
 */
#include "machinery/block_mirror.h"

#include <algorithm>

#include "machinery/circuits.h"

namespace machinery {
namespace {

struct MirrorState {
  MirrorMap regions;
  ScheduleMap schedules;
  std::vector<core::IVec3> scheduleList;
  std::vector<core::IVec3> touched;  // cells written since the last source refresh
  // The last region looked up: most reads of a circuit stay in one region.
  core::IVec3 lastKey;
  // Points into the regions map. Inserting other regions leaves it valid, as an unordered_map
  // keeps its elements in place, but erasing or clearing must reset it.
  MirrorRegion* last = nullptr;
};

MirrorState& state() {
  static MirrorState s;
  return s;
}

core::IVec3 regionOf(core::IVec3 p) {
  return {core::floorDiv(p.x, 256), core::floorDiv(p.y, 256), core::floorDiv(p.z, 256)};
}

MirrorRegion* findRegion(core::IVec3 region) {
  MirrorState& s = state();
  if (s.last && s.lastKey == region) return s.last;
  auto it = s.regions.find(region);
  if (it == s.regions.end()) return nullptr;
  s.lastKey = region;
  s.last = &it->second;
  return s.last;
}

}  // namespace

MirrorMap& mirrorRegions() { return state().regions; }
ScheduleMap& regionSchedules() { return state().schedules; }
std::vector<core::IVec3>& scheduleList() { return state().scheduleList; }

void takeTouchedCells(std::vector<core::IVec3>& out) {
  out.clear();
  out.swap(state().touched);
}

RegionSchedule* findSchedule(core::IVec3 region) {
  auto& map = state().schedules;
  auto it = map.find(region);
  return it == map.end() ? nullptr : &it->second;
}

void rebuildMirrorRegion(core::IVec3 region, const std::vector<MirrorBlock>& blocks) {
  MirrorRegion& r = state().regions[region];
  auto& touched = state().touched;
  // The old cells count as touched too, so a block that is gone after the reload is still
  // reported.
  for (const auto& [p, id] : r.cells) touched.push_back(p);
  r.cells.clear();
  r.sources.clear();
  r.doors.clear();
  for (const MirrorBlock& b : blocks) {
    if (!isMirrorTrackedId(b.id) || !(regionOf(b.pos) == region)) continue;
    r.cells[b.pos] = b.id;
    touched.push_back(b.pos);
    if (isSignalSourceId(b.id)) r.sources.insert(b.pos);
    if (isDoorBottomId(b.id)) r.doors[b.pos] = 0;
  }
  // A second pass, so that power is asked for only once all the region's blocks are entered. Power
  // at either half, the bottom or the cell above it, is enough.
  for (auto& [pos, powered] : r.doors)
    powered = (isPoweredAt(pos) || isPoweredAt({pos.x, pos.y + 1, pos.z})) ? 1 : 0;
}

void dropMirrorRegion(core::IVec3 region) {
  MirrorState& s = state();
  auto it = s.regions.find(region);
  if (it == s.regions.end()) return;
  for (const auto& [p, id] : it->second.cells) s.touched.push_back(p);
  s.regions.erase(it);
  s.last = nullptr;
}

bool editMirror(core::IVec3 pos, uint16_t newId) {
  MirrorRegion* r = findRegion(regionOf(pos));
  if (!r) return false;
  auto cell = r->cells.find(pos);
  const uint16_t old = cell == r->cells.end() ? 0 : cell->second;
  if (isMirrorTrackedId(newId)) {
    if (newId == old) return false;
    r->cells[pos] = newId;
    state().touched.push_back(pos);
    if (isSignalSourceId(newId)) {
      r->sources.insert(pos);
      r->doors.erase(pos);
    } else if (isWireId(newId)) {
      r->sources.erase(pos);
      r->doors.erase(pos);
    } else if (isDoorBottomId(newId)) {
      r->sources.erase(pos);
      // emplace keeps the flag of a door already listed, so changing one bottom id for another
      // does not lose its powered state; a new door starts at 0.
      r->doors.emplace(pos, 0);
    } else {
      r->sources.erase(pos);
      r->doors.erase(pos);
    }
  } else {
    if (old == 0) return false;
    r->cells.erase(cell);
    state().touched.push_back(pos);
    r->sources.erase(pos);
    r->doors.erase(pos);
    newId = 0;
  }
  // An untracked new id was set to 0 above, so removing a wire still returns true through the old
  // id, while a door edit alone returns false.
  return isCircuitId(old) || isCircuitId(newId);
}

uint16_t mirrorBlockAt(core::IVec3 pos) {
  const MirrorRegion* r = findRegion(regionOf(pos));
  if (!r) return 0;
  auto it = r->cells.find(pos);
  return it == r->cells.end() ? 0 : it->second;
}

void setMirrorBlock(core::IVec3 pos, uint16_t id) {
  MirrorRegion* r = findRegion(regionOf(pos));
  if (!r) return;
  auto it = r->cells.find(pos);
  // Only the id changes here, not sources or doors, so the new id must belong to the same class as
  // the old one.
  if (it == r->cells.end() || it->second == id) return;
  it->second = id;
  state().touched.push_back(pos);
}

void scheduleCircuitCheck(core::IVec3 pos) { state().scheduleList.push_back(pos); }

void scheduleRegionBorders(core::IVec3 region) {
  MirrorState& s = state();
  if (const MirrorRegion* r = findRegion(region)) {
    for (const auto& [p, id] : r->cells) {
      const int lx = p.x - 256 * region.x, ly = p.y - 256 * region.y, lz = p.z - 256 * region.z;
      // Picks the cells within 16 of a face. In region x = -1, a cell at x = -250 has lx = 6 and
      // is taken.
      if (lx < 16 || lx > 239 || ly < 16 || ly > 239 || lz < 16 || lz > 239) s.scheduleList.push_back(p);
    }
  }
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign : {-1, 1}) {
      core::IVec3 n = region;
      int32_t* c = axis == 0 ? &n.x : axis == 1 ? &n.y : &n.z;
      *c += sign;
      const MirrorRegion* r = findRegion(n);
      if (!r) continue;
      for (const auto& [p, id] : r->cells) {
        const int32_t v = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
        const int local = v - 256 * *c;
        // Only the 16 layers of the neighbour that face this region count: its top ones (240 to
        // 255) on the lower side, its bottom ones (0 to 15) on the upper side.
        if ((sign < 0 && local >= 240) || (sign > 0 && local <= 15)) s.scheduleList.push_back(p);
      }
    }
  }
}

void scheduleMirrorPositions() {
  MirrorState& s = state();
  auto& list = s.scheduleList;
  std::sort(list.begin(), list.end(), PosLess{});
  list.erase(std::unique(list.begin(), list.end()), list.end());
  RegionSchedule* sched = nullptr;
  core::IVec3 schedKey;
  for (const core::IVec3& p : list) {
    const core::IVec3 region = regionOf(p);
    if (!sched || !(schedKey == region)) {
      sched = findSchedule(region);
      schedKey = region;
    }
    if (!sched) continue;
    // pendingSet mirrors the queue, so a position still waiting from an earlier tick is not queued
    // twice.
    if (!sched->pendingSet.insert(p).second) continue;
    sched->pending.push_back(p);
  }
  list.clear();
}

void clearBlockMirror() {
  MirrorState& s = state();
  s.regions.clear();
  s.schedules.clear();
  s.scheduleList.clear();
  s.touched.clear();
  s.last = nullptr;
}

}  // namespace machinery
