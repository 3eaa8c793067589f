#pragma once
// Fire cells as the mesher leaves them: the downward faces of fire blocks in mesh layer 3
// of each chunk group. The frame hands the layer-3 pages of its groups over in this form,
// so the fire and the embers read them without knowing the group table.

#include <cstdint>
#include <vector>

#include "core/vec.h"

namespace scene {

// One group's layer-3 page.
struct FirePage {
  core::IVec3 groupOrigin;          // group coordinates x 64, in blocks
  const float* records = nullptr;   // eight floats per record: x, y, z (group-relative), packed word, ...
  uint32_t count = 0;               // records in the list
  bool consistent = true;           // drawn count equals the list and no change waits for upload
  bool visible = true;              // the group's visible flag of this frame
};

// Appends the cells of every downward face (axis y, side 0) of the visible pages, w x h
// cells each (z outer, x inner). False when a visible page is not consistent or when
// more than limit cells would be gathered.
bool gatherFireCells(const FirePage* pages, size_t pageCount, size_t limit, std::vector<core::IVec3>& cells);

}  // namespace scene
