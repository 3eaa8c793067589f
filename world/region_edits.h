#pragma once
// Server block edits of a region: turning a placement request and the held item into a
// block edit, and the request handlers that put placements and breaks through the
// region's edit operations (Region::applyBlockEdit, Region::breakBlock and the cell
// records, in region_edits.cpp). All of it runs on the thread that owns the region.

#include <cstdint>

#include "core/vec.h"
#include "world/block_edit.h"
#include "world/game_messages.h"

namespace world {

class Region;

// One block break.
struct BreakRequest {
  int32_t x = 0, y = 0, z = 0;
  uint16_t heldItem = 0;    // held by the breaker
  float digSeconds = 0;     // how long the dig took, as measured by the server
  uint8_t waive = 0;        // 1 skips the dig-time check
};

// What a placement takes from the entity's inventory: decided first, applied later.
struct ItemUse {
  uint16_t slot = 0;
  uint16_t item = 0;       // the item used
  uint8_t takesOne = 0;    // the slot loses one item
  uint8_t emptiesBucket = 0;  // the slot becomes one empty bucket
  uint16_t wear = 0;       // wear put on the item in the slot
};

// The variant of a block that the request places, from the placer's yaw and the clicked
// block; 0 refuses the placement.
uint16_t placementFromRequest(const Region& region, uint64_t entity, const PlaceBlock& request, uint16_t id);

// Decides what the entity's held item places (the edit in out) and what using it costs,
// without changing anything. False when nothing can be placed.
bool planItemUse(const Region& region, uint64_t entity, const PlaceBlock& request, BlockEdit& out, ItemUse& use);
// Takes what the plan says from the inventory and wears the item.
void consumeItemUse(Region& region, uint64_t entity, const ItemUse& use);
// Plan and consume in one: the item is used whether or not the edit is then applied.
bool useItemOnBlock(Region& region, uint64_t entity, const PlaceBlock& request, BlockEdit& out,
                    uint16_t* itemUsed = nullptr);

// The placement handler: plans the item use, applies the edit, and takes the item only
// when the edit was applied, so a refused edit costs nothing. A new ingot pile gets its
// record. out holds the applied edit for the messages to the clients.
bool placeBlockFor(Region& region, uint64_t entity, const PlaceBlock& request, BlockEdit& out);

// The break handler: the held item and the dig time are the server's own (the dig start
// noted by noteDigStart up to now), never figures from the client. On a break the
// block's drop and the container's stacks go to pendingDrops and the tool wears.
uint16_t breakBlockFor(Region& region, uint64_t entity, core::IVec3 position, double nowSeconds);

}  // namespace world
