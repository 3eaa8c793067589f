// Sections: state; mouse; chat intake; key bindings; text; wheel; events; the loop;
// shutdown.

#include "app/main_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "app/chunk_intake.h"
#include "app/client_settings.h"
#include "app/display.h"
#include "app/frame_pacing.h"
#include "app/frame_phases.h"
#include "app/screenshot.h"
#include "app/ui_frame.h"
#include "client/input_source.h"
#include "core/clock.h"
#include "gfx/gfx.h"
#include "ui/login_screen.h"
#include "ui/text_field.h"

namespace app {

namespace {
// Points at the owner's window variable instead of holding the window itself, so shutdown can null
// that variable and currentWindow() returns null from then on.
SDL_Window** g_windowSlot = nullptr;
MainLoopHook g_hook = nullptr;

// True means the field used the key. The callers then stop, and look at Enter and Escape only when
// it returns false.
template <class Line>
bool editLine(Line& l, const SDL_KeyboardEvent& k, ui::CharFilter filter) {
  return ui::handleTextFieldKey(ui::TextKey{k.keysym.sym, k.keysym.mod}, l.text, l.length, l.capacity, l.field, filter);
}

template <class Line>
void typeInto(Line& l, const char* text, ui::CharFilter filter) {
  ui::insertTextAtCursor(l.text, l.length, l.capacity, l.field, text, filter);
}

bool isEnter(SDL_Keycode k) { return k == SDLK_RETURN || k == SDLK_KP_ENTER; }

void moveSignLine(ui::SignEditor& e, int line) {
  e.currentLine = (line % 4 + 4) % 4;
  auto& l = e.lines[e.currentLine];
  l.field.cursor = l.field.anchor = l.length;
  l.field.lastEditTime = ui::secondsSinceStart();
}

// Wraps like the sign lines: one step up from slot 0 passes -1 and gives 8, one step down from
// slot 8 passes 9 and gives 0.
void selectHotbar(client::RenderBridge& bridge, int slot) { bridge.hotbarSlot.set((slot % 9 + 9) % 9); }
}  // namespace

MainLoopState& mainLoopState() {
  static MainLoopState s;
  return s;
}
void resetMainLoopState() {
  mainLoopState() = MainLoopState{};
  ui::loginForm() = ui::LoginForm{};
  resetUiButtons();
}

void setMainLoopHook(MainLoopHook hook) { g_hook = hook; }

SDL_Window* currentWindow() { return g_windowSlot != nullptr ? *g_windowSlot : nullptr; }
void setWindowSlot(SDL_Window** slot) { g_windowSlot = slot; }

// The lower bound also covers hardware_concurrency() returning 0 when the count is unknown: 0
// gives 2 workers, 8 gives 4, and 16 gives 8, which is cut to 6.
int mesherWorkerCount(unsigned hw) { return std::clamp(static_cast<int>(hw / 2), 2, 6); }

// Mouse.

void accumulateMouseMotion(const SDL_MouseMotionEvent& e) {
  MainLoopState& s = mainLoopState();
  // Motion events add up here until applyMouseLook takes the sum, so several events between two
  // calls turn the camera once.
  s.mouseX += static_cast<float>(e.xrel);
  s.mouseY += static_cast<float>(e.yrel);
}

bool applyMouseLook(client::Camera& camera, SDL_Window* window, float sensitivity) {
  MainLoopState& s = mainLoopState();
  float x = s.mouseX, y = s.mouseY;
  if (client::takeMouseDiscardRequest()) x = y = 0;
  // The sum is cleared before the checks below, so motion gathered while the pointer was free is
  // dropped and cannot swing the camera once relative mode returns.
  s.mouseX = s.mouseY = 0;
  if (window == nullptr || !SDL_GetRelativeMouseMode() || (x == 0 && y == 0)) return false;
  camera.applyMouseLook(x, y, sensitivity);
  return true;
}

// Chat intake.

void takeChat(client::RenderBridge& bridge, std::time_t when) {
  client::ChatLineRecord lines[8];
  const uint16_t n = bridge.takeChatLines(lines);
  for (uint16_t i = 0; i < n; ++i) {
    // An empty record is neither logged nor shown.
    if (lines[i].text[0] == 0) continue;
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    char logLine[360];  // pushChatLogLine keeps at most 339 characters
    // The precision limits the read to the size of the record's array, so text that fills it
    // without a terminator is not read past its end.
    std::snprintf(logLine, sizeof(logLine), "[%s] %.*s", stamp, int(sizeof(lines[i].text)), lines[i].text);
    bridge.pushChatLogLine(logLine);
    // One byte longer than the record and zeroed, so the copy is terminated even when the text
    // fills the whole array.
    char text[sizeof(lines[i].text) + 1] = {};
    std::memcpy(text, lines[i].text, sizeof(lines[i].text));
    addChatLine(mainLoopState().chat, text, lines[i].colour);
  }
}

void openRequestedSignEditor(client::RenderBridge& bridge) {
  if (bridge.sessionState.get() != 3) return;
  client::BlockPosition at;
  if (!bridge.takeSignEditorRequest(at)) return;
  MainLoopState& s = mainLoopState();
  BridgeScreens screens(bridge);
  // With both open, textInput would type into the chat and the sign at once, while keyDown would
  // give the keys to the chat alone.
  if (s.chatInput.open) ui::closeChatInput(screens, s.chatInput, s.chat);
  ui::openSignEditor(screens, s.signEditor, at.x, at.y, at.z);
}

// Key bindings, text and wheel.

namespace {

// The key goes to the first owner that is active: login form, chat, sign editor, then play. The
// first three branches return in every case, so a typed key cannot also trigger a play binding
// such as a hotbar digit.
void keyDown(const SDL_KeyboardEvent& k, client::RenderBridge& bridge) {
  MainLoopState& s = mainLoopState();
  const SDL_Keycode key = k.keysym.sym;
  const bool repeat = k.repeat != 0;
  if (s.loginShown) {
    BridgeLogin login(bridge);
    ui::loginKeyDown(ui::loginForm(), login, bridge.sessionState.get(), ui::TextKey{key, k.keysym.mod});
    return;
  }
  BridgeScreens screens(bridge);
  if (s.chatInput.open) {
    ui::TextLine<ui::kChatCapacity>& line = s.chatInput.line;
    if (editLine(line, k, ui::isChatChar)) return;
    if (isEnter(key)) {
      // Enter on an empty line posts nothing but still closes the chat.
      if (line.length > 0) bridge.postChatInput(line.text);
      ui::closeChatInput(screens, s.chatInput, s.chat);
    } else if (key == SDLK_ESCAPE) {
      ui::closeChatInput(screens, s.chatInput, s.chat);
    }
    return;
  }
  ui::SignEditor& sign = s.signEditor;
  if (sign.open) {
    // Tab, Down and Up are tested before editLine so that they change the line instead of reaching
    // the text field.
    if (key == SDLK_TAB || key == SDLK_DOWN) {
      moveSignLine(sign, sign.currentLine + 1);
      return;
    }
    if (key == SDLK_UP) {
      moveSignLine(sign, sign.currentLine - 1);
      return;
    }
    if (editLine(sign.lines[sign.currentLine], k, ui::isChatChar)) return;
    if (isEnter(key)) {
      if (sign.currentLine == 3) {
        ui::submitSignEdit(screens, sign);
      } else {
        moveSignLine(sign, sign.currentLine + 1);
      }
    } else if (key == SDLK_ESCAPE) {
      ui::submitSignEdit(screens, sign);  // Escape keeps the edit
    }
    return;
  }
  // Play.
  if (isEnter(key)) {
    // Enter does not open the chat over the pause menu or a container screen, and is used up
    // either way.
    if (!bridge.pauseMenuOpen.get() && !bridge.containerScreenOpen.get()) {
      ui::openChatInput(screens, s.chatInput, s.chat);
    }
    return;
  }
  ScreenshotCapture& shot = screenshotCapture();
  // A further F2 is ignored until the capture is neither requested nor pending, so a held key
  // cannot restart one that is under way.
  if (key == SDLK_F2 && !shot.requested && !shot.pending) shot.requested = true;
  if (key == SDLK_F1 && !repeat) s.hudHidden = !s.hudHidden;
  if (key == SDLK_F11) {
    if (SDL_Window* w = currentWindow()) {
      // The desktop fullscreen flag contains the bit of ordinary fullscreen, so the test against
      // zero recognises both kinds.
      const bool full = (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
      SDL_SetWindowFullscreen(w, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
      clientSettings().fullscreen = !full;
      clientSettings().dirty = 1;
    }
  }
  // The key codes of 1 to 9 are consecutive, so key - SDLK_1 is the slot index: the 3 key gives
  // slot 2.
  const bool digit = key >= SDLK_1 && key <= SDLK_9;
  // Over a hovered slot with a container open, a digit is sent as a click on that slot carrying
  // the hotbar index, and the selected slot stays as it is. Without a container the digit selects
  // as usual.
  if (s.hoveredSlot >= 0) {
    const bool inventory = bridge.containerScreenOpen.get() != 0;
    if (key == SDLK_q && !repeat && inventory) bridge.pushSlotClick(static_cast<uint16_t>(s.hoveredSlot), 7, 0);
    if (digit) {
      if (inventory) {
        if (!repeat) bridge.pushSlotClick(static_cast<uint16_t>(s.hoveredSlot), 8, static_cast<uint8_t>(key - SDLK_1));
      } else {
        selectHotbar(bridge, key - SDLK_1);
      }
    }
  } else if (digit) {
    selectHotbar(bridge, key - SDLK_1);
  }
  if (key == SDLK_F3 && !repeat) s.f3Held = true;
  // f3Held lasts from the F3 press until handleEvent sees its release, so T toggles the display
  // only while F3 is down.
  if (key == SDLK_t && s.f3Held) s.timeDisplay = !s.timeDisplay;
}

void textInput(const SDL_TextInputEvent& t) {
  MainLoopState& s = mainLoopState();
  if (s.loginShown) {
    ui::loginTextInput(ui::loginForm(), t.text);
    return;
  }
  if (s.chatInput.open) typeInto(s.chatInput.line, t.text, ui::isChatChar);
  if (s.signEditor.open) typeInto(s.signEditor.lines[s.signEditor.currentLine], t.text, ui::isChatChar);
}

void wheel(const SDL_MouseWheelEvent& w, client::RenderBridge& bridge) {
  MainLoopState& s = mainLoopState();
  if (s.loginShown) return;
  // SDL negates the amounts when it reports a flipped wheel; the sign undoes that.
  const float sign = w.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
  // The precise amount carries fractions of a notch; when it is zero the whole-notch value stands
  // in.
  const float y = w.preciseY != 0.0f ? w.preciseY : static_cast<float>(w.y);
  if (s.chatInput.open) {
    // The chat scrolls by whole notches and stops at 0 at the lower end; no upper limit is applied
    // here.
    if (w.y != 0) s.chat.scroll = std::max(0, s.chat.scroll + static_cast<int32_t>(sign) * w.y);
    return;
  }
  // Tells when the wheel has turned round, so that the old remainder does not have to be worked
  // off first. A sum of 0 counts as the negative side, where resetting it changes nothing.
  auto disagrees = [](float acc, float v) { return (acc <= 0 && v > 0) || (acc > 0 && v <= 0); };
  if (bridge.pauseMenuOpen.get() || bridge.containerScreenOpen.get()) {
    // Drops the partial hotbar turn so it cannot complete a step after the screen closes. Movement
    // is gathered in uiWheel only for a container without the pause menu.
    s.hotbarWheel = 0;
    if (!bridge.pauseMenuOpen.get()) {
      const float v = sign * y;
      if (disagrees(s.uiWheel, v)) s.uiWheel = 0;
      s.uiWheel += v;
      s.uiWheelFractional = v != std::floor(v);
    }
    return;
  }
  const double t = ui::secondsSinceStart();
  // A pause of more than a quarter second ends the gesture, and its unfinished part is forgotten.
  if (t - s.lastWheelTime > 0.25) s.hotbarWheel = 0;
  const float v = sign * y;
  if (disagrees(s.hotbarWheel, v)) s.hotbarWheel = 0;
  // Whole amounts need 1 per slot, fractional ones 2.5, so five events of 0.5 move one slot. The
  // clamp limits what is left over: a single amount of 3 is cut to 1.5, moves one slot and leaves
  // 0.5.
  const float step = v == std::floor(v) ? 1.0f : 2.5f;
  s.hotbarWheel = std::clamp(s.hotbarWheel + v, -1.5f * step, 1.5f * step);
  s.lastWheelTime = t;
  // Steps are at least about 0.029 s apart, roughly 34 a second. A step that comes too soon stays
  // in the sum, and a later event can still use it.
  if (std::fabs(s.hotbarWheel) >= step && t - s.lastStepTime >= 0.0294117648) {
    s.lastStepTime = t;
    if (s.hotbarWheel > 0) {
      s.hotbarWheel -= step;
      selectHotbar(bridge, bridge.hotbarSlot.get() - 1);
    } else {
      s.hotbarWheel += step;
      selectHotbar(bridge, bridge.hotbarSlot.get() + 1);
    }
  }
}

}  // namespace

void handleEvent(const SDL_Event& e, std::atomic<bool>& stop, client::RenderBridge& bridge) {
  MainLoopState& s = mainLoopState();
  switch (e.type) {
    case SDL_QUIT:
      // The loop tests the flag only at its head, so the current iteration still draws its frame
      // before shutdown starts.
      stop = true;
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) stop = true;
      // SDL lets go of the keys when the window loses the keyboard, but not always of
      // the buttons: a press that ends elsewhere must not stay held in the game.
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        for (uint32_t b : {client::kButtonLeft, client::kButtonMiddle, client::kButtonRight})
          client::noteButtonEvent(b, false, e.window.timestamp);
        for (uint8_t b : {uint8_t(SDL_BUTTON_LEFT), uint8_t(SDL_BUTTON_RIGHT)}) {
          SDL_MouseButtonEvent up{};
          up.button = b;
          up.state = SDL_RELEASED;
          up.timestamp = e.window.timestamp;
          up.x = up.y = -1;  // no position: the frame keeps the pointer's own
          noteUiButtonEvent(up);
        }
      }
      if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESIZED) {
        // Only noted here: the loop acts once after all waiting events are handled, so a burst of
        // resize events causes one size change.
        s.pixelSizeChanged = true;
      }
      // SDL2 tells a move to another display, which is where the scale can change.
      if (e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) s.displayScaleChanged = true;
      break;
    case SDL_MOUSEMOTION:
      accumulateMouseMotion(e.motion);
      break;
    case SDL_KEYUP:
      // Releases are passed on even while the chat or a sign is open; otherwise a key held when
      // the field opened would stay down in the game.
      client::noteKeyEvent(e.key.keysym.scancode, false, e.key.timestamp);
      if (e.key.keysym.sym == SDLK_F3 && s.f3Held) s.f3Held = false;
      break;
    case SDL_KEYDOWN:
      // A key typed into the chat or a sign is the field's alone. The logic thread
      // replays the presses it is handed after the frame that took them, when the field
      // may already be closed: an "e" that ends a chat line would open the inventory, the
      // Escape that closes the chat would open the pause menu.
      if (e.key.repeat == 0 && !s.chatInput.open && !s.signEditor.open)
        client::noteKeyEvent(e.key.keysym.scancode, true, e.key.timestamp);
      // Runs after the test above, which must see the field as it was before this key: the Enter
      // that opens the chat is noted, the one that closes it is not.
      keyDown(e.key, bridge);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // Only left, middle and right reach the game input, as masks 1, 2 and 4; other buttons go to
      // the interface alone.
      if (e.button.button >= SDL_BUTTON_LEFT && e.button.button <= SDL_BUTTON_RIGHT) {
        client::noteButtonEvent(SDL_BUTTON(e.button.button), e.button.state == SDL_PRESSED, e.button.timestamp);
      }
      noteUiButtonEvent(e.button);
      break;
    case SDL_TEXTINPUT:
      textInput(e.text);
      break;
    case SDL_MOUSEWHEEL:
      wheel(e.wheel, bridge);
      break;
    default:
      break;
  }
}

void rememberHotbarSlot(const client::RenderBridge& bridge) {
  const int32_t slot = bridge.hotbarSlot.get();
  // A slot outside 0 to 8 is never stored, and an unchanged one leaves dirty alone, so calling
  // this each frame does not cause a save each frame.
  if (slot < 0 || slot > 8 || slot == clientSettings().hotbarSlot.load()) return;
  clientSettings().hotbarSlot = slot;
  clientSettings().dirty = 1;
}

// The loop.

int runClientMainLoop(std::atomic<bool>& stop, client::Camera& camera, client::RenderBridge& bridge) {
  MainLoopState& s = mainLoopState();
  const int64_t startNs = core::steadyNowNs();
  startFrameRate(startNs);
  // main() has already set this at program start; the loop's own time serves only when nothing
  // did.
  if (worldFrameTimes().startNs == 0) worldFrameTimes().startNs = startNs;
  bridge.mouseSensitivity.set(clientSettings().sensitivity.load());

  // The run flags are raised before their threads start, since lowering them is how shutdown ends
  // the workers.
  mesherRun() = true;
  std::vector<std::thread> meshers;
  const int n = mesherWorkerCount(std::thread::hardware_concurrency());
  for (int i = 0; i < n; ++i) meshers.emplace_back(meshWorker);
  sunRun() = true;
  std::thread sun(sunJobWorker);

  uint32_t iteration = 0;
  while (!stop.load()) {
    if (g_hook) g_hook(iteration++);
    paceFrame();
    recordMeshQueueDepth(queuedMeshJobs());
    {
      ChunkIntake& intake = chunkIntake();
      // Uploads are drained before renderFrame so that new meshes are there for this iteration's
      // frame.
      client::drainChunkUploads(bridge, intake.uploads, &intake.remeshNow, &intake.neighbourMasks);
    }
    takeChat(bridge, std::time(nullptr));
    SDL_Event e;
    while (SDL_PollEvent(&e)) handleEvent(e, stop, bridge);
    // Set after the events, so those of this iteration were still routed by the previous value.
    s.loginShown = bridge.sessionState.get() != 3;
    applyLoginInputMode(s.loginModeApplied, s.loginShown, currentWindow());
    if (s.pixelSizeChanged) {
      // Cleared before the handler runs, so a change flagged during it is kept for the next
      // iteration.
      s.pixelSizeChanged = false;
      if (currentWindow()) onRenderSizeChanged(currentWindow());
    }
    if (s.displayScaleChanged) {
      s.displayScaleChanged = false;
      if (currentWindow()) updateUiScale(currentWindow());
    }
    renderFrame(camera, bridge);
    DisplayMetrics& m = displayMetrics();
    const uint8_t wanted = clientSettings().vsyncWanted.load();
    // The renderer is reset only when the wanted mode differs from the applied one, and the pacing
    // starts over because frame intervals change with it.
    if (wanted != m.vsyncApplied) {
      gfx::reset(static_cast<uint32_t>(m.windowW), static_cast<uint32_t>(m.windowH), wanted ? gfx::kResetVsync : gfx::kResetNone);
      m.vsyncApplied = wanted;
      resetFramePacing();
    }
    rememberHotbarSlot(bridge);
    // Saving waits while the settings screen is open, so a run of changes there is written once,
    // after it closes.
    if (clientSettings().dirty.load() && !clientSettings().screenOpen.load()) {
      saveSettings();
      clientSettings().dirty = 0;
    }
    if (s.quitRequested) stop = true;
    for (gfx::ViewId v : {1, 2, 26, 3, 5, 6, 7, 8, 9}) gfx::touch(v);
    // lastFrame still holds the number that gfx::frame() returned in the previous iteration; the
    // call below replaces it.
    writeReadyScreenshot(s.lastFrame, std::time(nullptr));
    const int64_t t = core::steadyNowNs();
    s.lastFrame = gfx::frame();
    updateFramePacing(t);
    // The two times enclose gfx::frame() and the pacing update, so their difference is mostly the
    // time spent in the renderer's frame call.
    recordFrameStatistics(t, core::steadyNowNs(), gfx::getStats());
    const int64_t drawn = core::steadyNowNs();
    if (s.loginShown) {
      noteSignInFrame(drawn);
    } else {
      noteWorldFrame(drawn);
      // The terrain check stops once its result has been logged, so it does not run for the rest
      // of the session.
      if (!worldFrameTimes().nearbyLogged) {
        const ChunkIntake& intake = chunkIntake();
        noteNearbyTerrain(drawn, nearbyTerrainMeshed(intake, intake.lastCameraChunk));
      }
    }
  }
  logWorldFrameTimes();

  // Shutdown: workers first (their run flags before the wake-up), then what the main
  // thread owns.
  mesherRun() = false;
  notifyMesherWorkers();
  // Each thread must be joined before the vector goes away, because destroying a joinable
  // std::thread terminates the program.
  for (std::thread& t : meshers) {
    if (t.joinable()) t.join();
  }
  sunRun() = false;
  notifySunWorker();
  if (sun.joinable()) sun.join();
  destroyFire();
  destroyParticles();
  destroyWindLines();
  destroyClouds();
  dropScreenshotCapture();
  shutdownAudio();
  destroyUiResources();
  // The renderer goes before its window; the layer keeps nothing of it afterwards.
  gfx::shutdown();
  // A window here implies that the slot is set, so writing through g_windowSlot below needs no
  // test of its own.
  if (SDL_Window* w = currentWindow()) {
    SDL_DestroyWindow(w);
    *g_windowSlot = nullptr;
  }
  SDL_Quit();
  return 0;
}

}  // namespace app
