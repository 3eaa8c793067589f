#pragma once
// The world generator's record of one chunk column. Computed once per column, immutable
// afterwards, and shared by reference between the generator's cache and every Region
// that holds it. Arrays are indexed lx * 16 + lz.

#include <cstdint>

namespace world {

struct GenFeatures {
  float floorY[256];         // lowest solid level of the column
  float height[256];         // terrain height after river carving; top solid cell floor(height)
  uint16_t surfaceBlock[256];
  float overhangDepth[256];  // half-width of the band where 3D noise decides solidity
  uint8_t plantFlag[256];
  float ledgeBottom[256];    // dirt ledge of a river bank (exclusive bottom), 0 for none
  float ledgeTop[256];       // inclusive top of that ledge, 0 for none
  float maxFloorY;
  float minFloorY;
  float maxTop;
  float minHeight;
  float maxOverhang;
};

}  // namespace world
