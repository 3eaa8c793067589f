#pragma once
// The block-update worker: one 30 Hz thread that owns the block mirror of every loaded
// region's circuit blocks, runs the signal circuits and doors on it, and runs the
// machinery. Game threads post messages (a region loaded or unloaded, a block edited, a
// tank or smeltery used) into one lock-free queue from any thread and take one batch per
// tick, with every block the worker changed and the machinery's reports and answers,
// from another. Everything else belongs to the worker thread.
//
// Epochs: each load of a region carries a fresh epoch from nextBlockUpdateEpoch, and
// every later edit and the unload of that residence carry the same one. A load is taken
// only with a newer epoch than the worker holds for the region, edits and unloads only
// with an equal one, so news about an earlier residence never reaches the new one.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/vec.h"
#include "core/work_queue.h"
#include "machinery/block_mirror.h"
#include "machinery/machinery.h"
#include "machinery/machinery_reports.h"
#include "world/block_change.h"

namespace machinery {

enum BlockUpdateKind : uint8_t {
  kUpdateLoad = 0,
  kUpdateUnload = 1,
  kUpdateEdit = 2,
  kUpdateTankBucket = 3,
  kUpdateTankTake = 4,
  kUpdateTankPut = 5,
  kUpdateMelt = 6,
  kUpdateLayer = 7,
  kUpdateCast = 8,
};

// One flat record for every kind; fields a kind does not use are zero.
struct BlockUpdateMsg {
  uint8_t kind = 0;
  core::IVec3 region;  // load, unload
  uint32_t epoch = 0;  // load, unload, edit
  core::IVec3 pos;     // edit and the machinery kinds
  uint16_t newId = 0;  // edit
  std::vector<MirrorBlock> mirrorBlocks;  // load: the region's circuit and door blocks
  std::vector<PosId> machineryBlocks;     // load: the region's machinery blocks
  std::vector<PosAmount> tankAmounts;     // load: stored lava of the region's tank cells
  uint64_t entity = 0;        // bucket, take, cast: whom the answer is for
  uint64_t entityRegion = 0;  // bucket, cast: the RegionKey of that entity's region
  uint16_t slot = 0;          // bucket: inventory slot; cast: the most casts wanted
  uint8_t flag = 0;           // bucket: pour; take: give the tank item; cast: copied
  uint16_t amount = 0;        // put: the tank's lava; cast: items made per cast
  uint8_t metal = 0;          // melt, cast
  uint32_t units = 0;         // melt: units added; layer: the index; cast: units per cast
  uint32_t lavaCost = 0;      // melt
  uint16_t item = 0;          // cast
};

// The blocks of one region the worker changed or reports, and its machinery lists.
// A change's newId is the id the mirror holds at the end of the tick (0 when none);
// its oldId is not used.
struct BlockUpdateRegion {
  core::IVec3 region;
  uint32_t epoch = 0;
  std::vector<world::BlockChange> changes;  // ascending x, then y, then z, each once
  std::vector<TankLevel> tankLevels;
  std::vector<SmelteryReport> smelteries;
  std::vector<TableReport> tables;
};

// The result of one worker tick (or of several, when the outbound queue refused the
// earlier ones: their contents are merged, the newer state of a position winning).
struct BlockUpdateBatch {
  uint64_t tick = 0;
  std::vector<BlockUpdateRegion> regions;
  std::vector<MachineryAnswer> answers;
};

struct BlockUpdateQueues {
  core::WorkQueue<BlockUpdateMsg> inbound;
  // Bounded: a stalled consumer makes the worker hold its batch (merged) instead of
  // queueing without end.
  core::BoundedWorkQueue<BlockUpdateBatch> outbound;
};

// Once per process, guarded: runs initMachineryStatics, then creates the queues.
void initBlockupdateModule();
// The queues; initBlockupdateModule must have run.
BlockUpdateQueues& blockUpdateQueues();

// Loads the machinery file at path and starts the worker; a second start does nothing.
void startBlockUpdate(const std::string& path);
// Lets the current tick finish, joins the worker and saves the machinery file when it
// has unsaved changes; nothing without a start.
void stopBlockUpdate();
bool blockUpdateRunning();
// One worker tick; only the worker thread calls it while the worker runs (tests and
// benchmarks drive it by hand while it does not).
void runBlockUpdateTick();
// Ticks run so far.
uint64_t blockUpdateTickCount();
// 1 for the first call; atomic.
uint32_t nextBlockUpdateEpoch();

// Posts, from any thread. A refused post logs one line and the message is lost.
bool postBlockUpdateLoad(core::IVec3 region, uint32_t epoch, std::vector<MirrorBlock> mirrorBlocks,
                         std::vector<PosId> machineryBlocks, std::vector<PosAmount> tankAmounts);
void postBlockUpdateUnload(core::IVec3 region, uint32_t epoch);
// Sends nothing unless the old or the new id is a circuit, door or machinery id.
void postBlockUpdateEdit(core::IVec3 pos, uint32_t epoch, uint16_t oldId, uint16_t newId);
void postBlockUpdateTankBucket(core::IVec3 pos, uint8_t pour, uint64_t entity, uint64_t entityRegion, uint16_t slot);
void postBlockUpdateTankTake(core::IVec3 pos, uint8_t giveItem, uint64_t entity);
void postBlockUpdateTankPut(core::IVec3 pos, uint16_t amount);
void postBlockUpdateMelt(core::IVec3 pos, uint8_t metal, uint32_t units, uint32_t lavaCost);
void postBlockUpdateLayer(core::IVec3 pos, uint32_t index);
void postBlockUpdateCast(core::IVec3 pos, uint8_t metal, uint32_t unitsPerCast, uint16_t maxCasts, uint16_t item,
                         uint16_t itemsPerCast, uint8_t flag, uint64_t entity, uint64_t entityRegion);

// Takes one batch; false when none is waiting.
bool takeBlockUpdateBatch(BlockUpdateBatch& out);

struct BlockUpdateStats {
  uint64_t refusedBatches = 0;  // enqueues of a batch that the outbound queue refused
  bool batchHeld = false;       // a refused batch waits to be merged into the next one
};
BlockUpdateStats blockUpdateStats();

// Forgets every region, the circuit and machinery state, the held batch and the queued
// messages and batches; the tick counter stays. Only while no worker runs.
void clearBlockUpdateState();

}  // namespace machinery
