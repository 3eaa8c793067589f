/*
 * Advances the client by one fixed tick and turns held keys into movement. The intent computed
 * from the keyboard before the ticks feeds the movement step, the dash and the sneak report.
 * Within a tick the order matters: the state before the step is noted, the player or the steered
 * vehicle is moved, and only then are jumps, landings, speed, view bob and wind derived from the
 * result. Sounds, digging, timers and the inventory view follow, and the server reports come near
 * the end so that they carry this tick's state. The bob and intent kept here are shared with the
 * frame publishing and input code.
 */
#include <algorithm>
#include <cmath>

#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/entity_store.h"
#include "client/game_state.h"
#include "client/logic_steps.h"
#include "client/mod_host.h"
#include "client/placement_helpers.h"
#include "client/player_actions.h"
#include "client/render_bridge.h"
#include "client/sound_cues.h"
#include "net/client_connection.h"
#include "net/client_messages.h"
#include "sim/collision.h"
#include "sim/entity_step.h"
#include "world/components.h"
#include "world/entity_shape.h"
#include "world/probes.h"
#include "world/region.h"
#include "world/wind_field.h"

namespace client {
namespace {

// Must equal kTickSeconds: the calling loop compares the accumulator with that constant, while the
// tick subtracts this one.
constexpr float kTick = 0.033333335f;
constexpr float kDashSpeed = 18.577778f;

ViewBob g_bob;
MoveIntent g_intent;

core::IVec3 originOf(const world::Region& r) { return {r.baseX(), r.baseY(), r.baseZ()}; }

bool isBlueSteel(uint16_t id) { return id == 357 || id == 367 || id == 377 || id == 387; }

struct Armour {
  float windFactor = 0;
  uint8_t windOnGround = 0;
  uint8_t heavyBoots = 0;
};

// Derives the wind and boot rules from the worn items. One blue steel piece decides the wind
// factor before the other cases are looked at, so boots 388 worn with item 357 give 0.1 but still
// count as heavy. Heavy boots also cancel an active sprint, so this must run before the sprint
// flag is copied into the step input.
Armour armourRules() {
  const DispatchState& s = dispatchState();
  const uint16_t pieces[4] = {s.wornArmour[0].item, s.wornArmour[1].item, s.wornArmour[2].item, s.bootsItem};
  Armour a;
  bool blue = false;
  for (uint16_t id : pieces)
    if (id >= 350 && id <= 389 && isBlueSteel(id)) {
      blue = true;
      break;
    }
  if (blue) {
    a.windFactor = 0.1f;
    a.windOnGround = 1;
  } else if (s.bootsItem == 388 || s.bootsItem == 392) {
    a.windFactor = 0;
  } else if (pieces[0] == 359 && pieces[1] == 369 && pieces[2] == 379 && s.bootsItem == 389) {
    a.windFactor = 0;
  } else {
    a.windFactor = 0.05f;
  }
  a.heavyBoots = s.bootsItem == 388;
  if (a.heavyBoots) keyState().sprintActive = 0;
  return a;
}

// A vector no longer than minLength comes back unchanged with ok false; with a limit of 0 this
// also prevents dividing by zero.
core::Vec3 normalised(core::Vec3 v, float minLength, bool& ok) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  ok = l > minLength;
  return ok ? core::Vec3{v.x / l, v.y / l, v.z / l} : v;
}

// Starts a dash if every condition holds. A refusal returns before dashRequest is cleared, so the
// caller tries again on later ticks until the request has counted down.
void tryDash(world::Region& r, uint64_t id, bool riding) {
  KeyState& k = keyState();
  TickState& t = tickState();
  DispatchState& s = dispatchState();
  const world::MoveState* ms = r.moveStatePool.find(id);
  world::Position* p = r.positionPool.find(id);
  world::Velocity* v = r.velocityPool.find(id);
  const core::Vec3 look = k.dashLook;
  if (riding || s.localPlayerDead || s.knockbackPush != 0 || !ms || ms->onGround || !p || !v) return;
  if (s.bootsItem != 392 || r.knockStatePool.has(id)) return;
  // Normally 8 ticks, about 0.27 s, must have passed since the last dash; a refresh removes the
  // wait.
  if (t.ticksSinceDash < (t.dashRefresh ? 0 : 8)) return;
  if (look.x * look.x + look.y * look.y + look.z * look.z <= 0.000001f) return;
  const world::EntityShape box = world::shapeForType(0);
  if (sim::touchingFluid(clientRegions(), box, p->pos, originOf(r)) == 1) return;
  k.dashRequest = 0;
  // Within two ticks of a jump the dash starts from the take-off height, provided the body fits
  // there without touching blocks.
  if (t.ticksSinceJump <= 2 &&
      !sim::boxHitsBlocks(clientRegions(), box, {p->pos.x, t.jumpStartY, p->pos.z}, originOf(r)))
    p->pos.y = t.jumpStartY;
  bool ok = false;
  const core::Vec3 n = normalised(look, 0, ok);
  bool horizontal = false;
  const core::Vec3 h = normalised({n.x, 0, n.z}, 0.0001f, horizontal);
  core::Vec3 dir = n;
  if (horizontal) {
    const core::Vec3 intent = g_intent.direction;
    bool want = true;
    core::Vec3 a{};
    // Held movement keys decide the heading first. Without them code 22 dashes against the look, 7
    // to its right and 4 to its left; any other code follows the look itself, pitch included.
    if (intent.x * intent.x + intent.y * intent.y + intent.z * intent.z > 0.000001f) {
      a = intent;
    } else if (k.dashCode == 22) {
      a = {-h.x, 0, -h.z};
    } else if (k.dashCode == 7) {
      a = {-h.z, 0, h.x};
    } else if (k.dashCode == 4) {
      a = {h.z, 0, -h.x};
    } else {
      want = false;
    }
    if (want) {
      // Here c is the cosine between the dash heading and the flat look: 1 forward, 0 sideways, -1
      // backward. Looking up 30 degrees, a forward dash rises 30, a sideways one rises 11 (half of
      // 30, less 4), and a backward one drops 30. The clamps keep rounding from pushing the values
      // outside -1 to 1, where asin has no result.
      const float c = std::clamp(a.x * h.x + a.y * h.y + a.z * h.z, -1.0f, 1.0f);
      const float sn = std::clamp(n.y, -1.0f, 1.0f);
      const float phi = std::asin(sn) * (c + 0.5f * (1 - c * c)) - 0.06981317f * (1 - c * c);
      dir = {a.x * std::cos(phi), a.y * std::cos(phi) + std::sin(phi), a.z * std::cos(phi)};
    }
  }
  // The dash replaces the velocity instead of adding to it, and a present impulse is removed with
  // it.
  v->v = {dir.x * kDashSpeed, dir.y * kDashSpeed, dir.z * kDashSpeed};
  if (r.impulsePool.has(id)) r.impulsePool.remove(id);
  if (world::MoveState* m = r.moveStatePool.find(id)) m->coyoteTimer = 0;
  r.knockStatePool.emplaceOrAssign(id, world::KnockState{});
  t.ticksSinceDash = 0;
  t.dashRefresh = 0;
  playWavedashSound(1.0f, 0.0f);
  net::Bytes out;
  net::writeDash(dir, out);
  net::sendMessage(out);
}

// Sets the view widening from sprint and dash. The boost is full while a knock state with a mode
// other than 1 exists, then fades by 0.125 a tick, gone after 8 ticks, or at once if the dash had
// landed.
void fieldOfView(RenderBridge& bridge, const world::Region& r, uint64_t id) {
  TickState& t = tickState();
  const KeyState& k = keyState();
  const world::KnockState* lock = r.knockStatePool.find(id);
  if (lock && lock->mode != 1) {
    t.dashFovBoost = 1.0f;
    t.dashLanded = lock->mode == 2;
  } else {
    t.dashFovBoost = t.dashLanded ? 0.0f : std::max(0.0f, t.dashFovBoost - 0.125f);
  }
  const float base = k.sprintActive ? 1.2002139f : 1.0f;
  // Keeps the total at or below 1.3: a full boost gives about 1.15 without sprint, but with sprint
  // only about 0.1 is left to add.
  const float extra = std::min(t.dashLanded ? 0.20021391f : 0.15016043f, std::max(0.0f, 1.3f - base));
  bridge.fovFactor.set(base + t.dashFovBoost * extra);
  bridge.sprinting.set(k.sprintActive ? 1.0f : 0.0f);
}

// The remainder of fmod keeps the sign of its input, so -10 stays -10 and is lifted to 350.
float normaliseAngle(float a) {
  float m = std::fmod(a, 360.0f);
  if (m < 0) m += 360.0f;
  return m;
}

}  // namespace

void resetViewBob() {
  g_bob = ViewBob{};
  g_intent = MoveIntent{};
}

const MoveIntent& moveIntent() { return g_intent; }

// Opposite keys cancel out, and the sum is scaled to length one, so walking diagonally is no
// faster: forward plus right gives about 0.707 of each.
void updateMoveIntent(RenderBridge& bridge) {
  const GameState& g = gameState();
  const DispatchState& s = dispatchState();
  const uint8_t* keys = keyboardState();
  const core::Vec3 forward = lookDirection(bridge);
  bool ok = false;
  const core::Vec3 f = normalised({forward.x, 0, forward.z}, 0, ok);
  const core::Vec3 r = g.listenerRight;
  core::Vec3 sum{};
  auto add = [&](core::Vec3 v, float sign) {
    sum.x += v.x * sign;
    sum.z += v.z * sign;
  };
  if (keys[kKeyW]) add(f, 1);
  if (keys[kKeyS]) add(f, -1);
  if (keys[kKeyD]) add(r, 1);
  if (keys[kKeyA]) add(r, -1);
  const float length = std::sqrt(sum.x * sum.x + sum.z * sum.z);
  g_intent.direction = length > 0.0001f ? core::Vec3{sum.x / length, 0, sum.z / length} : core::Vec3{};
  g_intent.jump = keys[kKeySpace] ? 1 : 0;
  g_intent.sneak = keys[kKeyLeftShift] && !s.containerScreenOpen ? 1 : 0;
  // Comes last, so that blocked input, the pause menu or death wipes jump and sneak along with the
  // direction.
  if (keyState().blocked || s.pauseMenuOpen || s.localPlayerDead) g_intent = MoveIntent{};
}

// Without a player region only the parts that do not need one run: sounds, digging, cool-downs,
// clocks and views. The accumulator still loses a tick's time, which is what ends the caller's
// loop.
void runClientTick(RenderBridge& bridge, float& accumulator) {
  GameState& g = gameState();
  DispatchState& s = dispatchState();
  TickState& t = tickState();
  KeyState& k = keyState();
  world::Region* home = g.playerRegion;
  const uint64_t id = g.localPlayerId;
  if (home) {
    world::Region& r = *home;
    // 1. motion before the step
    const world::MoveState* before = r.moveStatePool.find(id);
    // Copied out as plain values, because the step below can change the component they come from.
    const bool wasAirborne = before && !before->onGround;
    const float fallBefore = before ? before->fallDistance : 0.0f;
    // 2. the stepped entity: the vehicle the player steers, else the player
    uint64_t stepped = id;
    const world::Riding* riding = r.ridingPool.find(id);
    const bool rides = riding && riding->other != 0 && riding->isVehicle == 0;
    bool steers = false;
    sim::MoveInput in;
    in.dirX = g_intent.direction.x;
    in.dirY = g_intent.direction.y;
    in.dirZ = g_intent.direction.z;
    in.ascend = g_intent.jump;
    in.descend = g_intent.sneak;
    in.sneak = g_intent.sneak;
    if (rides) {
      const world::Riding* back = r.ridingPool.find(riding->other);
      // The link must hold both ways: the vehicle's own record has to point back at this player.
      // Steering also needs the vehicle's position to be in the player's region.
      const bool driven = back && back->isVehicle == 1 && back->other == id;
      steers = driven && r.positionPool.has(riding->other);
      if (steers) stepped = riding->other;
      const bool idle = g_intent.direction.x * g_intent.direction.x + g_intent.direction.z * g_intent.direction.z <
                            0.0001f &&
                        !g_intent.jump && !g_intent.sneak && !k.sprintActive;
      // Counts ticks without input for the driver and stops at 27000, which is 15 minutes at 30
      // ticks a second. Input or losing the driver's seat sets it back to 0.
      t.vehicleIdleTicks = driven && idle ? std::min<uint32_t>(t.vehicleIdleTicks + 1, 27000) : 0;
    } else {
      t.vehicleIdleTicks = 0;
    }
    // 3. armour
    if (!steers) {
      const Armour a = armourRules();
      in.windFactor = a.windFactor;
      in.windOnGround = a.windOnGround;
      in.heavyBoots = a.heavyBoots;
    }
    in.sprint = k.sprintActive;
    in.speedFactor = 1.0f;
    in.idleTicks = t.vehicleIdleTicks;
    // 4.
    if (s.knockbackPush > 0) --s.knockbackPush;
    // 5. the step
    if (!surroundingsLoaded(r, stepped)) {
      // With the surroundings not loaded the step is skipped and the velocity cleared, so the
      // entity does not move off into missing terrain.
      if (world::Velocity* v = r.velocityPool.find(stepped)) v->v = {};
    } else if (!s.localPlayerDead) {
      // The age stops at 181, about 6 seconds of ticks from zero, and from there on the step gets
      // no wind.
      const world::WindField* wind = s.windAge < 181 ? &clientWorld().windField : nullptr;
      sim::stepRegionEntities(r, sim::kClientMode, &clientRegions(), stepped, wind, kTick, in);
    }
    const world::MoveState* ms = r.moveStatePool.find(id);
    const world::Velocity* vel = r.velocityPool.find(id);
    const world::Position* pos = r.positionPool.find(id);
    // 6. jump tracking
    if (ms && vel && pos && !wasAirborne && !ms->onGround && g_intent.jump && vel->v.y > 0) {
      t.jumpStartY = pos->prevPos.y;
      t.ticksSinceJump = 0;
    } else {
      t.ticksSinceJump = std::min(t.ticksSinceJump + 1, 1000);
    }
    // 7., 8. the dash
    if (const world::KnockState* lock = r.knockStatePool.find(id); lock && lock->mode == 2) t.dashRefresh = 1;
    // Counted before the dash is tried, so a dash on one tick allows the next on the eighth tick
    // after it. The cap keeps the counter from overflowing.
    t.ticksSinceDash = std::min(t.ticksSinceDash + 1, 1000);
    if (k.dashRequest > 0) {
      --k.dashRequest;
      tryDash(r, id, rides);
    }
    // Looked up again, since the dash can add and remove components and move the player.
    ms = r.moveStatePool.find(id);
    vel = r.velocityPool.find(id);
    pos = r.positionPool.find(id);
    // 9. landing and body values
    if (ms) {
      bridge.onGround.set(ms->onGround);
      if (wasAirborne && ms->onGround) {
        bridge.landingImpact.set(fallBefore);
        bridge.landingCounter.increment();
      }
    }
    if (vel) bridge.verticalVelocity.set(vel->v.y);
    // 10., 11. key timers and the end of a sprint
    for (int32_t& timer : k.doubleTapTimer)
      if (timer > 0) --timer;
    const uint8_t* keys = keyboardState();
    if (k.sprintActive && (!keys[k.sprintKey] || g_intent.sneak)) k.sprintActive = 0;
    // 12. field of view
    fieldOfView(bridge, r, id);
    // 13. speed ring
    float d = 0;
    if (pos) {
      const float dx = pos->pos.x - pos->prevPos.x, dz = pos->pos.z - pos->prevPos.z;
      d = std::sqrt(dx * dx + dz * dz);
    }
    // Holds the flat distance of the last 15 ticks, half a second. Doubling the sum gives the
    // distance per second, and 3.6 turns that into km/h: 0.2 a tick sums to 3 and shows 21.6.
    t.speedRing[static_cast<size_t>(t.speedIndex)] = d;
    t.speedIndex = (t.speedIndex + 1) % 15;
    float sum = 0;
    for (float x : t.speedRing) sum += x;
    bridge.speedKmh.set(sum * 2 * 3.6f);
    // 14. view bob with footsteps
    const bool walking = !rides && ms && ms->onGround;
    const float speed = d * 30;
    const float target = !walking ? 0.0f : speed > 2 ? 1.0f : speed * 0.5f;
    g_bob.previousAmplitude = g_bob.currentAmplitude;
    // Each tick keeps about 71% of the gap to the target: from 0 towards 1 the amplitude goes
    // 0.29, then 0.49.
    g_bob.currentAmplitude = target + (g_bob.currentAmplitude - target) * 0.71137863f;
    g_bob.previousPhase = g_bob.currentPhase;
    if (!rides) g_bob.currentPhase += d * 0.6f;
    // Both phases drop by 2 together, so blending never runs backwards: 1.9 and 2.1 become -0.1
    // and 0.1.
    if (g_bob.currentPhase >= 2) {
      g_bob.currentPhase -= 2;
      g_bob.previousPhase -= 2;
    }
    // A footstep sounds when the phase crosses a whole number, about every 1.67 units walked. The
    // wrap above does not hide a crossing, since -0.1 and 0.1 still have different floors.
    if (walking && pos && std::floor(g_bob.currentPhase) != std::floor(g_bob.previousPhase)) playLocalFootstep();
    // 15. wind at the player
    const world::WindField& wind = clientWorld().windField;
    bool windValid = false;
    bool skyBand = false;
    if (pos) {
      const int32_t by = static_cast<int32_t>(std::floor(worldPositionIn(r, pos->pos).y));
      skyBand = by >= 1024 && by <= 1279;
    }
    if (pos && s.windAge < 180 && wind.layer == 0) {
      const core::Vec3 w = worldPositionIn(r, pos->pos);
      if (skyBand) {
        const world::Wind at = world::sampleWind(wind, w.x, w.y, w.z);
        bridge.windDirectionX.set(at.x);
        bridge.windDirectionZ.set(at.z);
        windValid = true;
      }
    }
    if (!windValid) {
      bridge.windDirectionX.set(0);
      bridge.windDirectionZ.set(0);
    }
    bridge.windDirectionValid.set(windValid);
    if (s.windAge <= 180) ++s.windAge;
    setWindLoop(rides && skyBand);
  }
  // 16. sounds
  updateTickSounds(bridge);
  // 17., 18. digging and cool-downs
  MouseState& m = mouseState();
  if (m.digHeld) digTick(bridge);
  if (placementState().placeCooldown > 0) --placementState().placeCooldown;
  if (m.breakCooldown > 0) --m.breakCooldown;
  // 19. clocks
  s.timeOfDay = normaliseAngle(s.timeOfDay + 0.010000001f);
  // 20. relighting
  {
    world::ProbeScope probe(world::kProbeCliRelight);
    relightPending(bridge);
  }
  // 21.
  ++t.clientTick;
  clientWorld().tickCounter = t.clientTick;
  accumulator -= kTick;
  // 22. machinery view timers
  MachineryView& mv = s.machineryView;
  // A started timer climbs by one a tick and rests at 300; a value of 0 is not started here.
  for (uint16_t& v : mv.cellValues)
    if (v >= 1 && v <= 299) ++v;
  // The pair of counters the smeltery window animates: the first two u16 of the extra slot.
  if (mv.extraSlot.count != 0) {
    // One counter falls while the other, once nonzero, rises, so their sum stays the same: 5 and
    // 10 become 4 and 11.
    --mv.extraSlot.count;
    if (mv.extraSlot.item != 0) ++mv.extraSlot.item;
  }
  // 23., 24.
  publishInventoryView(bridge);
  t.sneaking = g_intent.sneak;
  // Sneaking lowers the eye by 0.2 at once; after release the drop fades by nearly half each tick,
  // to 0.109 and then 0.059.
  t.sneakEyeDrop = t.sneaking ? 0.2f : t.sneakEyeDrop * 0.5428835f;
  // 25. reports
  net::NetClient& net = net::netClient();
  if (home && net.loggedIn.load() && !net.disconnected.load() && s.serverPositionKnown && !s.localPlayerDead) {
    net::Bytes out;
    // Sneaking and the hotbar slot are sent only when they differ from what was last sent, whereas
    // the player state below goes out every tick.
    if (t.sneaking != t.sentSneaking) {
      if (t.sneaking)
        net::writeStartSneaking(out);
      else
        net::writeStopSneaking(out);
      net::sendMessage(out);
      t.sentSneaking = t.sneaking;
    }
    const int32_t slot = bridge.hotbarSlot.get();
    if (slot != t.sentHotbarSlot) {
      t.sentHotbarSlot = slot;
      // A slot outside 0 to 8 is sent as 0, but the raw value is remembered, so it is not sent
      // again each tick.
      net::writeSelectHotbarSlot(static_cast<uint8_t>(slot >= 0 && slot < 9 ? slot : 0), out);
      net::sendMessage(out);
    }
    if (world::Orientation* o = home->orientationPool.find(id)) {
      o->prevYaw = o->yaw;
      o->prevPitch = o->pitch;
      // The look is stored before the report is written, so the player state is built after the
      // region holds this tick's yaw and pitch.
      o->yaw = std::fmod(bridge.lookYaw(), 360.0f);
      o->pitch = bridge.lookPitch();
    }
    net::writePlayerState(*home, id, s.vehicleEcho, t.vehicleIdleTicks != 0, out);
    net::sendMessage(out);
  }
  // 26. the mod's tick
  if (modStarted()) modTick(bridge);
}

float sneakEyeDrop() { return tickState().sneakEyeDrop; }
const ViewBob& viewBob() { return g_bob; }

}  // namespace client
