/*
 * Applies server records and events to the component pools of the client's regions. A record is
 * checked in full before anything is written, then any copy of the entity in another region is
 * destroyed and the record's masked fields go into the pools of the region it names. Removals, arm
 * swings and attacks carry no region, so they search the regions for the entity. Records and
 * attack events both feed SwingStart, so a swing begun by one can hold back a restart by the
 * other.
 */
#include "world/client_entities.h"

#include <algorithm>
#include <cmath>

#include "world/region.h"
#include "world/world_extent.h"

namespace world {
namespace {

constexpr double kDyingGrace = 0.25;   // a position record this long after death revives
constexpr double kSwingPeriod = 0.204; // continuous swing
constexpr double kSwingLength = 0.3;   // one-shot swing
constexpr double kSwingRestart = 0.15;
constexpr double kHitReaction = 0.5;
constexpr uint16_t kStick = 264;
constexpr float kMinInterval = 1.0f / 30.0f;
constexpr float kMaxInterval = 0.5f;

// Adds or removes a component to match the flag. A value already present is kept, and the has test
// is needed because emplace requires absence and remove requires presence.
template <class T>
void setPresent(Region& r, uint64_t id, bool present, T value = T{}) {
  ComponentPool<T>& pool = r.pool<T>();
  if (present) {
    if (!pool.has(id)) pool.emplace(id, value);
  } else if (pool.has(id)) {
    pool.remove(id);
  }
}

}  // namespace

ArmorSlots armourFromCode(uint16_t code) {
  static constexpr uint16_t kBase[4] = {350, 360, 370, 380};
  ArmorSlots a;
  for (int i = 0; i < 4; ++i) {
    // The lowest four bits are the helmet. Code 0x0021 gives 1 for the helmet, item 350, and 2 for
    // the chestplate, item 361. Values outside the accepted range leave the slot at its default.
    const int v = code >> (4 * i) & 15;
    if (v >= 1 && v <= 10) a.slots[i] = {static_cast<uint16_t>(kBase[i] + v - 1), 1, 0};
    else if (i == 3 && v == 11) a.slots[i] = {392, 1, 0};
  }
  return a;
}

bool isDrivenByLocalPlayer(const RegionMap& regions, uint64_t entity) {
  for (const auto& r : regions.regions()) {
    // The driver is looked up in the vehicle's own region, so both must be held by the same one.
    const Riding* ride = r->pool<Riding>().find(entity);
    if (ride && ride->isVehicle && ride->other != 0 && r->pool<LocalPlayer>().has(ride->other)) return true;
  }
  return false;
}

void applyEntityRecord(RegionMap& regions, const EntityRecord& rec, double now) {
  const uint64_t id = rec.entityId;
  if (id == 0) return;  // never an entity: a record for it names nobody
  Region* r = regions.find(rec.regionKey);
  // A record for a region the client does not hold is dropped.
  if (!r) return;
  // A place outside the world (or no place at all) is no position to take: the record
  // is ignored whole rather than leave its entity half updated.
  if ((rec.mask & kRecordPosition) &&
      !localPositionInWorld(r->x, r->y, r->z, rec.position.x, rec.position.y, rec.position.z))
    return;
  // Likewise angles or a velocity that are not numbers: a vehicle's yaw turns its riders'
  // seats, so one NaN would put every rider nowhere.
  auto finite = [](core::Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  if ((rec.mask & kRecordAngles) && !(std::isfinite(rec.yaw) && std::isfinite(rec.pitch))) return;
  if ((rec.mask & kRecordVelocity) && !finite(rec.velocity)) return;
  // Server records must not overwrite a vehicle that the client's own prediction is moving.
  if (isDrivenByLocalPlayer(regions, id)) return;
  // The entity has no position here, so it may have crossed from another region. Destroying that
  // copy first keeps the id in one region; components the record does not carry are not brought
  // over.
  if (!r->pool<Position>().has(id)) {
    for (const auto& other : regions.regions()) {
      if (other.get() != r && other->pool<Position>().has(id)) {
        other->destroyEntity(id);
        break;
      }
    }
  }
  const uint16_t m = rec.mask;

  if (m & kRecordPosition) {
    // Records up to 0.25 s after death still move the entity but leave it dying.
    if (const Dying* d = r->pool<Dying>().find(id); d && now - d->time > kDyingGrace) r->pool<Dying>().remove(id);
    if (Position* p = r->pool<Position>().find(id)) {
      p->prevPos = p->pos;
      p->pos = rec.position;
    } else {
      r->pool<Position>().emplace(id, Position{rec.position, rec.position});
    }
  }
  if (m & kRecordVelocity) r->pool<Velocity>().emplaceOrAssign(id, Velocity{rec.velocity});
  if (m & kRecordAngles) {
    // The new value is built before it is assigned, so the old angles become the previous ones.
    if (Orientation* o = r->pool<Orientation>().find(id)) {
      *o = {rec.yaw, rec.pitch, o->yaw, o->pitch};
    } else {
      r->pool<Orientation>().emplace(id, makeOrientation(rec.yaw, rec.pitch));
    }
  }
  if (m & kRecordHeldItem) {
    // Only the item is replaced; an existing hotbar slot stays as it was.
    HeldItem* h = r->pool<HeldItem>().find(id);
    if (!h) h = &r->pool<HeldItem>().emplace(id, HeldItem{0, 0});
    h->item = rec.heldItem;
  }
  if (m & kRecordArmour) r->pool<ArmorSlots>().emplaceOrAssign(id, armourFromCode(rec.armourCode));
  if (m & kRecordSwinging) {
    Digging* d = r->pool<Digging>().find(id);
    if (!d) d = &r->pool<Digging>().emplace(id, Digging{});
    if (rec.swinging) {
      if (!d->swinging) d->swingStart = now;
      d->swinging = 1;
    } else if (d->swinging) {
      // The continuous swing ends where it stands: the one-shot swing picks it up.
      const double e = now - d->swingStart;
      // The phase reached is carried over to the longer one-shot swing. Stopping 0.5 s after the
      // start leaves 0.092 s into a 0.204 s period, a phase of about 0.45, so the one-shot is
      // dated about 0.135 s back.
      const double phase = e > 0 ? std::fmod(e, kSwingPeriod) / kSwingPeriod : 0.0;
      const double start = now - kSwingLength * phase;
      d->digging = 0;
      d->progress = 0;
      d->swinging = 0;
      r->pool<SwingStart>().emplaceOrAssign(id, SwingStart{start});
    }
  }
  if (m & kRecordDroppedItem)
    r->pool<DroppedItem>().emplaceOrAssign(id, DroppedItem{rec.itemId, rec.itemCount, 0, 0.0f, 600.0f, 0, 0});
  if (m & kRecordFallingBlock) r->pool<FallingBlock>().emplaceOrAssign(id, FallingBlock{rec.fallingBlock, 0.0f, 0});

  // From here to the timed flag a clear bit removes the component, whereas for the fields above it
  // means unchanged.
  if (m & kRecordPairFlag) {
    r->pool<ServerPair>().emplaceOrAssign(id, ServerPair{1, 0});
  } else {
    setPresent<ServerPair>(*r, id, false);
  }
  setPresent<Intangible>(*r, id, m & kRecordIntangible);
  if (m & kRecordSneaking) {
    r->pool<Sneaking>().emplaceOrAssign(id, Sneaking{1});
  } else {
    setPresent<Sneaking>(*r, id, false);
  }
  setPresent<TimedFlag>(*r, id, m & kRecordTimedFlag);

  // The type is written before MoveState is emplaced below, since an emplace may move elements of
  // grouped pools and leave this pointer stale.
  EntityType* type = r->pool<EntityType>().find(id);
  if (!type) type = &r->pool<EntityType>().emplace(id, EntityType{0});
  if (m & kRecordType) {
    type->type = rec.entityType;
  } else if (m & kRecordDroppedItem) {
    type->type = kEntityItem;
  }
  if (!r->pool<MoveState>().has(id)) r->pool<MoveState>().emplace(id, MoveState{});
  UpdateTiming* timing = r->pool<UpdateTiming>().find(id);
  if (!timing) timing = &r->pool<UpdateTiming>().emplace(id, UpdateTiming{});

  if (m & kRecordPosition) {
    // The interval moves a quarter of the way towards the measured gap, which counts as at most
    // twice the current interval so that one long pause cannot stretch it much. From 0.1 s, a 3 s
    // gap counts as 0.2 s and gives 0.125 s.
    const float since = std::min(timing->sinceUpdate, 2.0f * timing->interval);
    timing->interval = std::clamp(timing->interval + 0.25f * (since - timing->interval), kMinInterval, kMaxInterval);
    timing->sinceUpdate = 0.0f;
  }
}

void removeEntityAnywhere(RegionMap& regions, uint64_t id) {
  if (id == 0) return;
  for (const auto& r : regions.regions()) {
    // The name is tested too, so an entity that has a name but no position is also found.
    if (r->pool<Position>().has(id) || r->pool<EntityName>().has(id)) {
      r->destroyEntity(id);
      return;
    }
  }
}

void startArmSwing(RegionMap& regions, uint64_t id, double now) {
  if (id == 0) return;
  for (const auto& r : regions.regions()) {
    if (!r->pool<Position>().has(id)) continue;
    if (SwingStart* s = r->pool<SwingStart>().find(id)) {
      // A swing may restart from halfway through its 0.3 s; earlier requests leave the running one
      // alone.
      if (now - s->time >= kSwingRestart) s->time = now;
    } else {
      r->pool<SwingStart>().emplace(id, SwingStart{now});
    }
    return;
  }
}

void applyAttackEvent(RegionMap& regions, const AttackEvent& ev, uint64_t localPlayer, uint16_t localHeldItem,
                      double now) {
  if (ev.target != 0 && ev.target != localPlayer) {
    uint16_t item = 0;
    // The local player's item comes from the caller, not from the HeldItem pool.
    if (ev.attacker == localPlayer && localPlayer != 0) {
      item = localHeldItem;
    } else {
      for (const auto& r : regions.regions())
        if (const HeldItem* h = r->pool<HeldItem>().find(ev.attacker)) {
          item = h->item;
          break;
        }
    }
    for (const auto& r : regions.regions()) {
      if (!r->pool<Position>().has(ev.target)) continue;
      // Any kind of attack causes the reaction, but the stick mark needs a hit.
      const uint8_t stick = item == kStick && ev.kind == kAttackHit ? 1 : 0;
      r->pool<HitReaction>().emplaceOrAssign(ev.target, HitReaction{now + kHitReaction, stick});
      break;
    }
  }
  // This stands outside the target test, so the arm swings even when the target is the local
  // player or 0.
  if (ev.attacker != 0 && ev.kind == kAttackHit) startArmSwing(regions, ev.attacker, now);
}

}  // namespace world
