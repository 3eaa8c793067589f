/*
 * Copies live entity state out of a region into records that can be saved. captureRegionEntities
 * gathers what stays with the region and capturePlayer what goes with one player. Both ask
 * findPlayerRecord who keeps a driven boat, so a region and its players need to be captured with
 * the same riding state, or a boat could be stored twice or not at all. The region is only read.
 */
#include "storage/entity_capture.h"

#include "world/byte_writer.h"
#include "world/components.h"
#include "world/entity_snapshot.h"

namespace storage {
namespace {

constexpr uint8_t kTypeNeverSaved = 10;

uint8_t typeOf(const world::Region& region, uint64_t id) {
  const world::EntityType* t = region.entityTypePool.find(id);
  // An entity without an EntityType counts as type 0, so neither the player test nor the
  // kTypeNeverSaved test drops it.
  return t ? t->type : 0;
}

// Appends one entity's snapshot in storage mode: Riding left out (a rider id means
// nothing after a restart) and a Timer stored as the milliseconds it has left.
void appendEntitySnapshot(const world::Region& region, uint64_t id, std::vector<world::SavedEntity>& out) {
  world::SavedEntity e;
  world::ByteWriter w(64);
  world::writeEntitySnapshot(region, id, e.mask, w, world::kStorageMode);
  e.bytes = w.take();
  out.push_back(std::move(e));
}

}  // namespace

void captureRegionEntities(const world::Region& region, std::vector<world::SavedEntity>& out) {
  for (const uint64_t id : region.positionPool.ids) {
    const uint8_t type = typeOf(region, id);
    if (type == world::kEntityPlayer || type == kTypeNeverSaved) continue;
    if (type == world::kEntityBoat && findPlayerRecord(region, id) != 0) continue;  // in the player's file
    appendEntitySnapshot(region, id, out);
  }
}

uint64_t findPlayerRecord(const world::Region& region, uint64_t vehicle) {
  const world::Riding* ride = region.ridingPool.find(vehicle);
  // Riding is kept on both sides of the pair: with bit 0 of isVehicle set, other is the rider;
  // with isVehicle 0, other is the vehicle.
  if (!ride || ride->other == 0 || (ride->isVehicle & 1) == 0) return 0;
  const uint64_t rider = ride->other;
  if (!region.entityNamePool.has(rider) || region.serverLabelPool.has(rider)) return 0;
  // A passenger (an entity riding this vehicle in the second seat) keeps it in the region.
  const auto& pool = region.ridingPool;
  // The vehicle's own Riding names a single rider, so a passenger can be found only by searching
  // the pool for a Riding that points back here.
  for (uint32_t i = 0; i < pool.size(); ++i) {
    const world::Riding& r = pool.values[i];
    if (r.isVehicle == 0 && r.other == vehicle && r.seat == 1) {
      if (pool.ids[i] != 0) return 0;
      break;
    }
  }
  return rider;
}

world::SavedPlayer capturePlayer(const world::Region& region, uint64_t e) {
  world::SavedPlayer p;
  if (const auto* name = region.entityNamePool.find(e)) p.name = name->name;
  if (const auto* inv = region.inventoryPool.find(e); inv && inv->container.slots)
    p.slots.assign(inv->container.slots.get(), inv->container.slots.get() + inv->container.slotCount);
  if (const auto* pos = region.positionPool.find(e)) {
    p.regionKey = region.key();
    p.position = pos->pos;
    p.positionKnown = 1;
  }
  if (const auto* h = region.healthPool.find(e)) p.health = static_cast<uint8_t>(h->points);
  if (const auto* mode = region.flightModePool.find(e)) p.playerMode = static_cast<int32_t>(mode->mode);
  if (const auto* timer = region.serverWordPool.find(e)) p.statusTimer = timer->value;
  if (const auto* effect = region.serverPairPool.find(e)) p.effectTicks = effect->value;
  if (const auto* armor = region.armorSlotsPool.find(e))
    for (int i = 0; i < 4; ++i) p.armor[i] = armor->slots[i];
  if (const auto* spawn = region.spawnPointPool.find(e)) {
    p.hasSpawnPoint = 1;
    p.spawnPoint = {spawn->x, spawn->y, spawn->z};
    p.spawnTag = spawn->extra;
  }
  if (const auto* ride = region.ridingPool.find(e); ride && ride->isVehicle == 0 && ride->other != 0 && p.positionKnown) {
    const uint64_t v = ride->other;
    const auto* vehiclePos = region.positionPool.find(v);
    // Comparing with e keeps a passenger from claiming the boat. With driver 7 and passenger 9 on
    // boat 5, findPlayerRecord gives 0, neither player records it, and the region keeps it.
    if (vehiclePos && findPlayerRecord(region, v) == e) {
      p.riding = 1;
      p.vehiclePosition = vehiclePos->pos;
      const auto* look = region.orientationPool.find(v);
      p.vehicleYaw = look ? look->yaw : 0.0f;
    }
  }
  return p;
}

}  // namespace storage
