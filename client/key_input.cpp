/*
 * Turns the replayed keyboard state into menu changes, sprinting, dashes, item drops and block
 * picking. updateKeyboard has to run first in an iteration, since it derives the fresh presses and
 * the blocked flag the other two steps rely on. Screen flags live in the dispatch state and are
 * mirrored to the bridge, so both are changed together. Actions that concern the server go out as
 * messages from here.
 */
#include <cmath>
#include <cstring>

#include "client/camera.h"
#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/game_state.h"
#include "client/input_source.h"
#include "client/logic_steps.h"
#include "client/placement_helpers.h"
#include "client/player_actions.h"
#include "client/render_bridge.h"
#include "net/client_connection.h"
#include "net/client_messages.h"
#include "world/components.h"
#include "world/region.h"

namespace client {
namespace {

int moveKeyIndex(int scancode) {
  for (int i = 0; i < 4; ++i)
    if (kMoveKeys[i] == scancode) return i;
  return -1;
}

// A vehicle the local player sits in (role 0), or 0.
uint64_t ridingVehicle() {
  const GameState& g = gameState();
  if (!g.playerRegion) return 0;
  const world::Riding* r = g.playerRegion->ridingPool.find(g.localPlayerId);
  return r && r->other != 0 && r->isVehicle == 0 ? r->other : 0;
}

void requestDash(const RenderBridge& bridge, uint8_t code) {
  KeyState& k = keyState();
  k.dashRequest = 3;
  k.dashLook = lookDirection(bridge);
  k.dashCode = code;
}

// The first press sets the timer to 11; a second press while it is still at least 1 completes the
// double tap. The timer then drops to 0, so a third press starts a new pair. scancode must be one
// of kMoveKeys, because its index is used unchecked.
void doubleTap(const RenderBridge& bridge, int scancode, bool startSprint, uint8_t dashCode) {
  KeyState& k = keyState();
  int32_t& timer = k.doubleTapTimer[static_cast<size_t>(moveKeyIndex(scancode))];
  if (timer < 1) {
    timer = 11;
    return;
  }
  timer = 0;
  if (startSprint) {
    k.sprintActive = 1;
    k.sprintKey = scancode;
  }
  requestDash(bridge, dashCode);
}

// Reads the screen flags, so it has to be called after they change.
void applyPointerMode(SDL_Window* window) {
  const DispatchState& s = dispatchState();
  setRelativeMouse(window, !s.containerScreenOpen && !s.pauseMenuOpen && !s.localPlayerDead);
}

}  // namespace

void closeContainerScreen(RenderBridge& bridge) {
  dispatchState().containerScreenOpen = 0;
  bridge.containerScreenOpen.set(0);
  publishInventoryView(bridge);
  net::Bytes out;
  net::writeCloseContainer(out);
  net::sendMessage(out);
}

void updateKeyboard(RenderBridge& bridge) {
  KeyState& k = keyState();
  const uint8_t blocked = bridge.chatInputOpen.get() ? 1 : bridge.signEditorOpen.get() ? 1 : 0;
  // Suppression lasts one iteration beyond the closing of the chat or sign editor, so the key
  // press that closed it does not also act in the game.
  const bool suppress = k.keysBlocked || blocked;
  k.keysBlocked = blocked;
  k.blocked = blocked;
  const uint8_t* now = keyboardState();
  for (int i = 0; i < kKeyCount; ++i) {
    // Compares with the previous iteration's keyDown and so must come before the update below.
    // keyDown is kept current even while suppressed: a key held since typing does not count as a
    // fresh press later.
    k.keyPressed[static_cast<size_t>(i)] = !suppress && now[i] && !k.keyDown[static_cast<size_t>(i)];
    k.keyDown[static_cast<size_t>(i)] = now[i] ? 1 : 0;
  }
}

void handleKeyActions(RenderBridge& bridge, SDL_Window* window) {
  KeyState& k = keyState();
  if (k.blocked) return;
  DispatchState& s = dispatchState();
  auto pressed = [&](int key) { return k.keyPressed[static_cast<size_t>(key)] != 0; };
  const uint8_t* held = keyboardState();
  // Escape closes an open container first; only a further press opens the pause menu.
  if (pressed(kKeyEscape) && !s.localPlayerDead) {
    if (s.containerScreenOpen) {
      closeContainerScreen(bridge);
    } else {
      s.pauseMenuOpen = !s.pauseMenuOpen;
      bridge.pauseMenuOpen.set(s.pauseMenuOpen);
      if (s.pauseMenuOpen) recentrePointer(bridge, window);
    }
    applyPointerMode(window);
  }
  if (pressed(kKeyE) && !s.pauseMenuOpen && !s.localPlayerDead) {
    if (s.containerScreenOpen) {
      closeContainerScreen(bridge);
    } else {
      s.containerScreenOpen = 1;
      bridge.containerScreenOpen.set(1);
      recentrePointer(bridge, window);
    }
    applyPointerMode(window);
  }
  if (!gameplayKeysAllowed()) return;
  const bool sneaking = held[kKeyLeftShift] && !s.containerScreenOpen;
  // W starts a sprint even while sneaking, unlike the other three keys. Its dash code is 0, the
  // same as for the plain F dash; the others pass their own scancode.
  if (pressed(kKeyW)) doubleTap(bridge, kKeyW, true, 0);
  if (pressed(kKeyF)) {
    if (const uint64_t vehicle = ridingVehicle()) {
      net::Bytes out;
      net::writeRideEntity(vehicle, out);
      net::sendMessage(out);
    } else {
      requestDash(bridge, 0);
    }
  }
  if (pressed(kKeyA)) doubleTap(bridge, kKeyA, !sneaking, 4);
  if (pressed(kKeyS)) doubleTap(bridge, kKeyS, !sneaking, 22);
  if (pressed(kKeyD)) doubleTap(bridge, kKeyD, !sneaking, 7);
  if ((held[kKeyLeftCtrl] || held[kKeyRightCtrl]) && !sneaking) {
    int first = 0;
    // The first held key in kMoveKeys order is taken. A running sprint keeps its key as long as
    // that key is held, so pressing another direction does not move the sprint to it.
    for (int key : kMoveKeys)
      if (held[key]) {
        first = key;
        break;
      }
    if (first != 0) {
      if (!k.sprintActive || !held[k.sprintKey]) k.sprintKey = first;
      k.sprintActive = 1;
    }
  }
}

void handleDropAndPick(RenderBridge& bridge) {
  KeyState& k = keyState();
  GameState& g = gameState();
  const bool hand = handKeysAllowed();
  world::Inventory* inv = g.playerRegion ? g.playerRegion->inventoryPool.find(g.localPlayerId) : nullptr;
  const int32_t slot = bridge.hotbarSlot.get();
  if (k.keyPressed[kKeyQ] && hand && slot >= 0 && inv) {
    world::ItemContainer& c = inv->container;
    // The range check precedes the indexing, and the item leaves the local copy at once. The
    // server is told only if exactly one was really taken.
    if (slot < static_cast<int32_t>(c.slotCount) && !c.slots[static_cast<size_t>(slot)].empty() &&
        c.take(static_cast<uint16_t>(slot), 1) == 1) {
      core::Vec3 d = lookDirection(bridge);
      const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      // A zero look vector is sent as it is, which avoids dividing by zero.
      if (length > 0) d = {d.x / length, d.y / length, d.z / length};
      net::Bytes out;
      net::writeDropItem(static_cast<uint16_t>(slot), 1, d, out);
      net::sendMessage(out);
    }
  }
  // The hand condition is part of the stored level, so a button still held when hand keys become
  // allowed again counts as a new press.
  const bool middle = (mouseState().buttons & kButtonMiddle) != 0 && hand;
  const bool trigger = (middle && !k.middleButtonWasDown) || (k.keyPressed[kKeyJ] && hand);
  k.middleButtonWasDown = middle;
  if (!trigger || !bridge.targetValid.get() || slot < 0 || slot > 8 || !inv) return;
  const core::IVec3 target{bridge.targetBlockX.get(), bridge.targetBlockY.get(), bridge.targetBlockZ.get()};
  const uint16_t item = pickItemForBlock(blockAtWorld(target));
  if (item == 0) return;
  const world::ItemContainer& c = inv->container;
  int found = -1;
  // Searching upwards finds a match in the hotbar, slots 0 to 8, before one further back.
  for (int i = 0; i < c.slotCount; ++i)
    if (!c.slots[static_cast<size_t>(i)].empty() && c.slots[static_cast<size_t>(i)].item == item) {
      found = i;
      break;
    }
  if (found < 0) return;
  if (found <= 8) {
    bridge.hotbarSlot.set(found);
    return;
  }
  // An empty selected slot is used directly, otherwise the first empty hotbar slot, and with a
  // full hotbar the selected one again. With slot 2 occupied and 5 the first empty one, the item
  // goes to 5.
  int32_t target_slot = slot;
  if (!c.slots[static_cast<size_t>(slot)].empty()) {
    for (int i = 0; i <= 8 && i < c.slotCount; ++i)
      if (c.slots[static_cast<size_t>(i)].empty()) {
        target_slot = i;
        break;
      }
  }
  net::Bytes out;
  // The message carries the slot five higher than its container index: 12 is sent as 17. Unlike
  // the drop above, nothing is moved in the local copy here.
  net::writeSlotClick(static_cast<uint16_t>(found + 5), 8, static_cast<uint8_t>(target_slot), true, out);
  net::sendMessage(out);
  bridge.hotbarSlot.set(target_slot);
}

}  // namespace client
