/*
 * Finds face-connected lava tanks with a flood fill, sums their stored amounts and writes a new
 * total back across them. Amounts live in one map by position, and the store and erase functions
 * keep a second index of positions per region in step with it. The smeltery functions run one
 * search per group and share per-thread scratch with it, so the group held there lasts only until
 * the next search.
 */
#include "machinery/tank_groups.h"

#include <algorithm>

#include "machinery/machinery.h"
#include "machinery/machinery_statics.h"

namespace machinery {
namespace {

constexpr core::IVec3 kFaces[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

struct TankScratch {
  PosSet visited;
  PosSet seen;
  std::vector<core::IVec3> group;
};
TankScratch& scratch() {
  thread_local TankScratch s;
  return s;
}

core::IVec3 regionOf(core::IVec3 p) {
  return {core::floorDiv(p.x, 256), core::floorDiv(p.y, 256), core::floorDiv(p.z, 256)};
}

}  // namespace

uint16_t tankAmountAt(core::IVec3 pos) {
  const auto& tanks = machineryStatics().tanks;
  auto it = tanks.find(pos);
  return it == tanks.end() ? 0 : it->second;
}

void storeTank(core::IVec3 pos, uint16_t amount) {
  MachineryStatics& m = machineryStatics();
  m.tanks[pos] = amount;
  m.tanksByRegion[regionOf(pos)].insert(pos);
}

bool eraseTank(core::IVec3 pos) {
  MachineryStatics& m = machineryStatics();
  if (m.tanks.erase(pos) == 0) return false;
  auto it = m.tanksByRegion.find(regionOf(pos));
  if (it != m.tanksByRegion.end()) {
    it->second.erase(pos);
    if (it->second.empty()) m.tanksByRegion.erase(it);
  }
  return true;
}

void setTankAmount(core::IVec3 pos, uint16_t amount) {
  MachineryStatics& m = machineryStatics();
  auto it = m.tanks.find(pos);
  // A missing entry passes this test even when amount is 0. tankAmountAt reads both cases as 0,
  // but the new entry must still be stored and recorded as a change.
  if (it != m.tanks.end() && it->second == amount) return;
  storeTank(pos, amount);
  m.changedTanks.insert(pos);
  m.dirty = 1;
}

void collectTankGroup(core::IVec3 pos, std::vector<core::IVec3>& group) {
  group.clear();
  bool cached = false;
  if (machineryBlockAt(pos, cached) != kLavaTank) return;
  // Cleared on each search, so it must stay apart from seen, which the smeltery loops keep across
  // searches.
  PosSet& visited = scratch().visited;
  visited.clear();
  visited.insert(pos);
  group.push_back(pos);
  for (size_t i = 0; i < group.size(); ++i) {
    const core::IVec3 at = group[i];
    for (const core::IVec3& f : kFaces) {
      const core::IVec3 n{at.x + f.x, at.y + f.y, at.z + f.z};
      if (!visited.insert(n).second) continue;
      if (machineryBlockAt(n, cached) == kLavaTank) group.push_back(n);
    }
    // Tested only after all six faces, so a group can end slightly above the cut: 1023 tanks plus
    // 5 new neighbours gives 1028.
    if (group.size() >= kTankGroupCut) break;
  }
}

uint32_t tankGroupTotal(const std::vector<core::IVec3>& group) {
  uint32_t total = 0;
  for (const core::IVec3& p : group) total += tankAmountAt(p);
  return total;
}

void settleTankGroup(std::vector<core::IVec3>& group, uint32_t total) {
  // Putting y first makes each height one contiguous run for the loop below. The x and z ties give
  // the same tanks the same shares wherever the search began.
  std::sort(group.begin(), group.end(), [](const core::IVec3& a, const core::IVec3& b) {
    if (a.y != b.y) return a.y < b.y;
    if (a.x != b.x) return a.x < b.x;
    return a.z < b.z;
  });
  uint32_t remaining = total;
  for (size_t start = 0; start < group.size();) {
    size_t end = start;
    while (end < group.size() && group[end].y == group[start].y) ++end;
    const uint32_t n = static_cast<uint32_t>(end - start);
    // n is at least 1, since end moves past start. With 10001 units left for 3 tanks, fill is
    // 10001, share 3333 and extra 2, giving 3334, 3334 and 3333. Once remaining is 0, higher tanks
    // are set to 0.
    const uint32_t fill = std::min(static_cast<uint32_t>(kTankCapacity) * n, remaining);
    const uint32_t share = fill / n, extra = fill % n;
    for (uint32_t k = 0; k < n; ++k)
      setTankAmount(group[start + k], static_cast<uint16_t>(share + (k < extra ? 1 : 0)));
    remaining -= fill;
    start = end;
  }
}

void gatherSmelteryTanks(const std::vector<core::IVec3>& wallTanks, std::vector<core::IVec3>& groupTanks,
                         uint32_t& lava, uint32_t& lavaCapacity) {
  lava = 0;
  lavaCapacity = 0;
  groupTanks.clear();
  TankScratch& s = scratch();
  s.seen.clear();
  for (const core::IVec3& t : wallTanks) {
    if (s.seen.count(t)) continue;
    collectTankGroup(t, s.group);
    for (const core::IVec3& p : s.group) s.seen.insert(p);
    groupTanks.insert(groupTanks.end(), s.group.begin(), s.group.end());
    lava += tankGroupTotal(s.group);
    lavaCapacity += static_cast<uint32_t>(kTankCapacity) * static_cast<uint32_t>(s.group.size());
  }
}

void drainSmelteryLava(const std::vector<core::IVec3>& wallTanks, uint32_t amount) {
  uint32_t remaining = amount;
  TankScratch& s = scratch();
  s.seen.clear();
  for (const core::IVec3& t : wallTanks) {
    if (remaining == 0) break;
    if (s.seen.count(t)) continue;
    collectTankGroup(t, s.group);
    for (const core::IVec3& p : s.group) s.seen.insert(p);
    const uint32_t sum = tankGroupTotal(s.group);
    // Draining 5000 from groups holding 3000 and 4000 settles the first at 0 and the second at
    // 2000.
    const uint32_t take = std::min(remaining, sum);
    if (take > 0) {
      settleTankGroup(s.group, sum - take);
      remaining -= take;
    }
  }
}

}  // namespace machinery
