#pragma once
// The burning cells of a region and the 64-slot wheel that says which are due.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/vec.h"

namespace world {

struct FireRecord {
  uint8_t age = 0;   // 0..15
  uint64_t due = 0;  // region tick of the next visit
};

using FireMap = std::unordered_map<core::IVec3, FireRecord, core::IVec3Hash>;

// Slot = due tick & 63. A list may hold positions that are no longer due there; the
// record decides.
struct FireWheel {
  std::array<std::vector<core::IVec3>, 64> slots;
};

}  // namespace world
