#pragma once
// Chunks of a region whose blocks changed since the last stable-item check: a list of
// chunk slots (cx * 256 + cy * 16 + cz) and a set of the same slots.

#include <bitset>
#include <cassert>
#include <cstdint>
#include <vector>

namespace world {

struct DirtyItemChunks {
  std::vector<uint16_t> slots;
  std::bitset<4096> marked;

  // Lists the slot once. Slots are 0..4095; anything else names no chunk and is ignored
  // rather than taken as an index.
  void mark(uint16_t slot) {
    assert(slot < 4096);
    if (slot >= 4096 || marked.test(slot)) return;
    marked.set(slot);
    slots.push_back(slot);
  }
  bool empty() const { return slots.empty(); }
  void clear() {
    for (uint16_t s : slots) marked.reset(s);
    slots.clear();
  }
};

}  // namespace world
