#pragma once
// The first-person view model: the item in the selected hotbar slot, or the bare right
// arm when that slot is empty, hung in front of the camera at the item's own placement.
// It trails the camera's bob on a spring, sways against fast turns, swings on every hand
// action (0.3 s, not restarted within 0.15 s of its start) and plays a raise-to-mouth
// motion while an item is used. Drawn last in the frame into the view-model views, whose
// depth is cleared first so it never sinks into nearby blocks. Main thread only.

#include <cstdint>

#include "app/figure_math.h"
#include "app/item_render.h"
#include "client/camera.h"
#include "client/render_bridge.h"

namespace app {

struct SwingState {
  uint32_t lastCount = 0;
  uint8_t active = 0;
  float start = 0;  // seconds of the animation clock
};
SwingState& viewModelSwing();  // the run's one

// Notes a change of the action counter at clock t and returns the swing phase 0..1.
float stepSwing(SwingState& state, uint32_t actionCount, float t);

// The use motion e seconds into a use (negative: no use): Y raises, X chews.
struct UseMotion {
  float x = 0, y = 0;
};
UseMotion useMotion(double secondsInUse);

struct ViewModelPlacement {
  core::Vec3 eye{};                      // E: camera position minus render origin
  core::Vec3 right{1, 0, 0}, up{0, 1, 0}, forward{0, 0, -1};
  core::Vec3 lag{};                      // the spring's lag behind the bob (camera-local)
  float swayYaw = 0, swayPitch = 0;      // degrees
  float swing = 0;                       // phase 0..1
  UseMotion use;
};
// The model matrix with every motion, and the rest placement without any.
Mat4 viewModelMatrix(const ItemRenderInfo& info, const ViewModelPlacement& p);
Mat4 viewModelRestMatrix(const ItemRenderInfo& info, const ViewModelPlacement& p);
// How far the eye point moves under M relative to the rest placement M0.
core::Vec3 viewModelEyeOffset(const Mat4& m, const Mat4& rest, core::Vec3 eye);

// Which descriptor is drawn: the arm in game with an empty slot while alive, else the
// slot's item. handPerspective: view 25 takes the hand projection.
struct ViewModelChoice {
  ItemRenderInfo info;
  bool handPerspective = false;
};
ViewModelChoice chooseViewModel(uint8_t session, uint16_t itemId, bool dead);

// True when a view-model draw of this texture layer reaches only the model program's
// ordinary surface: the layer is given (not negative) and is none of the lava layer and
// the metal, gem, ore and starry layers that the program shades on their own paths. Such
// a draw takes the plain program, which the software renderer runs far faster.
bool plainViewModelLayer(float layer, float lavaLayer);

// The frame's view model. The use motion follows the bridge's eatingSince (steady-clock
// ns of core::steadyNowNs when the local player began using the held item, 0 for none).
void drawViewModel(const client::Camera& camera, client::RenderBridge& bridge, bool hudHidden);

}  // namespace app
