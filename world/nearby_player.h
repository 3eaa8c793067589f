#pragma once
// The players reported near a region, kept by the server's entity upkeep with the link
// through which each can be reached, so that the region's outbound messages go to the
// player's connection directly.

#include <array>
#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "world/region_key.h"

namespace world {

class Region;

struct NearbyPlayer {
  uint64_t entity = 0;
  core::Vec3 pos;  // in this region's local coordinates
  uint64_t lastReportTick = 0;
  uint64_t regionKey = 0;  // region the player is in
  uint16_t values[3] = {};
  uint32_t word = 0;
  core::Vec3 firstPos;
  std::array<uint8_t, 512> area{};  // for the consumers of the list
  std::vector<uint64_t> list;       // likewise
  uint16_t linkSlot = 0xffff;       // connection slot, 0xffff when not found
  uint32_t linkGeneration = 0;
};

// One player's report, sent to every region regionKeysAround names.
struct NearbyReport {
  uint64_t entity = 0;
  core::Vec3 pos;  // local to the region the player is in
  RegionKey regionKey = 0;
  uint16_t values[3] = {};
  uint32_t word = 0;
};

// Keys of the regions overlapping the box of +-384 blocks around the position (z
// outermost, then y, then x); at most 64.
uint32_t regionKeysAround(RegionKey out[64], core::IVec3 regionOrigin, core::Vec3 localPosition);
// Records or refreshes a report; a player whose link is not known yet is looked up
// through the server's link lookup.
void noteNearbyPlayer(Region& region, const NearbyReport& report);
// Drops every record more than 10 ticks older than the region tick.
void expireNearbyPlayers(Region& region);

}  // namespace world
