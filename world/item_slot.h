#pragma once

#include <cstdint>

namespace world {

// One stack of items: id, count and the wear taken so far (0 for items without one).
// An empty slot is all zero.
struct ItemSlot {
  uint16_t item = 0;
  uint16_t count = 0;
  uint16_t extra = 0;
  bool empty() const { return count == 0; }
  friend bool operator==(const ItemSlot&, const ItemSlot&) = default;
};

}  // namespace world
