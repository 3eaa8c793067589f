/*
 * Advances one region of the world by a tick at a time and moves regions into and out of play.
 * Bringing a region in comes first: it sets the block epoch, queues fluid cells and loads the
 * machinery worker, and taking it out posts the unload under that same epoch. In a tick the passes
 * run in a fixed order and hand their changed cells to small helpers, which mark chunks dirty,
 * queue light edits and tell the machinery worker. What crosses into another region is copied into
 * a function and routed to that region's owner. Drops gathered by the earlier passes become
 * entities late in the same tick.
 */
#include "server/region_tick.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/hash.h"
#include "machinery/block_mirror.h"
#include "machinery/block_update.h"
#include "machinery/machinery.h"
#include "server/machines.h"
#include "server/mobs.h"
#include "server/pickup.h"
#include "server/saplings.h"
#include "sim/crops.h"
#include "sim/fire.h"
#include "sim/fluid_flow.h"
#include "sim/game_thread_loop.h"
#include "sim/item_sleep.h"
#include "sim/lava.h"
#include "sim/light_worker.h"
#include "sim/skywater.h"
#include "sim/water.h"
#include "storage/region_capture.h"
#include "storage/region_install.h"
#include "world/block_shape.h"
#include "world/drops.h"
#include "world/dropped_stacks.h"
#include "world/item_table.h"
#include "world/region_key.h"
#include "worldgen/generate.h"
#include "worldgen/mob_plans.h"

namespace server {
namespace {

std::atomic<RegionRouter> g_router{nullptr};
std::atomic<uint64_t (*)()> g_idSource{nullptr};
std::atomic<uint64_t> g_fallbackIds{0};

constexpr int32_t kFireBudget = 256;
constexpr uint64_t kMergePeriod = 20;

// Floor division keeps negative positions in the right region: x = -1 belongs to region -1, where
// plain integer division would give 0.
world::RegionKey keyOfPos(core::IVec3 p) {
  return world::regionKey(core::floorDiv(p.x, world::kRegionSize), core::floorDiv(p.y, world::kRegionSize),
                          core::floorDiv(p.z, world::kRegionSize));
}

// Without a router the function is dropped unrun and the result is false, so a caller that ignores
// the result loses that work.
bool route(world::RegionKey key, std::function<void(world::Region&, RegionState&)> f) {
  RegionRouter r = g_router.load();
  return r && r(key, std::move(f));
}

// An id from this set entering a cell makes noteBlockChange open a growth record for the cell.
bool isFirstCropStage(uint16_t id) { return id == 86 || id == 241 || id == 199; }

// A fluid pass reports where it wrote, not what stood there: any old id whose light
// properties differ from the new one makes the light worker look again at the cell.
uint16_t unknownOldId(uint16_t newId) { return world::passesLight(newId) ? 1 : 0; }

// Follows up a cell that a fluid pass has already written: the new id is read back from the
// region, so this must run after the pass. It posts nothing to the machinery worker and adds no
// block news, unlike noteBlockChange.
void noteFluidWrite(world::Region& region, RegionState& state, core::IVec3 p) {
  const uint16_t id = region.blockAtWorld(p.x, p.y, p.z);
  const int lx = p.x - region.baseX(), ly = p.y - region.baseY(), lz = p.z - region.baseZ();
  region.dirtyItemChunks.mark(static_cast<uint16_t>(world::chunkSlot(lx >> 4, ly >> 4, lz >> 4)));
  if (region.lightEpoch != 0) region.pendingLightEdits.push_back({p.x, p.y, p.z, unknownOldId(id), id});
  if (sim::isLavaId(id)) sim::markLavaChunk(region, p);
  state.dirty = true;
}

template <class Record>
void routeFluidRecords(std::vector<Record>& records, bool (*deliver)(world::Region&, const Record&)) {
  // Each record is copied into its function, since the list is emptied below while the receiving
  // owner may still have the work waiting.
  for (const Record& rec : records) {
    // Fluid work is not saved: the receiving pass marks what it then writes.
    route(keyOfPos(rec.pos), [rec, deliver](world::Region& r, RegionState&) { deliver(r, rec); });
  }
  records.clear();
}

// The lists one fluid pass fills. The three fluids take turns with the same set, so
// consumeFluidOutput has to empty it before the next pass starts.
struct FluidScratch {
  std::vector<core::IVec3> changed, contact;
  std::vector<sim::FluidInflowRecord> inflow;
  std::vector<sim::FluidCellRecord> cells;
  std::vector<sim::WashedBlock> washed;
};

// The two deliver functions must belong to the fluid whose pass just filled the lists: all fluids
// share the same record types, so the compiler would not notice a mix-up.
void consumeFluidOutput(world::Region& region, RegionState& state, FluidScratch& f,
                        bool (*deliverInflow)(world::Region&, const sim::FluidInflowRecord&),
                        bool (*deliverCell)(world::Region&, const sim::FluidCellRecord&)) {
  for (const core::IVec3& p : f.changed) noteFluidWrite(region, state, p);
  for (const sim::WashedBlock& w : f.washed) {
    // The washed record holds the block that stood there; what replaced it is read from the
    // region. An item of 0 means the block drops nothing.
    machinery::postBlockUpdateEdit(w.pos, state.blockEpoch, w.id, region.blockAtWorld(w.pos.x, w.pos.y, w.pos.z));
    if (const uint16_t item = world::blockDropItem(w.id))
      region.pendingDrops.push_back({w.pos.x, w.pos.y, w.pos.z, item, 1, 0});
  }
  routeFluidRecords(f.inflow, deliverInflow);
  routeFluidRecords(f.cells, deliverCell);
  f.changed.clear();
  f.contact.clear();
  f.washed.clear();
}

// Reduces a chunk to which cells are full cubes. Kind 0 means none and kind 1 a uniform chunk of
// them, both without bits; kind 2 means the bits tell, even if every cell turns out to be full.
world::BorderSolidChunk solidCells(const world::Chunk& c) {
  world::BorderSolidChunk out;
  if (c.isUniform()) {
    out.kind = world::isUnitBox(world::blockBoxes(c.uniformBlock)) ? 1 : 0;
    return out;
  }
  bool any = false;
  for (int y = 0; y < 16; ++y)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x)
        if (world::isUnitBox(world::blockBoxes(c.getBlock(x, y, z)))) {
          // Cell x = 3, y = 2, z = 1 gives 512 + 16 + 3 = 531, which is bit 19 of word 8.
          const int bit = y << 8 | z << 4 | x;
          out.bits[bit >> 6] |= uint64_t{1} << (bit & 63);
          any = true;
        }
  out.kind = any ? 2 : 0;
  return out;
}

}  // namespace

void setRegionRouter(RegionRouter router) { g_router.store(router); }

bool routeToRegionOwner(world::RegionKey key, std::function<void(world::Region&, RegionState&)> f) {
  return route(key, std::move(f));
}

void setEntityIdSource(uint64_t (*next)()) { g_idSource.store(next); }

uint64_t nextServerEntityId() {
  if (auto f = g_idSource.load()) return f();
  // The counter starts at 0 and one is added, so the fallback ids begin at 1.
  return g_fallbackIds.fetch_add(1) + 1;
}

// Spreads the news of a block change to light, fluids, machinery, crops and the block news; it
// does not write the block itself. Equal ids and positions outside the region are ignored. A
// change that came from the block updates passes fromBlockUpdate, so that it is not posted back to
// the worker.
void noteBlockChange(world::Region& region, RegionState& state, core::IVec3 p, uint16_t oldId, uint16_t newId,
                     bool fromBlockUpdate) {
  if (oldId == newId) return;
  const int lx = p.x - region.baseX(), ly = p.y - region.baseY(), lz = p.z - region.baseZ();
  if (lx < 0 || ly < 0 || lz < 0 || lx > 255 || ly > 255 || lz > 255) return;
  region.dirtyItemChunks.mark(static_cast<uint16_t>(world::chunkSlot(lx >> 4, ly >> 4, lz >> 4)));
  if (region.lightEpoch != 0) region.pendingLightEdits.push_back({p.x, p.y, p.z, oldId, newId});
  sim::wakeFluidsAround(region, p);
  if (sim::isLavaId(newId)) sim::markLavaChunk(region, p);
  if (!fromBlockUpdate) machinery::postBlockUpdateEdit(p, state.blockEpoch, oldId, newId);
  if (isFirstCropStage(newId)) {
    const uint32_t cell = world::cellKey(lx, ly, lz);
    // An existing record is kept. The byte of a new one is hashed from the world position, so the
    // same cell gets the same value each time.
    if (!region.crops.count(cell))
      region.crops[cell] = {0, static_cast<uint8_t>(core::splitMix64(world::packTriple(p.x, p.y, p.z)) & 255)};
  }
  state.blockNews.push_back({p.x, p.y, p.z, oldId, newId});
  state.dirty = true;
}

void tickRegionPasses(world::Region& region, RegionState& state) {
  // Kept per thread so the lists hold on to their memory between ticks; regions ticked on the same
  // thread share them, which is why they must be left empty.
  thread_local FluidScratch f;
  // 1. Fluids.
  sim::waterPass(region, f.changed, f.inflow, f.cells, f.washed);
  consumeFluidOutput(region, state, f, sim::deliverWaterInflow, sim::deliverWaterCell);
  sim::lavaPass(region, f.changed, f.inflow, f.cells, f.contact, f.washed);
  consumeFluidOutput(region, state, f, sim::deliverLavaInflow, sim::deliverLavaCell);
  sim::skywaterPass(region, f.changed, f.inflow, f.cells, f.washed);
  consumeFluidOutput(region, state, f, sim::deliverSkywaterInflow, sim::deliverSkywaterCell);

  // 2. Fire.
  thread_local std::vector<world::BlockChange> changes;
  thread_local std::vector<sim::FireSpread> spreads;
  int32_t budget = kFireBudget;
  sim::fireTick(region, budget, changes, spreads);
  sim::lavaIgnitionPass(region, changes);
  for (const world::BlockChange& c : changes) noteBlockChange(region, state, {c.x, c.y, c.z}, c.oldId, c.newId);
  changes.clear();
  for (const sim::FireSpread& s : spreads) {
    // The spread is applied on the receiving region's owner, and the changes are noted against
    // that region and its state, not this one.
    route(keyOfPos({s.x, s.y, s.z}), [s](world::Region& r, RegionState& st) {
      std::vector<world::BlockChange> applied;
      sim::applyFireSpread(r, s, applied);
      for (const world::BlockChange& c : applied) noteBlockChange(r, st, {c.x, c.y, c.z}, c.oldId, c.newId);
    });
  }
  spreads.clear();

  // 3. Crops.
  thread_local std::vector<core::IVec3> grown, saplings;
  sim::growCrops(region, grown, saplings);
  for (const core::IVec3& p : grown) {
    const int lx = p.x - region.baseX(), ly = p.y - region.baseY(), lz = p.z - region.baseZ();
    region.dirtyItemChunks.mark(static_cast<uint16_t>(world::chunkSlot(lx >> 4, ly >> 4, lz >> 4)));
    state.dirty = true;
  }
  grown.clear();
  growSaplings(region, state, saplings);
  saplings.clear();
  stepMachines(region, state, state.machineNews);

  // 5. Merging dropped stacks.
  if (region.tick % kMergePeriod == 0 && region.droppedItemPool.size() > 1) {
    thread_local std::vector<uint64_t> emptied;
    world::mergeDroppedStacks(region, emptied);
    for (uint64_t e : emptied) region.destroyEntity(e);
    if (!emptied.empty()) state.dirty = true;
  }

  // 6. New mobs and where they wander; pending drops, then pick-ups.
  spawnPendingMobs(region, state);
  steerMobs(region);
  // Runs after the fluid passes, so what they washed loose this tick appears now and is already an
  // entity when pick-ups run.
  if (!region.pendingDrops.empty()) {
    spawnPendingDrops(region);
    state.dirty = true;
  }
  pickUpItems(region, state);
  if (region.positionPool.size() > 0) state.dirty = true;  // entities move

  // 7. Sleeping items.
  region.poolGroup.rebalance(region);
  sim::checkStableItems(region);

  // 8. Light.
  sim::flushRegionLightPosts(region);
}

// Turns the pending drops into entities by building a snapshot and restoring it, each entity with
// a fresh id. A count above the stack limit is split: 150 with a limit of 64 becomes 64, 64 and
// 22.
void spawnPendingDrops(world::Region& region) {
  world::RegionSnapshot batch;
  batch.key = region.key();
  batch.x = region.x, batch.y = region.y, batch.z = region.z;
  for (const world::PendingDrop& d : region.pendingDrops) {
    if (d.itemId == 0 || d.count <= 0) continue;
    // At least 1, because a step of 0 would keep the loop below from ever ending.
    const int32_t stack = std::max<int32_t>(1, world::maxStack(d.itemId));
    for (int32_t left = d.count; left > 0; left -= stack)
      batch.entities.push_back(storage::droppedItemEntity(region, d, static_cast<uint16_t>(std::min(left, stack))));
  }
  region.pendingDrops.clear();
  storage::restoreSavedEntities(region, batch, [] { return nextServerEntityId(); });
}

void spawnThrownDrop(world::Region& region, const world::PendingDrop& d, core::Vec3 velocity) {
  if (d.itemId == 0 || d.count <= 0) return;
  world::RegionSnapshot batch;
  batch.key = region.key();
  batch.x = region.x, batch.y = region.y, batch.z = region.z;
  const int32_t stack = std::max<int32_t>(1, world::maxStack(d.itemId));
  for (int32_t left = d.count; left > 0; left -= stack)
    batch.entities.push_back(
        storage::droppedItemEntity(region, d, static_cast<uint16_t>(std::min(left, stack)), velocity));
  const storage::RestoredEntities made = storage::restoreSavedEntities(region, batch, [] { return nextServerEntityId(); });
  // A throw is not caught straight back by the thrower.
  for (uint64_t id : made.ids)
    if (world::DroppedItem* item = region.droppedItemPool.find(id)) item->first = kThrowDelaySeconds;
}

void bringRegionIntoPlay(world::Region& region, RegionState& state) {
  state.inPlay = true;
  // Cleared before the work below, so a step that marks the region dirty is not undone.
  state.dirty = false;
  sim::trackRegionLight(region);
  sim::rescanLavaChunks(region);

  // One walk over the blocks: the block-update worker's load, and the fluid cells that
  // may still move (flowing strengths; sources only where they are not enclosed).
  std::vector<machinery::MirrorBlock> mirror;
  std::vector<machinery::PosId> machines;
  std::vector<machinery::PosAmount> tanks;
  for (int slot = 0; slot < 4096; ++slot) {
    const world::Chunk* c = region.chunks[static_cast<size_t>(slot)].get();
    if (!c || c->isUniform()) continue;
    // The slot is cx * 256 + cy * 16 + cz: slot 1234 is chunk 4, 13, 2.
    const int cx = slot / 256, cy = slot / 16 % 16, cz = slot % 16;
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z)
        for (int x = 0; x < 16; ++x) {
          const uint16_t id = c->getBlock(x, y, z);
          if (id == 0) continue;
          const core::IVec3 p{region.baseX() + cx * 16 + x, region.baseY() + cy * 16 + y,
                              region.baseZ() + cz * 16 + z};
          if (machinery::isMirrorTrackedId(id)) mirror.push_back({p, id});
          if (machinery::isMachineryId(id)) machines.push_back({p, id});
          if (sim::isWaterId(id) && id != 5) sim::enqueueWater(region, p);
          else if (sim::isLavaId(id) && id != 48) sim::enqueueLava(region, p);
          else if (sim::isSkywaterId(id) && id != 188) sim::enqueueSkywater(region, p);
        }
  }
  // A cell key packs x, y and z into a byte each, x highest: 197121 is x = 3, y = 2, z = 1.
  for (const auto& [cell, amount] : region.tanks)
    tanks.push_back({{region.baseX() + static_cast<int32_t>(cell >> 16 & 255),
                      region.baseY() + static_cast<int32_t>(cell >> 8 & 255),
                      region.baseZ() + static_cast<int32_t>(cell & 255)},
                     amount});
  // Later edits and the unload carry this number too, so it must be set before anything is posted
  // for the region.
  state.blockEpoch = machinery::nextBlockUpdateEpoch();
  machinery::postBlockUpdateLoad({region.x, region.y, region.z}, state.blockEpoch, std::move(mirror),
                                 std::move(machines), std::move(tanks));

  // Plans an older file left all zero are drawn now, the pickers fed with the region's
  // chunks as the generator would have.
  for (int plan = 0; plan < 3; ++plan) {
    if (region.mobPlans[static_cast<size_t>(plan)].set) continue;
    for (int slot = 0; slot < 4096; ++slot) {
      const world::Chunk* c = region.chunks[static_cast<size_t>(slot)].get();
      if (!c) continue;
      const int cx = slot / 256, cy = slot / 16 % 16, cz = slot % 16;
      // Features belong to a column, so the index leaves out cy; once made they serve all its
      // chunks and the remaining plans.
      auto& features = region.columnFeatures[static_cast<size_t>(cx * 16 + cz)];
      if (!features) features = worldgen::genFeaturesFor(region.x, region.z, cx, cz);
      worldgen::pickMobSpawnSpots(region, *c, *features, cx, cy, cz, static_cast<world::MobPlanIndex>(plan));
    }
  }
  // The plans' spawns (a generated region's, or those just drawn) become mobs now, before
  // any capture could leave them behind with their slots already marked spawned.
  spawnPendingMobs(region, state);
}

void takeRegionOutOfPlay(world::Region& region, RegionState& state) {
  sim::untrackRegionLight(region);
  machinery::postBlockUpdateUnload({region.x, region.y, region.z}, state.blockEpoch);
  state.inPlay = false;
}

// Sends what lies along one face to the neighbour there: fluid spills first, then the solid cells
// for its collision. The face is the step to that neighbour, with one axis at 1 or -1.
void exportFaceTo(world::Region& region, core::IVec3 face) {
  std::vector<sim::FluidInflowRecord> inflow;
  std::vector<sim::FluidCellRecord> cells;
  sim::waterBorderSpill(region, face, inflow, cells);
  routeFluidRecords(inflow, sim::deliverWaterInflow);
  routeFluidRecords(cells, sim::deliverWaterCell);
  sim::lavaBorderSpill(region, face, inflow, cells);
  routeFluidRecords(inflow, sim::deliverLavaInflow);
  routeFluidRecords(cells, sim::deliverLavaCell);
  sim::skywaterBorderSpill(region, face, inflow, cells);
  routeFluidRecords(inflow, sim::deliverSkywaterInflow);
  routeFluidRecords(cells, sim::deliverSkywaterCell);

  // The face's chunks as the neighbour's collision sees them: its border cache holds
  // them at chunk coordinate -1 or 16 on the face's axis.
  std::vector<std::pair<uint16_t, world::BorderSolidChunk>> solid;
  for (int a = 0; a < 16; ++a)
    for (int b = 0; b < 16; ++b) {
      int cx, cy, cz, nx, ny, nz;
      // Towards +x our chunk 15 is the neighbour's -1; towards -x our chunk 0 is its 16.
      if (face.x != 0) {
        cx = face.x > 0 ? 15 : 0, cy = a, cz = b;
        nx = face.x > 0 ? -1 : 16, ny = a, nz = b;
      } else if (face.y != 0) {
        cx = a, cy = face.y > 0 ? 15 : 0, cz = b;
        nx = a, ny = face.y > 0 ? -1 : 16, nz = b;
      } else {
        cx = a, cy = b, cz = face.z > 0 ? 15 : 0;
        nx = a, ny = b, nz = face.z > 0 ? -1 : 16;
      }
      const world::Chunk* c = region.chunkAt(cx, cy, cz);
      if (!c) continue;
      world::BorderSolidChunk s = solidCells(*c);
      if (s.kind == 1 || s.kind == 2) solid.emplace_back(world::borderChunkIndex(nx, ny, nz), s);
    }
  const world::RegionKey target = world::regionKey(region.x + face.x, region.y + face.y, region.z + face.z);
  // The list moves into the function, so it outlives this call, and the neighbour's cache is
  // written by its own owner.
  route(target, [solid = std::move(solid)](world::Region& r, RegionState&) {
    for (const auto& [index, s] : solid) r.borderCache[index] = s;
  });
}

}  // namespace server
