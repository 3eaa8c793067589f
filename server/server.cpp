/*
 * Loads, ticks, saves and unloads the world's regions from one driver loop, serverStep, while game
 * threads work on the regions they own. The driver sends work to an owner as tasks in its mailbox,
 * run after that thread's tick, and the owner answers with notes that move the driver's record of
 * the region from phase to phase. Disk answers, generated regions, light and block-update batches
 * reach live regions by the same road. Start-up brings the modules up in dependency order, and the
 * stop releases every region with a last snapshot before the disk thread ends.
 */
#include "server/server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/fixed_rate_loop.h"
#include "core/log.h"
#include "core/pacing.h"
#include "core/work_queue.h"
#include "machinery/block_update.h"
#include "net/key_file.h"
#include "net/moderation.h"
#include "net/server_config.h"
#include "net/server_host.h"
#include "server/player_saves.h"
#include "server/arrivals.h"
#include "server/machines.h"
#include "server/players.h"
#include "server/region_tick.h"
#include "server/world_clock.h"
#include "sim/answer_routing.h"
#include "sim/game_thread.h"
#include "sim/game_thread_loop.h"
#include "sim/light_worker.h"
#include "sim/region_loading.h"
#include "storage/diskio.h"
#include "storage/region_capture.h"
#include "storage/region_install.h"
#include "storage/world_path.h"
#include "world/entity_transfer.h"
#include "world/region.h"
#include "world/server_hooks.h"
#include "worldgen/generate.h"
#include "worldgen/shared_caches.h"

namespace server {
namespace {

using world::RegionKey;

constexpr const char* kMachineryFile = "world/machinery.dat";
constexpr int64_t kSecond = 1'000'000'000;
// How long a region on its way out waits for the disk's word before handleNotes writes it once
// more.
constexpr int64_t kUnloadAckWaitNs = 30 * kSecond;
// Bounds the mailbox work of one tick, so a flood of tasks cannot hold the thread; the rest stays
// queued for the next tick.
constexpr size_t kTasksPerTick = 4096;

int64_t now() { return core::steadyNowNs(); }

using Task = std::function<void(sim::GameThread&)>;

// One per game thread, handed to its hooks as the user pointer. The driver and other game threads
// may add tasks; the states and waiting transfers are touched just by the thread's own tasks and
// hooks, so they need no lock.
struct Mailbox {
  core::WorkQueue<Task> tasks;
  // postInstall makes the entry and postRelease erases it, so a region can be on the thread
  // without one while its content is still on the way.
  std::unordered_map<RegionKey, RegionState> states;  // the thread's own
  std::vector<world::EntityTransfer> waiting;         // for regions of this thread still loading
};

// What an owner reports back to the driver. kNoteClean answers a save request that found nothing
// to write; without it saveAsked would stay set and the region would be passed over by later
// autosaves.
enum NoteKind : uint8_t { kNoteInPlay, kNoteCaptured, kNoteClean, kNoteReleased };
struct DriverNote {
  uint8_t kind = 0;
  RegionKey key = 0;
  uint64_t requestId = 0;  // kNoteCaptured, kNoteReleased (0: nothing to save)
};

// A region starts in kLoading, enters kInPlay with the owner's note, and goes to kReleasing when
// it is far from every view or the server stops. It passes through kUnloadWait only if a save is
// still unacknowledged; otherwise its record is erased at once.
enum Phase : uint8_t { kLoading, kInPlay, kReleasing, kUnloadWait };
struct DriverRegion {
  uint8_t phase = kLoading;
  // Holds the highest request id captured so far, 0 when none is open. An acknowledgement with a
  // lower id leaves it as it is.
  uint64_t awaited = 0;       // a posted save not yet acknowledged
  int64_t awaitedSince = 0;
  int64_t outOfViewSince = 0;  // 0 while some view holds it
  bool saveAsked = false;      // a save request is on its way to the thread
};

// A cube of regions around the centre: radius 0 is the centre alone, radius 1 is 27 regions before
// ensureViews cuts off layers outside the world.
struct Interest {
  RegionKey center = 0;
  int radius = 0;
};

// The epoch names the load that asked for the job, so a result that comes after the region was
// dropped or loaded anew can be told apart and thrown away.
struct GenJob {
  RegionKey key = 0;
  uint32_t epoch = 0;
};
struct GenDone {
  RegionKey key = 0;
  uint32_t epoch = 0;
  std::shared_ptr<world::Region> region;
};

// genMutex guards genJobs and genStop, doneMutex guards genDone, and the notes come through their
// own queue. The maps of regions, interests and holds belong to the driver and have no lock, so
// tasks on game threads must not touch them.
struct Server {
  ServerOptions options;
  ServerSettings settings;
  RegionGenerator generator = nullptr;
  std::vector<std::unique_ptr<Mailbox>> mailboxes;
  core::WorkQueue<DriverNote> notes;

  std::mutex genMutex;
  std::condition_variable genWake;
  std::deque<GenJob> genJobs;
  bool genStop = false;
  std::vector<std::thread> genThreads;
  std::mutex doneMutex;
  std::vector<GenDone> genDone;
  std::atomic<size_t> generating{0};

  std::unordered_map<RegionKey, DriverRegion> regions;
  std::unordered_map<uint64_t, Interest> interests;
  std::unordered_map<RegionKey, int64_t> heldUntil;  // regions an entity failed to reach
  // Starts at 1 because 0 stands for "nothing to save" in a note and "nothing awaited" in a
  // region's record.
  uint64_t nextRequestId = 1;
  int64_t lastAutosave = 0, lastWatch = 0;
  bool playerRoundOpen = false;  // an autosave whose players are not yet all accounted for
  ServerCounters counters;
  net::HostLoop hostLoop;

  // What started, for the stop in reverse.
  bool disk = false, light = false, blockUpdate = false, threads = false, host = false;
};

Server* g_server = nullptr;
std::atomic<bool> g_stopRequested{false};

// fetch_add gives the value before the addition: a counter at 41 hands out 42, and one at 0 hands
// out 1, which keeps the first id from being 0.
uint64_t entityIdFromHost() { return g_server->hostLoop.nextEntityId.fetch_add(1) + 1; }

// The owner index is also the mailbox index, since startServer makes thread i and mailbox i in the
// same loop. Null means that nobody owns the region now, and callers then drop or refuse the work.
Mailbox* ownerMailbox(RegionKey key) {
  const int32_t owner = sim::lookupRegionOwner(key);
  if (!g_server || owner < 0 || static_cast<size_t>(owner) >= g_server->mailboxes.size()) return nullptr;
  return g_server->mailboxes[static_cast<size_t>(owner)].get();
}

// Work for a region in play on its own thread; dropped when the region is gone or not
// yet in play by then.
bool routeToRegion(RegionKey key, std::function<void(world::Region&, RegionState&)> f) {
  // A true result says only that the task was queued. The region may be released before the task
  // runs, so the owner looks up both the region and its state again instead of getting a reference
  // from here.
  Mailbox* mb = ownerMailbox(key);
  if (!mb) return false;
  return mb->tasks.enqueue([key, f = std::move(f), mb](sim::GameThread& t) {
    auto it = t.regions.find(key);
    auto st = mb->states.find(key);
    if (it == t.regions.end() || st == mb->states.end() || !st->second.inPlay) return;
    f(*it->second, st->second);
  });
}

void note(uint8_t kind, RegionKey key, uint64_t requestId = 0) {
  g_server->notes.enqueue(DriverNote{kind, key, requestId});
}

// ---- the game threads' side ----

void capture(world::Region& region, RegionState& state, uint64_t requestId, world::SavedPlayer* leaving = nullptr) {
  // Comes before the snapshot, so that what it stages in the region is part of what gets written.
  stageMeltProgress(region);
  world::RegionSnapshot s = storage::makeRegionSnapshot(region);
  // The disk's acknowledgement carries this id back, and handleNotes compares it with the region's
  // awaited id.
  s.requestId = requestId;
  s.epoch = region.epoch;
  // The players in it from the same tick, written with it as one set: the files after a
  // crash agree with the world.
  capturePlayersOfRegion(region, s.players);
  // Moves the player out of the caller's object, whose content must not be relied on afterwards.
  if (leaving) s.players.push_back(std::move(*leaving));
  storage::postRegionSnapshot(std::move(s));
  // The snapshot holds everything up to here; a change made later in the tick marks the region
  // again for the next save.
  state.dirty = false;
}

// Runs for each region after its entity step. One whose content is not installed yet is skipped:
// its passes would work on an empty world.
void afterRegionStep(sim::GameThread&, world::Region& region, void* user) {
  Mailbox& mb = *static_cast<Mailbox*>(user);
  auto it = mb.states.find(region.key());
  if (it == mb.states.end() || !it->second.inPlay) return;
  tickRegionPasses(region, it->second);
  regionNews(region, it->second);
}

// Takes an arriving entity in one of three ways: into the region if it is in play here, into the
// waiting list if the region is here but still loading, otherwise on to the region's owner, or
// parked when there is none.
void acceptTransfer(sim::GameThread& t, Mailbox& mb, world::EntityTransfer&& x) {
  const RegionKey target = x.targetRegion;
  auto it = t.regions.find(target);
  auto st = mb.states.find(target);
  if (it != t.regions.end() && st != mb.states.end() && st->second.inPlay) {
    if (!world::acceptEntityTransfer(*it->second, x)) {
      core::logLine("server: entity %llu lost on its way in: damaged transfer",
                    static_cast<unsigned long long>(x.entityId));
    } else {
      // The arrival changes what the region must save, even if no block in it changed.
      st->second.dirty = true;
      noteArrival(*it->second, x.entityId);
    }
    return;
  }
  if (it != t.regions.end()) {
    mb.waiting.push_back(std::move(x));  // still loading here
    return;
  }
  // The second move is reached only when routing returned false, and counts on the transfer being
  // left whole in that case.
  if (!sim::routeEntityTransfer(target, std::move(x))) t.parkedTransfers.push_back(std::move(x));
}

// Tasks run before transfers, so an entity waiting for a region that a task has just installed
// gets in during the same tick.
void afterTick(sim::GameThread& t, void* user) {
  Mailbox& mb = *static_cast<Mailbox*>(user);
  Task task;
  for (size_t n = 0; n < kTasksPerTick && mb.tasks.try_dequeue(task); ++n) {
    task(t);
    // Lets go of what the task captured, such as a whole shared snapshot, now and not when the
    // next task overwrites it.
    task = nullptr;
  }
  std::vector<world::EntityTransfer> again;
  // The list is emptied first because acceptTransfer may put an entity back into it, which would
  // upset a loop running over the same vector.
  again.swap(mb.waiting);
  for (world::EntityTransfer& x : again) acceptTransfer(t, mb, std::move(x));
  world::EntityTransfer x;
  while (t.entityTransfers.try_dequeue(x)) acceptTransfer(t, mb, std::move(x));
  // Parked transfers go again once their target has an owner.
  if (!t.parkedTransfers.empty()) {
    std::vector<world::EntityTransfer> parked;
    // Failed transfers go back into the thread's list, so the loop runs over a separate one and
    // tries each transfer once per tick.
    parked.swap(t.parkedTransfers);
    for (world::EntityTransfer& p : parked) {
      // Copied before the transfer is moved away, since the report below still needs it.
      const RegionKey target = p.targetRegion;
      if (!sim::routeEntityTransfer(target, std::move(p))) {
        t.parkedTransfers.push_back(std::move(p));
        // Asks the driver to load the region and hold it for a while; handleEntityReports reads
        // this queue.
        sim::unreachedRegionQueue().enqueue(target);
      }
    }
  }
  // Machinery answers for this thread's regions: with no player to hand them to, what an
  // answer gives lands in the world at its place.
  sim::RegionMsg<world::TankDropResult> drop;
  while (t.tankDropResults.try_dequeue(drop)) {
    auto it = t.regions.find(drop.target);
    if (it != t.regions.end())
      it->second->pendingDrops.push_back({drop.payload.x, drop.payload.y, drop.payload.z, drop.payload.item,
                                          drop.payload.count, 0});
  }
  sim::RegionMsg<world::BucketFillResult> bucket;
  while (t.bucketFillResults.try_dequeue(bucket)) {
    auto it = t.regions.find(bucket.target);
    if (it != t.regions.end() && bucket.payload.item)
      it->second->pendingDrops.push_back({bucket.payload.x, bucket.payload.y, bucket.payload.z, bucket.payload.item,
                                          1, 0});
  }
  // A cast goes into the caster's inventory while it is still in the region; what does
  // not fit, or has nobody to go to, lands at the smelting table.
  sim::RegionMsg<world::CastResult> cast;
  while (t.castResults.try_dequeue(cast)) {
    auto it = t.regions.find(cast.target);
    if (it == t.regions.end() || !cast.payload.item) continue;
    world::Region& r = *it->second;
    // Starts at the full count, so a cast without a caster here drops whole. If 5 were cast and
    // the container takes 3, add returns 2: the inventory is reported as changed and 2 items land
    // at the table.
    uint16_t left = cast.payload.count;
    if (world::Inventory* inv = r.inventoryPool.find(cast.entity); inv && r.positionPool.has(cast.entity)) {
      left = inv->container.add({cast.payload.item, cast.payload.count, 0});
      // A full inventory that took nothing is not reported.
      if (left != cast.payload.count) r.changedInventories.push_back(cast.entity);
    }
    if (left) r.pendingDrops.push_back({cast.payload.x, cast.payload.y, cast.payload.z, cast.payload.item, left, 0});
  }
}

// Runs on the owner: moves a generated region's content into the live one.
void installGenerated(world::Region& live, world::Region& made) {
  // Slots the generator left empty keep what the live region has, both for chunks and for the
  // column features below.
  for (size_t i = 0; i < live.chunks.size(); ++i)
    if (made.chunks[i]) live.chunks[i] = std::move(made.chunks[i]);
  for (size_t i = 0; i < live.columnFeatures.size(); ++i)
    if (made.columnFeatures[i]) live.columnFeatures[i] = std::move(made.columnFeatures[i]);
  live.mobPlans = made.mobPlans;
  live.mobSpawns = std::move(made.mobSpawns);
}

// The common last step of a load, for snapshots from disk and for generated regions: fill puts the
// content into the live region on its owner's thread. With no owner the request is dropped and the
// region stays in kLoading.
void postInstall(RegionKey key, std::function<void(world::Region&)> fill, bool fresh) {
  Mailbox* mb = ownerMailbox(key);
  if (!mb) return;
  mb->tasks.enqueue([key, fill = std::move(fill), mb, fresh](sim::GameThread& t) {
    auto it = t.regions.find(key);
    if (it == t.regions.end()) {
      sim::drainIncomingRegions(t);  // handed over after this tick's take-over
      it = t.regions.find(key);
    }
    if (it == t.regions.end()) return;
    RegionState& st = mb->states[key];
    if (st.inPlay) return;  // a second answer for the same load
    // Must come before bringRegionIntoPlay, which sets up light, fluids and lava from the blocks
    // that are there.
    fill(*it->second);
    bringRegionIntoPlay(*it->second, st);
    st.dirty = fresh;  // a generated region is saved at the next autosave
    // Sent last: by the time the driver reads it and routes work here, the state is in play and
    // takes it.
    note(kNoteInPlay, key);
  });
}

// Asks the owner for a snapshot; what the disk gets is the region as it stands when the task runs,
// not when it was asked for. With force set, an unchanged region is written too.
void postSave(RegionKey key, uint64_t requestId, bool force) {
  Mailbox* mb = ownerMailbox(key);
  if (!mb) return;
  mb->tasks.enqueue([key, requestId, mb, force](sim::GameThread& t) {
    auto it = t.regions.find(key);
    auto st = mb->states.find(key);
    if (it == t.regions.end() || st == mb->states.end() || !st->second.inPlay) return;
    // A region with players is captured even when none of its blocks changed, because their saves
    // are made from the same snapshot.
    if (!st->second.dirty && !force && !regionHoldsPlayers(*it->second)) {
      note(kNoteClean, key);
      return;
    }
    capture(*it->second, st->second, requestId);
    note(kNoteCaptured, key, requestId);
  });
}

// Takes the region off its thread, saving it first if it changed. The id is used only if a
// snapshot is made; otherwise the note carries 0 and the driver need not wait for the disk.
void postRelease(RegionKey key, uint64_t requestId) {
  Mailbox* mb = ownerMailbox(key);
  if (!mb) return;
  mb->tasks.enqueue([key, requestId, mb](sim::GameThread& t) {
    auto it = t.regions.find(key);
    if (it == t.regions.end()) {
      // The region may have been given to this thread but not taken over yet; without this look it
      // would arrive after its own release.
      sim::drainIncomingRegions(t);
      it = t.regions.find(key);
    }
    if (it == t.regions.end()) {
      // The thread never held the region, yet the driver still needs the answer to finish the
      // unload.
      note(kNoteReleased, key, 0);
      return;
    }
    world::Region& region = *it->second;
    uint64_t saved = 0;
    auto st = mb->states.find(key);
    if (st != mb->states.end()) {
      // A region not in play has no installed content, so it is not captured: its snapshot would
      // replace a good file with an empty one.
      if (st->second.inPlay) {
        takeRegionOutOfPlay(region, st->second);
        if (st->second.dirty) {
          capture(region, st->second, requestId);
          saved = requestId;
        }
      }
      mb->states.erase(st);
    }
    // Done before the note goes out, because after it the driver may unload the region or take a
    // snapshot of it itself.
    t.regions.erase(it);
    // Entities on their way in go back to the driver's road: the region reloads for them.
    for (auto w = mb->waiting.begin(); w != mb->waiting.end();) {
      if (w->targetRegion == key) {
        t.parkedTransfers.push_back(std::move(*w));
        w = mb->waiting.erase(w);
      } else {
        ++w;
      }
    }
    note(kNoteReleased, key, saved);
  });
}

// ---- generation workers ----

void generationWorker() {
  // Builds regions on its own thread, apart from the live ones. The result travels through genDone
  // to the driver, which has the owner move it into place.
  Server& s = *g_server;
  for (;;) {
    GenJob job;
    {
      std::unique_lock lock(s.genMutex);
      s.genWake.wait(lock, [&] { return s.genStop || !s.genJobs.empty(); });
      // Checked before the queue, so a stop leaves queued jobs undone; a job already begun is
      // finished first.
      if (s.genStop) return;
      job = s.genJobs.front();
      s.genJobs.pop_front();
    }
    // Generation works on a private object with neither lock held, so the workers run side by side
    // and do not hold up the driver.
    auto made = std::make_shared<world::Region>();
    const core::IVec3 r = world::unpackTriple(job.key);
    made->setCoords(r.x, r.y, r.z);
    s.generator(*made, r.x, r.y, r.z);
    std::lock_guard lock(s.doneMutex);
    s.genDone.push_back({job.key, job.epoch, std::move(made)});
  }
}

// May be called twice: stopServer calls it and stopModules again, and the second call finds no
// threads to join.
void stopGenerationWorkers() {
  Server& s = *g_server;
  {
    std::lock_guard lock(s.genMutex);
    // Set under the mutex so that a worker which has just tested the condition, but does not sleep
    // yet, cannot miss the wake-up.
    s.genStop = true;
    s.genJobs.clear();
  }
  s.genWake.notify_all();
  for (std::thread& t : s.genThreads) t.join();
  s.genThreads.clear();
}

// ---- the driver ----

bool inAnyView(RegionKey key) {
  // The distance is measured per axis, as in ensureViews: radius 2 around x 5 takes in x 3 to 7.
  const core::IVec3 p = world::unpackTriple(key);
  for (const auto& [owner, in] : g_server->interests) {
    const core::IVec3 c = world::unpackTriple(in.center);
    if (std::abs(p.x - c.x) <= in.radius && std::abs(p.y - c.y) <= in.radius && std::abs(p.z - c.z) <= in.radius)
      return true;
  }
  // A region that entities failed to reach counts as seen until its hold runs out, though no
  // player is near.
  auto h = g_server->heldUntil.find(key);
  return h != g_server->heldUntil.end() && h->second > now();
}

// The offsets of a view's regions, its centre first and then outwards: the disk and the
// generators take requests in order, and a joining player waits for the centre alone.
const std::vector<core::IVec3>& viewOffsets(int radius) {
  // Each radius is built and sorted once. A reference into this map stays valid when other radii
  // are added later.
  static std::unordered_map<int, std::vector<core::IVec3>> byRadius;
  std::vector<core::IVec3>& v = byRadius[radius];
  if (v.empty()) {
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dz = -radius; dz <= radius; ++dz)
        for (int dx = -radius; dx <= radius; ++dx) v.push_back({dx, dy, dz});
    // Squared distances keep the comparison in integers: {1,0,0} has 1 and comes before {1,1,0}
    // with 2. Equal distances keep the order of the loops above.
    std::stable_sort(v.begin(), v.end(), [](const core::IVec3& a, const core::IVec3& b) {
      return a.x * a.x + a.y * a.y + a.z * a.z < b.x * b.x + b.y * b.y + b.z * b.z;
    });
  }
  return v;
}

// Regions asked for and not yet in play at most: requests beyond it would queue at the
// disk and the generators ahead of the ones a player who comes later waits for.
constexpr size_t kLoadsInFlight = 8;

// Asks for the missing regions of the views, a few at a time. The count is taken afresh at each
// step, so every region that came into play leaves room for another request.
void ensureViews() {
  size_t inFlight = 0;
  for (const auto& [key, d] : g_server->regions) inFlight += d.phase == kLoading;
  // The players' views before the kept spawn (owner 0), each from its centre outwards.
  for (const bool players : {true, false})
    for (const auto& [owner, in] : g_server->interests) {
      // The first round takes the owners other than 0, the second owner 0 alone.
      if ((owner != 0) != players) continue;
      const core::IVec3 c = world::unpackTriple(in.center);
      for (const core::IVec3& d : viewOffsets(in.radius)) {
        if (inFlight >= kLoadsInFlight) return;
        const int y = c.y + d.y;
        if (y < world::kMinLayer || y > world::kMaxLayer) continue;
        const RegionKey key = world::regionKey(c.x + d.x, y, c.z + d.z);
        // This also passes over a region on its way out: it must be unloaded completely before a
        // later step can ask for it again.
        if (sim::regionTable().find(key)) continue;
        sim::ensureRegionLoaded(key, -1, 0);
        // Looked up again because the request need not have made a region; a record without one
        // would fill a place in flight for nothing.
        if (sim::regionTable().find(key)) {
          g_server->regions[key] = DriverRegion{};
          ++inFlight;
          if (const int32_t owner = sim::lookupRegionOwner(key); owner >= 0) sim::setRegionAffinity(key, owner);
        }
      }
    }
}

void updateThreadLoads() {
  const size_t n = sim::assignmentThreadCount();
  for (size_t i = 0; i < n; ++i) sim::setThreadLoad(static_cast<int32_t>(i), sim::threadRegionCount(static_cast<int32_t>(i)));
}

// Turns disk answers into installs or generation jobs, then passes on what the generators have
// finished.
void handleLoadResults() {
  world::RegionLoadResult r;
  while (storage::takeRegionLoadResult(r)) {
    if (!sim::noteRegionLoadResult(r.key, r.epoch, r.status)) continue;  // another region object's answer
    switch (r.status) {
      case world::LoadStatus::Loaded: {
        // Shared because std::function needs a callable that can be copied, and copying the task
        // must not copy the whole snapshot.
        auto snapshot = std::make_shared<world::RegionSnapshot>(std::move(r.snapshot));
        postInstall(r.key, [snapshot](world::Region& region) {
          storage::installRegionSnapshot(region, *snapshot, [] { return nextServerEntityId(); });
        }, false);
        ++g_server->counters.regionsInstalled;
        break;
      }
      // No file, or one to be made anew: both go to the generators, and the region stays in
      // kLoading until the result is installed.
      case world::LoadStatus::Absent:
      case world::LoadStatus::Regenerate: {
        {
          std::lock_guard lock(g_server->genMutex);
          g_server->genJobs.push_back({r.key, r.epoch});
        }
        g_server->generating.fetch_add(1);
        g_server->genWake.notify_one();
        break;
      }
      case world::LoadStatus::Hold: {
        // The file is kept as it is; the watchdog asks again with back-off, and nothing
        // is generated in its place.
        const core::IVec3 p = world::unpackTriple(r.key);
        core::logLine("server: r.%d.%d.%d held: its file cannot be used now, asking again later", p.x, p.y, p.z);
        break;
      }
    }
  }
  std::vector<GenDone> done;
  {
    std::lock_guard lock(g_server->doneMutex);
    // The swap keeps the lock short, so workers are not held up while the driver handles the
    // results.
    done.swap(g_server->genDone);
  }
  for (GenDone& d : done) {
    g_server->generating.fetch_sub(1);
    sim::RegionLoadTrack* track = sim::findLoadTrack(d.key);
    // The region was unloaded, or loaded anew, while the worker was busy, so its result belongs to
    // no current load.
    if (!track || track->epoch != d.epoch) continue;
    std::shared_ptr<world::Region> made = std::move(d.region);
    postInstall(d.key, [made](world::Region& region) { installGenerated(region, *made); }, true);
    ++g_server->counters.regionsGenerated;
  }
}

void sendFacesBetween(RegionKey key) {
  // Each neighbour in play and the new region tell each other about their shared face.
  const core::IVec3 p = world::unpackTriple(key);
  static constexpr core::IVec3 kFaces[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (const core::IVec3& f : kFaces) {
    // For a region at x 3 and the face {-1,0,0}, the neighbour is at x 2 and exports its {1,0,0}
    // face, while this region exports {-1,0,0}.
    const RegionKey other = world::regionKey(p.x + f.x, p.y + f.y, p.z + f.z);
    auto it = g_server->regions.find(other);
    // A neighbour still loading is left out; its own kNoteInPlay brings the exchange about later,
    // from the other side.
    if (it == g_server->regions.end() || it->second.phase != kInPlay) continue;
    const core::IVec3 back{-f.x, -f.y, -f.z};
    routeToRegion(other, [back](world::Region& r, RegionState&) { exportFaceTo(r, back); });
    routeToRegion(key, [f](world::Region& r, RegionState&) { exportFaceTo(r, f); });
  }
}

// Moves the regions through their phases: first the owners' notes, then the disk's
// acknowledgements, then saves that have waited too long. Notes come first so that a capture's id
// is usually known before its acknowledgement is compared.
void handleNotes() {
  DriverNote n;
  while (g_server->notes.try_dequeue(n)) {
    auto it = g_server->regions.find(n.key);
    if (it == g_server->regions.end()) continue;
    DriverRegion& d = it->second;
    switch (n.kind) {
      case kNoteInPlay:
        sim::finishRegionLoad(n.key);
        d.phase = kInPlay;
        sendFacesBetween(n.key);
        break;
      case kNoteCaptured:
        d.saveAsked = false;
        d.awaited = std::max(d.awaited, n.requestId);
        // Keeps the time of the oldest open save when another capture follows before the first is
        // acknowledged.
        if (!d.awaitedSince) d.awaitedSince = now();
        break;
      case kNoteClean:
        d.saveAsked = false;
        break;
      case kNoteReleased: {
        // Read before the owner is erased, because that thread's region count has to go down as
        // well.
        const int32_t owner = sim::lookupRegionOwner(n.key);
        sim::eraseRegionOwner(n.key);
        if (owner >= 0) sim::noteRegionLeftThread(owner);
        if (n.requestId) {
          d.awaited = std::max(d.awaited, n.requestId);
          d.awaitedSince = now();
          d.phase = kUnloadWait;
        } else if (d.awaited == 0) {
          // Nothing was written now and no earlier save is open, so the region can go at once.
          sim::unloadRegion(n.key);
          g_server->regions.erase(it);
          ++g_server->counters.regionsUnloaded;
        } else {
          // The region was clean at its release, but an earlier autosave is still on its way to
          // the disk; the unload waits for that one.
          d.phase = kUnloadWait;
        }
        break;
      }
    }
  }
  world::RegionSaved saved;
  while (storage::takeRegionSaved(saved)) {
    auto it = g_server->regions.find(saved.key);
    if (it == g_server->regions.end()) continue;
    DriverRegion& d = it->second;
    // While 12 is awaited, an answer for 9 is passed over and one for 12 settles the wait. The id
    // 0 of saveRegionNow therefore never ends a wait for a numbered save.
    if (saved.requestId < d.awaited) continue;
    d.awaited = 0;
    d.awaitedSince = 0;
    ++g_server->counters.savesAcknowledged;
    if (d.phase == kUnloadWait) {
      sim::unloadRegion(saved.key);
      g_server->regions.erase(it);
      ++g_server->counters.regionsUnloaded;
    }
  }
  // A save of a region on its way out that the disk never acknowledged is made again
  // from the region itself, which no thread touches any more.
  for (auto& [key, d] : g_server->regions) {
    if (d.phase != kUnloadWait || !d.awaited || now() - d.awaitedSince < kUnloadAckWaitNs) continue;
    if (world::Region* region = sim::regionTable().find(key)) {
      world::RegionSnapshot s = storage::makeRegionSnapshot(*region);
      // A new, higher id, so a late answer to the first write does not pass for this one.
      s.requestId = d.awaited = g_server->nextRequestId++;
      s.epoch = region->epoch;
      storage::postRegionSnapshot(std::move(s));
      d.awaitedSince = now();
      const core::IVec3 p = world::unpackTriple(key);
      core::logLine("server: r.%d.%d.%d save not acknowledged, written again before unloading", p.x, p.y, p.z);
    }
  }
}

void handleLight() {
  sim::LightBatch batch;
  while (sim::pollLightBatch(batch)) {
    for (sim::LightBatchRegion& entry : batch.regions) {
      // The light belongs to a live region, so each entry of the batch goes to its own region's
      // thread; shared for the sake of the copyable task.
      auto shared = std::make_shared<sim::LightBatchRegion>(std::move(entry));
      routeToRegion(world::regionKey(shared->x, shared->y, shared->z),
                    [shared](world::Region& r, RegionState&) { sim::applyLightBatchIfCurrent(r, *shared); });
    }
  }
}

void handleBlockUpdates() {
  machinery::BlockUpdateBatch batch;
  while (machinery::takeBlockUpdateBatch(batch)) {
    for (machinery::BlockUpdateRegion& entry : batch.regions) {
      // Must read the entry before the next line moves it into the task.
      machineryNews(entry);
      auto shared = std::make_shared<machinery::BlockUpdateRegion>(std::move(entry));
      routeToRegion(world::regionKey(shared->region.x, shared->region.y, shared->region.z),
                    [shared](world::Region& r, RegionState& st) {
                      if (st.blockEpoch != shared->epoch) return;  // an earlier residence's news
                      for (const world::BlockChange& c : shared->changes) {
                        // Read before setBlock overwrites it, as noteBlockChange needs both the
                        // old and the new block. The new one is read back from the region, so the
                        // report gives what the cell really holds.
                        const uint16_t old = r.blockAtWorld(c.x, c.y, c.z);
                        r.setBlock(c.x, c.y, c.z, c.newId);
                        noteBlockChange(r, st, {c.x, c.y, c.z}, old, r.blockAtWorld(c.x, c.y, c.z), true);
                      }
                      for (const machinery::TankLevel& t : shared->tankLevels) {
                        // Tank levels come with world positions, while the region keeps them by
                        // cell counted from its own corner.
                        const uint32_t cell =
                            world::cellKey(t.position.x - r.baseX(), t.position.y - r.baseY(), t.position.z - r.baseZ());
                        // Empty tanks have no record: an amount of 0 erases the cell.
                        if (t.amount) r.tanks[cell] = t.amount;
                        else r.tanks.erase(cell);
                        st.dirty = true;
                      }
                    });
    }
    // Answers to entities are not tied to a region of this batch, so they go through the answer
    // queue and not to an owner's mailbox.
    for (const machinery::MachineryAnswer& a : batch.answers) {
      sim::AnswerRecord rec;
      rec.entity = a.entity;
      if (a.kind == machinery::kAnswerCast) {
        rec.kind = 1;
        rec.cast.item = a.item;
        rec.cast.count = a.count;
        rec.cast.x = a.position.x, rec.cast.y = a.position.y, rec.cast.z = a.position.z;
      } else {
        rec.bucket.x = a.position.x, rec.bucket.y = a.position.y, rec.bucket.z = a.position.z;
        rec.bucket.item = a.item;
        rec.bucket.dropFlag = a.kind == machinery::kAnswerTankItem ? 1 : 0;
      }
      sim::answerQueue().enqueue(rec);
    }
    // Clears entries whose content was moved away before the batch is filled again.
    batch = {};
  }
}

void handleEntityReports() {
  sim::EntityMoved moved;
  while (sim::entityMovedQueue().try_dequeue(moved)) {
    sim::setEntityLocation(moved.entity, moved.target);
    notePlayerRegion(moved.entity, moved.target);
  }
  RegionKey key;
  while (sim::unreachedRegionQueue().try_dequeue(key)) {
    // Without a hold, the region could count as out of view before the entity gets in. Each new
    // report starts the 60 seconds again.
    g_server->heldUntil[key] = now() + 60 * kSecond;
    if (!sim::regionTable().find(key)) {
      sim::ensureRegionLoaded(key, -1, 0);
      // This load does not wait for a place among kLoadsInFlight, but ensureViews counts it from
      // the next step on.
      if (sim::regionTable().find(key)) g_server->regions[key] = DriverRegion{};
    }
  }
}

// Opens a player round and asks every region in play for a save. The captures come back as notes
// in later steps, so nothing is on disk yet when this returns.
void autosave(bool force) {
  beginPlayerSaveRound();
  g_server->playerRoundOpen = true;
  saveWorldClock();
  for (auto& [key, d] : g_server->regions) {
    // At most one request per region is under way; one still unanswered from the last autosave is
    // not doubled.
    if (d.phase != kInPlay || d.saveAsked) continue;
    d.saveAsked = true;
    postSave(key, g_server->nextRequestId++, force);
  }
}

// Once an autosave's captures are all back: a player that was in none of the captured
// regions (it crossed a border between two of them) is saved with its region now.
void checkPlayerRound() {
  if (!g_server->playerRoundOpen) return;
  for (const auto& [key, d] : g_server->regions)
    if (d.saveAsked) return;
  // Closed before the extra saves are asked for, so they do not lead to another check of their
  // own.
  g_server->playerRoundOpen = false;
  for (const auto& [entity, key] : playersMissedByRound(playingPlayerRegions())) {
    auto it = g_server->regions.find(key);
    if (it == g_server->regions.end() || it->second.phase != kInPlay || it->second.saveAsked) continue;
    it->second.saveAsked = true;
    postSave(key, g_server->nextRequestId++, true);
  }
}

// Releases a region once it has been out of every view for the whole keep time. Coming back into
// view even for one step starts the time anew, so a player walking along a border does not make
// regions load and unload.
void unloadFarRegions() {
  const int64_t t = now();
  const int64_t keep = static_cast<int64_t>(g_server->settings.keepSeconds) * kSecond;
  for (auto& [key, d] : g_server->regions) {
    if (d.phase != kInPlay) continue;
    if (inAnyView(key)) {
      d.outOfViewSince = 0;
      continue;
    }
    if (!d.outOfViewSince) d.outOfViewSince = t;
    if (t - d.outOfViewSince < keep) continue;
    // Changed at once, before the owner has answered, so that the next step does not post a second
    // release.
    d.phase = kReleasing;
    postRelease(key, g_server->nextRequestId++);
  }
}

void releaseAll() {
  // Loading regions are released too, as a thread may already hold them. Those in kReleasing or
  // kUnloadWait have had their request.
  for (auto& [key, d] : g_server->regions)
    if (d.phase == kInPlay || d.phase == kLoading) {
      d.phase = kReleasing;
      postRelease(key, g_server->nextRequestId++);
    }
}

// ---- start-up and stop ----

void stopModules() {
  // Stops whatever is running, in reverse order of the start. It serves both a normal stop and a
  // start-up that failed halfway, which is why each module is stopped only if its flag is set.
  Server& s = *g_server;
  if (s.host) {
    net::shutdownServerHost();
    s.host = false;
    core::logLine("server: host stopped");
  }
  stopGenerationWorkers();
  if (s.threads) {
    // Has to come before the table is emptied below, since a running thread could still be ticking
    // a region there.
    sim::destroyGameThreads();
    s.threads = false;
    core::logLine("server: game threads stopped");
  }
  // Regions left in the table (never in play, or stopped before they could be saved).
  std::vector<RegionKey> left;
  // The keys are copied first because unloadRegion changes the table this loop walks through.
  for (const auto& r : sim::regionTable().regions()) left.push_back(r->key());
  for (RegionKey k : left) sim::unloadRegion(k);
  s.regions.clear();
  if (s.blockUpdate) {
    machinery::stopBlockUpdate();
    machinery::clearBlockUpdateState();
    s.blockUpdate = false;
    core::logLine("server: block-update worker stopped, machinery saved");
  }
  if (s.light) {
    sim::stopLight();
    s.light = false;
    core::logLine("server: light worker stopped");
  }
  if (s.disk) {
    // After the game threads, which post snapshots, so none can come in behind the last write.
    storage::stopDiskio();
    s.disk = false;
    core::logLine("server: disk thread stopped, every save written");
  }
  // Answers of the disk and the workers nobody will read now.
  world::RegionLoadResult lr;
  // Emptied so that a server started later in the same process does not take an answer meant for
  // this one.
  while (storage::takeRegionLoadResult(lr)) {
  }
  world::RegionSaved rs;
  while (storage::takeRegionSaved(rs)) {
  }
  sim::LightBatch lb;
  while (sim::pollLightBatch(lb)) {
  }
}

// Undoes a partial start, so startServer may be tried again. It always returns false, which lets
// the caller return its result directly.
bool fail(const char* step, const std::string& why) {
  core::logLine("server: start-up failed at %s: %s", step, why.c_str());
  stopModules();
  delete g_server;
  g_server = nullptr;
  return false;
}

bool workingDirectoryWritable(std::string& why) {
  std::error_code ec;
  std::filesystem::create_directories(storage::worldPath(), ec);
  if (ec) {
    why = "cannot make \"world/\": " + ec.message();
    return false;
  }
  // Really opening a file for writing shows a read-only disk or missing rights before any region
  // has to be saved.
  const std::filesystem::path probe = storage::worldPath() / ".write-test";
  FILE* f = std::fopen(probe.c_str(), "wb");
  if (!f) {
    why = std::string("the working directory is not writable: ") + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  std::filesystem::remove(probe, ec);
  return true;
}

// Only sets an atomic flag: logging, locking or saving is not allowed in a signal handler. The
// loop in runServerProcess sees the flag before its next step.
extern "C" void onStopSignal(int) { g_stopRequested.store(true); }

}  // namespace

void initServerModules() {
  worldgen::initCoreModule();
  machinery::initBlockupdateModule();  // the machinery's tables first, then its queues
  storage::initDiskioModule();
  sim::initLightModule();
}

// Brings the server up step by step, setting each flag once its module runs, so that fail stops
// just what was started. The host comes last, when regions can already be loaded for those who
// join.
bool startServer(const ServerOptions& options) {
  if (g_server) return false;
  // Clears a stop request left over from an earlier run, which would otherwise end this one at
  // once.
  g_stopRequested.store(false);
  g_server = new Server;
  Server& s = *g_server;
  s.options = options;
  s.generator = options.generator ? options.generator : worldgen::generateRegion;

  std::string why;
  if (!workingDirectoryWritable(why)) return fail("the working directory", why);
  s.settings = options.settings;
  if (options.readSettingsFile && !loadServerSettings(kServerSettingsFile, s.settings))
    return fail("the settings", std::string("cannot read or write ") + kServerSettingsFile);
  if (options.startHost) {
    net::pollServerConfig(true);
    core::logLine("server: configuration read (%s, %s)", net::kServerConfigFile, kServerSettingsFile);
    uint8_t key[32];
    const net::KeyFileStatus ks = net::loadOrCreateKeyFile(net::kServerKeyFile, key);
    // The call is there to check or make the file; the key itself is not used here, so it is wiped
    // from the stack.
    std::memset(key, 0, sizeof key);
    if (ks == net::KeyFileStatus::TooShort) return fail("the keys", "server.key is damaged (not a 32-byte secret)");
    if (ks == net::KeyFileStatus::NoEntropy) return fail("the keys", "no system entropy to make server.key");
    if (ks == net::KeyFileStatus::WriteFailed) return fail("the keys", "cannot write server.key");
    core::logLine("server: keys ready");
    if (!net::loadModeration()) return fail("the moderation lists", "see the line above");
    core::logLine("server: moderation lists read");
  } else {
    core::logLine("server: settings read (%s)", kServerSettingsFile);
  }

  sim::setModuleInitHook(initServerModules);
  sim::initGamethreadModule();
  // Mebibytes to bytes, widened first: 64 becomes 67,108,864, and 4096 does not overflow a 32-bit
  // number.
  worldgen::setGenCacheLimitBytes(size_t{s.settings.genCacheMiB} << 20);
  world::setChunkGenerator(worldgen::generateRegionChunk);
  setEntityIdSource(entityIdFromHost);
  setRegionRouter(routeToRegion);
  sim::setRegionLoadPoster(storage::postRegionLoad);
  core::logLine("server: modules initialised");

  storage::startDiskio();
  s.disk = true;
  core::logLine("server: disk thread started on %s/", storage::worldPath().c_str());
  startWorldClock(storage::worldPath() / "time.dat");
  sim::startLight();
  s.light = true;
  core::logLine("server: light worker started");
  // The state of an earlier run in this process must be gone before the worker starts with the
  // file.
  machinery::clearBlockUpdateState();
  machinery::startBlockUpdate(kMachineryFile);
  s.blockUpdate = true;
  core::logLine("server: block-update worker started with %s", kMachineryFile);

  // hardware_concurrency may return 0 when the number is unknown; at least one thread is needed to
  // own regions.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = s.settings.gameThreads ? s.settings.gameThreads : hw;
  sim::createGameThreads(threads);
  for (size_t i = 0; i < threads; ++i) {
    s.mailboxes.push_back(std::make_unique<Mailbox>());
    sim::GameThread& t = *sim::gameThreads()[i];
    sim::registerGameThread(t);
    // The mailbox pointer stays valid while the vector grows, because the vector holds unique_ptrs
    // and not the mailboxes themselves.
    t.hooks = {afterRegionStep, afterTick, s.mailboxes.back().get()};
  }
  sim::setAssignmentThreads(threads);
  // A loop of its own: a running thread may route work to any other, so every mailbox must exist
  // before the first thread starts.
  for (size_t i = 0; i < threads; ++i) sim::startGameThread(*sim::gameThreads()[i]);
  s.threads = true;
  core::logLine("server: %zu game threads started", threads);
  const size_t workers = s.settings.genWorkers ? s.settings.genWorkers : hw;
  for (size_t i = 0; i < workers; ++i) s.genThreads.emplace_back(generationWorker);
  core::logLine("server: %zu generation workers started", workers);

  if (options.startHost) {
    net::ServerHostOptions host;
    host.port = static_cast<uint16_t>(s.settings.port);
    host.peers = s.settings.maxPlayers;
    if (!net::createServerHost(host)) return fail("the host", "UDP port " + std::to_string(s.settings.port) +
                                                                  " cannot be used (in use?)");
    s.host = true;
    core::logLine("server: verify workers started");
    core::logLine("server: listening on UDP %u", net::serverHostPort());
    startPlayers(static_cast<int>(s.settings.playerViewChunks), static_cast<int>(s.settings.joinWaitSeconds));
  }
  // Counts from now, so the first autosave comes a full interval after the start.
  s.lastAutosave = s.lastWatch = now();
  if (options.keepSpawn)
    addInterest(0, world::regionKey(s.settings.spawnX, s.settings.spawnY, s.settings.spawnZ),
                static_cast<int>(s.settings.viewDistance));
  return true;
}

bool serverRunning() { return g_server != nullptr; }

// One round of the driver, on a server that was started: g_server is used without a check.
// Handlers look at the queues without waiting, so work posted here is usually answered in a later
// step.
void serverStep() {
  Server& s = *g_server;
  ++s.counters.driverSteps;
  if (s.host) {
    net::hostLoopStep(s.hostLoop);
    playersStep();
  }
  ensureViews();
  handleLoadResults();
  handleNotes();
  handleLight();
  handleBlockUpdates();
  handleEntityReports();
  sim::retryAnswers();
  const int64_t t = now();
  if (t - s.lastWatch >= kSecond) {
    sim::watchAllRegionLoads();
    updateThreadLoads();
    s.lastWatch = t;
  }
  if (t - s.lastAutosave >= static_cast<int64_t>(s.settings.autosaveSeconds) * kSecond) {
    autosave(false);
    // Set to now and not moved on by one interval, so a long stall is followed by one autosave and
    // not by several in a row.
    s.lastAutosave = t;
  }
  checkPlayerRound();
  unloadFarRegions();
}

// The order matters: players are saved while their regions still run, the regions are released
// while the threads still run, and the disk thread ends after the last snapshot is posted.
void stopServer() {
  if (!g_server) return;
  Server& s = *g_server;
  core::logLine("server: stopping, saving %zu regions", s.regions.size());
  // Players first, while their regions still run: a final save each.
  savePlayersAtShutdown();
  if (s.host) {
    net::shutdownServerHost();
    s.host = false;
    core::logLine("server: host stopped");
  }
  stopGenerationWorkers();
  releaseAll();
  // The threads hand back every region with its last snapshot posted.
  const int64_t deadline = now() + 30 * kSecond;
  while (now() < deadline) {
    // The phases change only here, so the wait has to keep reading notes itself now that
    // serverStep no longer runs.
    handleNotes();
    bool left = false;
    // Regions in kUnloadWait need no more waiting: their snapshots are with the disk thread, which
    // finishes them in stopModules.
    for (const auto& [key, d] : s.regions)
      if (d.phase == kReleasing) left = true;
    if (!left) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  saveWorldClock();
  stopModules();  // the disk thread writes every posted save before it stops
  stopPlayers();
  // Cleared before the server is deleted, as the router reads g_server.
  setRegionRouter(nullptr);
  sim::setRegionLoadPoster(nullptr);
  delete g_server;
  g_server = nullptr;
  core::logLine("server: stopped");
}

void requestServerStop() { g_stopRequested.store(true); }

int runServerProcess() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  ServerOptions options;
  if (!startServer(options)) return 1;
  // Each step's time, for the operator and for load runs: the summary at the stop.
  std::vector<uint32_t> stepMicros;
  core::runFixedRateLoop(
      [] { return !g_stopRequested.load(); },
      [&] {
        const int64_t t = core::steadyNowNs();
        serverStep();
        // Stops recording at 16,777,216 steps, 64 MiB of numbers, so a long run does not keep
        // taking memory. A negative difference counts as 0.
        if (stepMicros.size() < (1u << 24)) stepMicros.push_back(uint32_t(std::max<int64_t>(0, core::steadyNowNs() - t) / 1000));
      },
      [](int64_t, int64_t) {});
  if (!stepMicros.empty()) {
    double sum = 0;
    for (uint32_t m : stepMicros) sum += m;
    const double mean = sum / double(stepMicros.size());
    std::sort(stepMicros.begin(), stepMicros.end());
    // The index size * 99 / 100 always lies inside the sorted list: 200 steps give 198, a single
    // step gives 0. Times are kept in microseconds and divided by 1000 for the log.
    core::logLine("server: %zu steps, mean %.2f ms, 99th percentile %.2f ms, longest %.2f ms", stepMicros.size(),
                  mean / 1000.0, stepMicros[stepMicros.size() * 99 / 100] / 1000.0, stepMicros.back() / 1000.0);
  }
  stopServer();
  return 0;
}

// An owner has one interest: calling again moves its view. A negative radius is taken as 0, the
// centre alone.
void addInterest(uint64_t owner, RegionKey center, int radius) {
  g_server->interests[owner] = Interest{center, std::max(0, radius)};
}

// The regions do not go at once; unloadFarRegions lets them stay for the keep time unless another
// view holds them.
void removeInterest(uint64_t owner) { g_server->interests.erase(owner); }

bool runOnRegion(RegionKey key, std::function<void(world::Region&)> f) {
  // As with routeToRegion, true means queued: the function is dropped if the region is not in play
  // when the task runs.
  return routeToRegion(key, [f = std::move(f)](world::Region& r, RegionState&) { f(r); });
}

bool runOnRegionState(RegionKey key, std::function<void(world::Region&, RegionState&)> f) {
  return routeToRegion(key, std::move(f));
}

ServerCounters serverCounters() {
  ServerCounters c = g_server->counters;
  c.regionsLoaded = sim::regionTable().size();
  c.regionsInPlay = 0;
  for (const auto& [key, d] : g_server->regions)
    if (d.phase == kInPlay) ++c.regionsInPlay;
  return c;
}

bool regionInPlay(RegionKey key) {
  auto it = g_server->regions.find(key);
  return it != g_server->regions.end() && it->second.phase == kInPlay;
}

void saveAllRegions() { autosave(true); }

// To be called on the region's own thread, as it reads and marks the live region. The id 0 means
// that the driver does not wait for this save.
void saveRegionNow(world::Region& region, RegionState& state, world::SavedPlayer* leaving) {
  capture(region, state, 0, leaving);
}

// False from the moment a save is asked for until the disk has acknowledged it. Saves made through
// saveRegionNow are not counted, since they set neither field.
bool savesSettled() {
  for (const auto& [key, d] : g_server->regions)
    if (d.saveAsked || d.awaited) return false;
  return true;
}

}  // namespace server
