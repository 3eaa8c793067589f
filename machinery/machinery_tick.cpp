/*
 * Runs one machinery tick as a fixed sequence over the shared tables. Queued tank groups are
 * settled, changed tanks are turned into the set of controllers they touch, and each record is
 * then rescanned, recounted or skipped. Pools come after the records because they depend on the
 * formed state and capacity just found. Reports come last: they are built from the changed flags
 * that the earlier steps raised, and building one clears the flags of its record.
 */
#include "machinery/machinery_tick.h"

#include "core/log.h"
#include "machinery/machinery.h"
#include "machinery/machinery_file.h"
#include "machinery/machinery_statics.h"
#include "machinery/smeltery_scan.h"
#include "machinery/tank_groups.h"

namespace machinery {
namespace {

// Working buffers kept between ticks so their storage is reused. The contents mean nothing from
// one tick to the next.
struct TickScratch {
  PosSet seen;
  PosSet affected;
  std::vector<core::IVec3> group, tables, groupTanks, resettle;
};
TickScratch& scratch() {
  thread_local TickScratch s;
  return s;
}

constexpr core::IVec3 kFaces[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Swapping the queue out first means that a position queued while groups are being settled waits
// for the next tick and cannot disturb this loop. Several queued tanks may share one group; the
// seen set makes that group settle once.
void settleQueuedGroups(MachineryStatics& m, TickScratch& s) {
  s.resettle.swap(m.resettleList);
  m.resettleList.clear();
  s.seen.clear();
  for (const core::IVec3& p : s.resettle) {
    if (s.seen.count(p)) continue;
    collectTankGroup(p, s.group);
    for (const core::IVec3& g : s.group) s.seen.insert(g);
    if (!s.group.empty()) settleTankGroup(s.group, tankGroupTotal(s.group));
  }
  s.resettle.clear();
}

void updateRecord(const core::IVec3& pos, SmelteryRecord& rec, uint64_t tick, bool regionsChanged, TickScratch& s) {
  // The phase spreads the periodic rescans over the cycle. A controller at (1,0,0) has phase
  // 73,856,093, which leaves 53 modulo 60, so it is due on ticks that leave 7.
  const bool phaseDue = (tick + smelteryPhase(pos)) % kRescanCycle == 0;
  const bool due = rec.recheck || phaseDue || rec.forceReport;
  // A formed smeltery whose tanks or regions changed gets its fuel recounted from the wall tanks
  // of the last scan, without a new structure scan.
  const bool process = due || (rec.formed && (regionsChanged || s.affected.count(pos)));
  if (!process) return;
  // Starts from the stored outcome, so that a mere recount finds shape and status equal and
  // reports only a fuel difference.
  ScanResult scan{rec.formed, rec.shape, rec.status};
  if (due) {
    rec.recheck = 0;
    bool cached = false;
    const uint16_t id = machineryBlockAt(pos, cached);
    if (isControllerId(id)) {
      scan = scanSmeltery(pos, id, rec.wallTanks, s.tables);
    } else {
      rec.wallTanks.clear();
      scan = {};
      scan.status = kSmelteryNoController;
      s.tables.clear();
    }
    // A failed scan leaves the list empty, so this comparison also releases the tables of a
    // smeltery that broke. The comparison must precede registerTables, which overwrites
    // rec.tables.
    if (s.tables != rec.tables) {
      registerTables(pos, s.tables);
      rec.tablesChanged = 1;
    }
  }
  uint32_t lava = 0, lavaCapacity = 0;
  // Left empty when not formed, which makes the next comparison withdraw the controller from all
  // its tanks.
  s.groupTanks.clear();
  if (scan.formed) gatherSmelteryTanks(rec.wallTanks, s.groupTanks, lava, lavaCapacity);
  if (s.groupTanks != rec.groupTanks) registerGroupTanks(pos, s.groupTanks);
  if (scan.formed != rec.formed || (scan.formed && !(scan.shape == rec.shape)) || scan.status != rec.status ||
      lava != rec.lava || lavaCapacity != rec.lavaCapacity || rec.forceReport) {
    rec.formed = scan.formed;
    rec.shape = scan.shape;
    rec.status = scan.status;
    rec.lava = lava;
    rec.lavaCapacity = lavaCapacity;
    rec.forceReport = 0;
    rec.stateChanged = 1;
  }
}

void updatePools(MachineryStatics& m) {
  for (auto it = m.pools.begin(); it != m.pools.end();) {
    MoltenPool& pool = it->second;
    auto recIt = m.records.find(it->first);
    SmelteryRecord* rec = recIt == m.records.end() ? nullptr : &recIt->second;
    bool erase = false;
    if (rec && rec->formed) {
      pool.countdown = kBrokenCountdown;
      const uint32_t capacity = rec->capacity();
      // With an unchanged capacity there is nothing to trim. A new one is stored and checked once:
      // 18 cells hold 1,458 units, so a pool of 1,500 loses 42 from the top.
      if (capacity == pool.lastCapacity) {
        erase = pool.count == 0;
      } else {
        pool.lastCapacity = capacity;
        if (poolTotal(pool) > capacity) {
          trimPool(pool, capacity);
          core::logLine("machinery: smeltery at (%d,%d,%d) holds %u units, the top was poured off", it->first.x,
                        it->first.y, it->first.z, capacity);
          rec->poolChanged = 1;
          m.dirty = 1;
        }
      }
    } else if (!regionCached(regionOfBlock(it->first)) || (rec && rec->status == kSmelteryUnloaded)) {
      // The countdown stands still in this branch, so metal is not lost merely because the
      // structure cannot be seen.
      erase = pool.count == 0;  // waits for its region
    } else if (pool.countdown != 0) {
      // A countdown of 450 allows 450 broken ticks, and the next one discards the metal. Zeroing
      // lastCapacity makes a repaired smeltery check its pool again, since a formed one has a
      // capacity of at least 81.
      --pool.countdown;
      pool.lastCapacity = 0;
      erase = pool.count == 0;
    } else {
      core::logLine("machinery: smeltery at (%d,%d,%d) stayed broken, %u units of metal lost", it->first.x,
                    it->first.y, it->first.z, poolTotal(pool));
      erase = true;
    }
    if (erase) {
      // Flags the record so that its report goes out with no layers.
      if (rec) rec->poolChanged = 1;
      m.dirty = 1;
      it = m.pools.erase(it);
    } else {
      ++it;
    }
  }
}

void reportSmeltery(MachineryStatics& m, const core::IVec3& pos, SmelteryRecord& rec, RegionReportMap& lists) {
  // Cleared before the report is built; changes raised after this point belong to the next report.
  rec.stateChanged = rec.poolChanged = rec.tablesChanged = 0;
  SmelteryReport r;
  r.position = pos;
  r.formed = rec.formed;
  r.shape = rec.shape;
  r.status = rec.status;
  r.lava = rec.lava;
  r.lavaCapacity = rec.lavaCapacity;
  r.capacity = rec.capacity();
  auto pool = m.pools.find(pos);
  if (pool != m.pools.end()) {
    r.layerCount = pool->second.count;
    r.layers = pool->second.layers;
    r.units = poolTotal(pool->second);
  }
  for (const core::IVec3& t : rec.tables) {
    const core::IVec3 region = regionOfBlock(t);
    // The controller and its tables may lie in different regions, so each table is filed under its
    // own region and skipped when that one is not cached.
    if (!regionCached(region)) continue;
    TableReport tr;
    tr.position = t;
    tr.linked = 1;
    tr.controller = pos;
    tr.formed = r.formed;
    tr.shape = r.shape;
    tr.capacity = r.capacity;
    tr.layerCount = r.layerCount;
    tr.layers = r.layers;
    lists[region].tables.push_back(tr);
  }
  const core::IVec3 region = regionOfBlock(pos);
  if (regionCached(region)) lists[region].smelteries.push_back(r);
}

}  // namespace

void machineryTick(uint64_t tick, RegionReportMap& regionLists, std::vector<MachineryAnswer>& answers) {
  MachineryStatics& m = machineryStatics();
  TickScratch& s = scratch();

  settleQueuedGroups(m, s);

  const bool regionsChanged = m.regionsChanged != 0;
  m.regionsChanged = 0;
  s.affected.clear();
  // When regions changed, every formed record is recounted anyway and the affected set is not
  // needed.
  if (!regionsChanged) {
    for (const core::IVec3& t : m.changedTanks) {
      // Index -1 is the tank itself, then come its six neighbours. A newly placed tank has no
      // owners yet, but a neighbour in the group it joins may have some.
      for (int i = -1; i < 6; ++i) {
        const core::IVec3 p = i < 0 ? t : core::IVec3{t.x + kFaces[i].x, t.y + kFaces[i].y, t.z + kFaces[i].z};
        auto owners = m.groupOwners.find(p);
        if (owners == m.groupOwners.end()) continue;
        for (const core::IVec3& c : owners->second) s.affected.insert(c);
      }
    }
  }

  // The registration calls made here neither add nor remove records, so the iteration stays valid.
  for (auto& [pos, rec] : m.records) updateRecord(pos, rec, tick, regionsChanged, s);

  updatePools(m);

  for (const core::IVec3& t : m.orphanedTables) {
    // A table that one controller gave up and another claimed is not an orphan. This can only be
    // judged once all records have been updated.
    if (m.tableOwner.count(t)) continue;
    const core::IVec3 region = regionOfBlock(t);
    if (!regionCached(region)) continue;
    TableReport tr;
    tr.position = t;
    regionLists[region].tables.push_back(tr);
  }
  m.orphanedTables.clear();

  for (auto& [pos, rec] : m.records)
    if (rec.stateChanged || rec.poolChanged || rec.tablesChanged) reportSmeltery(m, pos, rec, regionLists);

  // Levels are read at the end of the tick, so a tank that changed several times gets one entry
  // with its final amount.
  for (const core::IVec3& t : m.changedTanks) {
    const core::IVec3 region = regionOfBlock(t);
    if (!regionCached(region)) continue;
    bool cached = false;
    const uint16_t amount = machineryBlockAt(t, cached) == kLavaTank ? tankAmountAt(t) : 0;
    regionLists[region].tankLevels.push_back({t, amount});
  }
  m.changedTanks.clear();

  answers.insert(answers.end(), m.pendingAnswers.begin(), m.pendingAnswers.end());
  m.pendingAnswers.clear();

  // A failed save leaves the dirty flag set, so the next multiple of 600 tries again.
  if (tick % kAutosaveTicks == 0 && m.dirty) saveMachinery();
}

}  // namespace machinery
