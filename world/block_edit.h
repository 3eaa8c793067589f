#pragma once

#include <cstdint>

namespace world {

// One block change on its way into a region. The world-access writes read only the
// position and the id; the server's edit path fills and rewrites the rest.
struct BlockEdit {
  int32_t x = 0, y = 0, z = 0;
  uint16_t id = 0;
  uint64_t placer = 0;          // entity id, 0 when none
  int16_t tankAmount = 0;       // a placed filled lava tank: fill eighths x 1000
  uint16_t itemId = 0;          // the ingot of a new ingot pile
  uint8_t facing = 0;           // facing 0..3 of a new ingot pile
  uint16_t partnerPrevious = 0; // beds and doors: what stood in the second cell before
};

}  // namespace world
