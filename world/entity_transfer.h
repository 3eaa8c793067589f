#pragma once
// One entity on its way from one region to another, possibly on another game thread:
// its snapshot (transfer mode), the inventory moved whole, and the server records that
// travel beside the snapshot with their region-tick values made relative to the sending
// region's tick (every region counts its own ticks). Moving a transfer moves ownership
// of its bytes and inventory slots; it is never shared.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/vec.h"
#include "world/components.h"
#include "world/item_container.h"
#include "world/region_key.h"

namespace world {

class Region;

struct EntityTransfer {
  uint64_t entityId = 0;
  RegionKey targetRegion = 0;  // for routing
  RegionKey sourceRegion = 0;  // whose local coordinates the snapshot position uses
  uint32_t componentMask = 0;  // bit 5: the inventory below was moved
  std::vector<uint8_t> snapshotBytes;
  ItemContainer inventory;
  uint8_t joining = 0;       // built by makePlayerTransfer; not read on acceptance
  uint8_t toWorldSpawn = 0;  // place the entity at the world spawn point
  uint8_t farJump = 0;       // the target is not adjacent to the source
  // Moved whole, ticks relative to the source region's tick while in transit.
  std::optional<PlayerRecord> playerRecord;
  std::optional<MobTimers> mobTimers;
  std::optional<BoatState> boatState;
  std::optional<Impulse> impulse;
  std::optional<TickStamps> tickStamps;
  std::optional<KnockState> knockState;
  std::optional<CarriedState> carriedState;
  std::optional<BootsOverride> bootsOverride;
  std::optional<SpawnPoint> spawnPoint;
};

// The world spawn point in world coordinates.
inline constexpr core::Vec3 kWorldSpawn{9.5f, 88.0f, 9.5f};

// A transfer for a player entering the world from saved values: no live entity exists
// yet. The inventory's slot array is taken. The name doubles as the ServerLabel.
void makePlayerTransfer(EntityTransfer& transfer, uint64_t entityId, RegionKey regionKey, std::string_view name,
                        ItemContainer& inventory, uint8_t health, core::Vec3 position, uint8_t flightMode,
                        uint16_t serverWord, uint16_t serverPairValue, const std::optional<ArmorSlots>& armour,
                        const std::optional<SpawnPoint>& spawnPoint);

// Rebuilds the entity in the destination region: positions shift by the region offset,
// ticks are restored against this region's tick, the inventory's slot array is taken.
// Components the entity already had there stay unless the transfer replaces them.
// False, with the region and the transfer untouched, when the snapshot bytes are shorter
// than the mask announces: no entity is built from a damaged snapshot.
bool acceptEntityTransfer(Region& region, EntityTransfer& transfer);

}  // namespace world
