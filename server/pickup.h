#pragma once
// Items on the ground going into the players who walk over them, on the game thread that
// owns the item's region. An item is taken once its pick-up delay has run out (half a
// second for a block's drop, two seconds for a throw) and its box touches a living
// player's pick-up box: the player's box grown by 1 block sideways and 0.5 up and down.
// The inventory takes it by the container rules (hotbar first, a partial stack takes
// what fits and leaves the rest on the ground); every player who holds the item's column
// hears "picked up" and the collector gets its new inventory view.
//
// A player whose pick-up box reaches into a neighbouring region asks that region's owner
// with a copy of its inventory; the owner takes only what the copy has room for and
// sends it back. Whatever the player cannot take by then (it left, or its inventory
// filled meanwhile) lands again where the item lay, so nothing is lost or doubled.

#include <cstdint>

#include "world/region.h"

namespace server {

struct RegionState;

inline constexpr float kBlockDropDelaySeconds = 0.5f;
inline constexpr float kThrowDelaySeconds = 2.0f;

// One tick of pick-ups for the region's items and players (after its pending drops
// became entities).
void pickUpItems(world::Region& region, RegionState& state);

}  // namespace server
