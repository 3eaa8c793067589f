/*
 * Finds entities by searching the client regions and keeps the local player, its vehicle and their
 * riding records together in one region. The shared state is gameState(), whose playerRegion says
 * which pools describe the local player, and the region list from clientRegions(). A region change
 * runs through moveEntityBetweenRegions, which packs the entity into a transfer, destroys it in
 * the old region and unpacks it in the new one. Riding changes from the server use the same move
 * before linking rider and vehicle. The sound, swing and armour functions only read this state and
 * compute values.
 */
#include "client/entity_store.h"

#include <cmath>
#include <cstdlib>

#include "client/client_world.h"
#include "client/game_state.h"
#include "client/logic_steps.h"
#include "client/mod_host.h"
#include "sim/boats.h"
#include "world/entity_transfer.h"

namespace client {
namespace {

constexpr double kDigSwingPeriod = 0.204;
constexpr double kHurtLength = 0.3;

// Both ends of a ride can hold a Riding record, so isVehicle tells them apart: only the rider's
// own record counts here. The out parameter is written only when the result is true.
bool ridesSomething(const world::Region& r, uint64_t id, uint64_t* vehicle = nullptr) {
  const world::Riding* ride = r.ridingPool.find(id);
  if (!ride || ride->other == 0 || ride->isVehicle != 0) return false;
  if (vehicle) *vehicle = ride->other;
  return true;
}

const world::Position* localPlayerPosition() {
  const GameState& g = gameState();
  return g.playerRegion ? g.playerRegion->positionPool.find(g.localPlayerId) : nullptr;
}

SoundParams paramsAtWorld(core::Vec3 source) {
  const GameState& g = gameState();
  const world::Position* p = localPlayerPosition();
  if (!p) return {0, 0};
  const core::Vec3 feet = worldPositionIn(*g.playerRegion, p->pos);
  // Measured from a point 1.7 above the player's position, not from the feet.
  const core::Vec3 d{source.x - feet.x, source.y - (feet.y + 1.7f), source.z - feet.z};
  return soundAttenuation(d, g.listenerRight);
}

}  // namespace

world::Region* regionOfEntity(uint64_t id) {
  for (const auto& r : clientRegions().regions())
    if (r->positionPool.has(id)) return r.get();
  return nullptr;
}

void moveEntityBetweenRegions(world::Region& from, world::Region& to, uint64_t id) {
  if (&from == &to) return;
  const world::Position* p = from.positionPool.find(id);
  if (!p) return;
  // Read before destroyEntity, since p points into the old region's pool.
  const core::Vec3 previous = worldPositionIn(from, p->prevPos);
  world::EntityTransfer transfer;
  transfer.entityId = id;
  transfer.targetRegion = to.key();
  // Not a walk over the border but a jump (the server's first position after joining,
  // a respawn, a teleport): the position is far outside the old region, and motion kept
  // for a neighbour means nothing there.
  transfer.farJump = std::abs(to.x - from.x) > 1 || std::abs(to.y - from.y) > 1 || std::abs(to.z - from.z) > 1;
  from.makeEntityTransfer(id, transfer);
  from.destroyEntity(id);
  if (!world::acceptEntityTransfer(to, transfer)) return;
  // Rebases the old world position onto the new region's origin. Going from region x 0 to x 1 with
  // a previous x of 255.5 gives 255.5 - 256 = -0.5, so a previous position outside the region's
  // own range is normal here.
  if (world::Position* q = to.positionPool.find(id))
    q->prevPos = {previous.x - static_cast<float>(to.x) * 256.0f, previous.y - static_cast<float>(to.y) * 256.0f,
                  previous.z - static_cast<float>(to.z) * 256.0f};
}

void followLocalPlayerRegion() {
  GameState& g = gameState();
  const world::Position* p = localPlayerPosition();
  if (!p) return;
  const core::Vec3 w = worldPositionIn(*g.playerRegion, p->pos);
  // Floor, not truncation, keeps negative coordinates right: x = -0.5 floors to -1, then -1 / 256
  // floors to region -1, where a plain cast would give 0.
  const int32_t rx = static_cast<int32_t>(std::floor(std::floor(w.x) / 256.0f));
  const int32_t ry = static_cast<int32_t>(std::floor(std::floor(w.y) / 256.0f));
  const int32_t rz = static_cast<int32_t>(std::floor(std::floor(w.z) / 256.0f));
  if (rx == g.playerRegion->x && ry == g.playerRegion->y && rz == g.playerRegion->z) return;
  world::Region* to = clientRegions().find(rx, ry, rz);
  // Without a target region the player stays in the old one, with a position beyond its border,
  // and a later call tries again.
  if (!to) return;
  moveEntityBetweenRegions(*g.playerRegion, *to, g.localPlayerId);
  if (!to->localPlayerPool.has(g.localPlayerId)) to->localPlayerPool.emplace(g.localPlayerId, world::LocalPlayer{});
  // Switched only after the move, which still needs the old region as its source.
  g.playerRegion = to;
}

// Looks for the ride in playerRegion as it stands, so a border crossing handled by
// followLocalPlayerRegion counts only if that ran first.
void pullVehicleIntoPlayerRegion() {
  GameState& g = gameState();
  uint64_t vehicle = 0;
  if (!g.playerRegion || !ridesSomething(*g.playerRegion, g.localPlayerId, &vehicle)) return;
  if (g.playerRegion->positionPool.has(vehicle)) return;
  if (world::Region* from = regionOfEntity(vehicle)) moveEntityBetweenRegions(*from, *g.playerRegion, vehicle);
}

void advanceUpdateTimers(float dt) {
  for (const auto& r : clientRegions().regions())
    for (world::UpdateTiming& t : r->updateTimingPool.values) t.sinceUpdate += dt;
}

// Seats are 0 and 1. A rider that already has a Riding record, in either role, is refused, so an
// earlier ride must be cleared first.
bool setRiding(world::Region& r, uint64_t rider, uint64_t vehicle, uint8_t seat) {
  if (seat > 1 || rider == vehicle || rider == 0 || vehicle == 0 || r.ridingPool.has(rider)) return false;
  for (size_t i = 0; i < r.ridingPool.ids.size(); ++i) {
    const world::Riding& other = r.ridingPool.values[i];
    if (other.other == vehicle && other.isVehicle == 0 && other.seat == seat) return false;
  }
  r.ridingPool.emplace(rider, world::Riding{vehicle, 0, seat});
  // Only seat 0 gets a record on the vehicle pointing back; a rider in seat 1 is known solely by
  // its own record.
  if (seat == 0) r.ridingPool.emplaceOrAssign(vehicle, world::Riding{rider, 1, 0});
  return true;
}

void clearRiding(world::Region& r, uint64_t id) {
  const world::Riding* ride = r.ridingPool.find(id);
  if (!ride) return;
  const uint64_t other = ride->other;
  r.ridingPool.remove(id);
  // The other end is removed only if it points back. With 7 in seat 0 and 9 in seat 1 of vehicle
  // 5, clearing 9 leaves 5's record naming 7, while clearing 7 removes it.
  if (const world::Riding* back = r.ridingPool.find(other); back && back->other == id) r.ridingPool.remove(other);
}

// Ends the current ride before looking at the new one, even if both name the same vehicle, because
// setRiding refuses a rider that still has a record.
void applyRidingState(uint64_t vehicle, uint8_t seat) {
  GameState& g = gameState();
  if (!g.playerRegion || !g.localPlayerPlaced) return;
  world::Region& home = *g.playerRegion;
  uint64_t old = 0;
  if (ridesSomething(home, g.localPlayerId, &old)) {
    clearRiding(home, g.localPlayerId);
    // Seat 0 took the vehicle's UpdateTiming away below; leaving gives it a fresh one.
    if (home.positionPool.has(old) && !home.updateTimingPool.has(old))
      home.updateTimingPool.emplace(old, world::UpdateTiming{0.0f, 1.0f / 30.0f});
  }
  if (vehicle == 0) return;
  world::Region* holder = regionOfEntity(vehicle);
  if (!holder) return;
  // Rider and vehicle must share a region, since setRiding writes both records into one pool.
  moveEntityBetweenRegions(*holder, home, vehicle);
  if (!setRiding(home, g.localPlayerId, vehicle, seat)) return;
  // Seat 1 ends here and leaves the vehicle's UpdateTiming alone. Seat 0 drops it and adds
  // whichever motion components are missing, keeping existing values.
  if (seat != 0) return;
  if (home.updateTimingPool.has(vehicle)) home.updateTimingPool.remove(vehicle);
  if (!home.boatStatePool.has(vehicle)) home.boatStatePool.emplace(vehicle, sim::kNewBoatState);
  if (!home.velocityPool.has(vehicle)) home.velocityPool.emplace(vehicle, world::Velocity{});
  if (!home.orientationPool.has(vehicle)) home.orientationPool.emplace(vehicle, world::Orientation{});
  if (!home.moveStatePool.has(vehicle)) home.moveStatePool.emplace(vehicle, world::MoveState{});
}

SoundParams soundParamsAtBlock(core::IVec3 b) {
  return paramsAtWorld({static_cast<float>(b.x) + 0.5f, static_cast<float>(b.y) + 0.5f, static_cast<float>(b.z) + 0.5f});
}

SoundParams soundParamsAtEntity(uint64_t id) {
  const GameState& g = gameState();
  // Tries the player's region first, which spares the search through all regions for nearby
  // entities.
  const world::Region* r = g.playerRegion && g.playerRegion->positionPool.has(id) ? g.playerRegion : regionOfEntity(id);
  if (!r) return {0, 0};
  return paramsAtWorld(worldPositionIn(*r, r->positionPool.get(id).pos));
}

// A running dig swing wins over a single swing and repeats: 0.255 after its start, fmod leaves
// 0.051, and 0.051 / 0.204 = 0.25. The single swing runs once, 0.5 at 0.15, and is 0 again from
// 0.3 on.
float swingPhase(const world::Region& r, uint64_t id, double now) {
  if (const world::Digging* d = r.diggingPool.find(id); d && d->swinging) {
    const double e = now - d->swingStart;
    return e > 0 ? static_cast<float>(std::fmod(e, kDigSwingPeriod) / kDigSwingPeriod) : 0.0f;
  }
  if (const world::SwingStart* s = r.swingStartPool.find(id)) {
    const double t = (now - s->time) / kHurtLength;
    return t > 0 && t < 1 ? static_cast<float>(t) : 0.0f;
  }
  return 0.0f;
}

void notifyModEntity(uint64_t id, uint32_t index, uint32_t count) {
  // Asked first, so an unwanted event costs no region search.
  if (!modWantsEvent(0)) return;
  const world::Region* r = regionOfEntity(id);
  ModEntityRecord record;
  if (!r || !modEntityInfo(*r, id, record)) return;
  raiseModEvent(0, index, count, &record, sizeof record);
}

// Each slot accepts ten item ids, starting at 350, 360, 370 and 380; anything else adds nothing.
// The last digit picks the factor: item 364 in slot 1 adds 0.33333334 * 23 = about 7.67. The
// weights sum to 1, so four pieces of one column yield that column's factor.
float armourValue(const world::ItemSlot slots[4]) {
  static constexpr float kWeight[4] = {0.20833333f, 0.33333334f, 0.29166666f, 0.16666667f};
  static constexpr float kFactor[10] = {8.5f, 6.4f, 4.3f, 4.3f, 23.0f, 11.0f, 4.3f, 27.0f, 14.0f, 19.0f};
  float sum = 0;
  for (int s = 0; s < 4; ++s) {
    const int item = slots[s].item;
    const int first = 350 + 10 * s;
    if (item < first || item > first + 9) continue;
    sum += kWeight[s] * kFactor[(item - 350) % 10];
  }
  return sum;
}

}  // namespace client
