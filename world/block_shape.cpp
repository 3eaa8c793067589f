#include "world/block_shape.h"

#include "world/chunk.h"
#include "world/region.h"

namespace world {
namespace {

constexpr uint8_t kQuarter[4] = {170, 85, 240, 15};

}  // namespace

uint16_t collisionMask(uint16_t id) {
  if (id == 0 || id == 5 || (id >= 40 && id <= 46)) return 0;
  if ((id >= 48 && id <= 55) || (id >= 188 && id <= 195)) return 0;
  if ((id >= 17 && id <= 21) || (id >= 68 && id <= 83)) return 0;
  if (id == 65 || (id >= 85 && id <= 93) || (id >= 241 && id <= 248)) return 0;
  if (id >= 96 && id <= 119) return ((id & 4) ? 204 : 51) | kQuarter[id & 3];
  if (id >= 120 && id <= 125) return (id & 1) ? 204 : 51;
  if (id >= 126 && id <= 137) return kQuarter[(id & 3) ^ 2];
  if (id == 171) return 51;
  if (id == 199) return 255;
  if (id >= 200 && id <= 207) return 51;
  if (id >= 209 && id <= 240) return 0x100 | ((id - 209) & 15);
  return 255;
}

bool passesLight(uint16_t id) {
  switch (id) {
    case 0: case 4: case 5: case 7: case 208: case 65: case 85: case 157: case 158:
    case 171: case 172: case 198: case 199: case 249:
      return true;
    default:
      break;
  }
  return (id >= 40 && id <= 46) || (id >= 17 && id <= 21) || (id >= 68 && id <= 83) ||
         (id >= 86 && id <= 93) || (id >= 188 && id <= 195) || (id >= 200 && id <= 207) ||
         (id >= 209 && id <= 240) || (id >= 241 && id <= 248);
}

}  // namespace world
