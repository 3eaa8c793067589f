/*
 * Spawns, steers, strikes and feeds the mobs held in a region's entity pools. A strike within one
 * region enters through strikeMob; one across a border goes through strikeMobElsewhere, which
 * reads the attacker's eyes and weapon in the attacker's region and hands them to the owner of the
 * target's region. Both end in strikeMobFrom, which checks reach, takes the health and handles
 * death. Pool positions are local to their region, so reach is measured in world coordinates.
 * Entities that were altered are listed in changedEntities.
 */
#include "server/mobs.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/hash.h"
#include "net/server_messages.h"
#include "server/players.h"
#include "server/region_tick.h"
#include "world/entity_upkeep.h"
#include "world/game_messages.h"
#include "world/item_container.h"

namespace server {
namespace {

constexpr float kReach = 9.5f;  // as for blocks: from the eyes to the mob's feet
constexpr float kEyeHeight = 1.7f;
constexpr int8_t kWheatHeals = 4;
// Between two wander choices, in ticks: a short pause or a walk of a few seconds.
constexpr uint64_t kChoiceMinTicks = 40, kChoiceSpreadTicks = 110;

// Floor and not a plain cast, which would round -0.2 up to block 0 instead of down to -1.
core::IVec3 blockOf(const world::Region& r, core::Vec3 local) {
  return {r.baseX() + int32_t(std::floor(local.x)), r.baseY() + int32_t(std::floor(local.y)),
          r.baseZ() + int32_t(std::floor(local.z))};
}

// The writer runs before this returns, so callers may capture locals by reference; only the
// finished bytes are passed on.
void tellNear(core::IVec3 block, const std::function<void(std::vector<uint8_t>&)>& write) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  write(*bytes);
  sendNearBlockFromGameThread(block, std::move(bytes), 0);
}

bool isMob(const world::Region& r, uint64_t e, uint8_t& type) {
  const world::EntityType* t = r.entityTypePool.find(e);
  if (!t || !world::isMobType(t->type)) return false;
  type = t->type;
  return true;
}

core::Vec3 baseOf(const world::Region& r) { return {float(r.baseX()), float(r.baseY()), float(r.baseZ())}; }

// The player's eyes in world coordinates.
bool eyesOf(const world::Region& r, uint64_t player, core::Vec3& out) {
  const world::Position* p = r.positionPool.find(player);
  if (!p) return false;
  const core::Vec3 b = baseOf(r);
  out = {p->pos.x + b.x, p->pos.y + kEyeHeight + b.y, p->pos.z + b.z};
  return true;
}

// The eyes may come from a player in another region, so the target's base is added before
// comparing. Squares save the root: the limit is 90.25, and a mob 9 blocks away and 3 below the
// eyes gives 90, just within reach.
bool inReach(const world::Region& r, core::Vec3 eyes, core::Vec3 targetLocal) {
  const core::Vec3 b = baseOf(r);
  const float dx = targetLocal.x + b.x - eyes.x, dy = targetLocal.y + b.y - eyes.y, dz = targetLocal.z + b.z - eyes.z;
  return dx * dx + dy * dy + dz * dz <= kReach * kReach;
}

bool inReach(const world::Region& r, uint64_t player, core::Vec3 targetLocal) {
  core::Vec3 eyes;
  return eyesOf(r, player, eyes) && inReach(r, eyes, targetLocal);
}

// The slot is set even when 0 is returned, as for a missing inventory or a slot out of range. For
// weaponDamage, item 0 falls to the default of 1, a bare hand.
uint16_t heldItemOf(const world::Region& r, uint64_t player, uint8_t& slot) {
  const world::HeldItem* h = r.heldItemPool.find(player);
  slot = h ? h->slot : 0;
  const world::Inventory* inv = r.inventoryPool.find(player);
  if (!inv || !inv->container.slots || slot >= inv->container.slotCount) return 0;
  return inv->container.slots[slot].item;
}

// What a dead mob leaves: an animal one to three pieces of its meat, a dwarf what it held.
world::ItemSlot lootOf(const world::Region& r, uint64_t e, uint8_t type) {
  // The hash modulo 3 gives 0 to 2, so the count is 1 to 3, drawn from the entity id and the tick
  // without any stored random state.
  const uint16_t n = uint16_t(1 + core::splitMix64(e ^ r.tick) % 3);
  switch (type) {
    case world::kEntityCow: return {kRawBeefItem, n, 0};
    case world::kEntityPig: return {kRawPorkItem, n, 0};
    case world::kEntityDwarf: {
      const world::HeldItem* h = r.heldItemPool.find(e);
      return {h && h->item ? h->item : kGoldenKnifeItem, 1, 0};
    }
    default: return {};
  }
}

}  // namespace

// Serves both as the health a mob spawns with and as the cap when it is fed.
int8_t mobFullHealth(uint8_t type) {
  switch (type) {
    case world::kEntityCow: return 10;
    case world::kEntityPig: return 10;
    case world::kEntityDwarf: return 20;
    case world::kEntityMob8: return 20;
    default: return 0;
  }
}

// Set against mobFullHealth, a diamond sword's 7 takes a cow from 10 to 3 and then to 0, two hits;
// a bare hand needs ten.
uint8_t weaponDamage(uint16_t item) {
  switch (item) {
    // Swords.
    case 268: return 4;  // wooden
    case 269: return 5;  // stone
    case 270: return 6;  // iron
    case 271: return 4;  // golden
    case 260: return 7;  // diamond
    case 300: case 301: return 5;  // copper, tin
    case 302: return 6;            // cobalt
    case 329: return 6;            // bronze
    case 330: return 5;            // rose gold
    case 331: case 332: return 7;  // blue steel, steel
    // Knives: wooden, stone, iron, golden, diamond.
    case 283: return 2;
    case 284: case 285: return 3;
    case 286: return 2;
    case 287: return 4;
    // Axes: wooden, stone, iron, golden, copper, tin, cobalt, bronze, rose gold, blue steel, steel, diamond.
    case 399: case 402: return 3;
    case 400: case 403: case 404: case 407: return 4;
    case 401: case 405: case 406: return 5;
    case 408: case 409: case 410: return 6;
    // Pickaxes hit a little harder than a hand.
    case 256: case 257: case 258: case 259: case 265: case 297: case 298: case 299:
    case 325: case 326: case 327: case 328: case 397: case 398: return 2;
    default: return 1;
  }
}

void spawnPendingMobs(world::Region& r, RegionState& st) {
  if (r.mobSpawns.empty()) return;
  for (const world::MobSpawn& s : r.mobSpawns) {
    // The finite check has to come before the clamp, because std::clamp lets NaN through. A
    // rejected spawn is dropped for good, since the whole queue is cleared at the end.
    if (!world::isMobType(s.kind) || !std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z)) continue;
    // The upper bound stays just under 256, so the mob's block is at most 255 and lies inside this
    // region.
    const float x = std::clamp(s.x, 0.0f, 255.99f), y = std::clamp(s.y, 0.0f, 255.99f),
                z = std::clamp(s.z, 0.0f, 255.99f);
    const uint64_t e = nextServerEntityId();
    r.positionPool.emplace(e, world::makePosition(x, y, z));
    r.velocityPool.emplace(e, world::Velocity{});
    r.moveStatePool.emplace(e, world::MoveState{});
    // Spawn yaw uses the same 18 steps of 20 degrees as the wander headings: 0 to 340.
    const float yaw = float(core::splitMix64(e) % 18) * 20.0f;
    r.orientationPool.emplaceOrAssign(e, world::makeOrientation(yaw, 0.0f));
    r.entityTypePool.emplace(e, world::EntityType{s.kind});
    r.wanderPool.emplaceOrAssign(e, world::Wander{});
    r.healthPool.emplace(e, world::Health{mobFullHealth(s.kind)});
    if (!r.mobTimersPool.has(e)) r.mobTimersPool.emplace(e, world::MobTimers{});
    world::ensureMobParts(r, e, s.kind);
    r.changedEntities.push_back(e);
  }
  r.mobSpawns.clear();
  st.dirty = true;
}

void steerMobs(world::Region& r) {
  if (r.nearbyPlayers.empty()) return;  // nobody to see them: the step leaves them still
  for (uint32_t i = 0; i < r.wanderPool.size(); ++i) {
    const uint64_t e = r.wanderPool.ids[i];
    world::MobTimers* t = r.mobTimersPool.find(e);
    if (!t) t = &r.mobTimersPool.emplace(e, world::MobTimers{});  // cows and pigs back from a file
    if (r.tick < t->tickA) continue;
    // One hash supplies three choices from different bits: the low two decide walking, which is
    // three chances in four, the bits from 8 up the heading, and those from 20 up the wait of 40
    // to 149 ticks. Mixing in the id keeps mobs that choose on the same tick from all choosing
    // alike.
    const uint64_t h = core::splitMix64(e * 0x9e3779b97f4a7c15ull ^ r.tick);
    world::Wander& w = r.wanderPool.values[i];
    w.walking = (h & 3) != 0 ? 1 : 0;
    w.heading = uint8_t((h >> 8) % 18);
    t->tickA = r.tick + kChoiceMinTicks + (h >> 20) % kChoiceSpreadTicks;
    if (world::Orientation* o = r.orientationPool.find(e)) {
      // The old yaw has to be saved before it is overwritten. Heading 5 becomes 100 degrees.
      o->prevYaw = o->yaw;
      o->yaw = float(w.heading) * 20.0f;
    }
    r.changedEntities.push_back(e);
  }
}

// True means the target is a mob of this region, not that the blow landed: it is also returned
// when the target is out of reach or the attacker has no position.
bool strikeMob(world::Region& r, uint64_t attacker, uint64_t target) {
  uint8_t type = 0;
  if (!isMob(r, target, type)) return false;
  core::Vec3 eyes;
  uint8_t slot = 0;
  if (eyesOf(r, attacker, eyes)) strikeMobFrom(r, attacker, eyes, weaponDamage(heldItemOf(r, attacker, slot)), target);
  return true;
}

// Refuses a target in the attacker's own region, which strikeMob handles. The closure captures by
// value, so it needs nothing from this region when it runs. True tells only that the strike was
// routed; reach and health are checked on the other side.
bool strikeMobElsewhere(world::Region& r, uint64_t attacker, world::RegionKey targetRegion, uint64_t target) {
  core::Vec3 eyes;
  if (targetRegion == r.key() || !eyesOf(r, attacker, eyes)) return false;
  uint8_t slot = 0;
  const uint8_t damage = weaponDamage(heldItemOf(r, attacker, slot));
  return routeToRegionOwner(targetRegion, [attacker, eyes, damage, target](world::Region& tr, RegionState&) {
    strikeMobFrom(tr, attacker, eyes, damage, target);
  });
}

void strikeMobFrom(world::Region& r, uint64_t attacker, core::Vec3 eyes, uint8_t damage, uint64_t target) {
  uint8_t type = 0;
  if (!isMob(r, target, type)) return;
  const world::Position* tp = r.positionPool.find(target);
  world::Health* h = r.healthPool.find(target);
  // The health check keeps a mob that is already at 0 from being struck again and leaving loot
  // twice.
  if (!tp || !h || h->points <= 0 || !inReach(r, eyes, tp->pos)) return;
  // The subtraction is done in int and stops at 0, so 3 points struck for 7 give 0 and not -4.
  h->points = int8_t(std::max(0, h->points - damage));
  // The block is copied now because tp points into the pool, and the death message and the drop
  // still need the place.
  const core::IVec3 at = blockOf(r, tp->pos);
  const world::AttackEvent ev{target, attacker, damage, world::kAttackHit};
  tellNear(at, [&](std::vector<uint8_t>& out) { net::writeAttackEvent(ev, out); });
  tellNear(at, [&](std::vector<uint8_t>& out) { net::writeEntityHurt(target, out); });
  r.changedEntities.push_back(target);
  if (h->points > 0) return;
  tellNear(at, [&](std::vector<uint8_t>& out) { net::writeEntityDied(target, 0, out); });
  // Loot must be worked out before destroyEntity, since a dwarf's loot is read from its held item.
  const world::ItemSlot loot = lootOf(r, target, type);
  if (loot.item) r.pendingDrops.push_back({at.x, at.y, at.z, loot.item, loot.count, loot.extra});
  r.destroyEntity(target);
}

// False only when the target is not a mob of this region. For a mob the answer is true even if
// nothing was fed, as with a dwarf, a mob out of reach or a hand without wheat.
bool feedMob(world::Region& r, uint64_t player, uint64_t target) {
  uint8_t type = 0;
  if (!isMob(r, target, type)) return false;
  if (type != world::kEntityCow && type != world::kEntityPig) return true;
  const world::Position* tp = r.positionPool.find(target);
  world::Health* h = r.healthPool.find(target);
  world::Inventory* inv = r.inventoryPool.find(player);
  uint8_t slot = 0;
  // heldItemOf also fills in the slot that the take below uses, so this test has to come first.
  if (!tp || !h || !inv || h->points <= 0 || !inReach(r, player, tp->pos) ||
      heldItemOf(r, player, slot) != kWheatItem)
    return true;
  inv->container.take(slot, 1);
  world::refreshHeldItem(r, player);
  r.changedInventories.push_back(player);
  // Healing stops at full health: a cow at 8 goes to 10, not 12.
  h->points = int8_t(std::min<int>(mobFullHealth(type), h->points + kWheatHeals));
  r.changedEntities.push_back(target);
  return true;
}

}  // namespace server
