#pragma once
// The u16 that opens every game message after the login handshake. The two directions
// have id spaces of their own.

#include <cstdint>

namespace net {

enum class ClientMsgId : uint16_t {
  PlayerState = 1,
  BreakBlock = 2,
  PlaceBlock = 3,
  DropItem = 4,
  SlotClick = 5,
  CloseContainer = 6,
  ChatMessage = 7,
  UseBlock = 8,
  TakeCraftResult = 9,
  StartDigging = 10,
  StopDigging = 11,
  AttackEntity = 12,
  Respawn = 13,
  StartSneaking = 14,
  StopSneaking = 15,
  StartUsingItem = 16,
  StopUsingItem = 17,
  SelectHotbarSlot = 18,
  SwingArm = 19,
  RideEntity = 20,
  SlotDrag = 21,
  SignEdit = 22,
  PickMoltenLayer = 23,
  CastRequest = 24,
  Dash = 25,
  EquipArmor = 26,
};
inline constexpr uint16_t kLastClientMsgId = 26;

// Id 24 is not assigned.
enum class ServerMsgId : uint16_t {
  EntityUpdate = 1,
  BlockSet = 2,
  EntityRemoved = 3,
  ContainerView = 4,
  TimeOfDay = 5,
  ChatLine = 6,
  ChunkBatch = 7,
  PlayerStatus = 8,
  AttackEvent = 9,
  PlayerList = 10,
  EntityBatch = 11,
  KickNotice = 12,
  BlockBatch = 13,
  EntityHurt = 14,
  EntityDied = 15,
  RidingState = 16,
  Knockback = 17,
  SignText = 18,
  SmelteryState = 19,
  TankLevels = 20,
  PileStates = 21,
  WindField = 22,
  MetalList = 23,
  MusicTrack = 25,
  ItemPickedUp = 26,
  ShatterCue = 27,
  BlockPlaced = 28,
  BlockBroken = 29,
  EntityDigging = 30,
  EntityStopDigging = 31,
  BucketFilled = 32,
  EntityEating = 33,
  EntityStopEating = 34,
  EntityDashed = 35,
  EntitySplash = 36,
};
inline constexpr uint16_t kLastServerMsgId = 36;

// Whether a client reading this id has a message to dispatch (0, 24 and unknown ids are
// ignored without a line).
constexpr bool isAssignedServerMsgId(uint16_t id) { return id >= 1 && id <= kLastServerMsgId && id != 24; }
constexpr bool isAssignedClientMsgId(uint16_t id) { return id >= 1 && id <= kLastClientMsgId; }

}  // namespace net
