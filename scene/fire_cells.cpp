/*
 * Expands packed mesh records into block positions offset by each page's origin, appending to the
 * caller's list without clearing it, so a false return can leave part of the cells behind.
 */
#include "scene/fire_cells.h"

namespace scene {

bool gatherFireCells(const FirePage* pages, size_t pageCount, size_t limit, std::vector<core::IVec3>& cells) {
  for (size_t p = 0; p < pageCount; ++p) {
    const FirePage& page = pages[p];
    if (!page.visible || page.count == 0) continue;
    if (!page.consistent) return false;
    for (uint32_t i = 0; i < page.count; ++i) {
      const float* r = page.records + size_t(i) * 8;
      const uint32_t packed = uint32_t(r[3]);
      if (((packed >> 8) & 3u) != 1u || ((packed >> 10) & 1u) != 0u) continue;
      // Sizes are stored minus one: a low byte of 0x21 gives w = 2, h = 3 and six cells.
      const int w = int(packed & 15u) + 1, h = int((packed >> 4) & 15u) + 1;
      if (cells.size() + size_t(w) * size_t(h) > limit) return false;
      const core::IVec3 base{page.groupOrigin.x + int(r[0]), page.groupOrigin.y + int(r[1]),
                             page.groupOrigin.z + int(r[2])};
      for (int j = 0; j < h; ++j)
        for (int k = 0; k < w; ++k) cells.push_back({base.x + k, base.y, base.z + j});
    }
  }
  return true;
}

}  // namespace scene
