#pragma once
// Which blocks need a neighbour to hold them, where that neighbour is, and which
// neighbours hold them: torches, signs, plants, ingot piles and the two-cell beds and
// doors.

#include <cstdint>

#include "core/vec.h"

namespace world {

bool needsSupport(uint16_t id);
// From the block to the cell that holds it; (0, 0, 0) for blocks that need none.
core::IVec3 supportOffset(uint16_t id);
// Whether supporter, the block at supportOffset(id), holds id. Beds and doors need their
// own other half; shaped supporters (stairs, slabs) hold only with a full face.
bool isSupportedBy(uint16_t id, uint16_t supporterId);
// A block whose every face can hold a torch, sign or plant.
bool isFullSupport(uint16_t id);

}  // namespace world
