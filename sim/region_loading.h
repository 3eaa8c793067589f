#pragma once
// Regions on demand: a region is created empty with a new epoch, handed to a game thread
// and requested from the disk thread; a watchdog asks the disk again when a load stalls
// or failed. The choice of thread keeps neighbouring regions on one thread where it can
// (their transfers and border exchanges then stay inside it) and spreads the rest by
// load.
//
// Every table here is the driver thread's alone: all these functions run on one and the
// same thread. Only the hand-over crosses threads, under the receiving thread's
// inboxMutex, and the owner registry takes its own lock. The client's logic thread uses
// the same region table for its world cache and calls unloadRegion.

#include <cstdint>

#include "world/region_key.h"
#include "world/region_load.h"

namespace world {
class Region;
class RegionMap;
}  // namespace world

namespace sim {

enum : uint8_t {
  kLoadCreated = 0,   // not yet requested
  kLoadDisk = 1,      // waiting for the disk ("DISK")
  kLoadOwner = 2,     // waiting for the owning thread ("OWNER")
  kLoadBackOff = 3,   // the last load failed: retry with back-off
};

struct RegionLoadTrack {
  uint32_t epoch = 0;  // of the region object being loaded
  uint8_t state = kLoadCreated;
  int64_t lastAsked = 0;  // steady clock of the last request
  uint32_t attempts = 0;
};

constexpr uint32_t kNearLoadLimit = 24;
constexpr uint32_t kFarLoadLimit = 2;
constexpr uint32_t kMaxRegionsPerThread = 128;

// The process-wide region table (the client's world cache too) with its owning list.
world::RegionMap& regionTable();
// The load track of a key, or null.
RegionLoadTrack* findLoadTrack(world::RegionKey key);

// The disk thread lives in storage, which this module may not call: the server installs
// its postRegionLoad here. Without one every request counts as refused.
using RegionLoadPoster = bool (*)(world::RegionKey key, uint32_t epoch);
void setRegionLoadPoster(RegionLoadPoster post);

// The game threads that take part in assignment: the first count threads of
// gameThreads(). Sizes the per-thread region counts and loads (all 0). Call before the
// first assignment.
void setAssignmentThreads(size_t count);
size_t assignmentThreadCount();
uint32_t threadRegionCount(int32_t thread);
// A region the thread owned was taken back from it (before unloadRegion).
void noteRegionLeftThread(int32_t thread);
// The driver's load figure of a thread (0 until set).
void setThreadLoad(int32_t thread, uint32_t load);
// The thread a region is meant to stay near, read by ownsNear.
void setRegionAffinity(world::RegionKey key, int32_t thread);

// A new, empty, server-owned region with the next epoch and a fresh load track. The key
// must not be in the table yet.
world::Region* createRegion(world::RegionKey key);
void assignRegionToThread(world::RegionKey key, world::Region* region, int32_t preferredThread,
                          world::RegionKey ignoreKey);
// Creates, assigns and requests the region unless the table already has the key.
void ensureRegionLoaded(world::RegionKey key, int32_t preferredThread, world::RegionKey ignoreKey);
void requestRegionLoad(world::RegionKey key, RegionLoadTrack& track);
// Asks the disk again once a wait has passed: 10 s in "DISK" or "OWNER", and after a
// failed load 1, 2, 4, 8, 16 and then 30 s by the attempts made.
void regionLoadWatchdog(world::RegionKey key, RegionLoadTrack& track);
// regionLoadWatchdog over every track.
void watchAllRegionLoads();
// The driver's reading of a disk answer: false for an unknown key or another epoch (an
// answer for a region object that no longer exists). Otherwise the track moves to "OWNER",
// or to back-off for a held load.
bool noteRegionLoadResult(world::RegionKey key, uint32_t epoch, world::LoadStatus status);
// The region is in play: its track goes, and the watchdog no longer looks at it.
void finishRegionLoad(world::RegionKey key);
// Forgets and destroys a region. On the server no game thread may own it any more.
void unloadRegion(world::RegionKey key);

bool ownsNear(world::RegionKey key, int32_t thread, world::RegionKey ignoreKey);
int32_t pickThreadByNeighbours(world::RegionKey key);  // -1 when no neighbour is owned
int32_t leastLoadedThread();
bool canAccept(int32_t thread, world::RegionKey key, world::RegionKey ignoreKey);
// The 3 x 3 x 3 block of keys around a region (itself included) in the layers -2..7,
// from below, z outer, x inner; returns how many were written.
int neighbourRegionKeys(world::RegionKey key, world::RegionKey out[27]);

}  // namespace sim
