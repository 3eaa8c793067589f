#pragma once
// Program entry and start-up on the main thread: the window, the settings, the display
// metrics, the renderer, the view names and the GPU resources.

#include <SDL2/SDL.h>

#include "client/camera.h"

namespace app {

// 0 on success; 1 when the window cannot be made or the renderer cannot start on it
// (the slot then holds null, and audio and video are left for the caller to stop).
int initClientWindow(client::Camera& camera, SDL_Window** windowSlot);

// The whole program: start-up, the main loop, the ordered stop. The exit status.
int runClient();

// Test seam: the renderer of the next start-up (the GL one unless a test asks).
void setStartupBackend(int backend);  // a gfx::Backend value

}  // namespace app
