#pragma once
// One player's state as a player file keeps it: captured from the player's entity on
// its game thread, or read back from the file when the player joins.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/vec.h"
#include "world/item_slot.h"
#include "world/region_key.h"

namespace world {

inline constexpr uint16_t kNoStatusTimer = 0x7fff;
inline constexpr uint8_t kFullHealth = 30;

struct SavedPlayer {
  std::string name;
  std::vector<ItemSlot> slots;  // the inventory
  RegionKey regionKey = 0;
  core::Vec3 position;  // inside the region of regionKey
  uint8_t health = kFullHealth;
  uint8_t positionKnown = 0;  // 1: regionKey and position hold a real position
  int32_t playerMode = 0;     // only whether it equals 1 survives a save
  uint16_t statusTimer = kNoStatusTimer;
  uint16_t effectTicks = 0;
  std::array<ItemSlot, 4> armor{};  // helmet, chestplate, leggings, boots
  uint8_t hasSpawnPoint = 0;
  core::IVec3 spawnPoint;
  uint8_t spawnTag = 0;
  uint8_t riding = 0;  // 1: the vehicle below is saved with the player
  core::Vec3 vehiclePosition;
  float vehicleYaw = 0;
  // Set by the poster; a file holds none of them.
  uint64_t accountId = 0;
  uint8_t finalSave = 0;
  uint64_t saveSeq = 0;  // 0: no sequence, never refused
};

}  // namespace world
