/*
 * Starts the client's game side and holds the process-wide state that goes with it. initGame takes
 * one of two routes, connecting with a stored session token or showing the login form, then
 * prepares the player's region and the aiming boxes. The game threads start last, when that set-up
 * is finished. The quit handlers run apart from this and only raise an atomic flag, leaving the
 * actual stop to its reader.
 */
#include "client/game_state.h"

#include <csignal>
#include <mutex>
#include <thread>

#include "client/client_world.h"
#include "client/mod_host.h"
#include "client/render_bridge.h"
#include "net/account_client.h"
#include "net/client_connection.h"
#include "net/session_token.h"
#include "sim/game_thread.h"

namespace client {

std::atomic<uint8_t> quitRequested{0};

GameState& gameState() {
  static GameState state;
  return state;
}

void onQuitSignal(int signal) {
  quitRequested.store(1, std::memory_order_relaxed);
  // With the default action back, a repeat of the signal works even when nothing polls the flag
  // any more.
  std::signal(signal, SIG_DFL);
}

void installQuitHandlers() {
  std::signal(SIGINT, &onQuitSignal);
  std::signal(SIGTERM, &onQuitSignal);
}

size_t gameThreadCountFor(unsigned hardwareThreads) { return hardwareThreads == 0 ? 1 : hardwareThreads; }

void initGame(RenderBridge& bridge, SDL_Window** windowSlot) {
  GameState& game = gameState();
  net::startNetClient(game.loginReply);
  net::initCurlOnce();
  net::netClient().sessionToken = net::loadSessionToken();
  if (!net::netClient().sessionToken.empty()) {
    bridge.setSession(SessionState::Connecting);
    net::connectToServer();
  } else {
    bridge.setSession(SessionState::LoginForm);
  }
  game.windowSlot = windowSlot;
  bridge.pauseMenuOpen.set(0);

  describeMod();
  bridge.modSceneEnabled.set(modDescriptor().sceneFlag);

  game.playerRegion = &getOrCreateRegion(0, 0, 0);
  game.localPlayerPlaced = 0;
  initEntityBoxes();

  // Creation is complete before the first thread is started in the loop below.
  sim::createGameThreads(gameThreadCountFor(std::thread::hardware_concurrency()));
  for (auto& thread : sim::gameThreads()) sim::startGameThread(*thread);
}

namespace {

EntityPickBox g_boxes[5];

}  // namespace

void initEntityBoxes() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_boxes[0] = {{-0.645f, -0.15f, -1.255f}, {0.645f, 1.54f, 1.255f}};     // kind 3
    g_boxes[1] = {{-0.61f, -0.15f, -0.785f}, {0.61f, 1.05f, 0.785f}};       // kind 9
    g_boxes[2] = {{-0.5f, -0.15f, -0.5f}, {0.5f, 1.15f, 0.5f}};             // kind 4
    g_boxes[3] = {{-0.69375f, -0.1f, -0.85f}, {0.69375f, 0.525f, 0.85f}};   // kind 5
    g_boxes[4] = {{-0.45f, -0.15f, -0.45f}, {0.45f, 1.95f, 0.45f}};         // the rest
  });
}

// initEntityBoxes must have run before, as it fills the table. Kind 9 gives index 1; a kind
// without its own case, such as 7, gets index 4.
const EntityPickBox& entityPickBox(int bodyKind) {
  switch (bodyKind) {
    case 3: return g_boxes[0];
    case 9: return g_boxes[1];
    case 4: return g_boxes[2];
    case 5: return g_boxes[3];
    default: return g_boxes[4];
  }
}

}  // namespace client
