#pragma once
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
