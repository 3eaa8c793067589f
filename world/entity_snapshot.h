#pragma once
// The portable byte form of one entity: a u32 component mask (one bit per component)
// and the present components' fields in one fixed order, which is not the bit order.
// Transfers carry it in transfer mode; region files keep it in storage mode, which
// leaves Riding out and stores a Timer as the milliseconds it has left. A snapshot
// carries no entity id and no region: its holder keeps both.

#include <cstdint>
#include <span>

#include "world/components.h"

namespace world {

class ByteWriter;
class Region;

// Mask bits. Bit 24 names no component (a reader skips its five bytes); 28..31 are unused.
inline constexpr uint32_t kSnapPosition = 1u << 0;
inline constexpr uint32_t kSnapVelocity = 1u << 1;
inline constexpr uint32_t kSnapMoveState = 1u << 2;
inline constexpr uint32_t kSnapEntityName = 1u << 3;
inline constexpr uint32_t kSnapFlightMode = 1u << 4;
inline constexpr uint32_t kSnapInventory = 1u << 5;  // set by transfers, never by the writer
inline constexpr uint32_t kSnapDroppedItem = 1u << 6;
inline constexpr uint32_t kSnapCursorStack = 1u << 7;
inline constexpr uint32_t kSnapHealth = 1u << 8;
inline constexpr uint32_t kSnapEntityType = 1u << 9;
inline constexpr uint32_t kSnapCraftingGrid = 1u << 10;
inline constexpr uint32_t kSnapSneaking = 1u << 11;
inline constexpr uint32_t kSnapOrientation = 1u << 12;
inline constexpr uint32_t kSnapWander = 1u << 13;
inline constexpr uint32_t kSnapNoClip = 1u << 14;
inline constexpr uint32_t kSnapHeldItem = 1u << 15;
inline constexpr uint32_t kSnapDigging = 1u << 16;
inline constexpr uint32_t kSnapMarker = 1u << 17;
inline constexpr uint32_t kSnapServerWord = 1u << 18;
inline constexpr uint32_t kSnapServerPair = 1u << 19;
inline constexpr uint32_t kSnapRiding = 1u << 20;
inline constexpr uint32_t kSnapFallingBlock = 1u << 21;
inline constexpr uint32_t kSnapTimer = 1u << 22;
inline constexpr uint32_t kSnapServerLabel = 1u << 23;
inline constexpr uint32_t kSnapReserved24 = 1u << 24;
inline constexpr uint32_t kSnapServerLink = 1u << 25;
inline constexpr uint32_t kSnapArmorSlots = 1u << 26;
inline constexpr uint32_t kSnapDroppedExtra = 1u << 27;

inline constexpr uint8_t kStorageMode = 0;
inline constexpr uint8_t kTransferMode = 1;

// Appends the fields of every present component and ORs their bits into mask. An entity
// without any snapshot component appends nothing.
void writeEntitySnapshot(const Region& region, uint64_t entityId, uint32_t& mask, ByteWriter& writer,
                         uint8_t transferMode);

// A snapshot read but not yet stored: the values the reading rules rebuild, each valid
// when its bit is in mask. Out-of-range values are already mapped (a hotbar slot of 9
// or more is 0, an unknown falling block is sand, and so on).
struct SnapshotContents {
  uint32_t mask = 0;
  core::Vec3 position;
  core::Vec3 velocity;
  MoveState moveState;
  EntityName name;
  FlightMode flightMode;
  DroppedItem droppedItem;
  CursorStack cursorStack;
  Health health;
  ServerWord serverWord;
  ServerPair serverPair;
  EntityType entityType;
  Sneaking sneaking;
  NoClip noClip;
  Orientation orientation;
  HeldItem heldItem;
  Digging digging;
  Wander wander;
  Riding riding;
  CraftingGrid craftingGrid;
  Timer timer;
  ServerLabel serverLabel;
  ServerLink serverLink;
  ArmorSlots armorSlots;
  uint16_t droppedExtra = 0;
  FallingBlock fallingBlock;
};

// Reads every component the mask announces. False when the bytes end before the last
// announced field (or a string is too long): the contents are then unusable and no
// entity may be built from them. Bytes after the last component are ignored.
bool decodeEntitySnapshot(std::span<const uint8_t> bytes, uint32_t mask, SnapshotContents& out);

// Stores the decoded components into the region: a component the entity has is
// replaced whole, a missing one created; Marker is only created. Bit 5 is the caller's.
void applySnapshotContents(Region& region, uint64_t entityId, SnapshotContents&& contents);

// Both steps for a loader of stored entities: false, and the region untouched, when the
// snapshot is short.
bool readEntitySnapshot(Region& region, uint64_t entityId, uint32_t mask, std::span<const uint8_t> bytes);

// Armour validity per slot: helmet 350..359, chestplate 360..369, leggings 370..379,
// boots 380..389 or 392.
bool armorFitsSlot(uint16_t item, int slot);

}  // namespace world
