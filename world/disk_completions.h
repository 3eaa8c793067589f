#pragma once
// What the disk thread reports back once a save is on disk.

#include <cstdint>
#include <string>

#include "world/region_key.h"

namespace world {

struct RegionSaved {
  RegionKey key = 0;
  uint32_t epoch = 0;      // the written snapshot's epoch
  uint64_t requestId = 0;  // the largest requestId merged into the write
};

struct PlayerFinalSaved {
  std::string name;
  uint64_t accountId = 0;
  uint8_t ok = 0;  // 1: the final save, or a newer one, is on disk
};

}  // namespace world
