/*
 * Runs the block-update worker: other threads post messages to an inbound queue, and each tick
 * drains it, evaluates circuits and doors, runs the machinery and sends one batch of results to an
 * outbound queue. Each load of a region carries an epoch, by which late messages of an earlier
 * residence are told apart and dropped. The mirror, the schedules and the worker state belong to
 * whoever runs the tick; other threads reach the worker only through the queues and the atomics of
 * the control block. A batch the outbound queue refuses is held and merged with the results of
 * later ticks.
 */
#include "machinery/block_update.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "core/clock.h"
#include "core/fixed_rate_loop.h"
#include "core/log.h"
#include "core/once.h"
#include "core/pacing.h"
#include "machinery/circuits.h"
#include "machinery/machinery_file.h"
#include "machinery/machinery_statics.h"
#include "machinery/machinery_tick.h"

namespace machinery {
namespace {

// Caps the circuits tried per region and tick, so one busy region cannot use up the tick; the rest
// stay queued.
constexpr int kEvaluationsPerRegion = 64;

std::unique_ptr<BlockUpdateQueues>& queuesSlot() {
  static std::unique_ptr<BlockUpdateQueues> queues;  // destroyed at exit
  return queues;
}

// The worker thread's alone (or the caller's of runBlockUpdateTick while none runs).
struct WorkerState {
  // changed gathers the positions to report this tick. edited holds circuit blocks placed by
  // edits, which are reported even if no evaluation alters them.
  std::vector<core::IVec3> changed, edited;
  RegionReportMap regionLists;
  std::vector<MachineryAnswer> answers;
  BlockUpdateBatch held;  // refused by the outbound queue, merged with what came since
  bool hasHeld = false;
};
WorkerState& worker() {
  static WorkerState s;
  return s;
}

struct Control {
  std::atomic<bool> running{false};
  std::thread thread;
  std::atomic<uint64_t> tick{0};
  std::atomic<uint32_t> epoch{0};
  std::atomic<uint64_t> refused{0};
  // A copy of the worker's hasHeld that other threads may read for the statistics.
  std::atomic<bool> held{false};
};
Control& control() {
  static Control c;
  return c;
}

core::IVec3 regionOf(core::IVec3 p) {
  return {core::floorDiv(p.x, 256), core::floorDiv(p.y, 256), core::floorDiv(p.z, 256)};
}

bool regionLess(const core::IVec3& a, const core::IVec3& b) { return PosLess{}(a, b); }

bool tracksEditId(uint16_t id) { return isCircuitId(id) || isDoorId(id) || isMachineryId(id); }

bool post(BlockUpdateMsg&& m) {
  initBlockupdateModule();
  return blockUpdateQueues().inbound.enqueue(std::move(m));
}

void dispatch(BlockUpdateMsg& m) {
  WorkerState& w = worker();
  switch (m.kind) {
    case kUpdateLoad: {
      RegionSchedule* sched = findSchedule(m.region);
      // A load must be newer than what is there: with epoch 5 in place, 4 and 5 are ignored and 6
      // replaces the region.
      if (sched && sched->epoch >= m.epoch) return;
      RegionSchedule& s = regionSchedules()[m.region];
      // Positions queued for the earlier residence are dropped, set and queue together, since a
      // mark left in the set alone would keep that position from ever being queued again.
      s.pending.clear();
      s.pendingSet.clear();
      s.epoch = m.epoch;
      rebuildMirrorRegion(m.region, m.mirrorBlocks);
      const MirrorRegion& r = mirrorRegions()[m.region];
      for (const core::IVec3& p : r.sources) scheduleCircuitCheck(p);
      std::vector<core::IVec3> live;
      for (const auto& [p, id] : r.cells)
        if (id == 23) live.push_back(p);
      std::sort(live.begin(), live.end(), PosLess{});
      for (const core::IVec3& p : live) scheduleCircuitCheck(p);
      // Cells near the shared faces, on both sides, are checked again because a circuit may run
      // across the border.
      scheduleRegionBorders(m.region);
      machineryRegionLoaded(m.region, m.machineryBlocks, m.tankAmounts);
      break;
    }
    case kUpdateUnload: {
      RegionSchedule* sched = findSchedule(m.region);
      // The epoch must match exactly, so an unload of epoch 4 that arrives after the load of epoch
      // 5 does not remove the new region.
      if (!sched || sched->epoch != m.epoch) return;
      regionSchedules().erase(m.region);
      dropMirrorRegion(m.region);
      // The region is already dropped, so this schedules only the facing layers of its neighbours,
      // whose circuits may have lost a source.
      scheduleRegionBorders(m.region);
      machineryRegionUnloaded(m.region);
      break;
    }
    case kUpdateEdit: {
      RegionSchedule* sched = findSchedule(regionOf(m.pos));
      // An edit made against another residence is dropped; the load that began the present one
      // brought its own block list.
      if (!sched || sched->epoch != m.epoch) return;
      if (editMirror(m.pos, m.newId)) scheduleCircuitCheck(m.pos);
      if (isCircuitId(m.newId)) w.edited.push_back(m.pos);
      machineryEdit(m.pos, m.newId);
      break;
    }
    case kUpdateTankBucket: tankBucket(m.pos, m.flag, m.entity, m.entityRegion, m.slot); break;
    case kUpdateTankTake: tankTake(m.pos, m.flag, m.entity); break;
    case kUpdateTankPut: tankPut(m.pos, m.amount); break;
    case kUpdateMelt: meltIntoSmeltery(m.pos, m.metal, m.units, m.lavaCost); break;
    // Clamped before the narrowing to int: an index of 300 becomes 255, and a huge one cannot turn
    // negative.
    case kUpdateLayer: selectMoltenLayer(m.pos, static_cast<int>(std::min<uint32_t>(m.units, 255))); break;
    case kUpdateCast:
      castFromSmeltery(m.pos, m.metal, m.units, m.slot, m.item, m.amount, m.flag, m.entity, m.entityRegion);
      break;
    default: break;
  }
}

void evaluateSchedules(std::vector<core::IVec3>& changed) {
  for (auto& [region, s] : regionSchedules()) {
    int32_t budget = kCircuitBudget;
    int evaluated = 0;
    // Three limits end a region's turn: 64 evaluations, an empty queue, or a spent budget. The
    // budget is shared by all evaluations of the region in this tick.
    while (evaluated < kEvaluationsPerRegion && !s.pending.empty() && budget > 0) {
      const core::IVec3 p = s.pending.front();
      s.pending.pop_front();
      ++evaluated;
      if (!evaluateCircuitFrom(p, changed, budget)) {
        // It goes to the back, so that the positions behind it get their turn first next tick.
        s.pending.push_back(p);  // stays marked pending; tried again next tick
        break;
      }
      s.pendingSet.erase(p);
    }
  }
}

// Keeps the last entry of each key, in the order of first appearance.
template <class T, class Key>
void keepLastByKey(std::vector<T>& list, Key key) {
  std::vector<T> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    bool later = false;
    // An entry is dropped if its key comes again later: A1, B1, A2 becomes B1, A2. The scan is
    // quadratic, which suits short report lists.
    for (size_t j = i + 1; j < list.size() && !later; ++j) later = key(list[j]) == key(list[i]);
    if (!later) out.push_back(std::move(list[i]));
  }
  list.swap(out);
}

void mergeRegion(BlockUpdateRegion& into, BlockUpdateRegion&& fresh) {
  if (into.epoch != fresh.epoch) {  // a new residence: what was held for the old one is void
    into = std::move(fresh);
    return;
  }
  // Both change lists are sorted by position; the fresh id of a position wins.
  std::vector<world::BlockChange> merged;
  merged.reserve(into.changes.size() + fresh.changes.size());
  auto a = into.changes.begin(), b = fresh.changes.begin();
  auto less = [](const world::BlockChange& l, const world::BlockChange& r) {
    return PosLess{}({l.x, l.y, l.z}, {r.x, r.y, r.z});
  };
  // A two-way merge: held positions 3 and 5 with fresh 5 and 7 give 3, the fresh 5, and 7. It
  // relies on each list holding a position once, which emitBatch ensures.
  while (a != into.changes.end() || b != fresh.changes.end()) {
    if (b == fresh.changes.end() || (a != into.changes.end() && less(*a, *b))) {
      merged.push_back(*a++);
    } else {
      if (a != into.changes.end() && !less(*b, *a)) ++a;  // same position
      merged.push_back(*b++);
    }
  }
  into.changes.swap(merged);
  auto append = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  // The fresh reports must go behind the held ones, because keepLastByKey lets the last entry win.
  append(into.tankLevels, fresh.tankLevels);
  append(into.smelteries, fresh.smelteries);
  append(into.tables, fresh.tables);
  keepLastByKey(into.tankLevels, [](const TankLevel& t) { return t.position; });
  keepLastByKey(into.smelteries, [](const SmelteryReport& r) { return r.position; });
  keepLastByKey(into.tables, [](const TableReport& r) { return r.position; });
}

void mergeBatch(BlockUpdateBatch& held, BlockUpdateBatch&& fresh) {
  held.tick = fresh.tick;
  for (BlockUpdateRegion& g : fresh.regions) {
    auto it = std::find_if(held.regions.begin(), held.regions.end(),
                           [&](const BlockUpdateRegion& h) { return h.region == g.region; });
    if (it == held.regions.end())
      held.regions.push_back(std::move(g));
    else
      mergeRegion(*it, std::move(g));
  }
  // Answers are all kept, in order and without merging by key, as each one is a result of its own
  // and not a state that a newer one replaces.
  held.answers.insert(held.answers.end(), fresh.answers.begin(), fresh.answers.end());
}

void emitBatch(uint64_t tick) {
  WorkerState& w = worker();
  BlockUpdateBatch batch;
  if (!w.changed.empty() || !w.regionLists.empty() || !w.answers.empty()) {
    // Sorts by region first, so that each region's cells are contiguous and comparing with the
    // last group is enough below. By position alone, z = 1, 300, 1 at x = 1, 2, 3 would open
    // region z = 0 twice.
    std::sort(w.changed.begin(), w.changed.end(), [](const core::IVec3& a, const core::IVec3& b) {
      const core::IVec3 ra = regionOf(a), rb = regionOf(b);
      if (!(ra == rb)) return regionLess(ra, rb);
      return PosLess{}(a, b);
    });
    w.changed.erase(std::unique(w.changed.begin(), w.changed.end()), w.changed.end());
    for (const core::IVec3& p : w.changed) {
      const core::IVec3 r = regionOf(p);
      const RegionSchedule* sched = findSchedule(r);
      // Without a schedule the region is unloaded, and there is no epoch to stamp on its changes.
      if (!sched) continue;
      if (batch.regions.empty() || !(batch.regions.back().region == r)) {
        batch.regions.emplace_back();
        batch.regions.back().region = r;
        batch.regions.back().epoch = sched->epoch;
      }
      world::BlockChange c;
      c.x = p.x;
      c.y = p.y;
      c.z = p.z;
      // The id is read now and not when the change happened, so a cell that changed several times
      // in the tick is sent once with its final id; an erased cell gives 0.
      c.newId = mirrorBlockAt(p);
      batch.regions.back().changes.push_back(c);
    }
    std::vector<core::IVec3> listed;
    for (const auto& [r, lists] : w.regionLists) listed.push_back(r);
    std::sort(listed.begin(), listed.end(), regionLess);
    for (const core::IVec3& r : listed) {
      const RegionSchedule* sched = findSchedule(r);
      if (!sched) continue;
      // The region may already have a group from its block changes; its reports join that one, so
      // a batch names each region once.
      auto it = std::find_if(batch.regions.begin(), batch.regions.end(),
                             [&](const BlockUpdateRegion& g) { return g.region == r; });
      if (it == batch.regions.end()) {
        batch.regions.emplace_back();
        // emplace_back may have moved the vector's storage, so the iterator is taken afresh.
        it = batch.regions.end() - 1;
        it->region = r;
        it->epoch = sched->epoch;
      }
      RegionReports& lists = w.regionLists[r];
      it->tankLevels = std::move(lists.tankLevels);
      it->smelteries = std::move(lists.smelteries);
      it->tables = std::move(lists.tables);
    }
    batch.answers = std::move(w.answers);
    w.answers.clear();
  }
  batch.tick = tick;
  const bool fresh = !batch.regions.empty() || !batch.answers.empty();
  // A held batch is tried again even on a tick that produced nothing new.
  if (!fresh && !w.hasHeld) return;

  Control& c = control();
  if (w.hasHeld) {
    // Fresh results join the held batch instead of going out by themselves, so the receiver cannot
    // get a newer state before an older one.
    if (fresh) mergeBatch(w.held, std::move(batch));
    if (blockUpdateQueues().outbound.enqueue(std::move(w.held))) {
      w.held = {};
      w.hasHeld = false;
      c.held.store(false, std::memory_order_relaxed);
    } else {
      c.refused.fetch_add(1, std::memory_order_relaxed);
    }
    return;
  }
  if (blockUpdateQueues().outbound.enqueue(std::move(batch))) return;
  // A refused enqueue leaves the batch whole: its block states and answers (a cast whose
  // metal was already drawn) wait for the next tick instead of being lost.
  c.refused.fetch_add(1, std::memory_order_relaxed);
  // Logged before the move below, while the batch still has its counts. Later refusals of the held
  // batch are only counted.
  core::logLine("blockupdate: outbound queue refused batch %llu (%zu regions, %zu answers), keeping it for the next tick",
                static_cast<unsigned long long>(tick), batch.regions.size(), batch.answers.size());
  w.held = std::move(batch);
  w.hasHeld = true;
  c.held.store(true, std::memory_order_relaxed);
}

void workerLoop() {
  Control& c = control();
  // The loop asks the running flag whether to go on, so stopBlockUpdate ends it by clearing that
  // flag. The last callback only reports lateness: a summary when there were repeats, otherwise a
  // single event.
  core::runFixedRateLoop([&c] { return c.running.load(); }, runBlockUpdateTick, [](int64_t behindNs, int64_t repeats) {
    if (repeats > 0) {
      core::logLine("blockupdate: can't keep up: %lld more times in the last minute, up to %lld ms behind",
                    static_cast<long long>(repeats), static_cast<long long>(behindNs / 1'000'000));
      return;
    }
    core::logLine("blockupdate: can't keep up, %lld ms behind, forgiving the debt",
                  static_cast<long long>(behindNs / 1'000'000));
  });
}

}  // namespace

void initBlockupdateModule() {
  static core::OnceInit once;
  once.run([] {
    initMachineryStatics();
    queuesSlot() = std::make_unique<BlockUpdateQueues>();
  });
}

BlockUpdateQueues& blockUpdateQueues() {
  // Callers on any thread may be the first to arrive, so both the posting and the taking side pass
  // through here.
  initBlockupdateModule();  // guarded: a caller that comes before the start-up still finds the queues
  return *queuesSlot();
}

void startBlockUpdate(const std::string& path) {
  initBlockupdateModule();
  Control& c = control();
  // exchange lets only one caller through, so a second start neither loads the file again nor
  // overwrites a running thread.
  if (c.running.exchange(true)) return;
  // Loads before the thread exists, so the worker never ticks on half-read machinery.
  loadMachinery(path);
  c.thread = std::thread(workerLoop);
}

void stopBlockUpdate() {
  Control& c = control();
  if (!c.running.exchange(false)) return;
  // The join comes before the save: a tick still under way can change the machinery until the
  // thread has ended.
  if (c.thread.joinable()) c.thread.join();
  saveMachineryIfDirty();
}

bool blockUpdateRunning() { return control().running.load(); }

uint64_t blockUpdateTickCount() { return control().tick.load(); }

// fetch_add returns the old value, so the first epoch is 1 and concurrent callers get different
// ones.
uint32_t nextBlockUpdateEpoch() { return control().epoch.fetch_add(1) + 1; }

void runBlockUpdateTick() {
  initBlockupdateModule();
  WorkerState& w = worker();
  BlockUpdateMsg m;
  // Drains the queue first, so that all the edits dequeued here are in the mirror before any
  // circuit is evaluated.
  while (blockUpdateQueues().inbound.try_dequeue(m)) {
    dispatch(m);
    m = {};
  }

  w.changed.clear();
  refreshSignalSources(w.changed);
  for (const core::IVec3& p : w.changed) scheduleCircuitCheck(p);
  // Must come between the scheduling above and the evaluation below: only what is in a region's
  // pending queue gets evaluated in this tick.
  scheduleMirrorPositions();
  evaluateSchedules(w.changed);
  updateDoors(w.changed);
  // The mirror is asked again because a later edit or unload in the same tick may have removed the
  // block.
  for (const core::IVec3& p : w.edited)
    if (isCircuitId(mirrorBlockAt(p))) w.changed.push_back(p);
  w.edited.clear();

  const uint64_t tick = control().tick.load(std::memory_order_relaxed);
  // The lists are emptied before machineryTick fills them, so reports of the last tick are not
  // sent twice.
  w.regionLists.clear();
  w.answers.clear();
  machineryTick(tick, w.regionLists, w.answers);
  emitBatch(tick);
  // Only the thread running the tick writes this counter, so a plain load and store suffice. It
  // moves on after the batch is handled and thus counts finished ticks.
  control().tick.store(tick + 1, std::memory_order_relaxed);
}

bool postBlockUpdateLoad(core::IVec3 region, uint32_t epoch, std::vector<MirrorBlock> mirrorBlocks,
                         std::vector<PosId> machineryBlocks, std::vector<PosAmount> tankAmounts) {
  BlockUpdateMsg m;
  m.kind = kUpdateLoad;
  m.region = region;
  m.epoch = epoch;
  m.mirrorBlocks = std::move(mirrorBlocks);
  m.machineryBlocks = std::move(machineryBlocks);
  m.tankAmounts = std::move(tankAmounts);
  if (post(std::move(m))) return true;
  core::logLine("blockupdate: load post failed for (%d,%d,%d) -- no signal there until it reloads", region.x,
                region.y, region.z);
  return false;
}

void postBlockUpdateUnload(core::IVec3 region, uint32_t epoch) {
  BlockUpdateMsg m;
  m.kind = kUpdateUnload;
  m.region = region;
  m.epoch = epoch;
  if (!post(std::move(m)))
    core::logLine("blockupdate: unload post failed for (%d,%d,%d) -- the mirror keeps it", region.x, region.y,
                  region.z);
}

void postBlockUpdateEdit(core::IVec3 pos, uint32_t epoch, uint16_t oldId, uint16_t newId) {
  // Either id is enough: replacing a wire with plain stone must still get through, or the mirror
  // would keep the wire.
  if (!tracksEditId(oldId) && !tracksEditId(newId)) return;
  BlockUpdateMsg m;
  m.kind = kUpdateEdit;
  m.pos = pos;
  m.epoch = epoch;
  m.newId = newId;
  if (!post(std::move(m)))
    core::logLine("blockupdate: edit post failed at (%d,%d,%d) -- the mirror is stale there until the region reloads",
                  pos.x, pos.y, pos.z);
}

void postBlockUpdateTankBucket(core::IVec3 pos, uint8_t pour, uint64_t entity, uint64_t entityRegion, uint16_t slot) {
  BlockUpdateMsg m;
  m.kind = kUpdateTankBucket;
  m.pos = pos;
  m.flag = pour;
  m.entity = entity;
  m.entityRegion = entityRegion;
  m.slot = slot;
  if (!post(std::move(m))) core::logLine("blockupdate: tank bucket post failed at (%d,%d,%d)", pos.x, pos.y, pos.z);
}

void postBlockUpdateTankTake(core::IVec3 pos, uint8_t giveItem, uint64_t entity) {
  BlockUpdateMsg m;
  m.kind = kUpdateTankTake;
  m.pos = pos;
  m.flag = giveItem;
  m.entity = entity;
  if (!post(std::move(m))) core::logLine("blockupdate: tank take post failed at (%d,%d,%d)", pos.x, pos.y, pos.z);
}

void postBlockUpdateTankPut(core::IVec3 pos, uint16_t amount) {
  BlockUpdateMsg m;
  m.kind = kUpdateTankPut;
  m.pos = pos;
  m.amount = amount;
  if (!post(std::move(m))) core::logLine("blockupdate: tank put post failed at (%d,%d,%d)", pos.x, pos.y, pos.z);
}

void postBlockUpdateMelt(core::IVec3 pos, uint8_t metal, uint32_t units, uint32_t lavaCost) {
  BlockUpdateMsg m;
  m.kind = kUpdateMelt;
  m.pos = pos;
  m.metal = metal;
  m.units = units;
  m.lavaCost = lavaCost;
  if (!post(std::move(m)))
    core::logLine("blockupdate: melt post failed at (%d,%d,%d) -- %u units lost", pos.x, pos.y, pos.z, units);
}

void postBlockUpdateLayer(core::IVec3 pos, uint32_t index) {
  BlockUpdateMsg m;
  m.kind = kUpdateLayer;
  m.pos = pos;
  // The message has no index field of its own; units carries it to the layer case of dispatch.
  m.units = index;
  if (!post(std::move(m))) core::logLine("blockupdate: layer post failed at (%d,%d,%d)", pos.x, pos.y, pos.z);
}

void postBlockUpdateCast(core::IVec3 pos, uint8_t metal, uint32_t unitsPerCast, uint16_t maxCasts, uint16_t item,
                         uint16_t itemsPerCast, uint8_t flag, uint64_t entity, uint64_t entityRegion) {
  BlockUpdateMsg m;
  m.kind = kUpdateCast;
  m.pos = pos;
  m.metal = metal;
  m.units = unitsPerCast;
  // slot carries the cast limit here and amount the items per cast; dispatch passes them on in the
  // same roles.
  m.slot = maxCasts;
  m.item = item;
  m.amount = itemsPerCast;
  m.flag = flag;
  m.entity = entity;
  m.entityRegion = entityRegion;
  if (!post(std::move(m))) core::logLine("blockupdate: cast post failed at (%d,%d,%d)", pos.x, pos.y, pos.z);
}

bool takeBlockUpdateBatch(BlockUpdateBatch& out) {
  initBlockupdateModule();
  return blockUpdateQueues().outbound.try_dequeue(out);
}

BlockUpdateStats blockUpdateStats() {
  const Control& c = control();
  // Two separate relaxed reads: the count and the flag may come from slightly different moments,
  // which is enough for statistics.
  return {c.refused.load(std::memory_order_relaxed), c.held.load(std::memory_order_relaxed)};
}

void clearBlockUpdateState() {
  initBlockupdateModule();
  BlockUpdateMsg m;
  // Only while no worker runs, as this empties both queues and resets the worker's own state. The
  // epoch and tick counters keep counting, so later epochs stay distinct from those already handed
  // out.
  while (blockUpdateQueues().inbound.try_dequeue(m)) {
  }
  BlockUpdateBatch b;
  while (blockUpdateQueues().outbound.try_dequeue(b)) {
  }
  clearBlockMirror();
  clearMachineryStatics();
  worker() = WorkerState{};
  control().held.store(false);
}

}  // namespace machinery
