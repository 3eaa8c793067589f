#pragma once
// Drives the machinery directly: region loads, edits and operations, and its tick with
// a tick number the case chooses. Every case starts from empty machinery state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "machinery/block_update.h"
#include "machinery/machinery.h"
#include "machinery/machinery_statics.h"
#include "machinery/machinery_tick.h"
#include "machinery/tank_groups.h"

namespace machinerytest {

struct PosOrder {
  bool operator()(const core::IVec3& a, const core::IVec3& b) const {
    return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
  }
};

// The blocks of a smeltery: a floor under the interior x0..x1, z0..z1 at y0 - 1, a wall
// ring of smelting stone for each of the layers y0..y1, and the controller in the +x wall
// at (x1 + 1, y0, z) facing +x (or at the height controllerY). Changes overwrite cells (0 removes one).
struct SmelteryPlan {
  int32_t x0 = 1, y0 = 1, z0 = 1, x1 = 3, y1 = 1, z1 = 3;
  int32_t controllerZ = 2;
  int32_t controllerY = INT32_MIN;  // y0 unless set
  std::vector<machinery::PosId> changes;

  std::map<core::IVec3, uint16_t, PosOrder> cells() const {
    std::map<core::IVec3, uint16_t, PosOrder> c;
    for (int32_t x = x0; x <= x1; ++x)
      for (int32_t z = z0; z <= z1; ++z) c[{x, y0 - 1, z}] = machinery::kSmeltingStone;
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0 - 1; x <= x1 + 1; ++x)
        for (int32_t z = z0 - 1; z <= z1 + 1; ++z)
          if (x == x0 - 1 || x == x1 + 1 || z == z0 - 1 || z == z1 + 1) c[{x, y, z}] = machinery::kSmeltingStone;
    c[controller()] = 149;
    for (const auto& p : changes) {
      if (p.id == 0)
        c.erase(p.pos);
      else
        c[p.pos] = p.id;
    }
    return c;
  }
  core::IVec3 controller() const { return {x1 + 1, controllerY == INT32_MIN ? y0 : controllerY, controllerZ}; }
  std::vector<machinery::PosId> blocks() const {
    std::vector<machinery::PosId> out;
    for (const auto& [p, id] : cells()) out.push_back({p, id});
    return out;
  }
};

class MachineryTest : public ::testing::Test {
 protected:
  void SetUp() override { machinery::clearBlockUpdateState(); }
  void TearDown() override { machinery::clearBlockUpdateState(); }

  // Loads every region of the blocks and of the listed extra regions.
  void loadRegions(const std::vector<machinery::PosId>& blocks, const std::vector<machinery::PosAmount>& tanks = {},
                   std::vector<core::IVec3> regions = {{0, 0, 0}}) {
    for (const auto& b : blocks) {
      const core::IVec3 r = machinery::regionOfBlock(b.pos);
      if (std::find(regions.begin(), regions.end(), r) == regions.end()) regions.push_back(r);
    }
    for (const core::IVec3& r : regions) machinery::machineryRegionLoaded(r, blocks, tanks);
  }
  // One machinery tick; its per-region lists and answers.
  machinery::RegionReportMap tick(uint64_t t) {
    machinery::RegionReportMap lists;
    answers_.clear();
    machinery::machineryTick(t, lists, answers_);
    return lists;
  }
  const std::vector<machinery::MachineryAnswer>& answers() const { return answers_; }
  machinery::MachineryStatics& state() { return machinery::machineryStatics(); }

  std::vector<machinery::MachineryAnswer> answers_;
};

inline const machinery::SmelteryReport* findSmeltery(const machinery::RegionReportMap& lists, core::IVec3 pos) {
  for (const auto& [r, l] : lists)
    for (const auto& s : l.smelteries)
      if (s.position == pos) return &s;
  return nullptr;
}
inline const machinery::TableReport* findTable(const machinery::RegionReportMap& lists, core::IVec3 pos) {
  for (const auto& [r, l] : lists)
    for (const auto& t : l.tables)
      if (t.position == pos) return &t;
  return nullptr;
}
inline int tankLevel(const machinery::RegionReportMap& lists, core::IVec3 pos) {
  for (const auto& [r, l] : lists)
    for (const auto& t : l.tankLevels)
      if (t.position == pos) return t.amount;
  return -1;
}

}  // namespace machinerytest
