#pragma once
// The server's game threads. Each GameThread owns a set of regions and ticks them at
// 30 Hz on an OS thread of its own; regions reach it through its inbox, entities from
// regions of other threads through its entityTransfers queue, machinery answers through
// three RegionMsg queues. The process-wide RegionOwnerRegistry says which thread owns
// which region; three process-wide queues carry the threads' reports to the server's
// driver.
//
// A region is touched only by the thread that owns it. The inbox is the only part of a
// GameThread other threads write, under inboxMutex; the queues take producers on any
// thread without waiting.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/pacing.h"
#include "core/work_queue.h"
#include "world/entity_transfer.h"
#include "world/machinery_answers.h"
#include "world/region_load.h"
#include "world/region_key.h"

namespace world {
class Region;
}

namespace sim {

class GameThread;

// A message for the game thread that owns a region.
template <class T>
struct RegionMsg {
  world::RegionKey target = 0;
  uint64_t entity = 0;  // 0 when there is none
  T payload;
};

// A player entity left its region.
struct EntityMoved {
  uint64_t entity = 0;
  world::RegionKey target = 0;
  int64_t timeNs = 0;  // steady clock at the post
  uint8_t flag = 1;
};

// What the server's driver adds to a tick, run on the game thread itself. Installed
// before the thread starts and not changed while it runs.
struct GameThreadHooks {
  // After the entity step and the exits of each owned region, in key order.
  void (*afterRegionStep)(GameThread& thread, world::Region& region, void* user) = nullptr;
  // Once per tick, after every region was stepped and failed transfers were parked.
  void (*afterTick)(GameThread& thread, void* user) = nullptr;
  void* user = nullptr;
};

core::LagReport& sharedGameThreadLagReport();

class GameThread {
 public:
  GameThread();
  // Ends the process when the thread is still joinable.
  ~GameThread();
  GameThread(const GameThread&) = delete;
  GameThread& operator=(const GameThread&) = delete;

  std::mutex inboxMutex;
  std::vector<std::pair<world::RegionKey, world::Region*>> incomingRegions;  // guarded by inboxMutex
  std::vector<std::pair<world::RegionKey, world::Region*>> drainBuffer;      // the thread's own
  std::map<world::RegionKey, world::Region*> regions;                         // ticked in key order
  std::atomic<int32_t> index{-1};  // position in the registry's thread list; -1 until registered
  // Where its lags are told: by default one report for all the process's game threads,
  // so a loaded machine hears it once, not once a thread.
  core::LagReport* lagReport = &sharedGameThreadLagReport();

  core::WorkQueue<world::EntityTransfer> entityTransfers;  // entities arriving for this thread's regions
  core::WorkQueue<RegionMsg<world::BucketFillResult>> bucketFillResults;
  core::WorkQueue<RegionMsg<world::TankDropResult>> tankDropResults;
  core::WorkQueue<RegionMsg<world::CastResult>> castResults;
  // Disk answers for this thread's regions, for the driver to hand over; nothing here reads it.
  core::WorkQueue<world::RegionLoadResult> loadResults;

  std::vector<world::EntityTransfer> parkedTransfers;  // routing failed, in the order it failed
  std::atomic<uint8_t> running{1};                     // cleared to stop the thread
  std::thread thread;
  GameThreadHooks hooks;
};

// The registry. Lookups take its lock shared, changes exclusive.
int32_t lookupRegionOwner(world::RegionKey key);  // -1 when the key has none
void setRegionOwner(world::RegionKey key, int32_t index);
void eraseRegionOwner(world::RegionKey key);
// Appends the thread to the registry's list and gives it that index.
int32_t registerGameThread(GameThread& thread);
// The registered thread at an index, or null.
GameThread* registeredThread(int32_t index);
// Forgets every owner and every registered thread (before the threads are destroyed).
void clearRegionOwners();

// Queues the transfer at the thread that owns the target region. False, with the transfer
// left as it was, when the target has no owner, the owner is not registered or its queue
// refuses.
bool routeEntityTransfer(world::RegionKey target, world::EntityTransfer&& transfer);

// The reports of the game threads to the server's driver.
core::WorkQueue<EntityMoved>& entityMovedQueue();
core::WorkQueue<world::RegionKey>& unreachedRegionQueue();

// Once per process: the registry and the module's queues (destroyed at exit). Run the
// initialisers of the other server modules first (see setModuleInitHook).
void initGamethreadModule();
// The server's start-up installs the set-up of the modules the game threads rely on
// (world generation, block updates and machinery, disk storage), which this module may
// not call itself; initGamethreadModule runs it once, before its own globals.
void setModuleInitHook(void (*init)());

// The process-wide list of game threads, in creation order: list index i is the thread
// that region assignment calls thread i.
std::vector<std::unique_ptr<GameThread>>& gameThreads();
// Appends count new, idle, running-flagged threads to the list (no OS threads yet).
void createGameThreads(size_t count);
// Starts the OS thread running runGameThread; starting a thread twice ends the process.
void startGameThread(GameThread& thread);
// Clears every thread's run flag, then joins every started thread.
void stopGameThreads();
// stopGameThreads, then forgets the registry's owners and threads and destroys the list.
void destroyGameThreads();

}  // namespace sim
