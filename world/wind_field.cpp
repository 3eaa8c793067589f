/*
 * Blends the four grid cells around a position into one wind vector, then rotates it by an angle
 * taken from the height.
 */
#include "world/wind_field.h"

#include <algorithm>
#include <cmath>

namespace world {

Wind sampleWind(const WindField& field, double x, double y, double z) {
  const int w = field.width, h = field.height;
  if (w < 2 || h < 2 || field.cells.size() < static_cast<size_t>(w) * h * 2) return {};
  // Clamping gives positions outside the grid the wind of its nearest edge.
  const double fx = std::clamp(x / 48.0 - field.originX, 0.0, static_cast<double>(w - 1));
  const double fz = std::clamp(z / 48.0 - field.originZ, 0.0, static_cast<double>(h - 1));
  const int x0 = static_cast<int>(fx), z0 = static_cast<int>(fz);
  // On the last column or row both indices are the same, which keeps the reads inside the grid.
  const int x1 = std::min(x0 + 1, w - 1), z1 = std::min(z0 + 1, h - 1);
  const double tx = fx - x0, tz = fz - z0;
  auto cell = [&](int cx, int cz, int c) { return static_cast<double>(field.cells[(cz * w + cx) * 2 + c]); };
  auto lerp2 = [&](int c) {
    const double top = cell(x0, z0, c) + (cell(x1, z0, c) - cell(x0, z0, c)) * tx;
    const double bottom = cell(x0, z1, c) + (cell(x1, z1, c) - cell(x0, z1, c)) * tx;
    return (top + (bottom - top) * tz) * 0.5;
  };
  const double a = lerp2(0), b = lerp2(1);
  // For layer 0, t runs from 0 at y 1040 to 1 at y 1264; y 1152 gives 0.5 and so no turn.
  const double t = std::clamp((y - (field.layer * 256.0 + 1024.0) - 16.0) / 224.0, 0.0, 1.0);
  const double angle = (2.0 * t - 1.0) * 1.5707964;
  const double c = std::cos(angle), s = std::sin(angle);
  return {static_cast<float>(a * c - b * s), static_cast<float>(a * s + b * c)};
}

}  // namespace world
