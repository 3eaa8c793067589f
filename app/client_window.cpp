/*
 * Starts the client and stops it again. runClient starts the logic thread first, then does the
 * window, settings, display metrics and renderer on the calling thread through initClientWindow,
 * and runs the main loop only if that returned 0. Both threads share the stop flag, the camera,
 * the bridge and the window slot, whose pointer is null until the window exists. Every path ends
 * by setting the stop flag and joining the logic thread, because the camera lives on runClient's
 * stack.
 */
#include "app/client_window.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/audio_setup.h"
#include "app/client_assets.h"
#include "app/client_settings.h"
#include "app/display.h"
#include "app/frame_pacing.h"
#include "app/frame_phases.h"
#include "app/main_loop.h"
#include "app/render_view.h"
#include "client/camera.h"
#include "client/client_logic.h"
#include "client/game_state.h"
#include "client/render_bridge.h"
#include "core/log.h"
#include "gfx/gfx.h"

namespace app {

namespace {
// Both values are read by initClientWindow and stay in force for later start-ups until they are
// set again.
gfx::Backend g_backend = gfx::Backend::OpenGL;
StartupFault g_fault = StartupFault::None;
}  // namespace

void setStartupBackend(int backend) { g_backend = static_cast<gfx::Backend>(backend); }
void setStartupFault(StartupFault fault) { g_fault = fault; }

client::RenderBridge& processBridge() {
  // Held through a pointer that is never deleted, so no destructor runs at exit while another
  // thread might still use the bridge.
  static client::RenderBridge* bridge = new client::RenderBridge;  // lives to process exit
  return *bridge;
}

namespace {
// SDL falls back on a driver without a screen when the display cannot be reached (a
// DISPLAY naming no display): the game would run on and nobody could see it. Those
// drivers count only when asked for by name.
bool drawsOnAScreen() {
  const char* driver = SDL_GetCurrentVideoDriver();
  // SDL names no driver until video is initialised, so this must run after SDL_Init.
  if (driver == nullptr) return false;
  if (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) return true;
  const char* wanted = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  // The hint may be a list, so a substring match is used: with "x11,dummy" wanted and "dummy"
  // running, the screenless driver counts as asked for.
  return wanted != nullptr && SDL_strcasestr(wanted, driver) != nullptr;
}

// The result goes to a %s in the log, so it is never null; an empty DISPLAY is reported like a
// missing one.
const char* displayName() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && d[0] != 0 ? d : "(not set)";
}
}  // namespace

int initClientWindow(client::Camera& camera, SDL_Window** slot) {
  SDL_SetHint("SDL_MAC_SCROLL_MOMENTUM", "1");
  setWindowSlot(slot);
  // The order of the two tests matters: the driver is looked at only once SDL_Init has succeeded.
  if (SDL_Init(SDL_INIT_VIDEO) != 0 || !drawsOnAScreen()) {
    core::logLine("gfx: cannot create the window: no display to show it on (DISPLAY=%s) -- stopping", displayName());
    return 1;
  }
  initAudio();
  // Asked for before SDL_CreateWindow because the result becomes part of the window's creation
  // flags; other backends add none.
  uint32_t glFlags = g_backend == gfx::Backend::OpenGL ? gfx::prepareWindow() : 0;
  if (g_fault == StartupFault::RendererCannotStart) glFlags = 0;  // no GL context can be made on it
  *slot = SDL_CreateWindow("Quarvel", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1280, 720,
                           SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | glFlags);
  if (*slot == nullptr) {
    core::logLine("gfx: cannot create the window (%s)", SDL_GetError());
    return 1;
  }
  SDL_Window* window = *slot;
  // Must come before the volumes, resolution, GUI scale, frame mode and fullscreen are read below,
  // or they would still be the defaults.
  loadSettings();
  setMasterVolume(clientSettings().masterVolume.load());
  setMusicVolume(clientSettings().musicVolume.load());

  DisplayMetrics& m = displayMetrics();
  int W = 0, H = 0;
  SDL_GL_GetDrawableSize(window, &W, &H);
  // Falls back to window units when the drawable size is not known yet; the clamps to 1 below
  // cover the case where both are empty.
  if (W < 1 || H < 1) SDL_GetWindowSize(window, &W, &H);
  const float f = resolutionFactor(clientSettings().resolution.load());
  m.windowW = std::max(W, 1);
  m.windowH = std::max(H, 1);
  m.renderW = renderDimension(W, f);
  m.renderH = renderDimension(H, f);
  client::setRelativeMouse(window, true);
  int unitsW = 0, unitsH = 0;
  SDL_GetWindowSize(window, &unitsW, &unitsH);
  // A drawable 2560 pixels wide on a window of 1280 units gives a density of 2, which also serves
  // as the display scale if the system reports no DPI.
  m.pixelDensity = pixelDensityOf(m.windowW, unitsW);
  m.displayScale = effectiveDisplayScale(windowDisplayScale(window), m.pixelDensity);
  m.uiScale = m.displayScale * guiScaleFactor(clientSettings().guiScale.load());

  SDL_DisplayMode mode{};
  setDisplayRefresh(SDL_GetWindowDisplayMode(window, &mode) == 0 ? mode.refresh_rate : 0);
  const bool vsync = clientSettings().frameMode.load() == 1;
  // Wanted and applied start out equal, matching the reset flags passed to the renderer below.
  clientSettings().vsyncWanted = vsync ? 1 : 0;
  m.vsyncApplied = vsync ? 1 : 0;
  gfx::Init init;
  init.backend = g_backend;
  init.window = window;
  init.width = static_cast<uint32_t>(m.windowW);
  init.height = static_cast<uint32_t>(m.windowH);
  init.resetFlags = vsync ? gfx::kResetVsync : gfx::kResetNone;
  init.maxFrameLatency = 3;
  if (!gfx::init(init)) {
    // A renderer that cannot start ends the start-up as a missing window does.
    core::logLine("gfx: the renderer cannot start -- stopping");
    // The logic thread already runs and was given the slot's address, so the slot is cleared along
    // with the window rather than left pointing at it.
    SDL_DestroyWindow(window);
    *slot = nullptr;
    return 1;
  }
  nameViews();
  camera.init(1280, 720);
  setSunWorkerOnSoftware(true);
  loadClientAssets();
  gfx::setViewClear(kViewForward, gfx::kClearColor | gfx::kClearDepth, 0x0082c8e5, 1.0f, 0);
  gfx::setViewRect(kViewForward, 0, 0, static_cast<uint16_t>(m.renderW), static_cast<uint16_t>(m.renderH));
  if (clientSettings().fullscreen.load()) SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  return 0;
}

int runClient() {
  client::installQuitHandlers();
  installFrameSummarySignal();
  static std::atomic<bool> stop{false};
  // The flag and the slot are static and keep their values between calls, so a second run in the
  // same process has to reset them.
  stop = false;
  client::RenderBridge* bridge = &processBridge();
  static SDL_Window* windowSlot = nullptr;
  windowSlot = nullptr;
  client::Camera camera;
  camera.init(1280, 720);
  client::initGame(*bridge, &windowSlot);
  installSoundCueSink();
  std::thread logic(client::runClientLogic, std::ref(stop), std::ref(camera), std::ref(*bridge));
  int status = 0;
  if (initClientWindow(camera, &windowSlot) == 0) {
    // Possible only now, since initClientWindow is what loads the settings.
    bridge->hotbarSlot.set(clientSettings().hotbarSlot.load());  // the slot of the last session
    runClientMainLoop(stop, camera, *bridge);
  } else {
    shutdownAudio();
    SDL_Quit();
    status = 1;
  }
  // When start-up failed the main loop never ran, so without this store the join could wait
  // forever.
  stop.store(true);
  logic.join();
  return status;
}

}  // namespace app
