#pragma once

#include <cstdint>

namespace world {

// One block written by a server pass (and one pending light edit of a region).
struct BlockChange {
  int32_t x = 0, y = 0, z = 0;
  uint16_t oldId = 0;
  uint16_t newId = 0;
};

}  // namespace world
