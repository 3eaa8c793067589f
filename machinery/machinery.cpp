/*
 * Applies region loads, block edits and tank or smeltery actions to the shared machinery state:
 * cached block ids, stored lava, smeltery records and molten pools. An edit takes effect only in a
 * region that is in the cache, so the load has to come first. Work that spans several blocks is
 * mostly queued for later: tanks go on the resettle list, smelteries nearby are marked, and
 * records get poolChanged or tablesChanged. Results for an entity are appended to pendingAnswers,
 * and dirty notes that the state differs from the saved one.
 */
#include "machinery/machinery.h"

#include <algorithm>

#include "core/log.h"
#include "machinery/machinery_statics.h"
#include "machinery/smeltery_scan.h"
#include "machinery/tank_groups.h"

namespace machinery {
namespace {

std::vector<core::IVec3>& groupScratch() {
  thread_local std::vector<core::IVec3> g;
  return g;
}

}  // namespace

// A result of 0 with cached false means nothing is known about the cell; 0 with cached true means
// it holds no machinery.
uint16_t machineryBlockAt(core::IVec3 pos, bool& cached) {
  const auto& cache = machineryStatics().blockCache;
  auto r = cache.find(regionOfBlock(pos));
  if (r == cache.end()) {
    cached = false;
    return 0;
  }
  cached = true;
  auto c = r->second.find(pos);
  return c == r->second.end() ? 0 : c->second;
}

bool regionCached(core::IVec3 region) { return machineryStatics().blockCache.count(region) != 0; }

void machineryRegionLoaded(core::IVec3 region, const std::vector<PosId>& machineryBlocks,
                           const std::vector<PosAmount>& tankAmounts) {
  MachineryStatics& m = machineryStatics();
  PosMap<uint16_t>& cache = m.blockCache[region];
  // A repeated load replaces the region's cached ids as a whole.
  cache.clear();
  for (const PosId& b : machineryBlocks)
    if (isMachineryId(b.id) && regionOfBlock(b.pos) == region) cache[b.pos] = b.id;

  auto byRegion = m.tanksByRegion.find(region);
  if (byRegion != m.tanksByRegion.end()) {
    // Stored tanks whose cell no longer holds a tank are dropped. They are collected first so that
    // nothing is erased during the walk.
    std::vector<core::IVec3> gone;
    for (const core::IVec3& p : byRegion->second) {
      auto c = cache.find(p);
      if (c == cache.end() || c->second != kLavaTank) gone.push_back(p);
    }
    for (const core::IVec3& p : gone)
      if (eraseTank(p)) m.dirty = 1;
  }
  for (const PosAmount& t : tankAmounts) {
    auto c = cache.find(t.pos);
    // An amount already stored wins over the one that came with the region, which only fills gaps.
    if (c == cache.end() || c->second != kLavaTank || m.tanks.count(t.pos)) continue;
    storeTank(t.pos, std::min(t.amount, kTankCapacity));
    m.dirty = 1;
  }
  for (const auto& [pos, id] : cache) {
    if (id == kLavaTank) {
      if (!m.tanks.count(pos)) storeTank(pos, 0);
      m.resettleList.push_back(pos);
      m.changedTanks.insert(pos);
    } else if (isControllerId(id)) {
      // An earlier record is replaced by a fresh one, so nothing worked out before the load
      // carries over.
      dropSmelteryRecord(pos);
      m.records[pos] = SmelteryRecord{};
    } else if (isTableId(id)) {
      auto owner = m.tableOwner.find(pos);
      if (owner != m.tableOwner.end()) {
        auto rec = m.records.find(owner->second);
        if (rec != m.records.end()) rec->second.tablesChanged = 1;
      }
    }
  }
  markSmelteriesAroundRegion(region);
  m.regionsChanged = 1;
}

// Forgets the region's cached ids and its controllers' records. Stored lava is not erased here,
// which is why a load has to compare it with the blocks it finds.
void machineryRegionUnloaded(core::IVec3 region) {
  MachineryStatics& m = machineryStatics();
  auto it = m.blockCache.find(region);
  if (it == m.blockCache.end()) return;
  // Must come before the erase, because the controllers are found through this cache entry.
  for (const auto& [pos, id] : it->second)
    if (isControllerId(id)) dropSmelteryRecord(pos);
  m.blockCache.erase(it);
  markSmelteriesAroundRegion(region);
  m.regionsChanged = 1;
}

void machineryEdit(core::IVec3 pos, uint16_t newId) {
  MachineryStatics& m = machineryStatics();
  auto r = m.blockCache.find(regionOfBlock(pos));
  if (r == m.blockCache.end()) return;
  uint16_t old = 0;
  auto c = r->second.find(pos);
  if (c != r->second.end()) old = c->second;
  if (isMachineryId(newId))
    r->second[pos] = newId;
  else if (c != r->second.end())
    r->second.erase(c);
  if (newId == old) return;
  if (isControllerId(newId)) {
    // Swapping one controller id for another, say 149 for 150, keeps the record; leaving the
    // controller range drops it.
    if (!m.records.count(pos)) m.records[pos] = SmelteryRecord{};
  } else if (isControllerId(old)) {
    dropSmelteryRecord(pos);
  }
  markSmelteriesNear(pos);
  if (old == kLavaTank || newId == kLavaTank) {
    // A placed tank can join groups and a removed one can split a group. The six neighbours are
    // queued too, because each remaining piece touches one of them.
    m.resettleList.push_back(pos);
    for (const core::IVec3& f : {core::IVec3{1, 0, 0}, core::IVec3{-1, 0, 0}, core::IVec3{0, 1, 0},
                                 core::IVec3{0, -1, 0}, core::IVec3{0, 0, 1}, core::IVec3{0, 0, -1}})
      m.resettleList.push_back({pos.x + f.x, pos.y + f.y, pos.z + f.z});
    m.changedTanks.insert(pos);
  }
}

// Moves a whole bucket or nothing. A pour that fits gets no answer; one that does not fit, or
// finds no tank, is answered with the lava bucket so that it is not lost. A scoop is always
// answered, with item 0 when the group holds too little.
void tankBucket(core::IVec3 pos, uint8_t pour, uint64_t entity, uint64_t entityRegion, uint16_t slot) {
  std::vector<core::IVec3>& group = groupScratch();
  collectTankGroup(pos, group);
  bool filled = false;
  if (!group.empty()) {
    const uint32_t sum = tankGroupTotal(group);
    if (pour) {
      // The limit is that of the whole group, so a full tank still accepts a bucket while
      // connected tanks have room.
      if (sum + kBucketUnits <= static_cast<uint32_t>(kTankCapacity) * group.size()) {
        settleTankGroup(group, sum + kBucketUnits);
        return;
      }
    } else if (sum >= kBucketUnits) {
      settleTankGroup(group, sum - kBucketUnits);
      filled = true;
    }
  }
  MachineryAnswer a;
  a.kind = kAnswerBucket;
  a.entity = entity;
  a.entityRegion = entityRegion;
  a.position = pos;
  a.slot = slot;
  a.pour = pour;
  a.item = (filled || pour) ? kLavaBucket : 0;
  machineryStatics().pendingAnswers.push_back(a);
}

void tankTake(core::IVec3 pos, uint8_t giveItem, uint64_t entity) {
  MachineryStatics& m = machineryStatics();
  // Read before the erase, which forgets the amount.
  const uint16_t amount = tankAmountAt(pos);
  if (eraseTank(pos)) m.dirty = 1;
  m.changedTanks.insert(pos);
  if (!giveItem) return;
  MachineryAnswer a;
  a.kind = kAnswerTankItem;
  a.entity = entity;
  a.position = pos;
  // The item id carries the fill in whole thousands: 3500 gives 158 + 3 = 161. The cap of 8 ends
  // at 166, just below the table ids.
  a.item = static_cast<uint16_t>(kLavaTank + std::min(amount / 1000, 8));
  m.pendingAnswers.push_back(a);
}

void tankPut(core::IVec3 pos, uint16_t amount) {
  setTankAmount(pos, std::min(amount, kTankCapacity));
  machineryStatics().resettleList.push_back(pos);
}

void meltIntoSmeltery(core::IVec3 pos, uint8_t metal, uint32_t units, uint32_t lavaCost) {
  if (units == 0 || metal < 1 || metal > 10) return;
  MachineryStatics& m = machineryStatics();
  auto rec = m.records.find(pos);
  auto pool = m.pools.find(pos);
  if (pool == m.pools.end()) {
    // A pool without a record still accepts metal, and a record without a pool gets one. With
    // neither, nothing can hold the units.
    if (rec == m.records.end()) {
      core::logLine("machinery: melt for (%d,%d,%d), which is no controller -- %u units lost", pos.x, pos.y, pos.z,
                    units);
      return;
    }
    pool = m.pools.emplace(pos, MoltenPool{}).first;
  }
  addToPool(pool->second, metal, units);
  alloyPool(pool->second);
  m.dirty = 1;
  if (rec != m.records.end()) {
    // The record lists the wall tanks, so without one no lava is paid.
    drainSmelteryLava(rec->second.wallTanks, lavaCost);
    rec->second.poolChanged = 1;
  }
}

void selectMoltenLayer(core::IVec3 pos, int index) {
  MachineryStatics& m = machineryStatics();
  auto owner = m.tableOwner.find(pos);
  // pos may be a table, which stands for its controller, or the controller itself.
  const core::IVec3 at = owner != m.tableOwner.end() ? owner->second : pos;
  auto pool = m.pools.find(at);
  if (pool == m.pools.end() || pool->second.count < 2 || index >= pool->second.count) return;
  reorderPool(pool->second, index);
  alloyPool(pool->second);
  m.dirty = 1;
  auto rec = m.records.find(at);
  if (rec != m.records.end()) rec->second.poolChanged = 1;
}

void castFromSmeltery(core::IVec3 pos, uint8_t metal, uint32_t unitsPerCast, uint16_t maxCasts, uint16_t item,
                      uint16_t itemsPerCast, uint8_t flag, uint64_t entity, uint64_t entityRegion) {
  // The zero checks also protect the divisions by itemsPerCast and unitsPerCast below.
  if (item == 0 || unitsPerCast == 0 || metal < 1 || metal > 10 || maxCasts == 0 || itemsPerCast == 0) return;
  MachineryStatics& m = machineryStatics();
  auto owner = m.tableOwner.find(pos);
  if (owner == m.tableOwner.end()) return;
  const core::IVec3 controller = owner->second;
  auto rec = m.records.find(controller);
  if (rec == m.records.end() || !rec->second.formed) return;
  auto pool = m.pools.find(controller);
  if (pool == m.pools.end()) return;
  const int layer = findLayer(pool->second, metal);
  if (layer < 0) return;
  // The answer counts items in 16 bits: never cast more than it can carry.
  const uint32_t fit = 0xFFFFu / itemsPerCast;
  // A layer of 500 units at 144 per cast allows 3 casts, drawing 432 and leaving 68. With 1000
  // items per cast, fit is 65. The first quotient also keeps casts * unitsPerCast within the
  // layer, so that product cannot overflow.
  const uint32_t casts =
      std::min({pool->second.layers[layer].units / unitsPerCast, static_cast<uint32_t>(maxCasts), fit});
  if (casts == 0) return;
  drawFromPool(pool->second, layer, casts * unitsPerCast);
  // The erase invalidates pool, so it must not be used after this.
  if (pool->second.count == 0) m.pools.erase(pool);
  rec->second.poolChanged = 1;
  m.dirty = 1;
  MachineryAnswer a;
  a.kind = kAnswerCast;
  a.entity = entity;
  a.entityRegion = entityRegion;
  a.position = pos;
  a.item = item;
  a.count = static_cast<uint16_t>(casts * itemsPerCast);
  a.flag = flag;
  m.pendingAnswers.push_back(a);
}

}  // namespace machinery
