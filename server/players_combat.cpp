// Items worn and combat: armour, attacks, the respawn and riding boats.

#include "server/players_internal.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/clock.h"
#include "core/log.h"
#include "server/arrivals.h"
#include "server/mobs.h"
#include "sim/game_thread.h"
#include "world/entity_transfer.h"
#include "world/entity_upkeep.h"
#include "world/item_table.h"
#include "world/move_check.h"

namespace server::detail {

// Applies a client's armour, attack, respawn and ride requests to the region that holds the
// player's entity. A handler checks the request against the region's pools first, then changes
// them in place, and turns a bad request down through refuse with a code that tells the reasons
// apart. Entities whose visible state changed are mostly queued in changedEntities, while direct
// replies are packed here and handed to the driver, which does the sending. Where a handler moves
// a player inside its region, it also resets the move check, so that the next client move is
// judged from the new place.
void handleEquip(world::Region& r, uint64_t e, const Inbound& m) {
  world::ItemContainer* inv = world::inventoryWithSlot(r, e, m.slot);
  // The slot number comes from the client, so it serves as an index only once inventoryWithSlot
  // has returned a container. A refusal still sends the view, which puts the client's picture of
  // its slots right.
  if (!inv || inv->slots[m.slot].empty() || !world::isArmor(inv->slots[m.slot].item)) {
    refuse("equip", e, 1);
    sendViewFrom(r, e);
    return;
  }
  const uint16_t id = inv->slots[m.slot].item;
  // The item id picks the armour slot: 365 falls in 360..369 and gives piece 1, while 392 stands
  // outside the ranges and still goes to piece 3. An id that isArmor accepts but no range covers
  // stays at -1 and is refused.
  int piece = -1;
  if (id >= 350 && id <= 359) piece = 0;
  else if (id >= 360 && id <= 369) piece = 1;
  else if (id >= 370 && id <= 379) piece = 2;
  else if ((id >= 380 && id <= 389) || id == 392) piece = 3;
  if (piece < 0) {
    refuse("equip", e, 2);
    sendViewFrom(r, e);
    return;
  }
  world::ArmorSlots* armour = r.armorSlotsPool.find(e);
  if (!armour) armour = &r.armorSlotsPool.emplace(e, world::ArmorSlots{});
  // A swap needs no free inventory slot: whatever was worn there lands in the slot the new piece
  // came from, so nothing is lost or doubled.
  std::swap(armour->slots[piece], inv->slots[m.slot]);
  r.changedEntities.push_back(e);
  sendViewFrom(r, e);
}

void handleAttack(world::Region& r, uint64_t e, const Inbound& m) {
  const uint64_t target = m.attack.entity;
  const world::Position* tp = r.positionPool.find(target);
  if (target == e || !tp) {
    // A target without a position here may be a mob in another region, so the strike is offered
    // there using the region named by the client. An attack on oneself is never passed on.
    if (target != e && strikeMobElsewhere(r, e, m.attack.regionKey, target)) return;
    refuse("attack", e, 1);
    return;
  }
  if (strikeMob(r, e, target)) return;
  // Positions are local to the region, so the cell is the base plus the floored coordinate: base
  // 256 and local 3.7 give block 259.
  const core::IVec3 at{r.baseX() + int32_t(std::floor(tp->pos.x)), r.baseY() + int32_t(std::floor(tp->pos.y)),
                       r.baseZ() + int32_t(std::floor(tp->pos.z))};
  if (!withinReach(r, e, at)) {
    refuse("attack", e, 2);
    return;
  }
  world::AttackEvent ev{target, e, 1, world::kAttackHit};
  if (world::Health* h = r.healthPool.find(target)) {
    ev.amount = 2;
    // Health stops at 0, so a target with 1 point ends at 0 and not -1. The event still reports 2.
    h->points = int8_t(std::max(0, h->points - 2));
  }
  auto bytes = std::make_shared<net::Bytes>();
  net::writeAttackEvent(ev, *bytes);
  eventNear(at, 0, bytes);
}

namespace {

// The top of a column: the first open cell above its highest solid block.
float standingHeight(const world::Region& r, int32_t x, int32_t z, float otherwise) {
  return standingHeightAt(r, x, z, r.baseY() + 254, otherwise);
}

// Takes world coordinates, not region-local ones. The lambda holds its own reference to the bytes,
// because the driver runs it after this function has returned.
void sendPlacedStatus(uint64_t e, core::Vec3 worldPos, uint8_t health) {
  net::PlayerStatusMessage status;
  status.mask = net::kStatusPosition | net::kStatusHealth;
  status.position = worldPos;
  status.health = health;
  auto bytes = std::make_shared<net::Bytes>();
  net::writePlayerStatus(status, *bytes);
  toDriver([e, bytes] { sendToEntity(e, *bytes); });
}

}  // namespace

// A dead player comes back with full health at its own spawn point, else on top of the
// world's spawn column (m.position, from the driver). Another region takes the player
// through a far transfer; without an owner there, the player revives where it lies.
void handleRespawn(world::Region& r, uint64_t e, const Inbound& m) {
  world::Health* h = r.healthPool.find(e);
  // Only the dead may respawn. A repeated request finds the health already restored and is
  // refused, so it cannot be used to travel or heal.
  if (!h || h->points > 0) {
    refuse("respawn", e, 1);
    return;
  }
  h->points = world::kFullHealth;
  r.changedEntities.push_back(e);
  core::Vec3 to;
  bool columnTop = false;
  if (const world::SpawnPoint* sp = r.spawnPointPool.find(e)) {
    to = {float(sp->x) + 0.5f, float(sp->y), float(sp->z) + 0.5f};
  } else {
    // This height is provisional: columnTop asks for the real one to be found where the column's
    // blocks are at hand, below for this region or by the new owner after a transfer.
    to = {float(m.position.x) + 0.5f, world::kWorldSpawn.y, float(m.position.z) + 0.5f};
    columnTop = true;
  }
  // Floor and not a plain cast, because a cast rounds towards zero: x = -0.5 belongs to block -1,
  // but a cast would give 0 and possibly the wrong region.
  const RegionKey target = world::regionKeyOfBlock(int32_t(std::floor(to.x)), int32_t(std::floor(to.y)),
                                                   int32_t(std::floor(to.z)));
  const core::Vec3 base{float(r.baseX()), float(r.baseY()), float(r.baseZ())};
  if (target != r.key() && sim::lookupRegionOwner(target) >= 0) {
    world::EntityTransfer t;
    t.entityId = e;
    t.targetRegion = target;
    t.farJump = 1;
    // Still measured from the region being left, although the point lies outside it: with a base
    // of 256, world x 10.5 is stored as -245.5.
    if (world::Position* pos = r.positionPool.find(e)) *pos = world::makePosition(to.x - base.x, to.y - base.y, to.z - base.z);
    if (world::Velocity* v = r.velocityPool.find(e)) v->v = {};
    // Noted before the transfer is routed, since the new owner may take the entity in as soon as
    // it has it.
    groundOnArrival(e, columnTop, uint8_t(world::kFullHealth));  // its new owner tells the client
    // The transfer must be filled before destroyEntity, which takes away the state it is made
    // from.
    r.makeEntityTransfer(e, t);
    r.destroyEntity(e);
    setOpenContainer(e, nullptr);
    sim::entityMovedQueue().enqueue(sim::EntityMoved{e, target, core::steadyNowNs(), 1});
    if (!sim::routeEntityTransfer(target, std::move(t))) {
      // The owner went away meanwhile: back into this region where it died.
      core::logLine("players: respawn of e%llu could not reach its region", static_cast<unsigned long long>(e));
      // Uses t again after the failed call, so this relies on routeEntityTransfer leaving it
      // intact when it returns false. The second EntityMoved then corrects the one already queued
      // for the target.
      world::acceptEntityTransfer(r, t);
      noteArrival(r, e);
      sim::entityMovedQueue().enqueue(sim::EntityMoved{e, r.key(), core::steadyNowNs(), 1});
      return;
    }
    return;
  }
  if (target == r.key()) {
    if (columnTop) to.y = standingHeight(r, int32_t(std::floor(to.x)), int32_t(std::floor(to.z)), to.y);
    else to.y = standingHeightAt(r, int32_t(std::floor(to.x)), int32_t(std::floor(to.z)), int32_t(std::floor(to.y)), to.y);
    const core::Vec3 local{to.x - base.x, to.y - base.y, to.z - base.z};
    if (world::Position* pos = r.positionPool.find(e)) *pos = world::makePosition(local.x, local.y, local.z);
    if (world::Velocity* v = r.velocityPool.find(e)) v->v = {};
    // Without this the next client move would be measured from the place of death.
    if (world::PlayerRecord* rec = r.playerRecordPool.find(e)) world::resetMoveCheck(*rec, local);
  } else {
    // The target region has no owner: the player stays put, and its local position is turned into
    // world coordinates for the status.
    const world::Position* pos = r.positionPool.find(e);
    to = pos ? add(pos->pos, base) : to;
  }
  sendPlacedStatus(e, to, uint8_t(world::kFullHealth));
}

// RideEntity names a boat: the player boards it (the free seat, the driver's first) or,
// riding it already, gets off beside it. Anything else is refused.
void handleRide(world::Region& r, uint64_t e, const Inbound& m) {
  if (feedMob(r, e, m.entity)) return;
  const uint64_t boat = m.entity;
  world::Riding* mine = r.ridingPool.find(e);
  // Riding records serve both sides: a rider's names the boat and its seat, a boat's has isVehicle
  // set and names its driver.
  if (mine && !mine->isVehicle && mine->other != 0) {
    if (mine->other != boat) {
      refuse("ride", e, 3);  // riding another one
      return;
    }
    // Copied because mine must not be read once the record is removed.
    const uint8_t seat = mine->seat;
    r.ridingPool.remove(e);
    // Only the driver in seat 0 has a matching record on the boat. A passenger who gets off leaves
    // that record alone, so the driver keeps the boat.
    if (world::Riding* v = r.ridingPool.find(boat); v && v->isVehicle && v->other == e && seat == 0) r.ridingPool.remove(boat);
    // Off on top of the boat's box, where nothing blocks the way up.
    if (world::Position* p = r.positionPool.find(e)) {
      const world::Position* vp = r.positionPool.find(boat);
      const core::Vec3 at = vp ? core::Vec3{vp->pos.x, vp->pos.y + 1.0f, vp->pos.z} : p->pos;
      *p = world::makePosition(at.x, at.y, at.z);
      if (world::PlayerRecord* rec = r.playerRecordPool.find(e)) world::resetMoveCheck(*rec, at);
      const core::Vec3 base{float(r.baseX()), float(r.baseY()), float(r.baseZ())};
      net::PlayerStatusMessage status;
      status.mask = net::kStatusPosition;
      status.position = add(at, base);
      auto bytes = std::make_shared<net::Bytes>();
      net::writePlayerStatus(status, *bytes);
      toDriver([e, bytes] { sendToEntity(e, *bytes); });
    }
    r.changedEntities.push_back(e);
    r.changedEntities.push_back(boat);
    return;
  }
  const world::EntityType* type = r.entityTypePool.find(boat);
  const world::Position* vp = r.positionPool.find(boat);
  if (!type || type->type != world::kEntityBoat || !vp) {
    refuse("ride", e, 1);
    return;
  }
  const core::IVec3 at{r.baseX() + int32_t(std::floor(vp->pos.x)), r.baseY() + int32_t(std::floor(vp->pos.y)),
                       r.baseZ() + int32_t(std::floor(vp->pos.z))};
  if (!withinReach(r, e, at)) {
    refuse("ride", e, 2);
    return;
  }
  bool seatTaken[2] = {false, false};
  // The boat's own record names just the driver, so a passenger is found by going through the
  // riders. The seat check also keeps the index inside seatTaken.
  for (uint32_t i = 0; i < r.ridingPool.size(); ++i) {
    const world::Riding& rd = r.ridingPool.values[i];
    if (!rd.isVehicle && rd.other == boat && rd.seat < 2) seatTaken[rd.seat] = true;
  }
  if (seatTaken[0] && seatTaken[1]) {
    refuse("ride", e, 4);  // full
    return;
  }
  // Seat 0 goes first even when seat 1 is taken, so a boat whose driver got off gets a new one
  // with the next player to board.
  const uint8_t seat = seatTaken[0] ? 1 : 0;
  r.ridingPool.emplaceOrAssign(e, world::Riding{boat, 0, seat});
  if (seat == 0) r.ridingPool.emplaceOrAssign(boat, world::Riding{e, 1, 0});
  const world::Orientation* vo = r.orientationPool.find(boat);
  const core::Vec3 seatAt = world::seatPosition(vp->pos, seat, vo ? vo->yaw : 0.0f);
  if (world::Position* p = r.positionPool.find(e)) *p = world::makePosition(seatAt.x, seatAt.y, seatAt.z);
  if (world::PlayerRecord* rec = r.playerRecordPool.find(e)) world::resetMoveCheck(*rec, seatAt);
  r.changedEntities.push_back(e);
  r.changedEntities.push_back(boat);
}

}  // namespace server::detail
