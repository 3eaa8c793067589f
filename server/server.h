#pragma once
// The game server process: it starts every server-side module in order, keeps the
// regions the world needs loaded (generated on worker threads when they have no file),
// ticks each region on its owning game thread, routes what crosses a region border,
// consumes every result queue, saves, unloads, and stops in order.
//
// Threads. The driver (the thread that calls startServer, serverStep and stopServer)
// owns the region table, the load tracks, the interest list and the save bookkeeping.
// A region's blocks, records and entities are touched only by its game thread; the
// driver reaches them through runOnRegion, which queues work for the owner. Generation
// runs on worker threads into regions of their own, moved into the live region by its
// owner.
//
// Players come later: a player's join adds an interest around the player's region
// (addInterest with the entity id as owner), a move updates it, a leave removes it; the
// per-region work a player's messages need goes through runOnRegion.

#include <cstdint>
#include <functional>
#include <string>

#include "server/server_settings.h"
#include "world/region_key.h"

namespace world {
class Region;
struct SavedPlayer;
}

namespace server {

struct RegionState;

using RegionGenerator = void (*)(world::Region& region, int32_t x, int32_t y, int32_t z);

struct ServerOptions {
  bool startHost = true;          // the network host; the world alone runs without it
  bool readSettingsFile = true;   // false: settings as given below
  ServerSettings settings;
  RegionGenerator generator = nullptr;  // null: the terrain generator
  bool keepSpawn = true;          // keep the view around the spawn region loaded
};

// Every step logged once; false (after its line and with everything that started
// stopped again) when a step fails.
bool startServer(const ServerOptions& options);
// Saves every region and the machinery, then stops the modules in reverse order.
void stopServer();
bool serverRunning();

// One driver step: the result queues, loads and generation, autosave, unloads.
void serverStep();

// The process: start, step at 30 Hz until SIGINT or SIGTERM, stop. The exit status.
int runServerProcess();
// From a signal handler too.
void requestServerStop();

// Keeps the regions within radius (each axis, layers clamped to the world) of center
// loaded while the owner's interest lasts; the same owner replaces its old interest.
void addInterest(uint64_t owner, world::RegionKey center, int radius);
void removeInterest(uint64_t owner);

// Queues f for the game thread that owns the region; it runs between ticks once the
// region is in play (loaded or generated). False when no thread owns the key.
bool runOnRegion(world::RegionKey key, std::function<void(world::Region&)> f);
// The same with the thread's bookkeeping of the region, for edits that must be noted
// (noteBlockChange in server/region_tick.h): the road of a player's block edits.
bool runOnRegionState(world::RegionKey key, std::function<void(world::Region&, RegionState&)> f);

// On the region's owner: posts a snapshot of the region and the saves of the players in
// it now, outside the autosave; a leave hands in the leaving player's last save, which
// lands with it.
void saveRegionNow(world::Region& region, RegionState& state, world::SavedPlayer* leaving = nullptr);

// What the driver knows, for tests, benchmarks and the operator's log.
struct ServerCounters {
  size_t regionsLoaded = 0;    // in the region table
  size_t regionsInPlay = 0;
  size_t regionsGenerated = 0;   // since start
  size_t regionsInstalled = 0;   // loaded from a file since start
  size_t regionsUnloaded = 0;
  uint64_t savesAcknowledged = 0;
  uint64_t driverSteps = 0;
};
ServerCounters serverCounters();
bool regionInPlay(world::RegionKey key);
// Asks every region in play to save now (whatever the autosave period); the acks follow.
void saveAllRegions();
// True once every save asked for has been acknowledged by the disk thread.
bool savesSettled();

// The hook that sets up the modules the game threads rely on (installed by startServer).
void initServerModules();

}  // namespace server
