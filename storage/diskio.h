#pragma once
// The disk thread: the server side's one reader and writer of region files and the
// writer of player files. Game threads hand it work through lock-free queues and take
// its answers from three more; it never blocks on a queue and sleeps 2 ms when idle.
// Snapshots of one region are merged (the newest wins) and written one region per loop
// iteration; a region asked for while a snapshot of it is pending is written first and
// then read back. One process-wide DiskQueues, started and stopped by the server.

#include <atomic>
#include <cstdint>
#include <thread>

#include <concurrentqueue/concurrentqueue.h>

#include "world/disk_completions.h"
#include "world/region_load.h"
#include "world/region_snapshot.h"
#include "world/saved_player.h"

namespace storage {

template <class T>
using DiskQueue = moodycamel::ConcurrentQueue<T>;

inline constexpr size_t kDiskQueueCapacity = 1024;

struct DiskQueues {
  DiskQueue<world::RegionLoadRequest> loadRequests{kDiskQueueCapacity};  // game side -> disk
  DiskQueue<world::RegionLoadResult> loadResults{kDiskQueueCapacity};    // disk -> game side
  DiskQueue<world::RegionSnapshot> snapshots{kDiskQueueCapacity};        // game side -> disk
  DiskQueue<world::SavedPlayer> playerSaves{kDiskQueueCapacity};         // game side -> disk
  DiskQueue<world::PlayerFinalSaved> playerFinalSaved{kDiskQueueCapacity};  // disk -> game side
  DiskQueue<world::RegionSaved> regionSaved{kDiskQueueCapacity};         // disk -> game side
  std::atomic<bool> running{false};
  std::thread thread;
};

// Once per process: the world path and the queues (destroyed at exit, which requires
// the thread to have been stopped).
void initDiskioModule();
DiskQueues& diskQueues();

// A second start while running does nothing; stop when not running does nothing. Stop
// returns once every pending region and player save has been written (or given up).
void startDiskio();
void stopDiskio();

// False when the queue refuses the request; nothing is logged (the caller re-asks).
bool postRegionLoad(world::RegionKey key, uint32_t epoch);
// A refused snapshot is logged and dropped.
void postRegionSnapshot(world::RegionSnapshot&& snapshot);
// False when the queue refuses the save; nothing is logged.
bool postSavedPlayer(world::SavedPlayer&& player);

// The answer queues, each with one consumer.
inline bool takeRegionLoadResult(world::RegionLoadResult& out) { return diskQueues().loadResults.try_dequeue(out); }
inline bool takeRegionSaved(world::RegionSaved& out) { return diskQueues().regionSaved.try_dequeue(out); }
inline bool takePlayerFinalSaved(world::PlayerFinalSaved& out) {
  return diskQueues().playerFinalSaved.try_dequeue(out);
}

}  // namespace storage
