#pragma once
// The per-region work of one fluid's pass: the positions waiting for it and what the
// neighbouring regions reported about the cells on this region's faces. Water, lava and
// skywater each have their own; nothing of it is saved with the region.

#include <bitset>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "core/vec.h"

namespace world {

// What the region across a face reported about the cells next to one of this region's
// face cells. Bits and bytes are by side: 0 -x, 1 +x, 2 -z, 3 +z (bit 4: from above).
struct FluidBorderInflow {
  uint8_t level[4] = {};       // level the cell across each side offers (its strength less the drop)
  uint8_t levelAbove = 0;      // 7 while the cell directly above holds the fluid
  uint8_t spreadsMask = 0;     // the cell across side d spreads sideways
  uint8_t belowKnownMask = 0;  // the cell across side d knows its block below
  uint8_t pendingFlag = 0;     // cleared when a pass processes this cell in the top layer
  uint8_t towardMask = 0;      // the cell across side d flows toward this one; bit 4: report from above
  uint8_t sourceMask = 0;      // the cell across side d is a source
  friend bool operator==(const FluidBorderInflow&, const FluidBorderInflow&) = default;
};

// What this region needs to know about the cells beyond its faces: the block under a
// bottom-layer cell and the flow distances of the cells across the sides.
struct FluidBorderCell {
  static constexpr uint16_t kAllUnknown = 0x0FFF;  // every 3-bit distance 7

  uint16_t idBelow = 0;
  uint8_t idBelowKnown = 0;
  uint16_t outsideDistance = kAllUnknown;  // side d at bits 3d..3d+2: 0 falls itself, 1..5 steps, 7 none

  uint8_t distance(int side) const { return (outsideDistance >> (3 * side)) & 7; }
  void setDistance(int side, uint8_t d) {
    outsideDistance = static_cast<uint16_t>((outsideDistance & ~(7u << (3 * side))) | (d & 7u) << (3 * side));
  }
  friend bool operator==(const FluidBorderCell&, const FluidBorderCell&) = default;
};

using FluidPosSet = std::unordered_set<core::IVec3, core::IVec3Hash>;
using FluidInflowMap = std::unordered_map<core::IVec3, FluidBorderInflow, core::IVec3Hash>;
using FluidCellMap = std::unordered_map<core::IVec3, FluidBorderCell, core::IVec3Hash>;

// Bits of knownFaces: the faces whose neighbour data is available.
inline constexpr uint8_t kFaceNegX = 1, kFacePosX = 2, kFaceNegZ = 4, kFacePosZ = 8, kFacePosY = 16;

struct FluidWork {
  std::deque<core::IVec3> queue;  // oldest first
  FluidPosSet queued;             // exactly the positions in queue
  FluidInflowMap inflow;
  FluidCellMap outside;
  uint8_t knownFaces = 0;
};

// Lava's work also marks the chunks that hold lava, one bit per chunk slot, for ignition.
struct LavaWork {
  std::deque<core::IVec3> queue;
  FluidPosSet queued;
  std::bitset<4096> lavaChunks;
  FluidInflowMap inflow;
  FluidCellMap outside;
  uint8_t knownFaces = 0;
};

}  // namespace world
