#pragma once
// What an item or block is worth to a smeltery: its metal kind and amount in nuggets.

#include <cstdint>

namespace world {

struct MeltValue {
  uint8_t metal;     // kMetal*; kMetalNone = cannot be melted
  uint32_t nuggets;  // 9 make an ingot
};

MeltValue meltValue(uint16_t id);

}  // namespace world
