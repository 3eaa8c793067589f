#pragma once
// The machinery's answers for an entity, as the game threads carry them: a bucket filled
// or emptied at a lava tank, items cast at a smelting table, and the item dropped into the
// world when an answer finds its entity gone. The block-update worker produces them; the
// game threads only route them, so the records live here, below both.

#include <cstdint>

namespace world {

struct BucketFillResult {
  int32_t x = 0, y = 0, z = 0;  // the tank
  uint8_t reserved0[2] = {};
  uint16_t item = 0;  // the item the entity receives (0 nothing)
  uint8_t reserved1[2] = {};
  uint8_t dropFlag = 0;  // 1: drop the item at the tank when the answer cannot be delivered
};

struct CastResult {
  uint16_t item = 0;
  uint16_t count = 0;
  uint8_t reserved[4] = {};
  int32_t x = 0, y = 0, z = 0;  // the smelting table
};

struct TankDropResult {
  int32_t x = 0, y = 0, z = 0;
  uint16_t item = 0;
  uint16_t count = 0;
};

}  // namespace world
