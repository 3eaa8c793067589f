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

// A stack as one word, the form stacks travel in between container operations and their
// callers: id in bits 0..15, count in bits 16..31, extra in bits 32..47.
constexpr uint64_t packSlot(ItemSlot s) {
  return uint64_t{s.item} | uint64_t{s.count} << 16 | uint64_t{s.extra} << 32;
}
constexpr ItemSlot unpackSlot(uint64_t packed) {
  return ItemSlot{static_cast<uint16_t>(packed), static_cast<uint16_t>(packed >> 16),
                  static_cast<uint16_t>(packed >> 32)};
}

}  // namespace world
