#pragma once
// What the right button does with particular held items: eating, armour, buckets, torch
// ignition, using blocks, hoes, boats and ingot piles. Each action is predicted in the
// client's world copy at once and reported; the server corrects what it refuses. Client
// logic thread only.

#include <cstdint>

#include "core/vec.h"
#include "world/pick.h"

namespace client {

class RenderBridge;

struct ItemUseState {
  uint8_t localEating = 0;  // reported with StartUsingItem
  int32_t usingSlot = -1;   // hotbar slot of the last StartUsingItem; -1 when not eating
  uint8_t ignitionPending = 0;
  int32_t ignitionSlot = -1;
  uint8_t ignitionTargetValid = 0;
  core::IVec3 ignitionTarget{};
  uint8_t ignitionFace = 0;
  double ignitionStart = 0;  // steady-clock seconds
};
ItemUseState& itemUseState();
void resetItemUseState();
// The item-use state and the right button's edge back to their start values.
void resetBlockActions();

// Item groups.
bool isFood(uint16_t item);
bool isArmour(uint16_t item);
bool isHoe(uint16_t item);
// The metal kind of an ingot, 0 for other items.
uint8_t ingotMetal(uint16_t item);
// The fluid a filled bucket pours, 0 for other items.
uint16_t bucketFluid(uint16_t item);
// Blocks a plain click uses instead of placing against (containers, machines, the
// crafting table, doors and beds).
bool isUsedByClick(uint16_t block);

}  // namespace client
