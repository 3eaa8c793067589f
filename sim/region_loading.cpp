/*
 * Creates regions, gives each a game thread and repeats the disk request until the load is
 * finished. ensureRegionLoaded starts this with a region and a load track of the same epoch, then
 * an owner, then the request; noteRegionLoadResult updates the track, regionLoadWatchdog asks
 * again when it is overdue, and finishRegionLoad or unloadRegion drops it. The shared tables have
 * no lock, so calls must not overlap; only a thread's inbox is locked. setAssignmentThreads has to
 * come first, or new regions stay unowned.
 */
#include "sim/region_loading.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "sim/game_thread.h"
#include "world/region.h"

namespace sim {
namespace {

constexpr int64_t kStuckNs = 10'000'000'000;

struct RegionTables {
  world::RegionMap map;
  std::unordered_map<world::RegionKey, RegionLoadTrack, world::IdentityHash> loadTracks;
  std::vector<uint32_t> regionCount, load;  // per assignment thread
  std::unordered_map<world::RegionKey, int32_t, world::IdentityHash> affinity;
  uint32_t epochCounter = 0;
  RegionLoadPoster post = nullptr;
};

RegionTables& tables() {
  static RegionTables t;  // destroyed at exit
  return t;
}

bool validLayer(int32_t y) { return y >= world::kMinLayer && y <= world::kMaxLayer; }

int32_t threadCount() { return static_cast<int32_t>(tables().regionCount.size()); }

}  // namespace

world::RegionMap& regionTable() { return tables().map; }

// The pointer survives inserts of other keys but dies when this key's track is erased.
RegionLoadTrack* findLoadTrack(world::RegionKey key) {
  auto& tracks = tables().loadTracks;
  auto it = tracks.find(key);
  return it == tracks.end() ? nullptr : &it->second;
}

void setRegionLoadPoster(RegionLoadPoster post) { tables().post = post; }

void setAssignmentThreads(size_t count) {
  tables().regionCount.assign(count, 0);
  tables().load.assign(count, 0);
}

size_t assignmentThreadCount() { return tables().regionCount.size(); }

// The test for zero keeps the unsigned count from wrapping.
void noteRegionLeftThread(int32_t thread) {
  if (thread >= 0 && thread < threadCount() && tables().regionCount[thread] > 0) --tables().regionCount[thread];
}

uint32_t threadRegionCount(int32_t thread) {
  return thread >= 0 && thread < threadCount() ? tables().regionCount[thread] : 0;
}

void setThreadLoad(int32_t thread, uint32_t load) {
  if (thread >= 0 && thread < threadCount()) tables().load[thread] = load;
}

void setRegionAffinity(world::RegionKey key, int32_t thread) { tables().affinity[key] = thread; }

// The key must not be in the map yet. Region and track share a fresh epoch, starting at 1, by
// which a late result for an earlier load of the same key is told apart. The map owns the region;
// the result is a plain pointer.
world::Region* createRegion(world::RegionKey key) {
  RegionTables& t = tables();
  const core::IVec3 c = world::unpackTriple(key);
  auto region = std::make_unique<world::Region>();
  region->setCoords(c.x, c.y, c.z);
  region->serverOwned = 1;
  region->epoch = ++t.epochCounter;
  world::Region* r = t.map.insert(std::move(region));
  t.loadTracks[key] = RegionLoadTrack{r->epoch, kLoadCreated, 0, 0};
  return r;
}

// Searches the 5x5x5 box around key, key itself included unless it is ignoreKey. It reads the
// affinity table, not the current owners.
bool ownsNear(world::RegionKey key, int32_t thread, world::RegionKey ignoreKey) {
  const auto& affinity = tables().affinity;
  if (affinity.empty()) return false;
  const core::IVec3 c = world::unpackTriple(key);
  for (int dy = -2; dy <= 2; ++dy) {
    if (!validLayer(c.y + dy)) continue;
    for (int dz = -2; dz <= 2; ++dz)
      for (int dx = -2; dx <= 2; ++dx) {
        const world::RegionKey k = world::regionKey(c.x + dx, c.y + dy, c.z + dz);
        if (k == ignoreKey) continue;
        auto it = affinity.find(k);
        if (it != affinity.end() && it->second == thread) return true;
      }
  }
  return false;
}

int32_t pickThreadByNeighbours(world::RegionKey key) {
  const int32_t n = threadCount();
  std::vector<uint32_t> votes(n, 0);
  uint32_t best = 0;
  int32_t answer = -1;
  const core::IVec3 c = world::unpackTriple(key);
  for (int dy = -1; dy <= 1; ++dy) {
    if (!validLayer(c.y + dy)) continue;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        const int32_t owner = lookupRegionOwner(world::regionKey(c.x + dx, c.y + dy, c.z + dz));
        if (owner < 0 || owner >= n) continue;
        // Strictly greater: on a tie the thread that reached the count first stays. Owners met in
        // the order 2, 0, 0, 2 give 0.
        if (++votes[owner] > best) {
          best = votes[owner];
          answer = owner;
        }
      }
  }
  return answer;
}

// Equal loads are decided by the region count, then by the lower index. With no threads it still
// returns 0, so the caller must check the range.
int32_t leastLoadedThread() {
  const RegionTables& t = tables();
  int32_t choice = 0;
  for (int32_t i = 1; i < threadCount(); ++i)
    if (t.load[i] < t.load[choice] || (t.load[i] == t.load[choice] && t.regionCount[i] < t.regionCount[choice]))
      choice = i;
  return choice;
}

bool canAccept(int32_t thread, world::RegionKey key, world::RegionKey ignoreKey) {
  if (thread < 0 || thread >= threadCount()) return false;
  const RegionTables& t = tables();
  if (t.regionCount[thread] >= kMaxRegionsPerThread) return false;
  return t.load[thread] <= (ownsNear(key, thread, ignoreKey) ? kNearLoadLimit : kFarLoadLimit);
}

void assignRegionToThread(world::RegionKey key, world::Region* region, int32_t preferredThread,
                          world::RegionKey ignoreKey) {
  int32_t c = preferredThread;
  if (!canAccept(c, key, ignoreKey)) {
    c = pickThreadByNeighbours(key);
    // The last resort is not checked again: when every thread is over its limits, the least loaded
    // one takes the region anyway.
    if (!canAccept(c, key, ignoreKey)) c = leastLoadedThread();
  }
  auto& threads = gameThreads();
  if (c < 0 || static_cast<size_t>(c) >= threads.size() || c >= threadCount()) {
    const core::IVec3 r = world::unpackTriple(key);
    core::logLine("gamethread: no game thread to take (%d,%d,%d) -- it stays unowned", r.x, r.y, r.z);
    return;
  }
  GameThread& thread = *threads[c];
  {
    std::lock_guard lock(thread.inboxMutex);
    thread.incomingRegions.emplace_back(key, region);
  }
  // Set after the push, so the owner table names this thread only once the region is in its inbox.
  setRegionOwner(key, c);
  ++tables().regionCount[c];
}

// State, time and attempt are recorded before posting, so a refused request, or one made with no
// poster set, looks like a pending one and is repeated after kStuckNs.
void requestRegionLoad(world::RegionKey key, RegionLoadTrack& track) {
  track.state = kLoadDisk;
  track.lastAsked = core::steadyNowNs();
  ++track.attempts;
  const RegionLoadPoster post = tables().post;
  if (post && post(key, track.epoch)) return;
  const core::IVec3 c = world::unpackTriple(key);
  core::logLine("REGION LOAD: (%d,%d,%d) e%u request refused by the queue, the watchdog will re-ask", c.x, c.y, c.z,
                track.epoch);
}

void ensureRegionLoaded(world::RegionKey key, int32_t preferredThread, world::RegionKey ignoreKey) {
  if (tables().map.find(key)) return;
  world::Region* region = createRegion(key);
  assignRegionToThread(key, region, preferredThread, ignoreKey);
  requestRegionLoad(key, tables().loadTracks[key]);
}

void regionLoadWatchdog(world::RegionKey key, RegionLoadTrack& track) {
  const int64_t elapsed = core::steadyNowNs() - track.lastAsked;
  if (track.state == kLoadBackOff) {
    // The wait doubles with the attempts: 2 s after the first, then 4, 8, 16, and from the fifth
    // on 32 cut to 30. It counts from the request, not from the Hold answer.
    const int64_t waitS = std::min<int64_t>(int64_t{1} << std::min<uint32_t>(track.attempts, 5), 30);
    if (elapsed < waitS * 1'000'000'000) return;
  } else {
    if (elapsed < kStuckNs) return;
    const core::IVec3 c = world::unpackTriple(key);
    core::logLine("REGION LOAD STUCK: (%d,%d,%d) e%u in %s for %lld ms, attempt %u -- asking the disk again", c.x, c.y,
                  c.z, track.epoch, track.state == kLoadDisk ? "DISK" : "OWNER",
                  static_cast<long long>(elapsed / 1'000'000), track.attempts);
  }
  requestRegionLoad(key, track);
}

void watchAllRegionLoads() {
  // The poster runs inside this loop, so it must not finish, unload or create a region: that would
  // change the map being walked.
  for (auto& [key, track] : tables().loadTracks) regionLoadWatchdog(key, track);
}

bool noteRegionLoadResult(world::RegionKey key, uint32_t epoch, world::LoadStatus status) {
  RegionLoadTrack* track = findLoadTrack(key);
  if (!track || track->epoch != epoch) return false;
  // Any status but Hold counts as handed to the owner; if finishRegionLoad does not follow within
  // kStuckNs of the request, the watchdog asks the disk again.
  track->state = status == world::LoadStatus::Hold ? kLoadBackOff : kLoadOwner;
  return true;
}

void finishRegionLoad(world::RegionKey key) { tables().loadTracks.erase(key); }

// Destroys the region, so the owning thread must have let go of its pointer. Thread count, owner
// and affinity stay as they are; noteRegionLeftThread lowers the count.
void unloadRegion(world::RegionKey key) {
  RegionTables& t = tables();
  if (!t.map.find(key)) return;
  t.loadTracks.erase(key);
  t.map.erase(key);
}

// Includes key itself. Returns how many entries were written: 27, or 18 when one of the three
// layers is invalid; the rest of out is left untouched.
int neighbourRegionKeys(world::RegionKey key, world::RegionKey out[27]) {
  const core::IVec3 c = world::unpackTriple(key);
  int n = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    if (!validLayer(c.y + dy)) continue;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dx = -1; dx <= 1; ++dx) out[n++] = world::regionKey(c.x + dx, c.y + dy, c.z + dz);
  }
  return n;
}

}  // namespace sim
