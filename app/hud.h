#pragma once
// The frame's interface, composed in a fixed order from the session and menu state: name
// tags, water and lava tints, the early hotbar under a menu's dimming, the mod overlay,
// exactly one screen (login, inventory, pause menu or the in-play hotbar), chat, sign
// editor, player list, the inventory's tooltips and carried stack, the death screen, the
// status texts and the version line; then the cursor, the blur under frosted panels and
// the draw commands that hand the list to the UI views.

#include <cstdint>
#include <string>

#include "app/slot_arrays.h"
#include "app/chunk_intake.h"
#include "client/frame_snapshot.h"
#include "client/render_bridge.h"
#include "core/vec.h"
#include "ui/ui_context.h"
#include "ui/ui_font.h"

namespace app {

// The flags and values the composition reads at the start of a frame.
struct HudInput {
  uint8_t session = 0;  // client::SessionState; 3 in game
  bool inventoryOpen = false, pauseOpen = false, hudHidden = false;
  bool chatOpen = false, signEditorOpen = false, capturePending = false, showVersion = true;
  bool tabDown = false;
  bool timeDisplay = false;
  // The pointer in UI units and its buttons as the window gave them (before the guard).
  float pointerX = -1, pointerY = -1;
  bool left = false, right = false, shift = false;
  float uiScale = 1;
  int32_t windowW = 1, windowH = 1;  // window pixels
  double seconds = 0;                // the frame clock
  double fps = 0;
  float timeOfDay = 0;
  bool localTime = false;  // the bridge's local-time flag
  core::Vec3 camera{};
  // Name tags: the forward view's matrices and the frame's chunk copies and players.
  const float* view = nullptr;
  const float* proj = nullptr;
  core::IVec3 origin{};
  core::Vec3 eye{};
  const ChunkCopyStore* chunks = nullptr;
  const client::PlayerFigureRecord* players = nullptr;
  int playerCount = 0;
  bool dead = false;  // the death screen shows
};

struct HudState {
  bool mouseSuppressed = false;
  double previousSeconds = -1;
  int32_t hoveredSlot = -1;
  std::string versionText;
};
HudState& hudState();

struct HudResult {
  ui::UiDrawCommand commands[3];
  uint32_t commandCount = 0;
  bool earlyHotbar = false;
  bool crosshair = false;   // crosshairShown: the crosshair is drawn this frame
  bool frosted = false;     // the blur under frosted panels may run
  uint8_t menuMode = 0;
};

// "Quarvel 0.1.4".
const std::string& versionLine();

// inGame and the HUD not hidden.
inline bool hudShown(const HudInput& in) { return in.session == 3 && !in.hudHidden; }
// The HUD shown and no screen over the world: the inventory or a container, the pause
// menu and its settings, the sign editor, the death screen. Aiming means nothing there.
inline bool crosshairShown(const HudInput& in) {
  return hudShown(in) && !in.inventoryOpen && !in.pauseOpen && !in.signEditorOpen && !in.dead;
}
// 0 while a capture is pending; 1 with the inventory, pause menu or sign editor open.
uint8_t menuModeOf(const HudInput& in);

// Composes the whole draw list of the frame (after beginUiFrame's reset) into ctx. The
// slot arrays are built here from the bridge's inventory view.
HudResult composeHud(ui::UiContext& ctx, const ui::UiFont& font, client::RenderBridge& bridge, const HudInput& in);

// The inventory view and slot arrays of the current frame.
client::InventoryView& frameInventoryView();
SlotArrays& frameSlotArrays();

}  // namespace app
