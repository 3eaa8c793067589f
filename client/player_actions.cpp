/*
 * Keeps the one key, mouse and tick record that the client's logic steps read and write by
 * reference, and turns key and dispatch state into yes-or-no gates for input. It also works out
 * the local player's eye and tests a ray against an entity's turned box. The records are plain
 * globals without a lock.
 */
#include "client/player_actions.h"

#include <algorithm>
#include <cmath>

#include "client/camera.h"
#include "client/dispatch_state.h"
#include "client/game_state.h"
#include "client/logic_steps.h"
#include "client/render_bridge.h"
#include "world/region.h"

namespace client {
namespace {

KeyState g_keys;
MouseState g_mouse;
TickState g_tick;

}  // namespace

KeyState& keyState() { return g_keys; }
MouseState& mouseState() { return g_mouse; }
TickState& tickState() { return g_tick; }

void resetPlayerActions() {
  g_keys = KeyState{};
  g_mouse = MouseState{};
  g_tick = TickState{};
  resetDigState();
  resetViewBob();
  resetPlacementState();
}

bool gameplayKeysAllowed() {
  const DispatchState& s = dispatchState();
  return !g_keys.blocked && !s.pauseMenuOpen && !s.localPlayerDead;
}

bool handKeysAllowed() { return gameplayKeysAllowed() && !dispatchState().containerScreenOpen; }

bool localEye(const RenderBridge& bridge, Eye& eye) {
  const GameState& g = gameState();
  if (!g.localPlayerPlaced || !g.playerRegion) return false;
  const world::Position* p = g.playerRegion->positionPool.find(g.localPlayerId);
  if (!p) return false;
  const float height = 1.7f - sneakEyeDrop() - bridge.ridingEyeOffset.get();
  const core::Vec3 local{p->pos.x, p->pos.y + height, p->pos.z};
  // floor and not a plain cast, so the offset stays non-negative below zero too: a local x of
  // -0.25 gives cell -1 and offset 0.75, where truncation would give cell 0 and offset -0.25.
  const core::IVec3 cell{static_cast<int32_t>(std::floor(local.x)), static_cast<int32_t>(std::floor(local.y)),
                         static_cast<int32_t>(std::floor(local.z))};
  eye.block = {g.playerRegion->baseX() + cell.x, g.playerRegion->baseY() + cell.y, g.playerRegion->baseZ() + cell.z};
  eye.offset = {local.x - static_cast<float>(cell.x), local.y - static_cast<float>(cell.y),
                local.z - static_cast<float>(cell.z)};
  return true;
}

core::Vec3 lookDirection(const RenderBridge& bridge) { return cameraForward(bridge.lookYaw(), bridge.lookPitch()); }

float rayEntersPickBox(core::Vec3 from, core::Vec3 n, float yawDegrees, const EntityPickBox& box, float limit) {
  const float theta = yawDegrees * 0.017453292f;
  const float c = std::cos(theta), s = std::sin(theta);
  // The ray is turned into the box's frame instead of turning the box. At yaw 0 the box's x axis
  // is the world's z and its z axis the world's x, hence the swapped terms.
  const float o[3] = {from.z * c - from.x * s, from.y, from.x * c + from.z * s};
  const float d[3] = {n.z * c - n.x * s, n.y, n.x * c + n.z * s};
  const float lo[3] = {box.min.x, box.min.y, box.min.z};
  const float hi[3] = {box.max.x, box.max.y, box.max.z};
  // Starting at 0 makes a ray that begins inside the box return 0.
  float enter = 0, leave = limit;
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(d[a]) < 0.000001f) {
      if (o[a] < lo[a] || o[a] > hi[a]) return -1;
      continue;
    }
    // With a box from 2 to 3, a start at 5 and direction -1, t0 is 3 and t1 is 2; the swap makes
    // the ray enter at 2 and leave at 3.
    float t0 = (lo[a] - o[a]) / d[a], t1 = (hi[a] - o[a]) / d[a];
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
    if (enter > leave) return -1;
  }
  return enter;
}

}  // namespace client
