#pragma once
// The right button's block placement on the client: when a press acts, what it would
// place and where, the plain placement under the world's placement rules with the
// prediction in the client's world copy, and the small helpers placement, item use and
// the pick-block key share. Client logic thread only.
//
// The block-action step of the loop uses these in this order: rightButtonActs; then
// beginRightAction; the held item's own uses; placePlainBlock as the last resort.

#include <cstdint>

#include "core/vec.h"
#include "world/entity_shape.h"
#include "world/pick.h"

namespace client {

class RenderBridge;

struct PlacementState {
  uint8_t rightHandled = 0;   // the current press has acted at least once
  int32_t placeCooldown = 0;  // client ticks until a held button acts again
  uint8_t pressConsumed = 0;  // the press finished an action that ends it (torch ignition)
};
PlacementState& placementState();

inline constexpr int32_t kPlaceRepeatTicks = 6;

// The selected hotbar slot's item of the local player; 0 for a slot out of range.
uint16_t heldItem(const RenderBridge& bridge);
// The block a held item places; 0 when it places none.
uint16_t blockToPlace(uint16_t item);
// The local player's yaw quantised to the 256 steps PlayerState carries, so client and
// server derive the same facing.
float placementYaw(const RenderBridge& bridge);

// 4 looks along +x, 3 along +z, 2 along -x, 1 along -z.
uint8_t yawFacing(float yaw);
core::IVec3 partnerOffset(uint16_t id);
bool partnerInSameRegion(core::IVec3 cell, uint16_t id);
// Position and cell in the same frame.
bool entityBoxHitsBlock(uint16_t id, const world::EntityShape& box, core::Vec3 position, core::IVec3 cell);
uint8_t doorHitSide(const world::PickResult& hit, core::IVec3 eyeBlock, core::Vec3 eyeOffset, core::Vec3 look,
                    uint8_t facing, core::IVec3 target);
// 1 places the plain door, 0 the right-handed one: a door beside a door becomes its mirror.
uint8_t doorHinge(core::IVec3 target, uint8_t facing, uint8_t fallback);
uint16_t blockInPlayerRegion(int32_t x, int32_t y, int32_t z);
// The half of the cell behind the clicked face is empty.
bool faceHalfFree(uint16_t id, uint32_t face);
// The item the pick-block key looks for; 0 for blocks without one.
uint16_t pickItemForBlock(uint16_t id);

// Whether the right button acts in this iteration, for block actions: held with mouse
// actions allowed, not eating, not used on an entity; the first iteration of a press or
// once the cool-down has run out. Releasing clears the press state.
bool rightButtonHeldForBlocks(bool eating);
bool rightButtonActs(bool eating);

// The first steps of an action: the cool-down, the block to place, the yaw and the block
// under the cross-hair with the half of it that was clicked.
struct RightAction {
  bool firstOfPress = false;
  uint16_t item = 0;
  int32_t slot = 0;
  uint16_t block = 0;  // blockToPlace(item)
  float yaw = 0;
  uint8_t facing = 4;
  bool hit = false;
  world::PickResult pick;
  uint8_t halfFlag = 0;
  core::IVec3 eyeBlock{};
  core::Vec3 eyeOffset{};
  core::Vec3 look{};
};
RightAction beginRightAction(RenderBridge& bridge);

// Places the held block against the hit block when the rules allow it: the local world
// changes at once and PlaceBlock is sent. False when nothing was placed.
bool placePlainBlock(RenderBridge& bridge, const RightAction& action);

}  // namespace client
