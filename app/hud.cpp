/*
 * Composes the interface for one frame into a single UI draw list and reports how that list is
 * split between views. composeHud runs the phases in a fixed order, and since they append to the
 * same list, that order decides what covers what. The inventory view, the slot arrays, the
 * container view and the HUD state are static objects reused from frame to frame, so the early
 * phases must fill them before the later ones read them. Index counts noted around the tints and
 * the early hotbar become the draw command ranges at the end.
 */
#include "app/hud.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <cstring>
#include <string_view>

#include "app/icon_baker.h"
#include "app/main_loop.h"
#include "app/name_tags.h"
#include "app/pause_menu.h"
#include "app/ui_frame.h"
#include "net/login_handshake.h"
#include "ui/login_screen.h"
#include "client/camera.h"
#include "client/mod_overlay.h"
#include "ui/chat_panel.h"
#include "ui/hud_bars.h"
#include "ui/inventory_screen.h"
#include "ui/screen_bridge.h"
#include "ui/ui_controls.h"

namespace app {

namespace {
constexpr uint32_t kWaterTint = 0x738c4d0d, kLavaTint = 0xd91030c4, kDimming = 0x60000000;
constexpr uint32_t kWhite = 0xffffffff;
}  // namespace

HudState& hudState() {
  static HudState s;
  return s;
}

client::InventoryView& frameInventoryView() {
  static client::InventoryView v;
  return v;
}
SlotArrays& frameSlotArrays() {
  static SlotArrays a;
  return a;
}

const std::string& versionLine() {
  static const std::string s = "Quarvel " + net::formatVersion(260);
  return s;
}

// The capture test comes first, so a pending capture with the inventory open still gives 0. That
// turns off frosting and the early hotbar for the frame, while the screen itself is drawn, because
// composeHud picks it from the open flags and not from this mode.
uint8_t menuModeOf(const HudInput& in) {
  if (in.capturePending) return 0;
  if (in.inventoryOpen || in.pauseOpen) return 1;
  return in.signEditorOpen ? 1 : 0;
}

namespace {
ui::SlotDisplay displayOf(const SlotArrays& a) { return {a.layers, a.counts, a.alphas, a.wears}; }

// Shared by the early hotbar behind a menu and the normal one in play. The health and armour bars
// are placed from the point drawHotbar returns, so the hotbar has to be drawn first.
void drawHotbarPhase(ui::UiContext& ctx, const ui::UiFont& font, client::RenderBridge& bridge,
                     const client::InventoryView& view, float Wu, float Hu) {
  const ui::UiPoint at = ui::drawHotbar(ctx, font, displayOf(frameSlotArrays()), view.containerSlotCount,
                                        bridge.hotbarSlot.get(), Wu, Hu);
  ui::drawHealthBar(ctx, bridge.health.get(), at.x, at.y);
  ui::drawArmorBar(ctx, bridge.armourPoints.get(), at.x, at.y);
}

// Copies the mod overlay's primitives into UI items and draws them in one call. The overlay and
// its seen value are static because the bridge call is handed both again each frame.
void drawModOverlayPhase(ui::UiContext& ctx, const ui::UiFont& font, client::RenderBridge& bridge, float Wu, float Hu) {
  static client::ModOverlay overlay{};
  static uint32_t seen = 0;
  bridge.takeModOverlay(overlay, seen);
  static ui::OverlayItem items[ui::kOverlayItemsDrawn];
  uint32_t n = 0;
  const uint32_t count = client::modOverlayCount(overlay);
  // i walks the primitives and n counts the items accepted, so a null primitive is skipped without
  // leaving a hole. The loop ends when either the primitives or the item slots run out.
  for (uint32_t i = 0; i < count && n < uint32_t(ui::kOverlayItemsDrawn); ++i) {
    const client::ModOverlayPrimitive* p = client::modOverlayPrimitive(overlay, i);
    if (p == nullptr) continue;
    ui::OverlayItem& it = items[n++];
    // The array is static and still holds the previous frame's items, so each slot is reset before
    // it is filled.
    it = ui::OverlayItem{};
    it.kind = p->kind;
    it.anchor = p->anchor;
    it.x = p->x;
    it.y = p->y;
    it.x2 = p->x2;
    it.y2 = p->y2;
    it.size = p->size;
    it.colour = p->colour;
    // The item keeps a pointer and a length, not a copy, and a string_view need not end in a zero.
    // The characters must stay in place until drawOverlayItems has run.
    const std::string_view text = client::modOverlayText(overlay, *p);
    it.text = text.data();
    it.textLength = static_cast<uint32_t>(text.size());
  }
  if (n > 0) ui::drawOverlayItems(ctx, font, items, n, Wu, Hu);
}

float iconOfItem(uint16_t item) { return slotLayerCode(item, slotIconSource()); }

// Builds the view the inventory screen draws from. It stores pointers into v and into the frame's
// slot arrays, so both must outlive it and must not be rebuilt while it is in use.
ui::ContainerView containerViewOf(const client::InventoryView& v, client::RenderBridge& bridge) {
  const SlotArrays& a = frameSlotArrays();
  ui::ContainerView c;
  c.slots = v.slots.data();
  c.slotCount = v.slotCount;
  c.containerSlots = v.containerSlotCount;
  c.kind = v.windowKind;
  c.carried = v.held;
  c.display = displayOf(a);
  c.carriedIcon = a.carried.layer;
  c.carriedAlpha = a.carried.alpha;
  c.carriedWear = a.carried.wear;
  c.hotbarSlot = bridge.hotbarSlot.get();
  const client::MachineryView& m = v.machinery;
  // For this window kind the extra slot does not hold an item: its item, count and extra fields
  // carry the cooking progress, the fuel left and the fuel maximum.
  if (v.windowKind == 3) {
    c.cookProgress = m.extraSlot.item;
    c.fuelLeft = m.extraSlot.count;
    c.fuelMax = m.extraSlot.extra;
  }
  if (v.windowKind == 4 || v.windowKind == 5) {
    c.lavaAmount = m.panelValue1;
    c.lavaCapacity = m.panelValue2;
    c.interior[0] = m.width;
    c.interior[1] = m.depth;
    c.interior[2] = m.height;
    c.meltProgress = m.cellValues.data();
    c.meltProgressCount = static_cast<int32_t>(m.cellValues.size());
    // All three dimensions must be non-zero; an interior of 3 by 3 by 0 counts as absent.
    c.smelteryPresent = uint8_t(m.width != 0 && m.depth != 0 && m.height != 0);
    c.poolCapacity = m.metalTotal;
    // Clamped to the size of the UI's layer table, so a longer list in the bridge's view cannot
    // write past c.layers.
    c.layerCount = std::min<uint8_t>(m.layerCount, uint8_t(ui::kMaxMoltenLayers));
    for (int i = 0; i < c.layerCount; ++i) c.layers[i] = {m.layers[size_t(i)].metal, m.layers[size_t(i)].amount};
  }
  c.itemIcon = &iconOfItem;
  return c;
}

// Filled by drawInventoryPhase and read again by finishInventoryPhase later in the same frame,
// which is why it is not a local.
ui::ContainerView& frameContainerView() {
  static ui::ContainerView c;
  return c;
}

void drawInventoryPhase(ui::UiContext& ctx, const ui::UiFont& font, client::RenderBridge& bridge,
                        const client::InventoryView& view, float Wu, float Hu) {
  ui::ContainerView& c = frameContainerView();
  // Assigning a freshly built view clears the fields of the previous window kind; furnace or melt
  // values would otherwise linger after switching containers.
  c = containerViewOf(view, bridge);
  BridgeScreens screens(bridge);
  MainLoopState& s = mainLoopState();
  ui::drawInventoryScreen(ctx, font, screens, ui::inventoryScreen(), c, Wu, Hu, float(ui::secondsSinceStart()),
                          ui::WheelInput{&s.uiWheel, s.uiWheelFractional});
}

// The second half of the inventory screen, run after chat and the player list so that its drawing
// lands above them. It needs drawInventoryPhase to have filled the container view in this frame.
// The returned slot is the one the screen state holds as hovered.
int32_t finishInventoryPhase(ui::UiContext& ctx, const ui::UiFont& font, float Wu, float Hu) {
  ui::InventoryScreen& st = ui::inventoryScreen();
  ui::drawInventoryPointer(ctx, font, st, frameContainerView(), Wu, Hu);
  return st.hoveredSlot;
}

void drawChatPhase(ui::UiContext& ctx, const ui::UiFont& font, bool inputOpen, float Hu) {
  MainLoopState& s = mainLoopState();
  ChatHistory& h = s.chat;
  const int N = h.count;
  const int visible = std::min(N, 10);
  h.scroll = std::clamp(h.scroll, 0, N - visible);
  ui::UiRect history{}, input{};
  ui::layoutChatPanel(history, input, ctx, font, 1, visible, 20, Hu - 48 - 8, 420);
  const char* lines[10];
  int32_t colours[10];
  for (int i = 0; i < visible; ++i) {
    const ChatHistory::Line& l = h.lines[N - h.scroll - visible + i];
    lines[i] = l.text;
    colours[i] = l.colour;
  }
  if (visible > 0) ui::drawChatHistory(ctx, font, 1, lines, visible, colours, history.x, history.y, history.w, history.h);
  if (inputOpen) {
    ui::chatInputLine(ctx, font, 1, ui::kIdChatInput, s.chatInput.line.text, s.chatInput.line.field, input.x, input.y, input.w,
                      input.h, float(ui::secondsSinceStart()));
  }
}

void drawSignEditorPhase(ui::UiContext& ctx, const ui::UiFont& font, float Wu, float Hu) {
  ui::SignEditor& editor = mainLoopState().signEditor;
  const int32_t line = ui::signEditorPanel(ctx, font, 2, ui::kIdSignLine, editor, Wu, Hu, ui::secondsSinceStart());
  // Only 0 to 3 are accepted as a line to edit; any other result leaves the current line as it
  // was.
  if (line >= 0 && line < 4) editor.currentLine = line;
}

// The length of the index list so far, used as a mark: the difference of two marks is the number
// of indices drawn between them.
uint32_t indexCount(const ui::UiContext& ctx) { return static_cast<uint32_t>(ctx.indices.size()); }

void statusTexts(ui::UiContext& ctx, const ui::UiFont& font, client::RenderBridge& bridge, const HudInput& in, float Hu) {
  const float lh = ui::lineHeight(ctx, font, 1);
  char text[160];
  const int fps = static_cast<int>(std::lround(in.fps));
  if (in.timeDisplay) {
    std::snprintf(text, sizeof(text), "%d fps   time %.1f%s", fps, double(in.timeOfDay),
                  in.localTime ? " (local)" : "");
  } else {
    std::snprintf(text, sizeof(text), "%d fps", fps);
  }
  ui::drawText(ctx, font, 1, text, kWhite, ui::kTextShadow, 20, 20, 0, 1);
  std::snprintf(text, sizeof(text), "%.1f km/h", double(bridge.speedKmh.get()));
  ui::drawText(ctx, font, 1, text, kWhite, ui::kTextShadow, 20, Hu - 20 - 2 * lh, 0, 1);
  // The height shown is the camera's less the eye height, which is 1.7 minus the riding offset. A
  // camera at 65.7 with no offset prints 64.00, and with an offset of 0.5 it prints 64.50.
  std::snprintf(text, sizeof(text), "%.2f  %.2f  %.2f", double(in.camera.x),
                double(in.camera.y - (1.7f - bridge.ridingEyeOffset.get())), double(in.camera.z));
  ui::drawText(ctx, font, 1, text, kWhite, ui::kTextShadow, 20, Hu - 20 - lh, 0, 1);
  if (bridge.windDirectionValid.get() == 1) {
    // The components are in metres per second and 3.6 converts their length: (3, 4) has length 5
    // and prints 18.0 km/h, followed by the two raw components.
    const float wx = bridge.windDirectionX.get(), wz = bridge.windDirectionZ.get();
    std::snprintf(text, sizeof(text), "wind %.1f km/h   %+.1f  %+.1f", double(std::sqrt(wx * wx + wz * wz) * 3.6f),
                  double(wx), double(wz));
    ui::drawText(ctx, font, 1, text, kWhite, ui::kTextShadow, 20, Hu - 20 - 3 * lh, 0, 1);
  }
}

void versionText(ui::UiContext& ctx, const ui::UiFont& font, float Wu) {
  const std::string& v = versionLine();
  // Measures with the second font size when there is one, else the first; an unusable font gives a
  // width of 0.
  const ui::GlyphSet* set = ui::fontUsable(font) ? ui::glyphSet(font, font.sizeCount >= 2 ? 1 : 0) : nullptr;
  const float w = set != nullptr ? ui::textWidth(*set, v.c_str()) : 0.0f;
  const float scale = ctx.scale > 0 ? ctx.scale : 1.0f;
  // The measured width is divided by the UI scale to get UI units: 200 at scale 2 takes 100 units,
  // so the text starts at Wu - 110 and ends 10 units from the right edge.
  ui::drawText(ctx, font, 1, v.c_str(), kWhite, ui::kTextShadow, Wu - w / scale - 10, 10, 0, 1);
}
}  // namespace

// Runs the numbered phases below against one draw list. Moving a phase changes what it covers, and
// moving one across the index marks also changes which view draws it.
HudResult composeHud(ui::UiContext& ctx, const ui::UiFont& font, client::RenderBridge& bridge, const HudInput& in) {
  HudState& st = hudState();
  HudResult r;
  const bool inGame = in.session == 3;
  const bool shown = hudShown(in);
  r.menuMode = menuModeOf(in);
  r.crosshair = crosshairShown(in);

  // 1-2. Frame clock and the pointer with the click guard: a click that lands right after
  // the pointer was released (a menu opening) is swallowed, and so is a button held on
  // through the end of the guard.
  const double dt = st.previousSeconds >= 0 && in.seconds > st.previousSeconds ? in.seconds - st.previousSeconds : 0.0;
  // The step above is 0 on the first frame, while the stored time is still -1, and whenever the
  // clock has not advanced, so the click guard can only shrink.
  st.previousSeconds = in.seconds;
  const float guard = bridge.uiClickGuard.get();
  if (guard > 0) {
    bridge.uiClickGuard.set(std::max(0.0f, guard - float(dt)));
    st.mouseSuppressed = true;
  } else if (!in.left && !in.right) {
    st.mouseSuppressed = false;
  }
  ui::beginUiFrame(ctx, in.left && !st.mouseSuppressed, in.right && !st.mouseSuppressed, in.shift, in.pointerX,
                   in.pointerY, in.uiScale);
  // Panels are frosted whenever the frame blurs the scene behind a menu.
  r.frosted = r.menuMode == 1 && !in.capturePending;
  ctx.frosted = r.frosted ? 1 : 0;
  // A zero or negative scale falls back to 1, which keeps the divisions below finite.
  const float scale = in.uiScale > 0 ? in.uiScale : 1.0f;
  const float Wu = float(in.windowW) / scale, Hu = float(in.windowH) / scale;

  // 3. Slot arrays, every frame.
  client::InventoryView& view = frameInventoryView();
  // The view and the icon state must both be current before buildSlotArrays, because both hotbar
  // paths and the inventory screen read the arrays it fills.
  bridge.takeInventoryView(view);
  slotIconSource().iconsDone = iconBakeProgress().done != 0;
  buildSlotArrays(view, slotIconSource(), frameSlotArrays());

  // 4. Name tags, placed on the window's UI surface.
  if (inGame && r.menuMode == 0 && shown && in.chunks != nullptr) {
    NameTagView tags;
    tags.view = in.view;
    tags.proj = in.proj;
    tags.origin = in.origin;
    tags.eye = in.eye;
    tags.width = Wu;
    tags.height = Hu;
    drawNameTags(ctx, font, *in.chunks, in.players, in.playerCount, tags);
  }
  // 5-6. Tints and the early hotbar: drawn into the scene image behind a menu.
  const uint32_t beforeScene = indexCount(ctx);
  if (inGame) {
    if (bridge.eyeInWater.get()) ui::addUiQuad(ctx, kWaterTint, 0, 0, Wu, Hu, 0, 0, 1, 1, ui::kLayerFlat);
    if (bridge.eyeInLava.get()) ui::addUiQuad(ctx, kLavaTint, 0, 0, Wu, Hu, 0, 0, 1, 1, ui::kLayerFlat);
  }
  // Behind a menu the hotbar is drawn here, ahead of the dimming quad, instead of in the screen
  // step.
  r.earlyHotbar = inGame && r.menuMode == 1 && !in.hudHidden;
  if (r.earlyHotbar) drawHotbarPhase(ctx, font, bridge, view, Wu, Hu);
  const uint32_t afterScene = indexCount(ctx);
  // 7. Mod overlay.
  if (shown) drawModOverlayPhase(ctx, font, bridge, Wu, Hu);
  // 8. One screen.
  if (in.inventoryOpen || in.pauseOpen) ui::addUiQuad(ctx, kDimming, 0, 0, Wu, Hu, 0, 0, 1, 1, ui::kLayerFlat);
  const bool inventoryScreen = inGame && in.inventoryOpen;
  if (!inGame) {
    BridgeLogin login(bridge);
    ui::drawLoginScreen(ctx, font, ui::loginForm(), login, in.session, Wu, Hu, ui::secondsSinceStart());
  } else if (inventoryScreen) {
    drawInventoryPhase(ctx, font, bridge, view, Wu, Hu);
  } else if (in.pauseOpen) {
    drawPauseMenu(bridge, Wu, Hu);
  } else if (!in.hudHidden && r.menuMode != 1) {
    // The sign editor sets the menu mode to 1 without having a branch here, so this test keeps the
    // hotbar from being drawn a second time after the early one.
    drawHotbarPhase(ctx, font, bridge, view, Wu, Hu);
  }
  // Called on every frame in which the pause menu is not the screen drawn, including when the
  // inventory takes precedence over it. The next line does the same for the inventory screen.
  if (!inGame || !in.pauseOpen || inventoryScreen) pauseMenuClosed();
  if (!inventoryScreen) ui::inventoryScreenClosed(ui::inventoryScreen());
  // 9-10. Chat and the sign editor.
  if (!(inGame && in.hudHidden) || in.chatOpen) drawChatPhase(ctx, font, in.chatOpen, Hu);
  if (in.signEditorOpen) drawSignEditorPhase(ctx, font, Wu, Hu);
  // 11. Player list while Tab is held (not while typing).
  if (inGame && in.tabDown && !in.chatOpen) {
    // The names passed on are pointers into this list, so it must not change before listPanel
    // returns. At most 128 are listed, while the full total is passed separately.
    static client::PlayerListView list;
    bridge.copyPlayerList(list);
    const char* names[128];
    const int n = std::min<int>(list.count, 128);
    for (int i = 0; i < n; ++i) names[i] = list.names[i];
    ui::listPanel(ctx, font, 1, names, n, list.total, Wu);
  }
  // 12. The inventory screen's finish: the hovered slot, tooltips and the carried stack.
  st.hoveredSlot = inventoryScreen ? finishInventoryPhase(ctx, font, Wu, Hu) : -1;
  // 13. Death.
  if (inGame && bridge.dead.get() == 1 && ui::drawDeathScreen(ctx, font, Wu, Hu)) bridge.respawnRequest.set(1);
  // 14-15. Status texts and the version line.
  if (shown) statusTexts(ctx, font, bridge, in, Hu);
  if (in.showVersion && !(inGame && in.hudHidden)) versionText(ctx, font, Wu);

  mainLoopState().hoveredSlot = st.hoveredSlot;  // read by the drop and number keys

  // 17. Draw commands: the tints and the early hotbar go to the scene image on view 14.
  const uint32_t total = indexCount(ctx);
  // The three ranges cover the list without gap or overlap, in drawing order. With marks at 60 and
  // 300 and 900 indices in all, they are 0 + 60, 60 + 240 and 300 + 600. Without the early hotbar
  // the tints stay in the single range on view 8.
  if (r.earlyHotbar) {
    r.commands[0] = {8, 0, beforeScene};
    r.commands[1] = {14, beforeScene, afterScene - beforeScene};
    r.commands[2] = {8, afterScene, total - afterScene};
    r.commandCount = 3;
  } else {
    r.commands[0] = {8, 0, total};
    r.commandCount = 1;
  }
  return r;
}

}  // namespace app
