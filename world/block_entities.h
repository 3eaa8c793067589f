#pragma once
// Per-cell records of a region (containers, machines, crops, signs, ingot piles, tanks),
// each map keyed by the cell key lx << 16 | ly << 8 | lz.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "world/item_container.h"

namespace world {

struct ContainerRecord {
  ItemContainer slots;
  uint16_t blockId = 0;  // the block that holds the container
};

struct FuelRecord {
  uint16_t a = 0, b = 0;
};

struct CropRecord {
  uint16_t growth = 0;  // points toward the next stage
  uint8_t pace = 0;     // per-plant factor that stretches the growth time
};

// Four lines of 21 bytes: at most 20 characters and a terminating NUL, the rest NUL.
struct SignText {
  char lines[4][21] = {};
};

struct PileRecord {
  uint8_t count = 0;   // ingots 1..8
  uint8_t facing = 0;  // 0..3
  uint8_t kinds[8] = {};  // metal kind 1..9 of each ingot
};

struct RemovedPile {
  int32_t x = 0, y = 0, z = 0;
  PileRecord pile;
};

struct SmelteryRecord {
  std::array<uint8_t, 136> bytes = {};
};

struct CellPairRecord {
  std::array<uint8_t, 16> bytes = {};
};

struct SignEditRight {
  uint64_t entity = 0;
  uint64_t deadlineTick = 0;  // region tick until which the text may be written
};

// An item stack waiting to be dropped into the world; the count may exceed one stack.
struct PendingDrop {
  int32_t x = 0, y = 0, z = 0;
  uint16_t itemId = 0;
  int32_t count = 0;
  uint16_t wear = 0;
};

template <class V>
using CellMap = std::unordered_map<uint32_t, V>;

}  // namespace world
