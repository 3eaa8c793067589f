#include "world/placement.h"

namespace world {
namespace {

bool isWater(uint16_t id) { return id == 5 || (id >= 40 && id <= 46); }
bool isLava(uint16_t id) { return id >= 48 && id <= 55; }
bool isSkywater(uint16_t id) { return id >= 188 && id <= 195; }
bool isFluid(uint16_t id) { return isWater(id) || isLava(id) || isSkywater(id); }
bool isFlowingLevel(uint16_t id) {
  return (id >= 40 && id <= 46) || (id >= 49 && id <= 55) || (id >= 189 && id <= 195);
}

}  // namespace

bool blockMatchesPickMode(uint16_t id, uint8_t mode) {
  switch (mode) {
    case 1:
      return id != 0 && !isFluid(id) && id != 65 && id != 85;
    case 2:
      return id != 0 && !isFlowingLevel(id);
    case 3:
      return id != 0 && !isFluid(id) && id != 65 && id != 85 && !(id >= 17 && id <= 21) &&
             !(id >= 68 && id <= 83) && !(id >= 86 && id <= 93) && !(id >= 241 && id <= 248);
    case 4:
      return id != 0;
    default:
      return id != 0 && !isFluid(id);
  }
}

}  // namespace world
