#pragma once
// The pause menu (Settings, Quit) and the settings screen that changes every user setting
// in place, drawn on the main thread while the bridge's pause flag is set. A change takes
// effect at once in ClientSettings and raises the flags the main loop acts on: the file
// is saved once the settings screen is closed (ClientSettings::screenOpen cleared), a
// render-size or UI-scale change runs before the next frame.

#include <cstddef>
#include <cstdint>

#include "client/render_bridge.h"

namespace app {

// Set by "Grass Sides"; whoever re-meshes the loaded chunks consumes it.
bool& grassSidesChangePending();

// One frame of the pause list or the settings screen; W and H in UI units.
void drawPauseMenu(client::RenderBridge& bridge, float W, float H);
// A frame without the pause flag: the next open shows the pause list.
void pauseMenuClosed();

// The settings screen's rows, top to bottom, and the label row 0..9 shows now.
inline constexpr uint64_t kSettingsRowIds[10] = {9104, 9106, 9105, 9107, 9108, 9109, 9112, 9110, 9111, 9101};
void settingsRowLabel(int row, char* out, size_t size);

// "%llu" below 1,000, "%.0fk" up to 999,999, "%.2fM" above.
void formatCount(char* out, size_t size, uint64_t n);

}  // namespace app
