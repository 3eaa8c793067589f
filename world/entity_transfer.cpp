/*
 * Packs an entity into an EntityTransfer on the sending side and rebuilds it in the destination
 * region. The store helpers make region ticks relative to the source tick and the restore helpers
 * turn them back against the destination tick, so a value must pass through the pair that fits its
 * meaning. makeEntityTransfer works from a live entity and makePlayerTransfer from saved values;
 * both fill the mask and bytes that acceptEntityTransfer decodes. Acceptance decodes first, then
 * shifts the position, stores the snapshot components, and after them the inventory and the
 * records that travel beside the snapshot.
 */
#include "world/entity_transfer.h"

#include <cmath>

#include "core/log.h"
#include "world/byte_writer.h"
#include "world/entity_snapshot.h"
#include "world/region.h"

namespace world {
namespace {

// Region ticks in transit: past stamps travel as ages, deadlines as ticks remaining.
uint64_t storeAge(uint64_t stamp, uint64_t src) { return src >= stamp ? src - stamp : 0; }
// Clamps at 0 when the destination has run for fewer ticks than the age, where the subtraction
// would wrap.
uint64_t restoreAge(uint64_t stored, uint64_t dst) { return dst >= stored ? dst - stored : 0; }

// A deadline of 1040 at source tick 1000 travels as 40 and becomes 540 at destination tick 500.
// One already passed travels as 0, so how late it was is lost.
uint64_t storeDeadline(uint64_t deadline, uint64_t src) { return deadline > src ? deadline - src : 0; }
// A stored 0 comes back as dst, which means due at once, not none.
uint64_t restoreDeadline(uint64_t stored, uint64_t dst) { return dst + stored; }
// 0 means none and stays none; a deadline that passed in transit is dropped.
uint64_t restoreOptionalDeadline(uint64_t stored, uint64_t dst) { return stored == 0 ? 0 : dst + stored; }
// A set deadline stays set: one already due travels as 1.
uint64_t storeKeptDeadline(uint64_t deadline, uint64_t src) {
  if (deadline == 0) return 0;
  // Sends 1 because restoreOptionalDeadline reads 0 as none; the deadline then falls one tick
  // after dst.
  return deadline > src ? deadline - src : 1;
}

// A window (start, end) of ticks; (1, 0) is the empty window.
void storeWindow(uint64_t& start, uint64_t& end, uint64_t src) {
  // The end tick still belongs to the window. (90, 120) at source tick 100 travels as (0, 20) and
  // becomes (500, 520) at destination tick 500.
  if (start <= end && src <= end) {
    start = start > src ? start - src : 0;
    end -= src;
  } else {
    start = 1;
    end = 0;
  }
}
void restoreWindow(uint64_t& start, uint64_t& end, uint64_t dst) {
  // Adding dst here would turn the (1, 0) marker into some other pair.
  if (start > end) return;
  start += dst;
  end += dst;
}

void storePlayerRecord(PlayerRecord& r, uint64_t src) {
  r.transientWord = 0;
  r.optionalDeadlineA = storeDeadline(r.optionalDeadlineA, src);
  r.optionalDeadlineB = storeDeadline(r.optionalDeadlineB, src);
  // Signed, so that a passed deadline gives a negative difference to clamp instead of a huge
  // unsigned one.
  const int64_t left = r.correctionDeadline - static_cast<int64_t>(src);
  r.correctionDeadline = left > 0 ? left : 0;
}
// Positions and both heights are in region-local coordinates and shift with the entity.
// correctionDeadline has no none value: a stored 0 returns as dst, while the two optional
// deadlines keep their 0.
void restorePlayerRecord(PlayerRecord& r, uint64_t dst, core::Vec3 offset) {
  r.acceptedPos = {r.acceptedPos.x + offset.x, r.acceptedPos.y + offset.y, r.acceptedPos.z + offset.z};
  r.heightA += offset.y;
  r.optionalDeadlineA = restoreOptionalDeadline(r.optionalDeadlineA, dst);
  r.optionalDeadlineB = restoreOptionalDeadline(r.optionalDeadlineB, dst);
  r.correctionDeadline += static_cast<int64_t>(dst);
  r.stuckStart = {r.stuckStart.x + offset.x, r.stuckStart.y + offset.y, r.stuckStart.z + offset.z};
  r.heightB += offset.y;
}

// Stamps 0 to 3 are ages, 4 and 7 are optional deadlines, 5 and 6 are the start and end of one
// window. restoreTickStamps must use the same split.
void storeTickStamps(TickStamps& t, uint64_t src) {
  for (int i = 0; i < 4; ++i) t.stamps[i] = storeAge(t.stamps[i], src);
  t.stamps[4] = storeDeadline(t.stamps[4], src);
  storeWindow(t.stamps[5], t.stamps[6], src);
  t.stamps[7] = storeDeadline(t.stamps[7], src);
}
void restoreTickStamps(TickStamps& t, uint64_t dst) {
  for (int i = 0; i < 4; ++i) t.stamps[i] = restoreAge(t.stamps[i], dst);
  t.stamps[4] = restoreOptionalDeadline(t.stamps[4], dst);
  restoreWindow(t.stamps[5], t.stamps[6], dst);
  t.stamps[7] = restoreOptionalDeadline(t.stamps[7], dst);
}

// Copies the component and leaves the original in its pool; an entity without one gives an empty
// optional, which acceptance skips.
template <class T>
std::optional<T> copyOf(const Region& region, uint64_t id) {
  if (const T* v = region.pool<T>().find(id)) return *v;
  return std::nullopt;
}

// Expects source-local coordinates. The result only decides whether a mismatch is logged; the
// entity is rebuilt either way.
bool outsideSourceRange(core::Vec3 p) {
  auto bad = [](float v) { return !(v >= -256.0f && v <= 512.0f); };  // NaN counts as outside
  return bad(p.x) || bad(p.y) || bad(p.z);
}

}  // namespace

// The caller must set t.entityId, the target region and the jump flags, since acceptance reads the
// id and flags from t. The live entity stays in this region with its inventory emptied.
void Region::makeEntityTransfer(uint64_t entityId, EntityTransfer& t) {
  t.sourceRegion = key();
  // writeEntitySnapshot only ORs bits in, so a bit left from earlier use would announce fields
  // that were not written.
  t.componentMask = 0;
  ByteWriter w;
  writeEntitySnapshot(*this, entityId, t.componentMask, w, kTransferMode);
  t.snapshotBytes = w.take();

  if (Inventory* inv = inventoryPool.find(entityId)) {
    t.componentMask |= kSnapInventory;
    t.inventory = std::move(inv->container);  // frees the array the transfer held
    inv->container.slotCount = 0;             // the component keeps no dangling count
  }

  const uint64_t src = tick;
  // Assigned even when the component is missing, so a reused transfer keeps no record of an
  // earlier entity.
  t.playerRecord = copyOf<PlayerRecord>(*this, entityId);
  if (t.playerRecord) storePlayerRecord(*t.playerRecord, src);
  t.mobTimers = copyOf<MobTimers>(*this, entityId);
  if (t.mobTimers) {
    t.mobTimers->tickA = storeDeadline(t.mobTimers->tickA, src);
    t.mobTimers->tickB = storeDeadline(t.mobTimers->tickB, src);
  }
  t.boatState = copyOf<BoatState>(*this, entityId);
  t.impulse = copyOf<Impulse>(*this, entityId);
  t.tickStamps = copyOf<TickStamps>(*this, entityId);
  if (t.tickStamps) storeTickStamps(*t.tickStamps, src);
  t.knockState = copyOf<KnockState>(*this, entityId);
  t.carriedState = copyOf<CarriedState>(*this, entityId);
  t.bootsOverride = copyOf<BootsOverride>(*this, entityId);
  if (t.bootsOverride) t.bootsOverride->deadlineTick = storeKeptDeadline(t.bootsOverride->deadlineTick, src);
  t.spawnPoint = copyOf<SpawnPoint>(*this, entityId);
}

void makePlayerTransfer(EntityTransfer& t, uint64_t entityId, RegionKey regionKey, std::string_view name,
                        ItemContainer& inventory, uint8_t health, core::Vec3 position, uint8_t flightMode,
                        uint16_t serverWord, uint16_t serverPairValue, const std::optional<ArmorSlots>& armour,
                        const std::optional<SpawnPoint>& spawnPoint) {
  // Clears everything first, so the reference arguments must not point into t.
  t = EntityTransfer{};
  t.entityId = entityId;
  t.targetRegion = regionKey;
  // With equal source and target the region offset is zero on acceptance, provided the transfer is
  // accepted by that region; position must therefore be local to regionKey.
  t.sourceRegion = regionKey;
  t.joining = 1;
  t.spawnPoint = spawnPoint;

  ByteWriter w;
  uint32_t mask = kSnapPosition | kSnapVelocity | kSnapMoveState | kSnapEntityName | kSnapFlightMode |
                  kSnapInventory | kSnapHealth | kSnapServerWord | kSnapEntityType | kSnapOrientation |
                  kSnapServerLabel;
  // The writes follow the reader's fixed field order, not bit order: the server pair (bit 19) goes
  // out before the entity type (bit 9). A moved or missing write shifts every later field.
  w.writeVec3(position);
  w.writeVec3({});
  w.writeU8(0);
  w.writeF32(0.0f);
  w.writeString(name);
  // Marker has no bytes, its bit alone announces it. Health is judged as a signed byte, so 0 and
  // 128 to 255 leave the bit out.
  if (static_cast<int8_t>(health) > 0) mask |= kSnapMarker;
  w.writeU8(flightMode);
  t.inventory = std::move(inventory);
  inventory.slotCount = 0;
  w.writeU8(health);
  w.writeU16(serverWord);
  // Values of 0 or with the top bit set leave out both the bit and the bytes, which must agree.
  if (static_cast<int16_t>(serverPairValue) > 0) {
    mask |= kSnapServerPair;
    w.writeU16(serverPairValue);
    w.writeU8(0);
  }
  w.writeU8(kEntityPlayer);
  w.writeF32(0.0f);
  w.writeF32(0.0f);
  w.writeString(name);
  if (armour) {
    // Armour with no item in any slot is left out; otherwise empty slots are written too, because
    // the reader expects the full set.
    bool any = false;
    for (const ItemSlot& s : armour->slots) any |= s.item != 0;
    if (any) {
      mask |= kSnapArmorSlots;
      for (const ItemSlot& s : armour->slots) {
        w.writeU16(s.item);
        w.writeU16(s.extra);
      }
    }
  }
  t.componentMask = mask;
  t.snapshotBytes = w.take();
}

bool acceptEntityTransfer(Region& region, EntityTransfer& t) {
  const uint64_t id = t.entityId;
  SnapshotContents c;
  if (!decodeEntitySnapshot(t.snapshotBytes, t.componentMask, c)) {
    core::logLine("xfer: e%llu snapshot of %zu bytes is shorter than its mask 0x%08x announces -- not rebuilt",
                  static_cast<unsigned long long>(id), t.snapshotBytes.size(), t.componentMask);
    return false;
  }

  const core::IVec3 src = unpackTriple(t.sourceRegion);
  // Source minus destination: moving from region x 3 to x 4 gives -kRegionSize, so a local x of
  // kRegionSize + 2 becomes 2.
  const core::Vec3 offset{static_cast<float>(kRegionSize * (src.x - region.x)),
                          static_cast<float>(kRegionSize * (src.y - region.y)),
                          static_cast<float>(kRegionSize * (src.z - region.z))};
  if (c.mask & kSnapPosition) {
    core::Vec3& p = c.position;
    if (t.toWorldSpawn) {
      // The spawn point is in world coordinates, so the region base is subtracted and the source
      // offset plays no part.
      p = {kWorldSpawn.x - static_cast<float>(region.baseX()), kWorldSpawn.y - static_cast<float>(region.baseY()),
           kWorldSpawn.z - static_cast<float>(region.baseZ())};
    } else {
      if (!t.farJump && outsideSourceRange(p))
        core::logLine("xfer: e%llu pos %.1f,%.1f,%.1f does not match src region %d,%d,%d",
                      static_cast<unsigned long long>(id), p.x, p.y, p.z, src.x, src.y, src.z);
      p = {p.x + offset.x, p.y + offset.y, p.z + offset.z};
    }
  }
  if (t.toWorldSpawn) c.velocity = {};
  applySnapshotContents(region, id, std::move(c));
  // The snapshot bytes hold no inventory; bit 5 alone says that t.inventory was filled.
  if (t.componentMask & kSnapInventory) {
    region.pool<Inventory>().emplaceOrAssign(id, Inventory{std::move(t.inventory)});
    t.inventory.slotCount = 0;
  }

  const uint64_t dst = region.tick;
  // Player record, impulse and knock state are carried over only on an ordinary crossing, not on a
  // far jump or a placement at the world spawn.
  const bool keepsMotion = !t.farJump && !t.toWorldSpawn;
  if (t.playerRecord && keepsMotion) {
    PlayerRecord r = *t.playerRecord;
    restorePlayerRecord(r, dst, offset);
    region.pool<PlayerRecord>().emplaceOrAssign(id, r);
  }
  if (t.boatState) region.pool<BoatState>().emplaceOrAssign(id, *t.boatState);
  if (t.impulse && keepsMotion) region.pool<Impulse>().emplaceOrAssign(id, *t.impulse);
  if (t.knockState && keepsMotion) region.pool<KnockState>().emplaceOrAssign(id, *t.knockState);
  if (t.tickStamps) {
    TickStamps s = *t.tickStamps;
    restoreTickStamps(s, dst);
    region.pool<TickStamps>().emplaceOrAssign(id, s);
  }
  if (t.carriedState) region.pool<CarriedState>().emplaceOrAssign(id, *t.carriedState);
  if (t.bootsOverride) {
    BootsOverride b = *t.bootsOverride;
    b.deadlineTick = restoreOptionalDeadline(b.deadlineTick, dst);
    region.pool<BootsOverride>().emplaceOrAssign(id, b);
  }
  if (t.spawnPoint) region.pool<SpawnPoint>().emplaceOrAssign(id, *t.spawnPoint);
  if (t.mobTimers) {
    MobTimers m = *t.mobTimers;
    // A timer that had passed at the source was stored as 0 and is due at dst.
    m.tickA = restoreDeadline(m.tickA, dst);
    m.tickB = restoreDeadline(m.tickB, dst);
    region.pool<MobTimers>().emplaceOrAssign(id, m);
  }

  // Looked up in the pool, so this must follow applySnapshotContents, which stores the type from
  // the snapshot.
  if (const EntityType* type = region.pool<EntityType>().find(id))
    if (type->type == kEntityDwarf || type->type == kEntityMob8) ensureMobParts(region, id, type->type);
  return true;
}

}  // namespace world
