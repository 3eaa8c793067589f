#pragma once
// The main thread from the end of start-up to shutdown: one iteration per displayed
// frame (pacing, chunk uploads, chat intake, events and key bindings, window changes,
// the frame, VSync and settings changes, the screenshot write, the renderer's frame and
// the statistics), then the ordered shutdown.

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "app/chat_history.h"
#include "ui/chat_panel.h"
#include "client/camera.h"
#include "client/render_bridge.h"
#include "ui/text_field.h"

namespace app {

struct MainLoopState {
  ChatHistory chat;
  ui::ChatInput chatInput;    // open flag and the line being typed
  ui::SignEditor signEditor;  // open flag, the sign's cell, four lines and the current one
  float hotbarWheel = 0;
  double lastWheelTime = -1e9, lastStepTime = -1e9;
  float uiWheel = 0;
  bool uiWheelFractional = false;
  bool hudHidden = false, timeDisplay = false, f3Held = false;
  bool loginShown = true;      // the login form shows (the session is not in game)
  bool loginModeApplied = false;  // what the window was last set up for
  int32_t hoveredSlot = -1;
  bool pixelSizeChanged = false, displayScaleChanged = false;
  bool quitRequested = false;
  uint32_t lastFrame = 0;
  float mouseX = 0, mouseY = 0;
};
MainLoopState& mainLoopState();
// Also empties the login form (the interface keeps it).
void resetMainLoopState();

// The process-wide window slot (set by start-up).
SDL_Window* currentWindow();
void setWindowSlot(SDL_Window** slot);

// Test seam: called on the main thread at the start of every iteration.
using MainLoopHook = void (*)(uint32_t iteration);
void setMainLoopHook(MainLoopHook hook);

int runClientMainLoop(std::atomic<bool>& stop, client::Camera& camera, client::RenderBridge& bridge);

// One event, as the loop handles it.
void handleEvent(const SDL_Event& e, std::atomic<bool>& stop, client::RenderBridge& bridge);
// Chat intake of one iteration; when is the local time of the log line.
void takeChat(client::RenderBridge& bridge, std::time_t when);
// In game, a sign the logic asks to edit opens the sign editor (closing the chat first);
// outside the game the request waits.
void openRequestedSignEditor(client::RenderBridge& bridge);
// The selected hotbar slot into the settings (saved with them), whoever changed it: the
// keys, the wheel or picking a block. Start-up puts it back into the bridge.
void rememberHotbarSlot(const client::RenderBridge& bridge);

void accumulateMouseMotion(const SDL_MouseMotionEvent& e);
bool applyMouseLook(client::Camera& camera, SDL_Window* window, float sensitivity);

// Mesher threads for a number of hardware threads: half, at least 2, at most 6.
int mesherWorkerCount(unsigned hardwareThreads);

}  // namespace app
