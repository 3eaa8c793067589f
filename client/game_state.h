#pragma once
// The client's game side as it stands before the logic thread starts: process-wide
// state, the quit signal handlers and initGame.

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/vec.h"
#include "net/login_reply.h"
#include "world/region.h"

struct SDL_Window;

namespace client {

class RenderBridge;

struct GameState {
  net::LoginReply loginReply = net::refusedLoginReply();  // the connection overwrites it
  SDL_Window** windowSlot = nullptr;  // filled by the main thread once the window exists
  world::Region* playerRegion = nullptr;
  uint8_t localPlayerPlaced = 0;
  uint64_t localPlayerId = 0;
  std::unordered_map<uint64_t, std::string> playerNames;
  uint8_t playerListDirty = 1;
  core::Vec3 listenerRight{1, 0, 0};  // unit vector right of the horizontal look
};

GameState& gameState();

// Set by the quit signal handler, read by the logic thread once an iteration.
extern std::atomic<uint8_t> quitRequested;
static_assert(std::atomic<uint8_t>::is_always_lock_free);

// SIGINT and SIGTERM request a quit; a second signal of the same kind ends the process.
void installQuitHandlers();
void onQuitSignal(int signal);

// The game-side start-up on the main thread, before the logic thread starts.
void initGame(RenderBridge& bridge, SDL_Window** windowSlot);
// The number of game threads for a reported hardware concurrency (0: unknown).
size_t gameThreadCountFor(unsigned hardwareThreads);

// Boxes the client aims at entities with, relative to the entity position.
struct EntityPickBox {
  core::Vec3 min, max;
};
void initEntityBoxes();
const EntityPickBox& entityPickBox(int bodyKind);

}  // namespace client
