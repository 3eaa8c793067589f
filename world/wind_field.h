#pragma once
// The server's wind grid as the client keeps it: cells of 48 blocks, two signed bytes
// (x and z wind) per cell, row by row.

#include <cstdint>
#include <vector>

namespace world {

struct WindField {
  uint8_t layer = 0;  // leading byte; the entity step ignores a grid whose layer is not 0
  uint32_t stamp = 0;
  int32_t originX = 0, originZ = 0;  // in cells
  uint8_t width = 0, height = 0;     // cells
  std::vector<int8_t> cells;         // cell (x, z) at (z * width + x) * 2: x, then z
  uint8_t flag = 0;                  // trailing byte; boats sail with the wind only while 0
};

struct Wind {
  float x = 0, z = 0;  // blocks per second
};

// The wind at a world position: bilinear over the grid, halved, and turned by an angle
// that runs from -90 to +90 degrees over the height of the grid's layer. (0, 0) when the
// grid has fewer than 2 cells in either direction.
Wind sampleWind(const WindField& field, double x, double y, double z);

}  // namespace world
