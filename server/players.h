#pragma once
// Players on the server: the join after "auth ok", every client message checked and
// applied on the game thread that owns the player's region, what others must see sent
// to them, the chunk columns streamed to each player, chat, and the leave with its save.
//
// Threads. The driver (the thread of serverStep, which also services the network host)
// owns the player table, the column cache and every send. Work on a player's entity runs
// on the owner of its region through runOnRegionState; what it has to say goes back to
// the driver through one queue of driver work. A region's news (block changes, moving
// and changed entities, changed inventories) is gathered by its owner after each tick
// (regionNews) and handed to the driver the same way.
//
// A join: the player file is read (loadPlayer) once no final save of the same name is
// still on its way to the disk, or a new player is placed at findSpawnPoint's column;
// the region is kept loaded by an interest of the player's entity id; once it is in
// play the entity enters through makePlayerTransfer / acceptEntityTransfer on its
// owner; then the client gets its status, inventory, the time of day, the wind, the
// player list, and the columns around it nearest first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/vec.h"

#include "world/region_key.h"

namespace world {
class Region;
}
namespace machinery {
struct BlockUpdateRegion;
}

namespace server {

struct RegionState;

inline constexpr int kDefaultViewChunks = 8;
inline constexpr int kDefaultJoinWaitSeconds = 60;

// From startServer once the host runs; view distance in chunks, and how long a join
// waits for its region to come into play before the player is told and let go.
void startPlayers(int viewChunks, int joinWaitSeconds = kDefaultJoinWaitSeconds);
// Every driver step, after the host's service step.
void playersStep();
// Saves every player still in the world (final saves through the disk thread) and
// takes the entities out; from stopServer before the regions are released.
void savePlayersAtShutdown();
void stopPlayers();
bool playersRunning();

// A player entity entered another region (the entity step's report).
void notePlayerRegion(uint64_t entity, world::RegionKey target);

// On the owning game thread after a region's tick: its news for the players.
void regionNews(world::Region& region, RegionState& state);

// From a game thread: a message for every player who holds the column of the block, but
// the one left out (0: none), sent by the driver.
void sendNearBlockFromGameThread(core::IVec3 block, std::shared_ptr<std::vector<uint8_t>> bytes, uint64_t except);

// From a game thread: a message for one player, sent by the driver.
void sendToPlayerFromGameThread(uint64_t entity, std::shared_ptr<std::vector<uint8_t>> bytes);

// On the driver, for each region of a block-update batch: tank levels and smeltery
// states go to the players who hold the column of each.
void machineryNews(const machinery::BlockUpdateRegion& news);

// The players in the world now, each with the region its entity was last known in.
std::vector<std::pair<uint64_t, world::RegionKey>> playingPlayerRegions();

// What the players module has done, for tests, benchmarks and the operator.
struct PlayerCounters {
  size_t playing = 0;          // in the world now
  uint64_t joined = 0;         // since start
  uint64_t saved = 0;          // saves posted
  uint64_t columnEncodes = 0;  // column messages made
  uint64_t columnsSent = 0;    // column messages sent, over all players
  uint64_t refusals = 0;       // client requests refused by the handlers
  uint64_t chunkBytesSent = 0;
  uint64_t bytesSent = 0;      // everything sent to players
};
PlayerCounters playerCounters();

}  // namespace server
