#include "app/ui_frame.h"

#include <string>

#include "scene/block_textures.h"

#include "app/pause_menu.h"
#include "app/render_view.h"
#include "client/camera.h"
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
  r.program = gfx::loadProgram("vs_ui_array", "fs_ui_array");
  r.texUI = gfx::createUniform("s_texUI", gfx::UniformType::Sampler);
  r.texGlyph = gfx::createUniform("s_texGlyph", gfx::UniformType::Sampler);
  r.texIcon = gfx::createUniform("s_texIcon", gfx::UniformType::Sampler);
  r.lavaPattern = gfx::createUniform("s_lavaPattern", gfx::UniformType::Sampler);
  r.uiBlur = gfx::createUniform("s_uiBlur", gfx::UniformType::Sampler);
  r.lavaAnim = gfx::createUniform("u_lavaAnim", gfx::UniformType::Vec4);
  r.moltenRamp = gfx::createUniform("u_moltenRamp", gfx::UniformType::Vec4, 40);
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
  for (SDL_Cursor*& c : g_cursors) {
    if (c != nullptr) SDL_FreeCursor(c);
    c = nullptr;
  }
  g_cursorShown = -1;
  ui::destroyFont(ui::liveUiFont());
  UiResources& r = uiResources();
  gfx::destroy(r.program);
  for (gfx::UniformHandle u : {r.texUI, r.texGlyph, r.texIcon, r.lavaPattern, r.uiBlur, r.lavaAnim, r.moltenRamp}) {
    gfx::destroy(u);
  }
  r = UiResources{};
}

void rebakeUiFont(float uiScale) {
  ui::UiFont& live = ui::liveUiFont();
  if (!ui::fontUsable(live) || live.bakeScale == uiScale) return;
  ui::UiFont fresh;
  fresh.bakeScale = 1;
  if (!ui::buildFontAtlas(fresh, fontFile().c_str(), ui::kUiFontSizes, 3, uiScale)) {
    core::logLine("font: rebake at scale %.2f failed, keeping the %.2f atlas", double(uiScale), double(live.bakeScale));
    if (fresh.texture != gfx::kInvalidHandle) gfx::destroy(gfx::TextureHandle{fresh.texture});
    return;
  }
  const uint16_t old = live.texture;
  live = fresh;
  if (old != gfx::kInvalidHandle) gfx::destroy(gfx::TextureHandle{old});
}

void BridgeLogin::submitCredentials(const char* login, const char* password) {
  bridge_.submitCredentials(login != nullptr ? login : "", password != nullptr ? password : "");
}
void BridgeLogin::copyStatusText(char* out, size_t size) { bridge_.copyStatusText(out, size); }

UiPointer readUiPointer(SDL_Window* window, float pixelDensity, float uiScale) {
  UiPointer p;
  if (window == nullptr || SDL_GetRelativeMouseMode() || !(uiScale > 0)) return p;
  int x = 0, y = 0;
  const uint32_t buttons = SDL_GetMouseState(&x, &y);
  p.x = float(x) * pixelDensity / uiScale;
  p.y = float(y) * pixelDensity / uiScale;
  p.left = (buttons & SDL_BUTTON_LMASK) != 0;
  p.right = (buttons & SDL_BUTTON_RMASK) != 0;
  p.shift = (SDL_GetModState() & KMOD_SHIFT) != 0;
  return p;
}

void drawInterface(client::RenderBridge& bridge, const UiPointer& pointer, float uiScale, float renderW, float renderH,
                   uint16_t viewW, uint16_t viewH) {
  UiResources& r = uiResources();
  ui::UiContext& ctx = ui::uiContext();
  const ui::UiFont& font = ui::liveUiFont();
  ui::beginUiFrame(ctx, pointer.left, pointer.right, pointer.shift, pointer.x, pointer.y, uiScale);
  ctx.frosted = 0;  // no blurred scene behind the panels yet
  const float W = renderW / uiScale, H = renderH / uiScale;
  const uint8_t state = bridge.sessionState.get();
  if (state != 3) {
    BridgeLogin login(bridge);
    ui::drawLoginScreen(ctx, font, ui::loginForm(), login, state, W, H, ui::secondsSinceStart());
  } else if (bridge.dead.get() == 1) {
    if (ui::drawDeathScreen(ctx, font, W, H)) bridge.respawnRequest.set(1);
  } else if (bridge.pauseMenuOpen.get() && !bridge.containerScreenOpen.get()) {
    ui::addUiQuad(ctx, 0x60000000, 0, 0, W, H, 0, 0, 1, 1, ui::kLayerFlat);
    drawPauseMenu(bridge, W, H);
  }
  if (state != 3 || !bridge.pauseMenuOpen.get()) pauseMenuClosed();
  showTextCursor(ctx.textCursor != 0);
  float proj[16];
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ui::uiViewProjection(float(viewW), float(viewH), gfx::getCaps() != nullptr && gfx::getCaps()->homogeneousDepth, proj);
  gfx::setViewTransform(kViewUi, identity, proj);
  const double now = ui::secondsSinceStart();
  if (r.firstFrameSeconds < 0 && !ctx.indices.empty()) r.firstFrameSeconds = now;
  const float anim[4] = {r.firstFrameSeconds < 0 ? 0.0f : float((now - r.firstFrameSeconds) * 0.45), 0, 0, 0};
  const ui::UiLavaBindings lava{r.lavaPattern, r.lavaTexture, r.lavaAnim, anim, r.moltenRamp, ui::moltenRampColours(), 40};
  const ui::UiTextureBinding blur{r.uiBlur, r.blurredScene};
  const ui::UiDrawCommand all{kViewUi, 0, static_cast<uint32_t>(ctx.indices.size())};
  ui::flushUi(ctx, &all, 1, r.program, r.texUI, r.blockArray, r.texGlyph, gfx::TextureHandle{font.texture}, r.texIcon,
              r.iconArray, r.layout, &lava, &blur);
}

void showTextCursor(bool text) {
  if (g_cursorShown == int(text) || SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  SDL_Cursor*& c = g_cursors[text ? 1 : 0];
  if (c == nullptr) c = SDL_CreateSystemCursor(text ? SDL_SYSTEM_CURSOR_IBEAM : SDL_SYSTEM_CURSOR_ARROW);
  if (c != nullptr) SDL_SetCursor(c);
  g_cursorShown = int(text);
}

void applyLoginInputMode(bool& applied, bool on, SDL_Window* window) {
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
