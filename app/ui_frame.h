#pragma once
// The interface phase of the frame: the UI program and font the frame draws with, the
// UI frame itself (pointer in, screens, flush to the UI view) and the login input mode
// of the main loop.

#include <SDL2/SDL.h>

#include "client/render_bridge.h"
#include "gfx/gfx.h"
#include "ui/login_screen.h"
#include "ui/screen_bridge.h"

namespace app {

struct UiResources {
  gfx::ProgramHandle program;
  gfx::VertexLayout layout;
  gfx::UniformHandle texUI, texGlyph, texIcon, lavaPattern, uiBlur, lavaAnim, moltenRamp;
  // Filled by the asset loading as those textures arrive; invalid until then.
  gfx::TextureHandle blockArray, iconArray, lavaTexture, blurredScene;
  double firstFrameSeconds = -1;
};
UiResources& uiResources();

// Start-up: the UI vertex layout, program, samplers and uniforms, and the live font baked
// at the UI scale ("font: failed to bake ..." and no text when it cannot be).
void loadUiResources(float uiScale);
void destroyUiResources();
// A UI scale change: a fresh font replaces the live one only when its bake succeeds.
void rebakeUiFont(float uiScale);

// The render bridge as the login form sees it.
class BridgeLogin final : public ui::LoginBridge {
 public:
  explicit BridgeLogin(client::RenderBridge& bridge) : bridge_(bridge) {}
  void submitCredentials(const char* login, const char* password) override;
  void copyStatusText(char* out, size_t size) override;

 private:
  client::RenderBridge& bridge_;
};

// The render bridge as the game screens, the chat input and the sign editor see it. The
// pointer is released at the window's centre and captured again through the window
// slot of the main loop.
class BridgeScreens final : public ui::ScreenBridge {
 public:
  explicit BridgeScreens(client::RenderBridge& bridge) : bridge_(bridge) {}
  void pushSlotClick(uint16_t slot, uint8_t action, uint8_t argument) override;
  void postSlotDrag(const uint16_t* slots, int n) override;
  void postSmelteryRequest(const uint8_t pattern[16], uint8_t flag) override;
  void pickMoltenLayer(int32_t layer) override;
  void pushChatLogLine(const char* text) override;
  void postSignEdit(int32_t x, int32_t y, int32_t z, const ui::SignText& text) override;
  void setChatInputOpen(bool open) override;
  void setSignEditorOpen(bool open) override;
  void releasePointer() override;
  void capturePointer() override;

 private:
  client::RenderBridge& bridge_;
};

// The pointer and buttons of this frame as the UI takes them: UI units, (-1, -1) and
// buttons up while the mouse looks around.
struct UiPointer {
  float x = -1, y = -1;
  bool left = false, right = false, shift = false;
};
// Once per frame. The buttons are the frame's replay of the button events (below), one
// change of each button a frame, so a click whose press and release both came in during
// one slow frame is a press in this frame and a release in the next; a frame that
// replays a change takes the pointer from that event.
UiPointer readUiPointer(SDL_Window* window, float pixelDensity, float uiScale);
// Main thread: every mouse button event, in order, for the interface's replay.
void noteUiButtonEvent(const SDL_MouseButtonEvent& e);
// Forgets the interface's button replay (a new run of the main loop).
void resetUiButtons();

// The interface phase: the crosshair, the composed HUD and screens (app/hud.h), the blur
// under frosted panels, and the flush to the UI views (width × height pixels).
void drawInterface(client::RenderBridge& bridge, const UiPointer& pointer, float uiScale, float renderW, float renderH,
                   uint16_t viewW, uint16_t viewH);

// The system text (I-beam) cursor while a text widget is under the pointer, the arrow
// otherwise; switched only when that changes.
void showTextCursor(bool text);

// The login input mode follows the session: on (not in game) text input starts and the
// pointer is freed; off, text input stops, the mouse looks around again and the
// password is wiped.
void applyLoginInputMode(bool& applied, bool on, SDL_Window* window);

}  // namespace app
