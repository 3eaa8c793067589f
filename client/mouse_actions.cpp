/*
 * Turns the mouse buttons into strikes, digging and the use of entities. updateMouseActions
 * filters the buttons, publishes the block under the crosshair and handles both presses, while
 * digTick advances the dig on the block in view. They share g_dig and the mouse state: a strike
 * that lands clears digHeld for the rest of the press, and a right press spent on an entity is
 * marked so that block placement leaves it alone. pickEntityAlongRay serves both buttons, each
 * with its own filter and with a ray cut short at the first obstacle.
 */
#include <cmath>
#include <optional>

#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/game_state.h"
#include "client/logic_steps.h"
#include "client/placement_helpers.h"
#include "client/player_actions.h"
#include "client/render_bridge.h"
#include "client/sound_cues.h"
#include "net/client_connection.h"
#include "net/client_messages.h"
#include "world/block_table.h"
#include "world/components.h"
#include "world/pick.h"
#include "world/region.h"
#include "world/world_access.h"

namespace client {
namespace {

DigState g_dig{false, 0, {}, 5};

void sendStopDigging() {
  net::Bytes out;
  net::writeStopDigging(out);
  net::sendMessage(out);
}

// Without an eye position hit is not filled in, so callers have to test the result before relying
// on it.
bool pick(const RenderBridge& bridge, uint8_t mode, float reach, world::PickResult& hit) {
  Eye eye;
  if (!localEye(bridge, eye)) return false;
  return world::pickBlock(clientRegions(), hit, eye.block, eye.offset, lookDirection(bridge), mode, reach);
}

// The block limit of a strike or an entity interaction: the distance to the first solid
// obstacle, or the reach.
float blockLimit(const RenderBridge& bridge, float reach) {
  world::PickResult hit;
  return pick(bridge, 3, reach, hit) ? hit.distance : reach;
}

// Can be called on every update: digStarted limits the message to one for a started dig. Progress
// is lost, so a new dig begins at 0.
void stopDigging() {
  MouseState& m = mouseState();
  if (m.digStarted) {
    sendStopDigging();
    m.digStarted = 0;
  }
  g_dig.digging = false;
  g_dig.progress = 0;
}

// Runs on each update without the left button. Clearing leftHandled is what lets the next press
// strike again.
void releaseLeft() {
  MouseState& m = mouseState();
  m.attackLanded = 0;
  m.leftHandled = 0;
  stopDigging();
  m.digHeld = 0;
  resetLocalDigSound();
}

}  // namespace

// Returns the nearest entity that the filter accepts and whose box the view ray enters within
// limit, or nothing when the player has no region or eye.
std::optional<EntityHit> pickEntityAlongRay(const RenderBridge& bridge, float limit, const EntityFilter& filter) {
  const GameState& g = gameState();
  Eye eye;
  if (!g.playerRegion || !localEye(bridge, eye)) return std::nullopt;
  const world::Region& home = *g.playerRegion;
  // The eye in the frame of the player's region.
  const core::Vec3 e{static_cast<float>(eye.block.x - home.baseX()) + eye.offset.x,
                     static_cast<float>(eye.block.y - home.baseY()) + eye.offset.y,
                     static_cast<float>(eye.block.z - home.baseZ()) + eye.offset.z};
  core::Vec3 n = lookDirection(bridge);
  // With a unit direction, distances along the ray are in blocks and can be compared with limit.
  const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (len > 0) n = {n.x / len, n.y / len, n.z / len};
  float best = limit;
  std::optional<EntityHit> found;
  for (const auto& region : clientRegions().regions()) {
    const world::Region& r = *region;
    // A region one step along x has a shift of 256, so its local x of 2 becomes 258 in the home
    // frame.
    const float shift[3] = {static_cast<float>((r.x - home.x) * 256), static_cast<float>((r.y - home.y) * 256),
                            static_cast<float>((r.z - home.z) * 256)};
    const auto& ids = r.positionPool.ids;
    for (size_t i = 0; i < ids.size(); ++i) {
      const uint64_t id = ids[i];
      if (!filter(r, id)) continue;
      const core::Vec3 p = r.positionPool.values[i].pos;
      const world::Orientation* look = r.orientationPool.find(id);
      const world::EntityType* type = r.entityTypePool.find(id);
      const core::Vec3 from{e.x - (p.x + shift[0]), e.y - (p.y + shift[1]), e.z - (p.z + shift[2])};
      // best is both result and cut-off: each hit shortens the ray for the entities that follow,
      // so the last one kept is the nearest. A negative value is a miss.
      const float enter = rayEntersPickBox(from, n, look ? look->yaw : 0.0f, entityPickBox(type ? type->type : 0), best);
      const bool hit = enter >= 0;
      if (hit) {
        best = enter;
        found = EntityHit{id, world::regionKey(r.x, r.y, r.z)};
      }
    }
  }
  return found;
}

namespace {

bool boatHasRider(const world::Region& r, uint64_t boat) {
  const auto& rides = r.ridingPool;
  for (size_t i = 0; i < rides.ids.size(); ++i)
    if (rides.values[i].isVehicle == 0 && rides.values[i].other == boat) return true;
  return false;
}

// Both seats must be taken, by entries with a nonzero entity id; a single rider leaves room for
// another.
bool boatFull(const world::Region& r, uint64_t boat) {
  bool seat0 = false, seat1 = false;
  const auto& rides = r.ridingPool;
  for (size_t i = 0; i < rides.ids.size(); ++i) {
    const world::Riding& v = rides.values[i];
    if (v.isVehicle != 0 || v.other != boat || rides.ids[i] == 0) continue;
    seat0 |= v.seat == 0;
    seat1 |= v.seat == 1;
  }
  return seat0 && seat1;
}

// has tells an entity of type 0 from one without a type, as both return 0.
uint8_t bodyKind(const world::Region& r, uint64_t id, bool& has) {
  const world::EntityType* t = r.entityTypePool.find(id);
  has = t != nullptr;
  return t ? t->type : 0;
}

// Seconds to dig the block with what the player holds; -1 when it never breaks.
float digSeconds(uint16_t block, uint16_t held) {
  const world::BlockDigDef& def = world::blockDigDef(block > 249 ? 0 : block);
  if (def.hardness < 0) {
    const GameState& g = gameState();
    // A negative hardness means the block cannot be dug, except in flight mode 1, where 0 seconds
    // breaks it in a single tick.
    const world::FlightMode* f = g.playerRegion ? g.playerRegion->flightModePool.find(g.localPlayerId) : nullptr;
    return f && f->mode == 1 ? 0.0f : -1.0f;
  }
  return world::digTime(block > 249 ? 0 : block, held);
}

}  // namespace

void resetDigState() { g_dig = DigState{false, 0, {}, 5}; }
const DigState& digState() { return g_dig; }

// Only components that are present can rule an entity out: one without a type or health passes
// those tests. An empty boat can be struck, one with a rider cannot.
bool isAttackable(const world::Region& r, uint64_t e, uint64_t local) {
  if (e == local) return false;
  bool has = false;
  const uint8_t kind = bodyKind(r, e, has);
  if (has && (kind == 0 || kind == 2 || kind == 6 || kind == 7)) return false;
  if (r.dyingPool.has(e)) return false;
  if (const world::Health* h = r.healthPool.find(e); h && h->points <= 0) return false;
  if (kind == 5 && boatHasRider(r, e)) return false;
  return true;
}

void updateMouseActions(RenderBridge& bridge) {
  MouseState& m = mouseState();
  const DispatchState& s = dispatchState();
  const GameState& g = gameState();
  const world::Region* home = g.playerRegion;
  uint32_t mask = mouseButtonMask();
  // Knockback blanks the buttons but not allowed, so a held left button is treated as released and
  // its dig stops.
  if (s.knockbackPush > 0 || (home && home->knockStatePool.has(g.localPlayerId))) mask = 0;
  m.allowed = !keyState().blocked && !s.pauseMenuOpen && !s.localPlayerDead && !s.containerScreenOpen;
  m.buttons = m.allowed ? mask : 0;
  m.entityUnderCrosshair = 0;

  world::PickResult hit;
  // The target has to be set before the left button is handled, because that branch reads
  // targetValid.
  if (pick(bridge, 0, 7.0f, hit)) {
    bridge.targetBlockX.set(hit.x);
    bridge.targetBlockY.set(hit.y);
    bridge.targetBlockZ.set(hit.z);
    bridge.targetBlockId.set(blockAtWorld({hit.x, hit.y, hit.z}));
    bridge.targetValid.set(1);
  } else {
    bridge.targetValid.set(0);
  }

  if (m.allowed && (m.buttons & kButtonLeft)) {
    // Only the first update of a press strikes. attackLanded then keeps the outcome until release,
    // so holding on after a hit neither strikes again nor digs.
    if (!m.leftHandled) {
      const float limit = blockLimit(bridge, 6.0f);
      const auto struck = pickEntityAlongRay(bridge, limit, [&](const world::Region& r, uint64_t id) {
        return isAttackable(r, id, g.localPlayerId);
      });
      m.attackLanded = struck.has_value();
      net::Bytes out;
      if (struck) {
        bridge.swingCounter.increment();
        net::writeAttackEntity(struck->id, struck->key, out);
        net::sendMessage(out);
      } else if (!bridge.targetValid.get()) {
        // Reached when the press meets neither an entity nor a block; with a block in view,
        // digTick does the swinging.
        bridge.swingCounter.increment();
        net::writeSwingArm(out);
        net::sendMessage(out);
      }
    }
    m.leftHandled = 1;
    m.digHeld = 1;
    if (m.attackLanded) {
      stopDigging();
      m.digHeld = 0;
    }
  } else {
    releaseLeft();
  }

  // The right button on an entity: board a boat or feed an animal.
  const bool right = m.allowed && (m.buttons & kButtonRight);
  const world::Riding* riding = home ? home->ridingPool.find(g.localPlayerId) : nullptr;
  const bool rides = riding && riding->other != 0 && riding->isVehicle == 0;
  // rightWasDown limits this to the first update of a press, and a player who already rides
  // something is left out.
  if (right && g.localPlayerPlaced && !rides && !m.rightWasDown && !m.rightUsedOnEntity) {
    const float limit = blockLimit(bridge, 7.0f);
    const bool wheat = heldItem(bridge) == 296;
    const auto found = pickEntityAlongRay(bridge, limit, [&](const world::Region& r, uint64_t id) {
      bool has = false;
      const uint8_t kind = bodyKind(r, id, has);
      // With item 296 in hand only type 3 is accepted, so a boat cannot be boarded while holding
      // it.
      if (wheat) return has && kind == 3 && !r.dyingPool.has(id);
      return has && kind == 5 && !boatFull(r, id);
    });
    if (found) {
      // This mark lasts until release, entityUnderCrosshair only until the next update.
      // rightButtonHeldForBlocks reads both, which keeps the same press from placing a block too.
      m.rightUsedOnEntity = 1;
      m.entityUnderCrosshair = 1;
      net::Bytes out;
      net::writeRideEntity(found->id, out);
      net::sendMessage(out);
    }
  }
  m.rightWasDown = right;
  if (!right) m.rightUsedOnEntity = 0;
}

// Advances the dig by one tick of 1/30 second. The button is not tested here, so the caller
// decides when this runs.
void digTick(RenderBridge& bridge) {
  MouseState& m = mouseState();
  world::PickResult hit;
  const bool found = pick(bridge, 0, 7.0f, hit);
  const core::IVec3 at{hit.x, hit.y, hit.z};
  const uint16_t b = found ? blockAtWorld(at) : 0;
  if (!found || b == 0 || !world::chunkAtWorld(clientRegions(), at.x, at.y, at.z)) {
    stopDigging();
    return;
  }
  const float t = digSeconds(b, heldItem(bridge));
  // Another cell, or the same one after a finished dig, starts from 0 with its own start message.
  if (!g_dig.digging || !(g_dig.block == at)) {
    g_dig.block = at;
    g_dig.digging = true;
    g_dig.progress = 0;
    net::Bytes out;
    net::writeStartDigging(at, out);
    net::sendMessage(out);
    m.digStarted = 1;
  }
  g_dig.face = static_cast<uint8_t>(hit.face);
  bridge.swingCounter.increment();
  // During the cooldown, and on a block that never breaks, the arm still swings but progress
  // stands still.
  if (m.breakCooldown != 0 || t < 0) return;
  if (t > 0) playLocalDigSound(b, 1.0f / 30.0f);
  // A block needing 0.5 seconds gains 1/15 a tick and takes about 15 ticks; at 0 seconds one tick
  // is enough.
  g_dig.progress += t > 0 ? (1.0f / 30.0f) / t : 1.0f;
  if (g_dig.progress < 1.0f) return;
  g_dig.progress = 0;
  g_dig.digging = false;
  m.breakCooldown = 4;
  // The block vanishes locally before the message is even sent. b was read earlier, so the sound
  // still knows what broke.
  setBlockLocal(at, 0, bridge);
  playBreakSound(b, 1.0f, 0.0f);
  const int32_t slot = bridge.hotbarSlot.get();
  net::Bytes out;
  net::writeBreakBlock(at, static_cast<uint16_t>(slot < 0 ? 0 : slot), out);
  net::sendMessage(out);
}

}  // namespace client
