/*
 * Matches a 4 x 4 grid of metal codes against fixed casting shapes. One pass checks that a single
 * metal is used and finds the bounding box of the filled cells; the box is then compared with each
 * mask, so a shape matches wherever it lies in the grid. Failures return a default CastMatch.
 */
#include "world/cast_pattern.h"

#include <algorithm>

namespace world {

namespace {
struct CastShape {
  int w, h;
  const char* mask;  // rows from the top, row by row
  uint8_t count;
  uint16_t results[9];
};
// Results are indexed by metal code minus 1. Masks are not mirrored when matching, so the 2 x 2
// corner shape is listed in both its forms.
constexpr CastShape kShapes[] = {
    {1, 1, "1", 2, {266, 262, 272, 273, 274, 321, 322, 323, 324}},
    {3, 1, "111", 1, {306, 307, 308, 309, 310, 337, 338, 339, 340}},
    {2, 1, "11", 1, {311, 312, 313, 314, 315, 341, 342, 343, 344}},
    {1, 2, "11", 1, {316, 317, 318, 319, 320, 345, 346, 347, 348}},
    {2, 2, "1110", 1, {411, 412, 413, 414, 415, 416, 417, 418, 419}},
    {2, 2, "1101", 1, {411, 412, 413, 414, 415, 416, 417, 418, 419}},
    {3, 2, "111101", 1, {350, 351, 352, 353, 354, 355, 356, 357, 358}},
    {3, 3, "101111111", 1, {360, 361, 362, 363, 364, 365, 366, 367, 368}},
    {3, 3, "111101101", 1, {370, 371, 372, 373, 374, 375, 376, 377, 378}},
    {3, 2, "101101", 1, {380, 381, 382, 383, 384, 385, 386, 387, 388}},
};
}  // namespace

CastMatch matchCastPattern(const uint8_t cells[16]) {
  uint8_t metal = 0;
  // The bounds start outside the grid so that the first filled cell sets all four.
  int filled = 0, minX = 4, minY = 4, maxX = -1, maxY = -1;
  for (int i = 0; i < 16; ++i) {
    const uint8_t c = cells[i];
    if (c > 10) return {};
    if (c == 0) continue;
    if (metal != 0 && c != metal) return {};
    metal = c;
    ++filled;
    const int x = i % 4, y = i / 4;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  if (filled == 0) return {};
  const int w = maxX - minX + 1, h = maxY - minY + 1;
  for (const CastShape& s : kShapes) {
    if (s.w != w || s.h != h) continue;
    bool same = true;
    for (int y = 0; y < h && same; ++y) {
      for (int x = 0; x < w; ++x) {
        // Cells 5 and 6 filled with metal 3 give a 2 x 1 box at (1, 1), which matches "11" and
        // yields item 313.
        if ((s.mask[y * w + x] == '1') != (cells[(minY + y) * 4 + minX + x] != 0)) {
          same = false;
          break;
        }
      }
    }
    if (!same) continue;
    // Code 10 passes the cell check but has no results column, so it ends as no match.
    const uint16_t item = metal <= 9 ? s.results[metal - 1] : 0;
    if (item == 0) return {};
    return {item, metal, uint32_t(filled) * s.count * 9u, s.count};
  }
  return {};
}

}  // namespace world
