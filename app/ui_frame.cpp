/*
 * Runs the interface part of a frame and owns what it draws with. loadUiResources must come before
 * drawing, and destroyUiResources returns everything to the unloaded state. Button events are
 * queued by noteUiButtonEvent, and readUiPointer replays them once a frame into the pointer that
 * drawInterface takes. drawInterface gathers the HUD input from the bridge and the main loop,
 * draws the crosshair, composes the screens and flushes them. The two bridge classes carry the
 * screens' and the login form's requests back to the render bridge.
 */
#include "app/ui_frame.h"

#include <cstring>
#include <string>

#include "scene/block_textures.h"

#include <algorithm>

#include "app/chunk_intake.h"
#include "app/client_assets.h"
#include "app/client_settings.h"
#include "app/crosshair.h"
#include "app/display.h"
#include "app/frame_begin.h"
#include "app/frame_pacing.h"
#include "app/hud.h"
#include "app/main_loop.h"
#include "app/pause_menu.h"
#include "app/screenshot.h"
#include "app/render_view.h"
#include "client/camera.h"
#include "client/input_source.h"
#include "core/log.h"
#include "gfx/shader_table.h"
#include "ui/platform_seam.h"
#include "ui/ui_context.h"
#include "ui/ui_font.h"

namespace app {

namespace {
// The font sits with the other assets, wherever start-up was told they are.
std::string fontFile() { return scene::assetRoot() + ui::kUiFontPath; }
}  // namespace

namespace {
// The two system cursors, made on first use and freed with the UI resources (before the
// video subsystem goes).
int g_cursorShown = -1;
SDL_Cursor* g_cursors[2] = {nullptr, nullptr};
}  // namespace

UiResources& uiResources() {
  static UiResources r;
  return r;
}

void loadUiResources(float uiScale) {
  UiResources& r = uiResources();
  r.layout = ui::uiVertexLayout();
  // The draw list's program is one of the client's own (created with the others).
  r.program = clientAssets().programs[2];
  r.texUI = gfx::createUniform("s_texUI", gfx::UniformType::Sampler);
  r.texGlyph = gfx::createUniform("s_texGlyph", gfx::UniformType::Sampler);
  r.texIcon = gfx::createUniform("s_texIcon", gfx::UniformType::Sampler);
  r.lavaPattern = gfx::createUniform("s_lavaPattern", gfx::UniformType::Sampler);
  r.uiBlur = gfx::createUniform("s_uiBlur", gfx::UniformType::Sampler);
  r.lavaAnim = gfx::createUniform("u_lavaAnim", gfx::UniformType::Vec4);
  r.moltenRamp = gfx::createUniform("u_moltenRamp", gfx::UniformType::Vec4, 40);
  // Negative means no interface has been drawn yet; drawInterface sets it on the first frame with
  // something to draw, and the lava animation counts from there.
  r.firstFrameSeconds = -1;
  // A font of an earlier renderer went with it; this one starts without.
  ui::UiFont& live = ui::liveUiFont();
  live = ui::UiFont{};
  if (!ui::buildFontAtlas(live, fontFile().c_str(), ui::kUiFontSizes, 3, uiScale)) {
    core::logLine("font: failed to bake %s", ui::kUiFontPath);
    ui::destroyFont(live);
  }
}

void destroyUiResources() {
  // Taken by reference so that the null reaches the array; showTextCursor then makes the cursor
  // again instead of using a freed one.
  for (SDL_Cursor*& c : g_cursors) {
    if (c != nullptr) SDL_FreeCursor(c);
    c = nullptr;
  }
  // Matches neither 0 nor 1, so the next showTextCursor call sets a cursor whichever one is asked
  // for.
  g_cursorShown = -1;
  ui::destroyFont(ui::liveUiFont());
  destroyCrosshairUniforms();
  UiResources& r = uiResources();
  for (gfx::UniformHandle u : {r.texUI, r.texGlyph, r.texIcon, r.lavaPattern, r.uiBlur, r.lavaAnim, r.moltenRamp}) {
    gfx::destroy(u);
  }
  // Also clears the texture handles, which lets drawInterface pick up the block and icon arrays
  // again after a reload.
  r = UiResources{};
}

void rebakeUiFont(float uiScale) {
  ui::UiFont& live = ui::liveUiFont();
  // Does nothing without a working font or when the live atlas already has this exact scale.
  if (!ui::fontUsable(live) || live.bakeScale == uiScale) return;
  // Baked into a separate font, so a failure leaves the live one untouched.
  ui::UiFont fresh;
  fresh.bakeScale = 1;
  if (!ui::buildFontAtlas(fresh, fontFile().c_str(), ui::kUiFontSizes, 3, uiScale)) {
    core::logLine("font: rebake at scale %.2f failed, keeping the %.2f atlas", double(uiScale), double(live.bakeScale));
    // A failed bake can still have made a texture, and nothing else refers to it.
    if (fresh.texture != gfx::kInvalidHandle) gfx::destroy(gfx::TextureHandle{fresh.texture});
    return;
  }
  // The old texture is destroyed only after the new font is in place, so the live font does not
  // refer to a destroyed texture.
  const uint16_t old = live.texture;
  live = fresh;
  if (old != gfx::kInvalidHandle) gfx::destroy(gfx::TextureHandle{old});
}

void BridgeScreens::pushSlotClick(uint16_t slot, uint8_t action, uint8_t argument) {
  bridge_.pushSlotClick(slot, action, argument);
}
void BridgeScreens::postSlotDrag(const uint16_t* slots, int n) {
  // A negative count would turn into a huge size_t, so only positive ones are passed on.
  if (n > 0) bridge_.postSlotDrag(slots, size_t(n));
}
void BridgeScreens::postSmelteryRequest(const uint8_t pattern[16], uint8_t flag) {
  bridge_.postSmelteryRequest(pattern, flag);
}
void BridgeScreens::pickMoltenLayer(int32_t layer) { bridge_.containerButtonRequest.set(layer); }
// A null text is passed on as an empty string.
void BridgeScreens::pushChatLogLine(const char* text) { bridge_.pushChatLogLine(text != nullptr ? text : ""); }
void BridgeScreens::postSignEdit(int32_t x, int32_t y, int32_t z, const ui::SignText& text) {
  client::SignEditRequest e;
  e.x = x;
  e.y = y;
  e.z = z;
  // Copies as many bytes as the request's lines take, so both line arrays must keep the same
  // layout.
  std::memcpy(e.lines, text.lines, sizeof(e.lines));
  bridge_.postSignEdit(e);
}
void BridgeScreens::setChatInputOpen(bool open) { bridge_.chatInputOpen.set(open ? 1 : 0); }
void BridgeScreens::setSignEditorOpen(bool open) { bridge_.signEditorOpen.set(open ? 1 : 0); }
// Warped first: leaving relative mode puts the pointer where the window last had it.
void BridgeScreens::releasePointer() {
  SDL_Window* w = currentWindow();
  client::warpPointerToCentre(w);
  client::setRelativeMouse(w, false);
}
void BridgeScreens::capturePointer() { client::setRelativeMouse(currentWindow(), true); }

void BridgeLogin::submitCredentials(const char* login, const char* password) {
  bridge_.submitCredentials(login != nullptr ? login : "", password != nullptr ? password : "");
}
void BridgeLogin::copyStatusText(char* out, size_t size) { bridge_.copyStatusText(out, size); }

namespace {
// The one queue shared by noteUiButtonEvent, readUiPointer and resetUiButtons.
client::InputReplay& uiButtons() {
  static client::InputReplay r;
  return r;
}
}  // namespace

void noteUiButtonEvent(const SDL_MouseButtonEvent& e) {
  // Left, middle and right pass; the extra side buttons are dropped.
  if (e.button < SDL_BUTTON_LEFT || e.button > SDL_BUTTON_RIGHT) return;
  client::InputReplay::Event r;
  // SDL_BUTTON turns the button number into its mask bit, so the right button, number 3, becomes
  // 4. The held queries in readUiPointer must use codes of the same form.
  r.code = client::InputReplay::buttonCode(SDL_BUTTON(e.button));
  r.down = e.state == SDL_PRESSED;
  r.ms = e.timestamp;
  r.x = float(e.x);
  r.y = float(e.y);
  uiButtons().push(r);
}

void resetUiButtons() { uiButtons().clear(); }

UiPointer readUiPointer(SDL_Window* window, float pixelDensity, float uiScale) {
  UiPointer p;
  std::vector<client::InputReplay::Event> applied;
  client::InputReplay& replay = uiButtons();
  // Stepped before the early return, so the queue also advances while the mouse looks around.
  // Otherwise clicks made during play would be replayed later into the first screen that opens.
  replay.step(0, false, &applied);
  // Written as a negated comparison so that a NaN scale is refused along with zero and negative
  // ones, before the divisions below.
  if (window == nullptr || SDL_GetRelativeMouseMode() || !(uiScale > 0)) return p;
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  float px = float(x), py = float(y);
  // The last replayed event wins over the current position, so a click lands where it was made
  // even if the pointer has moved on. A negative x falls back to the current position.
  if (!applied.empty() && applied.back().x >= 0) {
    px = applied.back().x;
    py = applied.back().y;
  }
  // Window units to pixels to UI units: x 300 at density 2 and scale 3 gives 200.
  p.x = px * pixelDensity / uiScale;
  p.y = py * pixelDensity / uiScale;
  p.left = replay.held(client::InputReplay::buttonCode(client::kButtonLeft));
  p.right = replay.held(client::InputReplay::buttonCode(client::kButtonRight));
  p.shift = (SDL_GetModState() & KMOD_SHIFT) != 0;
  return p;
}

void drawInterface(client::RenderBridge& bridge, const UiPointer& pointer, float uiScale, float renderW, float renderH,
                   uint16_t viewW, uint16_t viewH) {
  UiResources& r = uiResources();
  ui::UiContext& ctx = ui::uiContext();
  const ui::UiFont& font = ui::liveUiFont();
  const DisplayMetrics& m = displayMetrics();
  const FrameValues& F = frameValues();
  const MainLoopState& s = mainLoopState();
  const ScreenshotCapture& shot = screenshotCapture();
  (void)renderW;
  (void)renderH;

  HudInput in;
  in.session = bridge.sessionState.get();
  in.inventoryOpen = bridge.containerScreenOpen.get() != 0;
  in.pauseOpen = bridge.pauseMenuOpen.get() != 0;
  in.hudHidden = s.hudHidden;
  in.chatOpen = s.chatInput.open != 0;
  in.signEditorOpen = s.signEditor.open != 0;
  in.dead = bridge.dead.get() == 1;
  in.capturePending = shot.requested || shot.pending;
  in.showVersion = clientSettings().showVersion.load();
  in.timeDisplay = s.timeDisplay;
  // The keyboard state is asked for only while the video subsystem is up; without it Tab counts as
  // released.
  const uint8_t* keys = SDL_WasInit(SDL_INIT_VIDEO) != 0 ? SDL_GetKeyboardState(nullptr) : nullptr;
  in.tabDown = keys != nullptr && keys[SDL_SCANCODE_TAB] != 0;
  in.pointerX = pointer.x;
  in.pointerY = pointer.y;
  in.left = pointer.left;
  in.right = pointer.right;
  in.shift = pointer.shift;
  in.uiScale = uiScale;
  in.windowW = m.windowW;
  in.windowH = m.windowH;
  in.seconds = ui::secondsSinceStart();
  in.fps = frameRateWindow().framesPerSecond;
  in.timeOfDay = F.timeOfDay;
  in.localTime = bridge.localTime.get() != 0;
  in.camera = F.eye;
  in.view = F.views.forwardView;
  in.proj = F.views.mainProjection;
  in.origin = F.origin;
  in.eye = F.eye;
  in.chunks = &chunkIntake().store;
  const client::FrameSnapshot& snap = frameCopy();
  in.players = snap.figuresKind1.records.data();
  // Capped at the array's capacity so the HUD does not read past the records.
  in.playerCount = std::min<int>(snap.figuresKind1.count, client::RecordArray<client::PlayerFigureRecord, 512>::kCapacity);

  // The crosshair goes first on the UI view, over the finished scene.
  gfx::setViewMode(kViewUi, gfx::ViewMode::Sequential);
  gfx::setViewMode(kViewSceneUi, gfx::ViewMode::Sequential);
  float proj[16];
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const bool homogeneous = gfx::getCaps() != nullptr && gfx::getCaps()->homogeneousDepth;
  ui::uiViewProjection(float(viewW), float(viewH), homogeneous, proj);
  gfx::setViewTransform(kViewUi, identity, proj);
  if (crosshairShown(in)) {
    drawCrosshair(kViewUi, clientAssets().programs[1], renderTargets().sceneColor, m.crosshairBuffer,
                  clientAssets().quadIndexBuffer, m.windowW, m.windowH);
  }

  // The block colour array and the icon array, once start-up has made them.
  if (!r.blockArray.valid()) r.blockArray = clientAssets().colourArray;
  // Retried each frame until the handle is valid, because the textures may arrive after the UI
  // resources were loaded.
  if (!r.iconArray.valid()) r.iconArray = clientAssets().iconArray;
  const HudResult hud = composeHud(ctx, font, bridge, in);
  // Comes after composeHud, which is given the context whose cursor request is read here.
  showTextCursor(ctx.textCursor != 0);
  if (hud.earlyHotbar) {
    // The scene target at render size, addressed in window pixels like the rest.
    float sceneProj[16];
    // The projection spans the window while the view rectangle spans the render size, so window
    // coordinates scale to the render resolution by themselves.
    ui::uiViewProjection(float(m.windowW), float(m.windowH), homogeneous, sceneProj);
    gfx::setViewFrameBuffer(kViewSceneUi, renderTargets().sceneColorOnly);
    gfx::setViewRect(kViewSceneUi, 0, 0, static_cast<uint16_t>(m.renderW), static_cast<uint16_t>(m.renderH));
    gfx::setViewTransform(kViewSceneUi, identity, sceneProj);
  }
  // The blurred scene the frosted panels sample is made by the post-processing, which
  // blurs the whole scene while a menu is open.

  const double now = ui::secondsSinceStart();
  // An empty index list means nothing was composed, so the clock does not start on such frames.
  if (r.firstFrameSeconds < 0 && !ctx.indices.empty()) r.firstFrameSeconds = now;
  // The time runs at 0.45 per second: ten seconds after the first drawn frame it is 4.5.
  const float anim[4] = {r.firstFrameSeconds < 0 ? 0.0f : float((now - r.firstFrameSeconds) * 0.45), 0, 0, 0};
  const ui::UiLavaBindings lava{r.lavaPattern, r.lavaTexture, r.lavaAnim, anim, r.moltenRamp, ui::moltenRampColours(), 40};
  // Falls back to the first blur target of the render view when no blurred scene has been
  // supplied.
  const ui::UiTextureBinding blur{r.uiBlur, r.blurredScene.valid() ? r.blurredScene : renderTargets().blur[0]};
  ui::flushUi(ctx, hud.commands, hud.commandCount, r.program, r.texUI, r.blockArray, r.texGlyph,
              gfx::TextureHandle{font.texture}, r.texIcon, r.iconArray, r.layout, &lava, &blur);
}

void showTextCursor(bool text) {
  if (g_cursorShown == int(text) || SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  SDL_Cursor*& c = g_cursors[text ? 1 : 0];
  if (c == nullptr) c = SDL_CreateSystemCursor(text ? SDL_SYSTEM_CURSOR_IBEAM : SDL_SYSTEM_CURSOR_ARROW);
  if (c != nullptr) SDL_SetCursor(c);
  // Recorded even when the cursor could not be made, so a failure is not retried every frame but
  // only at the next change.
  g_cursorShown = int(text);
}

void applyLoginInputMode(bool& applied, bool on, SDL_Window* window) {
  // The caller keeps the applied state; acting only on a change keeps the pointer mode from being
  // set again each frame and the password from being wiped repeatedly.
  if (applied == on) return;
  applied = on;
  const ui::PlatformSeam& seam = ui::platformSeam();
  if (on) {
    if (seam.startTextInput) seam.startTextInput();
    client::setRelativeMouse(window, false);
  } else {
    if (seam.stopTextInput) seam.stopTextInput();
    client::setRelativeMouse(window, true);
    ui::wipeLoginPassword(ui::loginForm());
  }
}

}  // namespace app
