/*
 * Keeps the process-wide record of which game thread owns which region, and starts and ends those
 * threads. A region key maps to an index into a list of thread pointers, so a transfer goes from
 * key to index to thread to that thread's queue. One shared mutex guards map and list together.
 * The registry does not own the threads it points to, so shutdown joins them, clears the registry
 * and only then frees them.
 */
#include "sim/game_thread.h"

#include <cstdlib>
#include <shared_mutex>
#include <unordered_map>

#include "core/log.h"
#include "core/once.h"
#include "sim/answer_routing.h"
#include "sim/game_thread_loop.h"

namespace sim {

core::LagReport& sharedGameThreadLagReport() {
  static core::LagReport* report = new core::LagReport;  // lives to process exit, as its threads may
  return *report;
}

namespace {

struct RegionOwnerRegistry {
  RegionOwnerRegistry() { owners.max_load_factor(1.0f); }
  std::shared_mutex lock;
  std::unordered_map<world::RegionKey, int32_t, world::IdentityHash> owners;
  std::vector<GameThread*> threads;
};

RegionOwnerRegistry& registry() {
  static RegionOwnerRegistry r;  // destroyed at exit
  return r;
}

std::atomic<void (*)()> g_moduleInit{nullptr};

}  // namespace

GameThread::GameThread() = default;

GameThread::~GameThread() {
  if (thread.joinable()) {
    core::logLine("gamethread %d: destroyed while its thread still runs", index.load());
    std::abort();
  }
}

int32_t lookupRegionOwner(world::RegionKey key) {
  RegionOwnerRegistry& r = registry();
  std::shared_lock lock(r.lock);
  auto it = r.owners.find(key);
  return it == r.owners.end() ? -1 : it->second;
}

void setRegionOwner(world::RegionKey key, int32_t index) {
  RegionOwnerRegistry& r = registry();
  std::unique_lock lock(r.lock);
  r.owners[key] = index;
}

void eraseRegionOwner(world::RegionKey key) {
  RegionOwnerRegistry& r = registry();
  std::unique_lock lock(r.lock);
  r.owners.erase(key);
}

int32_t registerGameThread(GameThread& thread) {
  RegionOwnerRegistry& r = registry();
  std::unique_lock lock(r.lock);
  const int32_t index = static_cast<int32_t>(r.threads.size());
  r.threads.push_back(&thread);
  // Stored under the exclusive lock, so the index matches the list position: the first thread
  // registered gets 0, the next 1.
  thread.index.store(index);
  return index;
}

GameThread* registeredThread(int32_t index) {
  RegionOwnerRegistry& r = registry();
  std::shared_lock lock(r.lock);
  if (index < 0 || static_cast<size_t>(index) >= r.threads.size()) return nullptr;
  return r.threads[index];
}

void clearRegionOwners() {
  RegionOwnerRegistry& r = registry();
  std::unique_lock lock(r.lock);
  r.owners.clear();
  r.threads.clear();
}

bool routeEntityTransfer(world::RegionKey target, world::EntityTransfer&& transfer) {
  // The lock covers only the lookup; the enqueue runs after its release, so the owner must outlive
  // this call.
  GameThread* owner = nullptr;
  {
    RegionOwnerRegistry& r = registry();
    std::shared_lock lock(r.lock);
    auto it = r.owners.find(target);
    if (it == r.owners.end() || it->second < 0 || static_cast<size_t>(it->second) >= r.threads.size()) return false;
    owner = r.threads[it->second];
  }
  return owner->entityTransfers.enqueue(std::move(transfer));
}

core::WorkQueue<EntityMoved>& entityMovedQueue() {
  static core::WorkQueue<EntityMoved> q;
  return q;
}

core::WorkQueue<world::RegionKey>& unreachedRegionQueue() {
  static core::WorkQueue<world::RegionKey> q;
  return q;
}

namespace {
std::mutex g_moduleInitMutex;
bool g_moduleInitDone = false;  // under g_moduleInitMutex: this module's set-up has run
bool g_hookRan = false;         // under g_moduleInitMutex
}  // namespace

// The hook's initialisers are each guarded once on their own; whichever of the two calls
// comes second runs the hook, so the modules are set up however the start-up is ordered.
void setModuleInitHook(void (*init)()) {
  // Stored before the mutex is taken, so an initGamethreadModule running at the same time either
  // sees the hook or has set g_moduleInitDone by the time it is checked here. The hook runs with
  // the mutex held and must not call this function.
  g_moduleInit.store(init);
  std::lock_guard lock(g_moduleInitMutex);
  if (g_moduleInitDone && init && !g_hookRan) {
    g_hookRan = true;
    init();
  }
}

void initGamethreadModule() {
  static core::OnceInit once;
  once.run([] {
    {
      std::lock_guard lock(g_moduleInitMutex);
      g_moduleInitDone = true;
      if (void (*init)() = g_moduleInit.load(); init && !g_hookRan) {
        g_hookRan = true;
        init();
      }
    }
    // Calling each accessor builds its static now, in this order; at exit they are destroyed in
    // reverse.
    registry();
    entityMovedQueue();
    unreachedRegionQueue();
    answerQueue();
  });
}

std::vector<std::unique_ptr<GameThread>>& gameThreads() {
  static std::vector<std::unique_ptr<GameThread>> list;  // destroyed at exit
  return list;
}

void createGameThreads(size_t count) {
  auto& list = gameThreads();
  // New threads keep index -1 until registerGameThread is called for them.
  for (size_t i = 0; i < count; ++i) list.push_back(std::make_unique<GameThread>());
}

void startGameThread(GameThread& thread) {
  if (thread.thread.joinable()) {
    core::logLine("gamethread %d: started twice", thread.index.load());
    std::abort();
  }
  // The lambda keeps a reference, so the GameThread must stay at its address until joined; list
  // growth moves only the unique_ptrs.
  thread.thread = std::thread([&thread] { runGameThread(thread); });
}

void stopGameThreads() {
  auto& list = gameThreads();
  // All flags are cleared before the first join, so the threads wind down together instead of one
  // after another.
  for (auto& t : list) t->running.store(0);
  for (auto& t : list)
    if (t->thread.joinable()) t->thread.join();
}

void destroyGameThreads() {
  stopGameThreads();
  // Must follow the joins and precede the freeing, or lookups could return pointers to destroyed
  // threads.
  clearRegionOwners();
  gameThreads().clear();
}

}  // namespace sim
