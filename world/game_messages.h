#pragma once
// The decoded forms of the game messages whose contents the world code applies. The
// message codec (net) fills them; the world code never sees bytes of a message.

#include <cstdint>

#include "core/vec.h"
#include "world/block_entities.h"
#include "world/region_key.h"

namespace world {

// Client message 3: place a block. The position is the new block's cell.
struct PlaceBlock {
  uint32_t mask = 0x3;  // bits 0 and 1 required; 2 face; 3, 4, 5 the flags below
  int32_t x = 0, y = 0, z = 0;
  uint16_t hotbarSlot = 0;
  uint8_t face = 5;      // clicked face 0..5 (values above 5 read as 5)
  uint8_t ignite = 0;    // light a fire with a torch while sneaking
  uint8_t upperHalf = 0; // the upper half of a side face was clicked
  uint8_t doorHinge = 0; // set: plain doors 209..212; clear: right-hinged 217..220
};

// Client message 1: a player's movement report.
inline constexpr uint8_t kStateVelocity = 1u << 0;   // required
inline constexpr uint8_t kStatePosition = 1u << 1;   // required
inline constexpr uint8_t kStateVehicle = 1u << 2;
inline constexpr uint8_t kStateAngles = 1u << 3;
inline constexpr uint8_t kStateCorrection = 1u << 4;
inline constexpr uint8_t kStateRiding = 1u << 5;     // no bytes: the player reports riding
struct PlayerState {
  uint8_t mask = kStateVelocity | kStatePosition;
  RegionKey regionKey = 0;  // the region whose local coordinates the positions use
  core::Vec3 position;
  core::Vec3 velocity;  // blocks per second
  float yaw = 0, pitch = 0;  // degrees
  uint64_t vehicleId = 0;
  core::Vec3 vehiclePosition;
  core::Vec3 vehicleVelocity;
  float vehicleYaw = 0;
  uint8_t correctionId = 0;
};

// One entity record of server messages 1 (entity update) and 11 (entity batch).
inline constexpr uint16_t kRecordVelocity = 1u << 0;
inline constexpr uint16_t kRecordPosition = 1u << 1;
inline constexpr uint16_t kRecordSwinging = 1u << 2;
inline constexpr uint16_t kRecordDroppedItem = 1u << 3;
inline constexpr uint16_t kRecordType = 1u << 4;
inline constexpr uint16_t kRecordAngles = 1u << 5;
inline constexpr uint16_t kRecordHeldItem = 1u << 6;
inline constexpr uint16_t kRecordPairFlag = 1u << 7;       // flags without bytes: 7, 8, 10, 11
inline constexpr uint16_t kRecordIntangible = 1u << 8;
inline constexpr uint16_t kRecordFallingBlock = 1u << 9;
inline constexpr uint16_t kRecordSneaking = 1u << 10;
inline constexpr uint16_t kRecordTimedFlag = 1u << 11;
inline constexpr uint16_t kRecordArmour = 1u << 12;
struct EntityRecord {
  RegionKey regionKey = 0;
  uint64_t entityId = 0;
  uint16_t mask = 0;
  core::Vec3 position;  // local to the record's region
  core::Vec3 velocity;
  uint16_t itemId = 0, itemCount = 0;
  uint8_t entityType = 0;
  float yaw = 0, pitch = 0;  // degrees
  uint16_t heldItem = 0;
  uint8_t swinging = 0;  // 0 or 1
  uint16_t fallingBlock = 0;
  uint16_t armourCode = 0;  // four 4-bit values: helmet, chestplate, leggings, boots
};

// Server message 9.
inline constexpr uint8_t kAttackHit = 1;
inline constexpr uint8_t kAttackFall = 2;  // attacker = target
struct AttackEvent {
  uint64_t target = 0;
  uint64_t attacker = 0;
  uint8_t amount = 0;
  uint8_t kind = 0;
};

// Client message 22: the text of a sign at a world position.
struct SignEdit {
  core::IVec3 position;
  SignText text;
};

}  // namespace world
