/*
 * Draws the paused screen and handles its input in the same calls, anew each frame.
 * ClientSettings::screenOpen chooses between the two-button list and the settings screen, so a
 * click that changes it shows on the next frame. A changed setting is stored and marks the
 * settings dirty; where storing is not enough, the row also calls a setter or raises a flag for
 * later work. Labels of the changeable rows come from settingsRowLabel, which reads the same
 * stored values.
 */
#include "app/pause_menu.h"

#include <SDL.h>

#include <cstdio>

#include "app/client_settings.h"
#include "app/display.h"
#include "app/frame_pacing.h"
#include "app/frame_phases.h"
#include "app/geometry_overlay.h"
#include "app/main_loop.h"
#include "ui/ui_context.h"
#include "ui/ui_controls.h"
#include "ui/ui_font.h"

namespace app {
namespace {

// A step of 44 with a height of 34 leaves a gap of 10 between rows. The fixed heights used for
// centring below are built from these numbers.
constexpr float kRowW = 240, kRowH = 34, kRowStep = 44;

bool button(ui::UiContext& ctx, const ui::UiFont& font, uint64_t id, const char* label, float x, float y) {
  return ui::menuButton(ctx, font, 1, id, label, ui::kMenuNormal, x, y, kRowW, kRowH, ui::kMenuHover, ui::kMenuPressed);
}

bool slider(ui::UiContext& ctx, const ui::UiFont& font, uint64_t id, const char* label, float& value, float x, float y,
            float min, float max) {
  return ui::uiSlider(ctx, font, 1, id, label, value, x, y, kRowW, kRowH, min, max, ui::kMenuNormal, ui::kMenuHover,
                      ui::kSliderKnob);
}

// The default case covers 2 as well as a stored value outside 0..4, so the label is never empty.
const char* grassSidesName(int32_t v) {
  switch (v) {
    case 0: return "Continuous";
    case 1: return "Uniform";
    case 3: return "Straight";
    case 4: return "Straight Continuous";
    default: return "Default";
  }
}

// SDL's desktop fullscreen flag contains the plain fullscreen bit, so this one test matches both
// modes.
bool isFullscreen(SDL_Window* w) { return (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) != 0; }

}  // namespace

// Fullscreen is read from the window itself, not from the stored setting, and shows Off while
// there is no window. Text longer than size is cut and still terminated.
void settingsRowLabel(int row, char* out, size_t size) {
  const ClientSettings& s = clientSettings();
  const DisplayMetrics& m = displayMetrics();
  SDL_Window* window = currentWindow();
  switch (row) {
    case 0: std::snprintf(out, size, "Sensitivity: %.0f%%", double(s.sensitivity.load() * 100)); break;
    case 1: std::snprintf(out, size, "Fullscreen: %s", window && isFullscreen(window) ? "On" : "Off"); break;
    case 2: std::snprintf(out, size, "VSync: %s", s.vsyncWanted.load() ? "On" : "Off"); break;
    case 3: {
      const float f = resolutionFactor(s.resolution.load());
      // Adding 0.5 before the cast rounds to the nearest pixel instead of cutting the fraction
      // off.
      std::snprintf(out, size, "Resolution: %dx%d", int(float(m.windowW) * f + 0.5f), int(float(m.windowH) * f + 0.5f));
      break;
    }
    case 4: std::snprintf(out, size, "GUI Scale: %.0f%%", double(guiScaleFactor(s.guiScale.load()) * 100)); break;
    case 5: std::snprintf(out, size, "Grass Sides: %s", grassSidesName(s.grassSides.load())); break;
    case 6: std::snprintf(out, size, "Show Version: %s", s.showVersion.load() ? "On" : "Off"); break;
    case 7: std::snprintf(out, size, "Master Volume: %.0f%%", double(s.masterVolume.load() * 100)); break;
    case 8: std::snprintf(out, size, "Music Volume: %.0f%%", double(s.musicVolume.load() * 100)); break;
    default: std::snprintf(out, size, "Back"); break;
  }
}

namespace {

void drawSettingsScreen(client::RenderBridge& bridge, float W, float H) {
  ui::UiContext& ctx = ui::uiContext();
  const ui::UiFont& font = ui::liveUiFont();
  ClientSettings& s = clientSettings();
  MainLoopState& loop = mainLoopState();
  const float T = ui::lineHeight(ctx, font, 0);
  const float titleW = ui::textWidthUi(ctx, font, 0, "Settings");
  // 450 is the 20 below the title, nine steps of 44 (396) and the last row's 34. With the title
  // height T this centres the whole column, so a new row must add 44 here.
  const float y0 = (H - (450 + T)) * 0.5f;
  ui::drawText(ctx, font, 0, "Settings", 0xffffffff, 0, (W - titleW) * 0.5f, y0, 0, 1.0f);
  const float x = (W - kRowW) * 0.5f;
  float y = y0 + T + 20;
  char label[48];

  float sensitivity = s.sensitivity.load();
  // The label is made before the slider runs, so a drag shows its new number one frame later. The
  // slider edits a local copy, which is stored only when it reports a change.
  settingsRowLabel(0, label, sizeof label);
  if (slider(ctx, font, ui::kIdSensitivity, label, sensitivity, x, y, 0.1f, 4.0f)) {
    s.sensitivity = sensitivity;
    bridge.mouseSensitivity.set(sensitivity);
    s.dirty = 1;
  }
  y += kRowStep;

  SDL_Window* window = currentWindow();
  const bool full = window ? isFullscreen(window) : false;
  settingsRowLabel(1, label, sizeof label);
  if (button(ctx, font, ui::kIdFullscreen, label, x, y)) {
    if (window) {
      SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
      s.fullscreen = !full;
    } else {
      s.fullscreen = true;
    }
    s.dirty = 1;
  }
  y += kRowStep;

  const bool vsync = s.vsyncWanted.load() != 0;
  settingsRowLabel(2, label, sizeof label);
  if (button(ctx, font, ui::kIdVsync, label, x, y)) {
    // frameMode changes together with vsyncWanted, and the pacing is reset after both hold their
    // new values.
    s.vsyncWanted = vsync ? 0 : 1;
    s.frameMode = vsync ? 0 : 1;
    resetFramePacing();
    s.dirty = 1;
  }
  y += kRowStep;

  settingsRowLabel(3, label, sizeof label);
  if (button(ctx, font, ui::kIdResolution, label, x, y)) {
    // Wraps through 0, 1, 2. Only a flag is raised here, because the render size must not change
    // in the middle of a frame.
    s.resolution = (s.resolution.load() + 1) % 3;
    loop.pixelSizeChanged = true;
    s.dirty = 1;
  }
  y += kRowStep;

  settingsRowLabel(4, label, sizeof label);
  if (button(ctx, font, ui::kIdGuiScale, label, x, y)) {
    s.guiScale = (s.guiScale.load() + 1) % 4;
    loop.displayScaleChanged = true;
    s.dirty = 1;
  }
  y += kRowStep;

  settingsRowLabel(5, label, sizeof label);
  if (button(ctx, font, ui::kIdGrassSides, label, x, y)) {
    // The five choices come round as Continuous, Uniform, Default, Straight, Straight Continuous.
    s.grassSides = (s.grassSides.load() + 1) % 5;
    grassSidesChangePending() = true;
    s.dirty = 1;
  }
  y += kRowStep;

  settingsRowLabel(6, label, sizeof label);
  if (button(ctx, font, ui::kIdShowVersion, label, x, y)) {
    s.showVersion = !s.showVersion.load();
    s.dirty = 1;
  }
  y += kRowStep;

  float master = s.masterVolume.load();
  settingsRowLabel(7, label, sizeof label);
  if (slider(ctx, font, ui::kIdMasterVolume, label, master, x, y, 0, 1)) {
    s.masterVolume = master;
    setMasterVolume(master);
    s.dirty = 1;
  }
  y += kRowStep;

  float music = s.musicVolume.load();
  settingsRowLabel(8, label, sizeof label);
  if (slider(ctx, font, ui::kIdMusicVolume, label, music, x, y, 0, 1)) {
    s.musicVolume = music;
    setMusicVolume(music);
    s.dirty = 1;
  }
  y += kRowStep;

  // Back changes no setting, so it leaves dirty alone; clearing screenOpen is what lets the main
  // loop save.
  if (button(ctx, font, ui::kIdBack, "Back", x, y)) s.screenOpen = 0;
  drawGeometryOverlay(W);
}

}  // namespace

bool& grassSidesChangePending() {
  static bool pending = false;
  return pending;
}

void drawPauseMenu(client::RenderBridge& bridge, float W, float H) {
  if (clientSettings().screenOpen.load()) {
    drawSettingsScreen(bridge, W, H);
    return;
  }
  ui::UiContext& ctx = ui::uiContext();
  const ui::UiFont& font = ui::liveUiFont();
  const float x = (W - kRowW) * 0.5f;
  // 78 is one row step of 44 plus one row height of 34, the height of the two buttons.
  const float y = (H - 78) * 0.5f;
  if (button(ctx, font, ui::kIdSettings, "Settings", x, y)) clientSettings().screenOpen = 1;
  if (button(ctx, font, ui::kIdQuit, "Quit", x, y + kRowStep)) mainLoopState().quitRequested = true;
}

void pauseMenuClosed() { clientSettings().screenOpen = 0; }

// 999 stays 999, 12,345 becomes 12k and 2,500,000 becomes 2.50M. The cast matches %llu on
// platforms where uint64_t is another type.
void formatCount(char* out, size_t size, uint64_t n) {
  if (n < 1000) {
    std::snprintf(out, size, "%llu", static_cast<unsigned long long>(n));
  } else if (n <= 999999) {
    std::snprintf(out, size, "%.0fk", double(n) / 1000.0);
  } else {
    std::snprintf(out, size, "%.2fM", double(n) / 1000000.0);
  }
}

}  // namespace app
