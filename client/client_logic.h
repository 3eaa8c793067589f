#pragma once
// The client logic's start-up entry points as the program entry calls them. The quit
// handlers are whole; initGame and runClientLogic are the start of those functions: the
// network, the game threads and the logic itself come with the client logic.

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "client/camera.h"
#include "client/render_bridge.h"

namespace client {

inline std::atomic<bool>& quitRequested() {
  static std::atomic<bool> q{false};
  return q;
}

inline void onQuitSignal(int sig) {
  quitRequested().store(true);
  std::signal(sig, SIG_DFL);  // a second signal ends the process
}

inline void installQuitHandlers() {
  std::signal(SIGINT, onQuitSignal);
  std::signal(SIGTERM, onQuitSignal);
}

inline void initGame(RenderBridge&, SDL_Window**) {}

// Until the logic lands, a quit signal reaches the main loop as a quit event.
inline void runClientLogic(std::atomic<bool>& stop, Camera&, RenderBridge&) {
  bool posted = false;
  while (!stop.load()) {
    if (quitRequested().load() && !posted && SDL_WasInit(SDL_INIT_EVENTS)) {
      SDL_Event e{};
      e.type = SDL_QUIT;
      posted = SDL_PushEvent(&e) == 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
// The client logic thread: the one thread that owns the client's copy of the world,
// turns input into game messages, runs the 30 Hz client tick and hands the main thread
// everything it draws through the render bridge.

#include <atomic>

#include "core/vec.h"

namespace client {

class Camera;
class RenderBridge;

// Thread body: runs until stop (owned by main) or a quit request is seen, then shuts the
// client's game side down in order. A stop already set runs only the shutdown.
void runClientLogic(std::atomic<bool>& stop, Camera& camera, RenderBridge& bridge);

// Lets go of the regions more than 3 away from the player's region that hold no entity,
// when the player's region coordinates changed since the last call.
void applyRegionUnloadRule(core::IVec3 playerRegion);

// One client tick of simulated time, as the single-precision 1/30 s.
inline constexpr float kTickSeconds = 0.033333335f;
inline constexpr float kMaxAccumulator = 0.25f;

}  // namespace client
