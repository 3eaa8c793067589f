#pragma once
// What the machinery knows of one smeltery controller: the outcome of its last
// structure scan, the tanks and tables that belong to it, and the flags that make the
// machinery tick rescan and report it.

#include <cstdint>
#include <vector>

#include "core/vec.h"

namespace machinery {

// The inclusive bounds of a smeltery's interior; all zero when not formed.
struct SmelteryShape {
  int32_t x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
  friend bool operator==(const SmelteryShape&, const SmelteryShape&) = default;
  uint32_t cells() const {
    return static_cast<uint32_t>(x1 - x0 + 1) * static_cast<uint32_t>(y1 - y0 + 1) * static_cast<uint32_t>(z1 - z0 + 1);
  }
};

enum SmelteryStatus : uint8_t {
  kSmelteryFormed = 0,
  kSmelteryNoController = 1,
  kSmelteryUnloaded = 2,        // a probed cell lay in a region that is not loaded
  kSmelteryBlockedBehind = 3,   // the cell behind the controller is a machinery block
  kSmelteryBadFloor = 4,
  kSmelteryTooWide = 6,
  kSmelteryNoFloor = 7,
  kSmelteryBottomWall = 8,      // the bottom wall layer is incomplete
  kSmelteryControllerOutside = 9,
  kSmelteryControllerCount = 10,  // the walls do not hold exactly one controller
};

inline constexpr uint32_t kUnitsPerCell = 81;

struct SmelteryRecord {
  uint8_t formed = 0;
  SmelteryShape shape;
  uint8_t status = 0;
  uint8_t recheck = 1, forceReport = 1;
  uint8_t poolChanged = 0, stateChanged = 0, tablesChanged = 0;
  std::vector<core::IVec3> wallTanks;
  std::vector<core::IVec3> groupTanks;
  std::vector<core::IVec3> tables;
  uint32_t lava = 0, lavaCapacity = 0;

  uint32_t capacity() const { return formed ? kUnitsPerCell * shape.cells() : 0; }
};

}  // namespace machinery
