#pragma once
// Program entry and start-up on the main thread: the window, the settings, the display
// metrics, the renderer, the view names and the GPU resources.

#include <SDL2/SDL.h>

#include "client/camera.h"
#include "client/render_bridge.h"

namespace app {

// 0 on success; 1 when the window cannot be made or the renderer cannot start on it
// (the slot then holds null, and audio and video are left for the caller to stop).
int initClientWindow(client::Camera& camera, SDL_Window** windowSlot);

// The whole program: start-up, the main loop, the ordered stop. The exit status.
int runClient();

// The process-wide bridge, made on first use.
client::RenderBridge& processBridge();

// Test seams: the renderer of the next start-up (the GL one unless a test asks), and a
// fault to inject into it: a window the renderer cannot start on.
void setStartupBackend(int backend);  // a gfx::Backend value
enum class StartupFault { None, RendererCannotStart };
void setStartupFault(StartupFault fault);

}  // namespace app
