#pragma once
// The client logic thread: the one thread that owns the client's copy of the world,
// turns input into game messages, runs the 30 Hz client tick and hands the main thread
// everything it draws through the render bridge.

#include <atomic>

namespace client {

class Camera;
class RenderBridge;

// Thread body: runs until stop (owned by main) or a quit request is seen, then shuts the
// client's game side down in order. A stop already set runs only the shutdown.
void runClientLogic(std::atomic<bool>& stop, Camera& camera, RenderBridge& bridge);

// One client tick of simulated time, as the single-precision 1/30 s.
inline constexpr float kTickSeconds = 0.033333335f;
inline constexpr float kMaxAccumulator = 0.25f;

}  // namespace client
