#pragma once
// A player's edit of a new sign's text: the placer holds a time-limited right to write
// it once (granted by Region::applyBlockEdit), and must stand within reach.

#include <cstdint>

#include "core/vec.h"
#include "world/block_entities.h"

namespace world {

class Region;

inline constexpr uint8_t kSignStored = 0;
inline constexpr uint8_t kSignNotASign = 1;
inline constexpr uint8_t kSignHasText = 2;
inline constexpr uint8_t kSignNoRight = 3;
inline constexpr uint8_t kSignRightExpired = 4;  // the right is erased
inline constexpr uint8_t kSignOutOfReach = 5;

// Stores the filtered text when the entity may still write it; the result code says why
// not otherwise. position is a world position, entity the sender's player entity.
uint8_t applySignEdit(Region& region, core::IVec3 position, uint64_t entity, SignText text);
// The cell's centre lies within 9.5 blocks of the entity's eyes (1.7 above its position).
bool signInReach(const Region& region, uint64_t entity, core::IVec3 position);

}  // namespace world
