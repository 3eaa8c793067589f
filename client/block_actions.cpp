// The right button's step of the iteration: armour and eating first, then, when the
// button acts, the held item's own uses in their fixed order and the plain placement as
// the last resort. Every change is predicted in the client's world copy and reported.

#include <cmath>
#include <optional>

#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/entity_store.h"
#include "client/game_state.h"
#include "client/item_use.h"
#include "client/logic_steps.h"
#include "client/placement_helpers.h"
#include "client/player_actions.h"
#include "client/render_bridge.h"
#include "client/sound_cues.h"
#include "core/clock.h"
#include "net/client_connection.h"
#include "net/client_messages.h"
#include "sim/fire.h"
#include "world/block_support.h"
#include "world/chunk.h"
#include "world/components.h"
#include "world/entity_shape.h"
#include "world/pick.h"
#include "world/placement.h"
#include "world/region.h"

namespace client {
namespace {

// Runs the right mouse button once per iteration, from updateBlockActions. The armour step keeps
// its own record of the button, and the eating step yields a flag that decides, with the button
// state, whether block actions may run. A pending ignition then takes the iteration over;
// otherwise act hands the shared RightAction from beginRightAction to one use after another. Uses
// returning bool let act go on when they return false, while the later ones end it whatever they
// did. Eating and ignition last over many iterations, so their progress lives in itemUseState.
constexpr float kReach = 7.0f;
constexpr double kIgnitionSeconds = 5.0;

uint8_t g_rightWasDown = 0;  // the right button in the previous iteration, for armour

// A negative slot would wrap in the unsigned message field (-1 to 65535), so it is sent as 0.
uint16_t slotOf(int32_t slot) { return static_cast<uint16_t>(slot < 0 ? 0 : slot); }
core::IVec3 cellOf(const world::PickResult& p) { return {p.x, p.y, p.z}; }
core::IVec3 plus(core::IVec3 a, core::IVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
bool inRange(uint16_t v, uint16_t lo, uint16_t hi) { return v >= lo && v <= hi; }
bool isPile(uint16_t b) { return b == 171 || b == 172; }
// This is isWaterLike plus 48..55. placeBoat needs both: the wide set chooses the boat's cell, the
// narrow one decides on the splash.
bool isFluid(uint16_t b) { return b == 5 || inRange(b, 40, 46) || inRange(b, 188, 195) || inRange(b, 48, 55); }
bool isWaterLike(uint16_t b) { return b == 5 || inRange(b, 40, 46) || inRange(b, 188, 195); }

bool sneaking() { return moveIntent().sneak != 0; }
bool rightHeld() { return (mouseState().buttons & kButtonRight) != 0; }

bool pick(const RenderBridge& bridge, uint8_t mode, world::PickResult& hit) {
  Eye eye;
  if (!localEye(bridge, eye)) return false;
  return world::pickBlock(clientRegions(), hit, eye.block, eye.offset, lookDirection(bridge), mode, kReach);
}

// The arithmetic shift rounds down for negative coordinates: block -1 lies in chunk -1, where a
// division by 16 would give 0.
bool chunkPresent(core::IVec3 b) { return clientChunkAt({b.x >> 4, b.y >> 4, b.z >> 4}) != nullptr; }

// Null while the player has no region or no inventory there. The placing uses then skip the
// inventory change but still send their message.
world::ItemContainer* localInventory() {
  GameState& g = gameState();
  if (!g.playerRegion) return nullptr;
  world::Inventory* inv = g.playerRegion->inventoryPool.find(g.localPlayerId);
  return inv ? &inv->container : nullptr;
}

void sendUseBlock(RenderBridge& bridge, core::IVec3 cell, int32_t slot) {
  bridge.swingCounter.increment();
  net::Bytes out;
  net::writeUseBlock(cell, slotOf(slot), out);
  net::sendMessage(out);
}

void sendPlaceBlock(RenderBridge& bridge, core::IVec3 cell, int32_t slot, uint32_t face, uint8_t ignite) {
  bridge.swingCounter.increment();
  net::Bytes out;
  net::writePlaceBlock(cell, slotOf(slot), static_cast<uint8_t>(face), ignite, 0, 0, out);
  net::sendMessage(out);
}

bool connectionUp() {
  const net::NetClient& net = net::netClient();
  return !net.disconnected.load() && net.loggedIn.load();
}

// ---- armour and eating, before the block actions ----

void tryEquipArmour(RenderBridge& bridge) {
  const MouseState& m = mouseState();
  const GameState& g = gameState();
  const bool pressed = rightHeld() && !g_rightWasDown;
  // Updated before any early return, so a press made while equipping was not possible is not taken
  // for a new one later, while the button is still down.
  g_rightWasDown = rightHeld() ? 1 : 0;
  const int32_t slot = bridge.hotbarSlot.get();
  if (!m.allowed || !pressed || !g.localPlayerPlaced || dispatchState().localPlayerDead ||
      m.entityUnderCrosshair || slot < 0 || !isArmour(heldItem(bridge)))
    return;
  world::PickResult hit;
  // A block that reacts to clicks takes precedence over the armour unless the player sneaks.
  if (!sneaking() && pick(bridge, 1, hit) && isUsedByClick(blockAtWorld(cellOf(hit)))) return;
  net::Bytes out;
  net::writeEquipArmor(slotOf(slot), out);
  net::sendMessage(out);
}

bool eatingWish(RenderBridge& bridge) {
  const MouseState& m = mouseState();
  const GameState& g = gameState();
  const int32_t slot = bridge.hotbarSlot.get();
  if (!m.allowed || !rightHeld() || !g.localPlayerPlaced || slot < 0 || dispatchState().localHealth > 29 ||
      !localInventory() || !isFood(heldItem(bridge)))
    return false;
  // Once eating, the cross-hair no longer matters, so sweeping over a door or an entity does not
  // interrupt it; the conditions above still do.
  if (itemUseState().localEating == 1) return true;
  if (m.entityUnderCrosshair || m.rightUsedOnEntity) return false;
  world::PickResult hit;
  if (!sneaking() && pick(bridge, 1, hit) && isUsedByClick(blockAtWorld(cellOf(hit)))) return false;
  return true;
}

bool updateEating(RenderBridge& bridge) {
  ItemUseState& u = itemUseState();
  const DispatchState& s = dispatchState();
  const bool e = eatingWish(bridge);
  const int32_t slot = bridge.hotbarSlot.get();
  // The state is left untouched here, so a wish that lasts is still seen as a change, and
  // reported, once the connection and position are ready.
  if (!connectionUp() || !s.serverPositionKnown || s.localPlayerDead) return e;
  // Something is sent when the wish flips or the slot changes during eating. Going from food in
  // slot 2 to food in slot 5 sends a stop, then a start for slot 5.
  if (e == (u.localEating == 1) && !(e && slot != u.usingSlot)) return e;
  net::Bytes out;
  if (e && u.localEating == 1) {
    net::writeStopUsingItem(out);
    net::sendMessage(out);
  }
  if (e) {
    net::writeStartUsingItem(slotOf(slot), out);
  } else {
    net::writeStopUsingItem(out);
  }
  net::sendMessage(out);
  u.usingSlot = e ? slot : -1;
  u.localEating = e ? 1 : 0;
  resetLocalEating();
  bridge.eatingSince.set(e ? static_cast<uint64_t>(core::steadyNowNs()) : 0);
  return e;
}

// ---- the held item's uses inside an action ----

bool fillBucket(RenderBridge& bridge, const RightAction& a) {
  world::PickResult hit;
  if (!pick(bridge, 2, hit)) return false;
  const core::IVec3 cell = cellOf(hit);
  if (!chunkPresent(cell)) return false;
  const uint16_t b = blockAtWorld(cell);
  // Just these three ids fill a bucket. Other fluid ids, such as 41, give 0, and act carries on
  // with the remaining uses.
  const uint16_t filled = b == 5 ? 281 : b == 188 ? 349 : b == 48 ? 280 : 0;
  if (filled == 0) return false;
  if (world::ItemContainer* inv = localInventory(); inv && a.slot >= 0) {
    inv->take(static_cast<uint16_t>(a.slot), 1);
    inv->add(world::ItemSlot{filled, 1, 0});
  }
  setBlockLocal(cell, 0, bridge);
  sendUseBlock(bridge, cell, a.slot);
  playBucketFillSound(filled, 1.0f, 0.0f);
  return true;
}

// Only the low byte of the flammability value counts here.
bool flammable(uint16_t b) { return (sim::flammability(b) & 0xFF) != 0; }

// Returning true uses up the action, but nothing is placed or sent yet: it records the aim and the
// start time, and continueIgnition takes over from the next iteration.
bool startIgnition(const RightAction& a) {
  ItemUseState& u = itemUseState();
  if (a.block != 17 || u.ignitionPending || !a.firstOfPress || !sneaking() || !a.hit) return false;
  const core::IVec3 cell = cellOf(a.pick);
  if (!flammable(blockAtWorld(cell))) return false;
  u.ignitionPending = 1;
  u.ignitionSlot = a.slot;
  u.ignitionTargetValid = 1;
  u.ignitionTarget = cell;
  u.ignitionFace = static_cast<uint8_t>(a.pick.face);
  u.ignitionStart = core::steadyNowSeconds();
  return true;
}

bool useInteractiveBlock(RenderBridge& bridge, const RightAction& a) {
  if (!a.hit) return false;
  const core::IVec3 cell = cellOf(a.pick);
  const uint16_t b = blockAtWorld(cell);
  const bool door = inRange(b, 209, 240), bed = inRange(b, 200, 207);
  if (!(world::hasBlockEntity(b) || b == 13 || b == 158 || door || isPile(b) || bed)) return false;
  // Sneaking with an item in hand skips the block's own use, so the item can be placed against it;
  // with an empty hand the block is still used.
  if (a.item != 0 && sneaking()) return false;
  if (b == 158 && a.item != 279 && a.item != 280) return false;
  if (a.item != 0 && isPile(b)) return false;
  if (bed || door) {
    if (!a.firstOfPress) return true;  // a repeated action on a bed or door does nothing at all
    if (door) {
      // Door ids are 209 plus an offset of 0..31, in which bit 16 tells the upper half from the
      // lower and bit 4 is flipped by a click. For block 210 (offset 1) the partner above must be
      // 226, and the two become 214 and 230. If the partner does not match, neither half changes
      // locally, but the use is still sent.
      const bool lower = ((b + 15) & 16) == 0;
      const core::IVec3 partner{cell.x, cell.y + (lower ? 1 : -1), cell.z};
      const uint16_t match = static_cast<uint16_t>(((b - 209) ^ 16) + 209);
      if (chunkPresent(partner) && blockAtWorld(partner) == match) {
        setBlockLocal(cell, static_cast<uint16_t>(((b - 209) ^ 4) + 209), bridge);
        setBlockLocal(partner, static_cast<uint16_t>(((match - 209) ^ 4) + 209), bridge);
      }
    }
  }
  sendUseBlock(bridge, cell, a.slot);
  return true;
}

void tillSoil(RenderBridge& bridge, const RightAction& a) {
  const core::IVec3 cell = cellOf(a.pick);
  const uint16_t b = blockAtWorld(cell);
  if (a.pick.face == 0 || !(b == 2 || b == 3 || b == 94)) return;
  if (blockAtWorld({cell.x, cell.y + 1, cell.z}) != 0) return;
  setBlockLocal(cell, 95, bridge);
  sendUseBlock(bridge, cell, a.slot);
}

// Whether a boat lies along the look nearer than the given distance: the turned slab test
// of the entity strike, taking boats only.
bool boatAlongRay(const RenderBridge& bridge, float limit) {
  return pickEntityAlongRay(bridge, limit, [](const world::Region& r, uint64_t id) {
           const world::EntityType* type = r.entityTypePool.find(id);
           return type && type->type == 5;
         }).has_value();
}

void placeBoat(RenderBridge& bridge, const RightAction& a) {
  world::PickResult hit;
  // Makes its own pick in mode 4, which is why act lets item 278 through without a hit; a.pick is
  // not read here.
  if (!pick(bridge, 4, hit)) return;
  if (boatAlongRay(bridge, hit.distance)) return;
  const core::IVec3 cell = cellOf(hit);
  core::IVec3 boat = cell;
  // Aiming at a fluid puts the boat in that very cell, anything else in the cell next to the face
  // that was hit.
  if (!(chunkPresent(cell) && isFluid(blockAtWorld(cell)))) boat = plus(cell, world::faceOffset(static_cast<int>(hit.face)));
  sendPlaceBlock(bridge, boat, a.slot, hit.face, 0);
  if (chunkPresent(boat) && isWaterLike(blockAtWorld(boat))) {
    const SoundParams p = soundParamsAtBlock(boat);
    playSplashSound(p.gain, p.pan);
  }
}

void pourBucket(RenderBridge& bridge, const RightAction& a, uint16_t fluid) {
  const core::IVec3 t = plus(cellOf(a.pick), world::faceOffset(static_cast<int>(a.pick.face)));
  if (t.y >= 1536 || !world::fluidCanReplace(fluid, blockAtWorld(t))) return;
  if (world::ItemContainer* inv = localInventory(); inv && a.slot >= 0 && a.slot < inv->slotCount && inv->slots)
    inv->slots[static_cast<size_t>(a.slot)] = world::ItemSlot{279, 1, 0};
  setBlockLocal(t, fluid, bridge);
  playLavaPourSound(fluid, 1.0f, 0.0f);
  sendPlaceBlock(bridge, t, a.slot, a.pick.face, 0);
}

// Facing 3 and any unexpected value share the default, 2.
uint8_t pileFacing(uint8_t facing) {
  switch (facing) {
    case 4: return 0;
    case 1: return 3;
    case 2: return 1;
    default: return 2;
  }
}

void stackIngot(RenderBridge& bridge, const RightAction& a, uint8_t metal) {
  const GameState& g = gameState();
  const core::IVec3 hitCell = cellOf(a.pick);
  const uint16_t hitBlock = blockAtWorld(hitCell);
  core::IVec3 target{};
  uint16_t pileId = 171;
  bool newPile = false, rewrite = true, placed = false;
  if (isPile(hitBlock)) {
    const world::PileRecord* r = pileAt(hitCell.x, hitCell.y, hitCell.z, false);
    // With no record at hand the count is unknown, so the pile is still the target but its block
    // id is left alone.
    if (!r) {
      target = hitCell;
      rewrite = false;
      placed = true;
    } else if (r->count <= 7) {
      target = hitCell;
      // The id follows the count after this ingot: with 4 in the pile the fifth turns it into 172,
      // with 3 it stays 171. A pile of 8 matches neither branch and the ingot goes to the
      // neighbouring cell.
      pileId = r->count >= 4 ? 172 : 171;
      placed = true;
    }
  }
  if (!placed) {
    target = plus(hitCell, world::faceOffset(static_cast<int>(a.pick.face)));
    const core::IVec3 belowCell{target.x, target.y - 1, target.z};
    const uint16_t below = blockAtWorld(belowCell);
    if (!world::fluidCanReplace(171, blockAtWorld(target)) || !world::isSupportedBy(171, below)) return;
    if (isPile(below)) {
      const world::PileRecord* r = pileAt(belowCell.x, belowCell.y, belowCell.z, false);
      // A new pile may stand on another pile only when that one is full.
      if (!r || r->count != 8) return;
    }
    newPile = true;
  }
  if (target.y >= 1536 || !g.playerRegion) return;
  const world::Position* pos = g.playerRegion->positionPool.find(g.localPlayerId);
  if (!pos) return;
  const world::Region& home = *g.playerRegion;
  // The player's position is relative to the home region, so the target must be too: with a base
  // of 256, block 260 becomes 4.
  const core::IVec3 local{target.x - home.baseX(), target.y - home.baseY(), target.z - home.baseZ()};
  if (entityBoxHitsBlock(pileId, world::shapeForType(0), pos->pos, local)) return;
  // The first change made; all refusals come before it, so a refused ingot is not taken from the
  // inventory.
  if (world::ItemContainer* inv = localInventory(); inv && a.slot >= 0) inv->take(static_cast<uint16_t>(a.slot), 1);
  if (world::PileRecord* r = pileAt(target.x, target.y, target.z, true)) {
    // Clears whatever an earlier pile left in this cell's record, so the count starts at 0 and the
    // facing is set anew.
    if (newPile) *r = world::PileRecord{};
    if (r->count == 0) r->facing = pileFacing(a.facing);
    if (r->count < 8) r->kinds[r->count++] = metal;
  }
  if (rewrite && blockAtWorld(target) != pileId) setBlockLocal(target, pileId, bridge);
  sendPlaceBlock(bridge, target, a.slot, a.pick.face, 0);
}

// One action of the right button, the first step that applies ending it.
void act(RenderBridge& bridge, const RightAction& a, bool mayStartIgnition) {
  // Comes before the hit test because it picks for itself in mode 2, and may find a fluid where
  // a.pick found nothing.
  if (a.item == 279 && fillBucket(bridge, a)) return;
  if (!a.hit && a.item != 278) return;
  if (mayStartIgnition && startIgnition(a)) return;
  if (useInteractiveBlock(bridge, a)) return;
  if (isHoe(a.item)) return tillSoil(bridge, a);
  if (a.item == 278) return placeBoat(bridge, a);
  if (const uint8_t metal = ingotMetal(a.item)) return stackIngot(bridge, a, metal);
  if (const uint16_t fluid = bucketFluid(a.item)) return pourBucket(bridge, a, fluid);
  placePlainBlock(bridge, a);
}

// A pending torch ignition, in place of the plain action of the iteration.
void continueIgnition(RenderBridge& bridge, bool eating) {
  ItemUseState& u = itemUseState();
  const int32_t slot = bridge.hotbarSlot.get();
  // Changing the slot or the item drops the ignition without placing anything.
  if (slot != u.ignitionSlot || heldItem(bridge) != 17) {
    u.ignitionPending = 0;
    return;
  }
  const bool held = rightButtonHeldForBlocks(eating);
  if (!held || !sneaking()) {
    u.ignitionPending = 0;
    // The torch goes where the cross-hair now is, whatever the cool-down.
    PlacementState& ps = placementState();
    if (!held) ps.rightHandled = 0;  // counts as the first action of a press
    // Ignition is barred here. Otherwise letting go of the button while sneaking at a flammable
    // block would begin a new ignition instead of placing the torch.
    act(bridge, beginRightAction(bridge), false);
    // Cleared again after the action, so the next real press also counts as a first one.
    if (!held) ps.rightHandled = 0;
    return;
  }
  world::PickResult hit;
  if (!pick(bridge, 1, hit) || !flammable(blockAtWorld(cellOf(hit)))) {
    // The ignition stays pending while the aim is off, but the full time starts over when a
    // flammable block is found again.
    u.ignitionTargetValid = 0;
    return;
  }
  const core::IVec3 cell = cellOf(hit);
  // Another cell, or another face of the same cell, restarts the clock: 4.9 seconds on one face
  // count for nothing on the next.
  if (!u.ignitionTargetValid || !(cell == u.ignitionTarget) || hit.face != u.ignitionFace) {
    u.ignitionTargetValid = 1;
    u.ignitionTarget = cell;
    u.ignitionFace = static_cast<uint8_t>(hit.face);
    u.ignitionStart = core::steadyNowSeconds();
    return;
  }
  if (core::steadyNowSeconds() - u.ignitionStart < kIgnitionSeconds) return;
  u.ignitionPending = 0;
  // Set even if the fire finds no room below, so the press is spent either way.
  placementState().pressConsumed = 1;
  const core::IVec3 fire = plus(u.ignitionTarget, world::faceOffset(u.ignitionFace));
  if (fire.y < 1536 && world::fluidCanReplace(65, blockAtWorld(fire))) {
    setBlockLocal(fire, 65, bridge);
    sendPlaceBlock(bridge, fire, slot, u.ignitionFace, 1);
  }
}

}  // namespace

void updateBlockActions(RenderBridge& bridge) {
  tryEquipArmour(bridge);
  // Must run before the block actions, since both ways below depend on its result.
  const bool eating = updateEating(bridge);
  if (itemUseState().ignitionPending) {
    continueIgnition(bridge, eating);
    return;
  }
  if (!rightButtonActs(eating)) return;
  act(bridge, beginRightAction(bridge), true);
}

void resetBlockActions() {
  resetItemUseState();
  // A button still held across the reset counts as a new press for the armour step.
  g_rightWasDown = 0;
}

}  // namespace client
