/*
 * Keeps light up to date on a worker thread with its own map of regions. Callers post loads,
 * unloads, chunk blocks and single edits; a tick drains these into the map, relights at most one
 * group of columns and a limited number of edits, and publishes the changed light as a batch for
 * the consumer to poll and apply. A region's epoch ties the two sides together: its load must
 * arrive before the chunks and edits that carry the same epoch, and those of another epoch are
 * dropped. Light that the outbound queue refuses is held and merged with later light.
 */
#include "sim/light_worker.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"
#include "core/log.h"
#include "core/once.h"
#include "core/work_queue.h"
#include "core/fixed_rate_loop.h"
#include "sim/light.h"
#include "world/block_shape.h"
#include "world/region.h"
#include "world/world_access.h"

namespace sim {
namespace {

constexpr size_t kDrainLimit = 2048;
constexpr uint64_t kQuietTicks = 20;  // a group is relit this many ticks after its last chunk
constexpr int kEditsPerTick = 24;
constexpr int64_t kEditBudgetNs = 8'000'000;
// Must match the division by 4 in handleChunk: 4 chunks of 16 columns make 64.
constexpr int32_t kGroupColumns = 64;

// pending and fifo hold the same positions and must change together; the set keeps a position from
// being queued twice.
struct LightRegionRecord {
  core::IVec3 region;
  uint32_t epoch = 0;
  std::unordered_set<core::IVec3, core::IVec3Hash> pending;
  std::deque<core::IVec3> fifo;  // the pending positions in arrival order
};

uint64_t groupKey(int32_t gx, int32_t gz) {
  // gz goes through uint32_t so that a negative value does not spread ones over gx: (1, -1)
  // becomes 0x00000001ffffffff.
  return static_cast<uint64_t>(static_cast<uint32_t>(gx)) << 32 | static_cast<uint32_t>(gz);
}
int32_t groupX(uint64_t key) { return static_cast<int32_t>(key >> 32); }
int32_t groupZ(uint64_t key) { return static_cast<int32_t>(key & 0xffffffffu); }

// Everything below is the worker thread's alone (or the caller's of tickLight while no
// worker runs); only the counters are read from other threads.
struct WorkerState {
  world::RegionMap regions;
  std::vector<LightRegionRecord> records;  // iteration order of the edit cursor
  std::unordered_map<core::IVec3, uint32_t, core::IVec3Hash> recordIndex;
  size_t pendingEdits = 0;  // over all records
  std::unordered_map<uint64_t, uint64_t> pendingAreas;  // group -> light tick of its last chunk
  std::deque<uint64_t> areaFifo;                        // groups in order of first arrival
  uint64_t cursor = 0;
  std::vector<LightMsg> drain = std::vector<LightMsg>(kDrainLimit);
  std::vector<ChunkPos> sorted;
  LightBatch held;  // light the outbound queue refused, merged with what came since
  bool hasHeld = false;
};

struct Counters {
  std::atomic<uint64_t> tick{0};
  std::atomic<uint64_t> areasRelit{0}, editsRelit{0}, chunksPublished{0}, refused{0};
  std::atomic<bool> held{false};
  std::atomic<uint32_t> epoch{0};
};

// The thread must be joined through stopLight before this static object is destroyed, since
// destroying a joinable std::thread terminates the program.
struct Control {
  std::atomic<bool> running{false};
  std::thread thread;
};

core::WorkQueue<LightMsg>& inbound() {
  static core::WorkQueue<LightMsg> q;
  return q;
}
// Bounded: a consumer that stalls for 1,024 ticks makes the worker hold its light (merged,
// one entry per chunk) instead of queueing batches without end.
core::BoundedWorkQueue<LightBatch>& outbound() {
  static core::BoundedWorkQueue<LightBatch> q;
  return q;
}
WorkerState& state() {
  static WorkerState s;
  return s;
}
Counters& counters() {
  static Counters c;
  return c;
}
Control& control() {
  static Control c;
  return c;
}

LightRegionRecord* findRecord(WorkerState& s, const core::IVec3& r) {
  auto it = s.recordIndex.find(r);
  return it == s.recordIndex.end() ? nullptr : &s.records[it->second];
}

// Fills the gap with the last record and repoints that record's index entry: erasing A from A, B,
// C leaves C, B. Record pointers from findRecord do not survive this. The waiting edits must leave
// the total too, or relightOneArea would keep yielding to edits that are gone.
void eraseRecord(WorkerState& s, const core::IVec3& r) {
  auto it = s.recordIndex.find(r);
  if (it == s.recordIndex.end()) return;
  const uint32_t i = it->second;
  s.pendingEdits -= s.records[i].fifo.size();
  s.recordIndex.erase(it);
  if (i + 1 != s.records.size()) {
    s.records[i] = std::move(s.records.back());
    s.recordIndex[s.records[i].region] = i;
  }
  s.records.pop_back();
}

// Null for coordinates outside the world, which no region can have.
world::Region* lightRegionFor(WorkerState& s, int32_t rx, int32_t ry, int32_t rz) {
  if (world::Region* r = s.regions.find(rx, ry, rz); r && r->x == rx && r->y == ry && r->z == rz) return r;
  return s.regions.create(rx, ry, rz);
}

void dropLightRegion(WorkerState& s, int32_t rx, int32_t ry, int32_t rz) {
  s.regions.erase(world::regionKey(rx, ry, rz));
}

// The chunk an edit writes into: the existing one, none for air in an empty slot, else a
// new chunk with the light a block write would give it.
world::Chunk* chunkForLightEdit(world::Region& region, int cx, int cy, int cz, uint16_t newId) {
  auto& slot = region.chunks[world::chunkSlot(cx, cy, cz)];
  if (slot) return slot.get();
  if (newId == 0) return nullptr;
  const uint8_t light = world::newChunkLight(region, cx, cy, cz);
  slot = std::make_unique<world::Chunk>();
  slot->uniformLight = light;
  return slot.get();
}

void handleLoad(WorkerState& s, const LightMsg& m) {
  const core::IVec3 r{m.regionX, m.regionY, m.regionZ};
  LightRegionRecord* rec = findRecord(s, r);
  // A repeated or older load is ignored, so it cannot wipe chunks that arrived under the current
  // epoch. A newer one discards the old region copy with its waiting edits and starts from an
  // empty region.
  if (rec && rec->epoch >= m.epoch) return;
  dropLightRegion(s, r.x, r.y, r.z);
  if (!rec) {
    s.recordIndex.emplace(r, static_cast<uint32_t>(s.records.size()));
    rec = &s.records.emplace_back();
    rec->region = r;
  }
  s.pendingEdits -= rec->fifo.size();
  rec->pending.clear();
  rec->fifo.clear();
  rec->epoch = m.epoch;
  lightRegionFor(s, r.x, r.y, r.z);
}

void handleUnload(WorkerState& s, const LightMsg& m) {
  const core::IVec3 r{m.regionX, m.regionY, m.regionZ};
  const LightRegionRecord* rec = findRecord(s, r);
  // An unload that arrives after a newer load still carries the old epoch and must not take the
  // new region with it.
  if (!rec || rec->epoch != m.epoch) return;
  eraseRecord(s, r);
  dropLightRegion(s, r.x, r.y, r.z);
}

void handleChunk(WorkerState& s, const LightMsg& m, uint64_t tick) {
  const LightRegionRecord* rec = findRecord(s, {m.regionX, m.regionY, m.regionZ});
  if (!rec || rec->epoch != m.epoch) return;
  world::Region* region = lightRegionFor(s, m.regionX, m.regionY, m.regionZ);
  if (!region) return;
  world::Chunk& c =
      region->getOrCreateChunk(core::floorMod(m.chunkX, 16), core::floorMod(m.chunkY, 16), core::floorMod(m.chunkZ, 16));
  c.setBlocks(m.chunk.blocks, m.chunk.uniformBlock);
  c.lightReady = 0;
  // Height plays no part, as lightArea is called for columns. floorDiv matters below zero: chunk x
  // -1 falls in group -1, columns -64 to -1, where plain division would give group 0.
  const uint64_t g = groupKey(core::floorDiv(m.chunkX, 4), core::floorDiv(m.chunkZ, 4));
  // Each accepted chunk restarts the group's quiet time, but a waiting group keeps its single
  // place in the fifo.
  auto [it, fresh] = s.pendingAreas.insert_or_assign(g, tick);
  (void)it;
  if (fresh) s.areaFifo.push_back(g);
}

void handleEdit(WorkerState& s, const LightMsg& m) {
  LightRegionRecord* rec = findRecord(s, {m.regionX, m.regionY, m.regionZ});
  if (!rec || rec->epoch != m.epoch) return;
  world::Region* region = s.regions.find(m.regionX, m.regionY, m.regionZ);
  if (!region) return;
  const int32_t lx = m.x - region->baseX(), ly = m.y - region->baseY(), lz = m.z - region->baseZ();
  if (lx < 0 || lx > 255 || ly < 0 || ly > 255 || lz < 0 || lz > 255) return;
  world::Chunk* c = chunkForLightEdit(*region, lx >> 4, ly >> 4, lz >> 4, m.newId);
  if (!c) return;
  // The block is written at once, its light follows later. Edits of one position that pile up
  // until then share one entry, and relightEdits reads the block in place at that time, so the
  // last id counts.
  if (c->getBlock(lx & 15, ly & 15, lz & 15) != m.newId) c->setBlock(lx & 15, ly & 15, lz & 15, m.newId);
  const core::IVec3 p{m.x, m.y, m.z};
  if (rec->pending.insert(p).second) {
    rec->fifo.push_back(p);
    ++s.pendingEdits;
  }
}

void drainMessages(WorkerState& s, uint64_t tick) {
  // Messages beyond the limit stay queued for later ticks, which bounds the work of one drain.
  const size_t n = inbound().try_dequeue_bulk(s.drain.begin(), kDrainLimit);
  for (size_t i = 0; i < n; ++i) {
    LightMsg& m = s.drain[i];
    switch (m.kind) {
      case kLightLoad: handleLoad(s, m); break;
      case kLightUnload: handleUnload(s, m); break;
      case kLightChunk: handleChunk(s, m, tick); break;
      case kLightEdit: handleEdit(s, m); break;
      default: break;
    }
    m.chunk.setBlocks(nullptr, m.chunk.uniformBlock);  // the buffer must not keep a game thread's array shared
  }
}

// At most one group per tick, and only once no chunk of it has arrived for 20 ticks.
void relightOneArea(WorkerState& s, uint64_t tick, ChunkPosSet& changed) {
  // While edits wait, areas are relit on even ticks only, which leaves the odd ticks to the edits.
  if (s.pendingEdits > 0 && (tick & 1)) return;
  while (!s.areaFifo.empty()) {
    const uint64_t g = s.areaFifo.front();
    auto it = s.pendingAreas.find(g);
    if (it == s.pendingAreas.end()) {
      s.areaFifo.pop_front();
      continue;
    }
    // Stops at the front group without looking behind it. A group whose last chunk came at tick
    // 100 is due at tick 120. The stored tick is not ahead of the current one, so the unsigned
    // subtraction cannot wrap.
    if (tick - it->second < kQuietTicks) return;
    s.areaFifo.pop_front();
    // Removed before the relight, so a chunk that arrives later queues the group anew.
    s.pendingAreas.erase(it);
    counters().areasRelit.fetch_add(1, std::memory_order_relaxed);
    lightArea(s.regions, groupX(g) * kGroupColumns, groupZ(g) * kGroupColumns, kGroupColumns, kGroupColumns, changed);
    return;
  }
}

// Pending edits, the regions served in turn, within the tick's budget.
void relightEdits(WorkerState& s, int64_t deadline, ChunkPosSet& changed) {
  const size_t n = s.records.size();
  if (n == 0) return;
  int relit = 0;
  size_t idle = 0;
  size_t i = s.cursor % n;
  // Takes one edit per region in turn, so a busy region cannot starve the others: with three edits
  // in A and one in B the order is A, B, A, A. idle counts empty regions met in a row; at n a full
  // round has found nothing.
  while (relit < kEditsPerTick && idle < n) {
    // The deadline runs from the start of the tick, so a slow drain or area relight can leave no
    // time for edits.
    if (core::steadyNowNs() >= deadline) break;
    LightRegionRecord& rec = s.records[i];
    if (!rec.fifo.empty()) {
      const core::IVec3 p = rec.fifo.front();
      rec.fifo.pop_front();
      rec.pending.erase(p);
      --s.pendingEdits;
      counters().editsRelit.fetch_add(1, std::memory_order_relaxed);
      relightAt(s.regions, p.x, p.y, p.z, world::blockAt(s.regions, p.x, p.y, p.z), changed);
      ++relit;
      idle = 0;
    } else {
      ++idle;
    }
    s.cursor = (s.cursor + 1) % n;
    i = s.cursor;
  }
}

bool chunkBefore(const ChunkPos& a, const ChunkPos& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

ChunkLightEntry entryOf(const ChunkPos& p, const world::Chunk& c) {
  ChunkLightEntry e{p.x, p.y, p.z, c.lightReady, c.uniformLight, nullptr};
  // The entry gets its own copy of the array because the worker goes on writing its light while
  // the consumer reads the batch.
  if (c.light) e.light = std::make_shared<world::ChunkLight>(*c.light);
  return e;
}

// Appends an entry to the batch, opening a new region group when the last one is another
// region or another epoch of it.
void appendEntry(LightBatch& batch, const core::IVec3& region, uint32_t epoch, ChunkLightEntry&& e) {
  // Chunk order does not keep regions together, so a region can occur more than once in a batch:
  // chunks (0,0,0), (0,0,16) and (1,0,0) open three groups, the first and third for the same
  // region.
  if (batch.regions.empty() || batch.regions.back().x != region.x || batch.regions.back().y != region.y ||
      batch.regions.back().z != region.z || batch.regions.back().epoch != epoch)
    batch.regions.push_back({region.x, region.y, region.z, epoch, {}});
  batch.regions.back().chunks.push_back(std::move(e));
}

// The held batch and a newer one as one batch: the newer light of a chunk replaces the
// older, the rest of the older stays, and the order is the batch order again.
void mergeInto(LightBatch& held, LightBatch&& fresh) {
  struct Item {
    core::IVec3 region;
    uint32_t epoch;
    ChunkLightEntry entry;
  };
  std::vector<Item> items;
  std::unordered_map<core::IVec3, size_t, core::IVec3Hash> byChunk;
  auto take = [&](LightBatch& b) {
    for (LightBatchRegion& r : b.regions)
      for (ChunkLightEntry& e : r.chunks) {
        const core::IVec3 c{e.x, e.y, e.z};
        // items.size() is the index the new item is about to get. A chunk already present is
        // overwritten in place, epoch included.
        auto [it, added] = byChunk.try_emplace(c, items.size());
        Item item{{r.x, r.y, r.z}, r.epoch, std::move(e)};
        if (added)
          items.push_back(std::move(item));
        else
          items[it->second] = std::move(item);
      }
  };
  take(held);
  take(fresh);
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return chunkBefore({a.entry.x, a.entry.y, a.entry.z}, {b.entry.x, b.entry.y, b.entry.z});
  });
  LightBatch merged;
  // Only the entries were moved out of fresh, so its tick is still intact.
  merged.tick = fresh.tick;
  for (Item& item : items) appendEntry(merged, item.region, item.epoch, std::move(item.entry));
  held = std::move(merged);
}

void publish(WorkerState& s, uint64_t tick, const ChunkPosSet& changed) {
  LightBatch batch;
  batch.tick = tick;
  size_t entries = 0;
  if (!changed.empty()) {
    s.sorted.assign(changed.begin(), changed.end());
    std::sort(s.sorted.begin(), s.sorted.end(), chunkBefore);
    for (const ChunkPos& p : s.sorted) {
      const core::IVec3 r{core::floorDiv(p.x, 16), core::floorDiv(p.y, 16), core::floorDiv(p.z, 16)};
      const LightRegionRecord* rec = findRecord(s, r);
      // The receiver matches light by epoch, so a chunk whose region has no record is left out.
      if (!rec) continue;
      const world::Region* region = s.regions.find(r.x, r.y, r.z);
      if (!region) continue;
      const world::Chunk* c = region->chunkAt(core::floorMod(p.x, 16), core::floorMod(p.y, 16), core::floorMod(p.z, 16));
      if (!c) continue;
      appendEntry(batch, r, rec->epoch, entryOf(p, *c));
      ++entries;
    }
    if (entries) counters().chunksPublished.fetch_add(entries, std::memory_order_relaxed);
  }
  if (!s.hasHeld && batch.regions.empty()) return;
  // Held and new light go out as one batch, so an older state of a chunk cannot arrive after a
  // newer one. After another refusal hasHeld stays set, and the next tick tries again even if it
  // changed nothing.
  if (s.hasHeld) {
    if (!batch.regions.empty()) mergeInto(s.held, std::move(batch));
    if (outbound().enqueue(std::move(s.held))) {
      s.held = {};
      s.hasHeld = false;
      counters().held.store(false, std::memory_order_relaxed);
    } else {
      counters().refused.fetch_add(1, std::memory_order_relaxed);
    }
    return;
  }
  if (outbound().enqueue(std::move(batch))) return;
  // A refused enqueue leaves the batch untouched; its light waits for the next tick.
  counters().refused.fetch_add(1, std::memory_order_relaxed);
  // Logged when holding begins; further refusals of the held batch just raise the counter.
  core::logLine("light: outbound queue refused batch %llu (%zu chunks), keeping its light for the next tick",
                static_cast<unsigned long long>(tick), entries);
  s.held = std::move(batch);
  s.hasHeld = true;
  counters().held.store(true, std::memory_order_relaxed);
}

}  // namespace

void initLightModule() {
  static core::OnceInit once;
  once.run([] {
    inbound();
    outbound();
    state();
    counters();
    control();
  });
}

namespace {

bool post(LightMsg&& m) { return inbound().enqueue(std::move(m)); }

}  // namespace

// Must be queued ahead of the chunks and edits of this epoch, which the worker drops while it has
// no record of the region.
bool postLightLoad(int32_t rx, int32_t ry, int32_t rz, uint32_t epoch) {
  LightMsg m;
  m.kind = kLightLoad;
  m.regionX = rx, m.regionY = ry, m.regionZ = rz;
  m.epoch = epoch;
  if (post(std::move(m))) return true;
  core::logLine("light: load post failed for (%d,%d,%d)", rx, ry, rz);
  return false;
}

bool postLightUnload(int32_t rx, int32_t ry, int32_t rz, uint32_t epoch) {
  LightMsg m;
  m.kind = kLightUnload;
  m.regionX = rx, m.regionY = ry, m.regionZ = rz;
  m.epoch = epoch;
  if (post(std::move(m))) return true;
  core::logLine("light: unload post failed for (%d,%d,%d)", rx, ry, rz);
  return false;
}

bool postLightChunk(int32_t rx, int32_t ry, int32_t rz, uint32_t epoch, int32_t cx, int32_t cy, int32_t cz,
                    const world::Chunk& chunk) {
  // Epoch 0 stands for a region that is not tracked.
  if (epoch == 0) return false;
  LightMsg m;
  m.kind = kLightChunk;
  m.regionX = rx, m.regionY = ry, m.regionZ = rz;
  m.epoch = epoch;
  m.chunkX = cx, m.chunkY = cy, m.chunkZ = cz;
  m.chunk.setBlocks(chunk.blocks, chunk.uniformBlock);
  if (post(std::move(m))) return true;
  core::logLine("light: chunk post failed at (%d,%d,%d)", cx, cy, cz);
  return false;
}

bool postLightEdit(int32_t x, int32_t y, int32_t z, uint32_t epoch, uint16_t oldId, uint16_t newId) {
  if (epoch == 0 || oldId == newId) return false;
  // An edit that changes none of these three properties leaves the light as it is. The worker's
  // copy then keeps the old id, which follows the same rules. False therefore means either that no
  // post was needed or that it failed; the failure is logged.
  if (lightEmission(oldId) == lightEmission(newId) && world::passesLight(oldId) == world::passesLight(newId) &&
      dimsSkyLight(oldId) == dimsSkyLight(newId))
    return false;
  LightMsg m;
  m.kind = kLightEdit;
  m.regionX = core::floorDiv(x, world::kRegionSize);
  m.regionY = core::floorDiv(y, world::kRegionSize);
  m.regionZ = core::floorDiv(z, world::kRegionSize);
  m.epoch = epoch;
  m.x = x, m.y = y, m.z = z;
  m.newId = newId;
  if (post(std::move(m))) return true;
  core::logLine("light: edit post failed at (%d,%d,%d)", x, y, z);
  return false;
}

void startLight() {
  initLightModule();
  Control& c = control();
  // The exchange lets one caller win, so a repeated call starts no second thread. The flag is set
  // before the thread starts because it is the loop's condition.
  if (c.running.exchange(true)) return;
  c.thread = std::thread(runLightWorker);
}

// Returns once the worker has ended, after which the caller may run tickLight itself. The worker
// must not call this, as a thread cannot join itself. Messages and pending work stay in the static
// state for a later start.
void stopLight() {
  Control& c = control();
  if (c.running.exchange(false) && c.thread.joinable()) c.thread.join();
}

void runLightWorker() {
  Control& c = control();
  core::runFixedRateLoop([&c] { return c.running.load(std::memory_order_relaxed); }, tickLight,
                   [](int64_t behindNs, int64_t repeats) {
                     if (repeats > 0) {
                       core::logLine("light: can't keep up: %lld more times in the last minute, up to %lld ms behind",
                                     static_cast<long long>(repeats), static_cast<long long>(behindNs / 1'000'000));
                       return;
                     }
                     core::logLine("light: can't keep up, %lld ms behind",
                                   static_cast<long long>(behindNs / 1'000'000));
                   });
}

// Draining first lets the relights see the newest blocks, and publishing last sends what both of
// them changed. They share one set, so a chunk touched by both is sent once.
void tickLight() {
  WorkerState& s = state();
  Counters& k = counters();
  const uint64_t tick = k.tick.load(std::memory_order_relaxed);
  const int64_t editDeadline = core::steadyNowNs() + kEditBudgetNs;
  ChunkPosSet changed;
  drainMessages(s, tick);
  relightOneArea(s, tick, changed);
  relightEdits(s, editDeadline, changed);
  publish(s, tick, changed);
  k.tick.store(tick + 1, std::memory_order_relaxed);
}

bool pollLightBatch(LightBatch& out) { return outbound().try_dequeue(out); }

// Checks neither region nor epoch, so the caller must know that the entry fits. Chunks no longer
// in the region are skipped. The chunk shares the entry's light array instead of copying it.
void applyLightBatch(world::Region& region, const LightBatchRegion& entry) {
  for (const ChunkLightEntry& e : entry.chunks) {
    world::Chunk* c = region.chunkAt(core::floorMod(e.x, 16), core::floorMod(e.y, 16), core::floorMod(e.z, 16));
    if (!c) continue;
    c->lightReady = e.lightReady;
    if (e.light)
      c->light = e.light;
    else
      c->setUniformLight(e.uniformLight);
  }
}

bool applyLightBatchIfCurrent(world::Region& region, const LightBatchRegion& entry) {
  if (region.x != entry.x || region.y != entry.y || region.z != entry.z) return false;
  // Light from an earlier tracking of the region can still be queued after a reload; its epoch no
  // longer matches. The test for 0 keeps an untracked region from taking light.
  if (region.lightEpoch == 0 || region.lightEpoch != entry.epoch) return false;
  applyLightBatch(region, entry);
  return true;
}

// Starts at 1, as 0 means untracked. One counter serves all regions, so a later load of a region
// has the larger epoch, which handleLoad relies on.
uint32_t nextLightEpoch() { return counters().epoch.fetch_add(1) + 1; }

// A region that is already tracked needs no unload first, because handleLoad replaces the older
// epoch. Existing chunks are just listed here, not posted.
void trackRegionLight(world::Region& region) {
  region.lightEpoch = nextLightEpoch();
  postLightLoad(region.x, region.y, region.z, region.lightEpoch);
  region.pendingLightChunks.clear();
  for (int cx = 0; cx < 16; ++cx)
    for (int cy = 0; cy < 16; ++cy)
      for (int cz = 0; cz < 16; ++cz)
        if (region.chunks[world::chunkSlot(cx, cy, cz)])
          region.pendingLightChunks.push_back(
              {static_cast<uint8_t>(cx), static_cast<uint8_t>(cy), static_cast<uint8_t>(cz)});
}

// With epoch 0, chunk and edit posts are turned down and light still on its way fails
// applyLightBatchIfCurrent. The unload must be posted first, while the old epoch is known; a
// second call posts nothing.
void untrackRegionLight(world::Region& region) {
  if (region.lightEpoch != 0) postLightUnload(region.x, region.y, region.z, region.lightEpoch);
  region.lightEpoch = 0;
  region.pendingLightChunks.clear();
  region.pendingLightEdits.clear();
}

// The counters are read one by one while the worker may be running, so the values need not belong
// to the same tick.
LightStats lightStats() {
  const Counters& k = counters();
  LightStats out;
  out.areasRelit = k.areasRelit.load(std::memory_order_relaxed);
  out.editsRelit = k.editsRelit.load(std::memory_order_relaxed);
  out.chunksPublished = k.chunksPublished.load(std::memory_order_relaxed);
  out.ticks = k.tick.load(std::memory_order_relaxed);
  out.refusedBatches = k.refused.load(std::memory_order_relaxed);
  out.batchHeld = k.held.load(std::memory_order_relaxed);
  return out;
}

}  // namespace sim
