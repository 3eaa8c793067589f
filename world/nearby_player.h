#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/vec.h"

namespace world {

// A player reported near a region, kept by the server's entity upkeep.
struct NearbyPlayer {
  uint64_t entity = 0;
  core::Vec3 pos;  // in this region's local coordinates
  uint64_t lastReportTick = 0;
  uint64_t regionKey = 0;  // region the player is in
  uint16_t values[3] = {};
  uint32_t word = 0;
  core::Vec3 firstPos;
  std::array<uint8_t, 512> area{};
  std::vector<uint64_t> list;
  uint16_t linkSlot = 0xffff;
  uint32_t linkGeneration = 0;
};

}  // namespace world
